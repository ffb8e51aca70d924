#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>

#include "CaptureTestSupport.h"
#include "capture/HXImageDevice.h"
#include "capture/HXImageDeviceController.h"
#include "platform/PixelBuffer.h"

namespace {

// The worker's environment: the test's settings and a clock whose waits pass at once.
struct SteppedTime {
  std::shared_ptr<ManualClock> clock = framePacingClock();
  HXImageDeviceController::Environment environment(std::shared_ptr<HXSettings> settings) {
    HXImageDeviceController::Environment e;
    e.settings = std::move(settings);
    e.clock = clock;
    return e;
  }
};

class ImageDeviceTest : public ::testing::Test {
 protected:
  // A small picture written by the ffmpeg program.
  std::string picture(const std::string& file) {
    const std::string path = (env.folder.path() / file).string();
    const std::string command = "ffmpeg -v error -y -f lavfi -i color=c=red:s=64x48 -frames:v 1 -f image2 -c:v " +
                                std::string(file.find(".png") != std::string::npos || file.find(".PNG") != std::string::npos ? "png" : "mjpeg") + " '" + path + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return path;
  }

  std::shared_ptr<HXImageDeviceController> start(std::shared_ptr<HXImageDeviceController> controller) {
    controller->setDelegate(delegate);
    EXPECT_TRUE(controller->startVideoCapture());
    return controller;
  }

  DeviceTestEnv env;
  SteppedTime time;
  std::shared_ptr<RecordingControllerDelegate> delegate = std::make_shared<RecordingControllerDelegate>();
};

}  // namespace

TEST_F(ImageDeviceTest, FrameDurationFollowsTheTargetRateUpTo60) {
  const std::pair<double, float> cases[] = {{120.0, 1000.0f}, {25.0, 2400.0f}, {30.0, 2000.0f}, {9.0, 6666.6665f}};
  for (const auto& [target, duration] : cases) {
    env.settings->setTargetFrameRate(target);
    auto controller = HXImageDeviceController::initWithBackgroundColor(HXColor::black(), time.environment(env.settings));
    EXPECT_FLOAT_EQ(controller->frameDuration(), duration) << target;
  }
}

TEST_F(ImageDeviceTest, ColourFramesCarryTheTimeStampsOfTheirPeriod) {
  struct Case {
    double target;
    std::vector<int64_t> stamps;
    int64_t duration;
  };
  const Case cases[] = {{25.0, {0, 2400, 4800, 7200}, 2400}, {9.0, {0, 6667, 13334, 20001}, 6666}};
  for (const auto& c : cases) {
    env.settings->setTargetFrameRate(c.target);
    delegate = std::make_shared<RecordingControllerDelegate>();
    auto controller = start(
        HXImageDeviceController::initWithBackgroundColor(HXColor{0, 0, 1, 1}, time.environment(env.settings)));
    ASSERT_TRUE(delegate->waitUntil([&] { return delegate->frames().size() >= c.stamps.size(); }));
    controller->stopVideoCapture();
    const auto frames = delegate->frames();
    for (size_t i = 0; i < c.stamps.size(); ++i) {
      EXPECT_EQ(frames[i]->frameTimeStamp(), MediaTime::make(c.stamps[i], 60000));
      EXPECT_EQ(frames[i]->frameDuration(), MediaTime::make(c.duration, 60000));
    }
    const auto& f = frames.front();
    EXPECT_EQ(f->width(), 1920);
    EXPECT_EQ(f->height(), 1080);
    EXPECT_EQ(f->cvPixelFormat(), kPixelFormat32ARGB);
    ASSERT_TRUE(f->data);
    EXPECT_EQ(f->data[0], 255);  // alpha
    EXPECT_EQ(f->data[3], 255);  // blue
    EXPECT_EQ(f->data, frames.back()->data);  // every frame shares the converted pixels
  }
}

