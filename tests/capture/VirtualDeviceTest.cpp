/*
 * Checks a virtual device in two stages. Before it has a parent it refuses both kinds of capture.
 * Once a parent is set, it reports as a virtual device and takes its video input from that parent.
 * It passes error and lock reports to video delegates before audio delegates, and passes frames to
 * its video delegates. Its controller installs a new frame pool on every video start and refuses
 * audio.
 */
#include <gtest/gtest.h>

#include "CaptureTestSupport.h"
#include "capture/HXVirtualDevice.h"
#include "capture/HXVirtualDeviceController.h"
#include "foundation/FrameBuffer.h"

TEST(VirtualDeviceTest, PassesTheParentsReportsOnVideoFirst) {
  DeviceTestEnv env;
  auto events = std::make_shared<std::vector<std::string>>();
  auto video = std::make_shared<RecordingDelegate>("video", events);
  auto audio = std::make_shared<RecordingDelegate>("audio", events);
  auto parent = std::make_shared<HXBaseDevice>(env.deviceEnvironment());
  parent->setInputAvCapabilities(HXBaseDevice::kCapabilityAudio);
  auto device = HXVirtualDevice::initWithName("Virtual", env.deviceEnvironment());
  // With no parent both starts fail. The stop that follows is called with nothing running, and the
  // test only needs it to return.
  EXPECT_FALSE(device->startVideoCapture());
  EXPECT_FALSE(device->startAudioCapture());
  device->stopVideoCapture();

  device->setParentDevice(parent);
  EXPECT_EQ(device->type(), HXBaseDevice::kKindVirtual);
  EXPECT_EQ(device->inputAvCapabilities(), 0);  // an audio-only parent gives no video input
  device->addVideoDelegate(video);
  device->addAudioDelegate(audio);
  // The shared events vector records calls from both delegates in order, so the expected list
  // checks which delegates are called first, not only that each was called.
  device->deviceError(parent);
  device->lockDevice(true);
  EXPECT_EQ(*events, (std::vector<std::string>{"video error", "audio error", "video lock", "audio lock"}));
  // The device passes on the parent it was given, not itself, as the device that reported.
  EXPECT_EQ(video->reportedDevices().front(), parent);
  device->captureVideoFrame(makeFrame());
  EXPECT_EQ(video->videoFrames().size(), 1u);
}

TEST(VirtualDeviceTest, ControllerGivesEveryStartAFreshPool) {
  DeviceTestEnv env;
  auto device = HXVirtualDevice::initWithName("Virtual", env.deviceEnvironment());
  HXVirtualDeviceController controller(device);
  ASSERT_TRUE(controller.startVideoCapture());
  auto first = device->videoFrameBuffer();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->maxFrameSize(), 4587520);
  ASSERT_TRUE(controller.startVideoCapture());
  // A second start without a stop in between must replace the pool rather than reuse it, so the
  // buffer pointers differ.
  EXPECT_NE(device->videoFrameBuffer(), first);
  EXPECT_FALSE(controller.startAudioCapture());
  controller.stopVideoCapture();
}