TEST_F(ImageDeviceTest, PicturesAreDecodedAndScaledToTheProgram) {
  env.settings->setRenderedVideoSize(HXSize(640, 360));
  for (const char* file : {"red.png", "red.JPEG", "Red.Jpg"}) {
    delegate = std::make_shared<RecordingControllerDelegate>();
    auto controller = start(HXImageDeviceController::initWithImagePath(picture(file), time.environment(env.settings)));
    ASSERT_TRUE(delegate->waitUntil([&] { return !delegate->frames().empty(); })) << file;
    controller->stopVideoCapture();
    const auto f = delegate->frames().front();
    EXPECT_EQ(f->width(), 640);
    EXPECT_EQ(f->height(), 360);
    ASSERT_TRUE(f->data);
    EXPECT_GT(f->data[1], 200) << file;  // red
    EXPECT_LT(f->data[3], 60) << file;   // little blue
  }
}

TEST_F(ImageDeviceTest, UnreadablePicturesReportWhy) {
  const std::string gif = (env.folder.path() / "anim.gif").string();
  std::ofstream(gif) << "GIF89a";
  const std::string broken = (env.folder.path() / "broken.png").string();
  std::ofstream(broken) << "not a picture";
  const std::string gone = (env.folder.path() / "gone.png").string();
  const std::pair<std::string, std::string> cases[] = {
      {gif, "Invalid File Type: anim.gif"},
      {broken, "Unable to read file: broken.png"},
      {gone, "File no longer exists at path: " + gone},
  };
  std::vector<std::shared_ptr<HXImageDevice>> devices;
  for (const auto& [path, message] : cases) {
    auto device = HXImageDevice::initWithNameAndImagePath("Pic", path, {env.deviceEnvironment(), time.environment(env.settings)});
    auto video = std::make_shared<WaitingDelegate>();
    device->addVideoDelegate(video);
    EXPECT_TRUE(device->startVideoCapture());
    ASSERT_TRUE(video->waitUntil([&] { return device->lastErrorText() == "Failed to start device"; })) << path;
    EXPECT_TRUE(device->deviceErrorOccurred());
    EXPECT_TRUE(video->waitUntil([&] { return video->events().size() == 2; }));  // the report, then the start
    devices.push_back(device);
  }
  // The start task lets go of its device right after its last report.
  for (const auto& d : devices)
    while (d.use_count() > 1) std::this_thread::yield();
  // The report text itself, straight from the controller.
  for (const auto& [path, message] : cases) {
    auto controller = HXImageDeviceController::initWithImagePath(path, time.environment(env.settings));
    controller->setDelegate(delegate);
    EXPECT_FALSE(controller->startVideoCapture());
    EXPECT_EQ(delegate->updates().back(), std::make_pair(int32_t(-1), message));
  }
}

TEST_F(ImageDeviceTest, ColourChangeAndProgramHeightTakeEffectAtTheNextCycle) {
  env.settings->setRenderedVideoSize(HXSize(1280, 720));
  auto controller = start(HXImageDeviceController::initWithBackgroundColor(HXColor::black(), time.environment(env.settings)));
  ASSERT_TRUE(delegate->waitUntil([&] { return !delegate->frames().empty(); }));
  controller->setBackgroundColor(HXColor{0, 1, 0, 1});
  env.settings->setRenderedVideoSize(HXSize(1920, 1080));
  const size_t seen = delegate->frames().size();
  ASSERT_TRUE(delegate->waitUntil([&] {
    auto frames = delegate->frames();
    return frames.size() > seen + 2 && frames.back()->height() == 1080 && frames.back()->data[2] >= 250;
  }));
  controller->stopVideoCapture();
  EXPECT_EQ(delegate->frames().back()->width(), 1920);
}

TEST_F(ImageDeviceTest, SettingsDictionaryAndRestoredColours) {
  auto colour = HXImageDevice::initWithNameAndBackgroundColor("Green", HXColor{0, 1, 0, 1}, {env.deviceEnvironment(), {}});
  const nlohmann::json dictionary = colour->generateSettingsDictionary();
  EXPECT_EQ(dictionary, (nlohmann::json{{"imagePath", ""}, {"backgroundColor", "0x00ff00ff"}, {"name", "Green"},
                                        {"type", "HXImageDevice"}}));
  EXPECT_EQ(colour->description(), "Image Color Device: 0x00ff00ff");

  const std::pair<const char*, HXColor> cases[] = {
      {"0x00ff00ff", {0, 1, 0, 1}}, {"0xffffffff", {1, 1, 1, 1}}, {"0x808080ff", HXColor::black()}};
  for (const auto& [text, expected] : cases) {
    auto restored = HXImageDevice::initFromSettings({{"name", "C"}, {"backgroundColor", text}}, {env.deviceEnvironment(), {}});
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->backgroundColor(), expected) << text;
  }
  EXPECT_FALSE(HXImageDevice::initFromSettings({{"name", 5}}, {env.deviceEnvironment(), {}}));

  auto file = HXImageDevice::initWithNameAndImagePath("Logo", "/pics/logo.png", {env.deviceEnvironment(), {}});
  EXPECT_EQ(file->fileName(), "logo.png");
  EXPECT_EQ(file->description(), "File Image Device: logo.png");
  EXPECT_EQ(file->type(), HXBaseDevice::kKindImage);
  EXPECT_EQ(file->inputAvCapabilities(), HXBaseDevice::kCapabilityVideo);
  EXPECT_FALSE(file->startAudioCapture());
}

TEST_F(ImageDeviceTest, ColourDeviceDeliversThroughTheBaseClassAfterTheSyncFrames) {
  // The worker's waits move the master clock on too.
  auto controllerEnv = time.environment(env.settings);
  controllerEnv.clock = framePacingClock(env.clockSource);
  auto device = HXImageDevice::initWithNameAndBackgroundColor("Custom Color", HXColor::black(),
                                                              {env.deviceEnvironment(), controllerEnv});
  auto video = std::make_shared<WaitingDelegate>();
  device->addVideoDelegate(video);
  EXPECT_TRUE(device->startVideoCapture());
  ASSERT_TRUE(video->waitUntil([&] { return video->videoFrames().size() >= 2; }));
  // Stopped here rather than on the background queue, so nothing runs past the test.
  device->controller()->stopVideoCapture();
  const auto frame = video->videoFrames().front();
  EXPECT_EQ(frame->frameTimeStamp().timescale, 60000);
  EXPECT_EQ(frame->cvPixelFormat(), kPixelFormat32ARGB);
  EXPECT_EQ(frame->height(), 1080);
  while (device.use_count() > 1) std::this_thread::yield();
}

TEST_F(ImageDeviceTest, WaitsOneFramePeriodOnItsClockAndAStopCutsTheWaitShort) {
  env.settings->setTargetFrameRate(25.0);
  auto stepped = std::make_shared<ManualClock>();  // time moves only when the test says
  auto environment = time.environment(env.settings);
  environment.clock = stepped;
  auto controller = start(HXImageDeviceController::initWithBackgroundColor(HXColor::black(), environment));
  for (size_t frame = 1; frame <= 3; ++frame) {
    const auto asked = stepped->waitBlocked(std::chrono::seconds(30));
    ASSERT_TRUE(asked) << frame;
    EXPECT_NEAR(asked->count(), 40, 1) << frame;  // 2400 ticks of 1/60000 s, worked out in seconds
    EXPECT_EQ(delegate->frames().size(), frame);  // nothing more while time stands still
    if (frame < 3) ASSERT_TRUE(stepped->advanceToNextWake(std::chrono::seconds(30)));
  }
  EXPECT_DOUBLE_EQ(controller->getClockSync(), 0.08);
  // The worker is waiting for frame 4 on a clock that does not move: the stop wakes it.
  controller->stopVideoCapture();
  EXPECT_EQ(delegate->frames().size(), 3u);
}
