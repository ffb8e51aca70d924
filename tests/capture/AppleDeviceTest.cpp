/*
 * Tests HXAppleDevice built from an HXAVCaptureDevice description: automatic format choice,
 * permission statuses and their error text, names for identical capture nodes, and live capture
 * from generated lavfi sources and from a recorded muxed file. Every device gets its options from
 * the fixture, which shares one DeviceTestEnv, one serial notice queue and one WaitingDelegate.
 * Capture tests add a delegate, start capture, and advance env.clockSource inside waitUntil so
 * frames get stamped. They then stop capture and sync the device's appleQueue so no queued work
 * outlives the device. TearDown drains the notice queue before the environment is destroyed.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "CaptureTestSupport.h"
#include "capture/HXAppleDevice.h"
#include "capture/HXAppleDeviceFormat.h"
#include "capture/HXV4L2DeviceList.h"
#include "foundation/AudioBufferList.h"
#include "foundation/FrameBuffer.h"
#include "platform/PixelBuffer.h"
#include "support/LogCapture.h"

namespace {

using Status = HXAVCaptureDevice::AuthorizationStatus;
using Media = HXAVCaptureDevice::MediaType;

class AppleDeviceTest : public ::testing::Test {
 protected:
  // Builds options on the fixture's device environment and notice queue; the status function
  // defaults to empty, and permission tests pass one that returns a fixed or captured status.
  HXAppleDevice::Options options(std::function<Status()> status = {}) {
    HXAppleDevice::Options o;
    o.base = env.deviceEnvironment();
    o.authorizationStatus = std::move(status);
    o.notificationQueue = notices;
    return o;
  }

  // Session notices hold their device while they run: let them finish before the
  // environment goes.
  void TearDown() override { notices->sync([] {}); }

  // Declared first, so it is destroyed after notices and delegate; TearDown still syncs notices
  // first because a running notice keeps its device alive.
  DeviceTestEnv env;
  // One serial queue per test, handed to every device through options(), so a single sync in
  // TearDown waits for all of their notices.
  std::shared_ptr<DispatchQueue> notices = DispatchQueue::serial("test.session.notices");
  // Used by the tests that need only one delegate; it records frames and audio blocks and polls a
  // condition through waitUntil.
  std::shared_ptr<WaitingDelegate> delegate = std::make_shared<WaitingDelegate>();
};

// Returns "(none)" for a null format, so a missing choice fails the comparison with a readable
// value instead of dereferencing null.
std::string nameOf(const HXBaseDevice::FormatPtr& f) { return f ? f->name() : "(none)"; }

}  // namespace

TEST_F(AppleDeviceTest, AutomaticFormatChoice) {
  struct Case {
    const char* what;
    HXAVCaptureDevice::FormatList formats;
    Media media;
    std::string expected;
  };
  // For video the choice is by distance of the line count from 720: in the second case 1080 is 360
  // lines off and 480 only 240, so 640 x 480 wins, and equal distances keep the earlier entry. The
  // expected name is compared only for video.
  const Case cases[] = {
      {"720p among three", {videoFormat(1920, 1080), videoFormat(1280, 720), videoFormat(640, 480)}, Media::Video,
       "YUYV 4:2:2, 1280 x 720"},
      {"240 lines from 720 beat 360", {videoFormat(1920, 1080), videoFormat(640, 480)}, Media::Video,
       "YUYV 4:2:2, 640 x 480"},
      {"equal measures keep the first", {videoFormat(1920, 720), videoFormat(640, 720)}, Media::Video,
       "YUYV 4:2:2, 1920 x 720"},
      {"48 kHz 24-bit over 44.1 kHz 16-bit", {audioFormat(44100, 16), audioFormat(48000, 24)}, Media::Audio,
       "16-bit Integer, 44100 Hz, Stereo"},
      {"32-bit over 16-bit at 48 kHz", {audioFormat(48000, 16), audioFormat(48000, 32)}, Media::Audio, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The second argument follows the media kind the same way in every test here: 2 for video, 1
    // for audio, 3 for muxed.
    auto device = HXAppleDevice::initWithAVCaptureDevice(captureDevice("id", "Dev", c.media, c.formats),
                                                         c.media == Media::Video ? 2 : 1, options());
    ASSERT_TRUE(device);
    EXPECT_TRUE(device->autoFormatEnabled());
    EXPECT_TRUE(device->autoFormatAvailable());
    if (c.media == Media::Video) {
      EXPECT_EQ(nameOf(device->autoSelectVideoFormat()), c.expected);
    } else {
      // Audio is checked by properties rather than by name: in both audio cases the 48 kHz entry
      // is last in the list, so the chosen format must be that entry, with that entry's
      // bitsPerChannel as its bit depth.
      auto* chosen = dynamic_cast<const HXAppleDeviceFormat*>(device->autoSelectAudioFormat().get());
      ASSERT_TRUE(chosen);
      EXPECT_EQ(chosen->sampleRate(), 48000.0f);
      EXPECT_EQ(chosen->bitDepth(), c.formats.back()->streamDescription->bitsPerChannel);
    }
  }
}

TEST_F(AppleDeviceTest, MuxedDeviceHasNoAutomaticFormatAndOneListForBoth) {
  auto device = HXAppleDevice::initWithAVCaptureDevice(
      captureDevice("id", "DV", Media::Muxed, {videoFormat(720, 480)}), 3, options());
  EXPECT_FALSE(device->autoFormatEnabled());
  EXPECT_FALSE(device->autoFormatAvailable());
  EXPECT_EQ(device->inputAudioFormats(), device->inputVideoFormats());
  EXPECT_EQ(device->inputVideoFormats().size(), 1u);
  EXPECT_EQ(nameOf(device->selectedVideoFormat()), "YUYV 4:2:2, 720 x 480");  // the active format
  // A muxed device reports replay support, while a plain base device reports none at creation.
  EXPECT_TRUE(device->supportsReplay());
}

TEST_F(AppleDeviceTest, RefusedDeviceNodesMapToPermissionStatuses) {
  const std::pair<int, Status> cases[] = {
      {EACCES, Status::Denied}, {EPERM, Status::Restricted}, {ENOENT, Status::Authorized}, {EBUSY, Status::Authorized}};
  // Only EACCES and EPERM become refusals (Denied and Restricted); a missing or busy node leaves
  // the status Authorized.
  for (const auto& [error, status] : cases) EXPECT_EQ(HXAVCaptureDevice::authorizationStatusForOpenError(error), status);
}

TEST_F(AppleDeviceTest, PermissionRefusalAnswersNoWithThePermissionText) {
  struct Case {
    Status status;
    Media media;
    const char* text;
  };
  // The text names the camera for video and the microphone for audio, and differs for each status;
  // NotDetermined reads as a request still in progress.
  const Case cases[] = {
      {Status::Denied, Media::Video, "User denied permission to access device camera."},
      {Status::Restricted, Media::Video, "User can't grant permission to access device camera due to restrictions."},
      {Status::Denied, Media::Audio, "User denied permission to access device microphone."},
      {Status::NotDetermined, Media::Audio, "Application is requesting permission to access device microphone."},
  };
  for (const auto& c : cases) {
    auto device = HXAppleDevice::initWithAVCaptureDevice(captureDevice("/dev/video9", "Cam", c.media), 
                                                         c.media == Media::Video ? 2 : 1,
                                                         options([s = c.status] { return s; }));
    const bool started = c.media == Media::Video ? device->startVideoCapture() : device->startAudioCapture();
    EXPECT_FALSE(started);
    EXPECT_EQ(device->lastErrorText(), c.text);
  }
}

TEST_F(AppleDeviceTest, AccessGrantedLaterStartsWithoutAnotherCall) {
  std::function<void(bool)> answer;
  Status status = Status::NotDetermined;
  auto o = options([&status] { return status; });
  // The first start with NotDetermined hands a reply callback to requestAccess; the test keeps it
  // so it can answer later, as an access dialog would.
  o.requestAccess = [&answer](std::function<void(bool)> reply) { answer = std::move(reply); };
  auto device = HXAppleDevice::initWithAVCaptureDevice(
      captureDevice("gen", "Generated", Media::Video, {videoFormat(320, 240)}, "lavfi",
                    "testsrc2=size=320x240:rate=30"),
      2, o);
  device->addVideoDelegate(delegate);
  EXPECT_FALSE(device->startVideoCapture());
  ASSERT_TRUE(answer);
  // The status callback captures this variable by reference, so it must read Authorized before the
  // reply runs; answering true then starts capture without a second start call.
  status = Status::Authorized;
  answer(true);
  EXPECT_EQ(device->lastErrorText(), "");
  EXPECT_TRUE(delegate->waitUntil([&] { return device->videoCaptureRunning(); }));
  device->stopVideoCapture();
  // Syncing appleQueue after the stop lets queued capture work finish before the device and the
  // delegate go.
  device->appleQueue()->sync([] {});
}

TEST_F(AppleDeviceTest, IdenticalCamerasGetNamesOfTheirOwn) {
  const std::vector<HXV4L2DeviceList::Node> nodes = {
      {"/dev/video0", "HD Webcam", "usb-0000:00:14.0-1"},
      {"/dev/video2", "HD Webcam", "usb-0000:00:14.0-2"},
      {"/dev/video4", "Other Cam", "usb-0000:00:14.0-3"},
      {"/dev/video6", "HD Webcam", ""},
  };
  // The first of a group of duplicates keeps the bare name and later ones get their bus path
  // appended; a node with an empty bus path gets its device path instead. A unique name such as
  // Other Cam stays bare.
  const std::vector<std::string> expected = {"HD Webcam", "HD Webcam (usb-0000:00:14.0-2)", "Other Cam",
                                             "HD Webcam (/dev/video6)"};
  EXPECT_EQ(HXV4L2DeviceList::uniqueNames(nodes), expected);
}

// The capture path end to end through the same libavdevice input code that opens a
// camera, here on a generated source.
TEST_F(AppleDeviceTest, GeneratedCameraDeliversUyvyFramesThroughTheBaseClass) {
  auto device = HXAppleDevice::initWithAVCaptureDevice(
      captureDevice("gen", "Generated Camera", Media::Video, {videoFormat(640, 480), videoFormat(320, 240)}, "lavfi",
                    "testsrc2=size=320x240:rate=30"),
      2, options());
  ASSERT_TRUE(device);
  EXPECT_EQ(device->name(), "Generated Camera");
  device->addVideoDelegate(delegate);
  ASSERT_TRUE(device->startVideoCapture());
  // The master clock follows the frames as a camera's would.
  ASSERT_TRUE(delegate->waitUntil([&] {
    // Each poll advances the master clock by 2000 ticks, one frame at 30 fps on the 60000
    // timescale that the frame stamp carries.
    env.clockSource->advance(2000);
    return delegate->videoFrames().size() >= 3;
  }));
  const auto frame = delegate->videoFrames().front();
  EXPECT_EQ(frame->cvPixelFormat(), kPixelFormat2vuy);
  EXPECT_EQ(frame->width(), 320);
  EXPECT_EQ(frame->height(), 240);
  // UYVY has two bytes a pixel, so a 320-pixel row needs at least 640 bytes; the row may be padded
  // beyond that.
  EXPECT_GE(frame->bytesPerRow(), 640);
  EXPECT_EQ(frame->frameTimeStamp().timescale, 60000);
  EXPECT_TRUE(device->videoFrameBuffer());
  // The device owns a frame pool whose frame size is at least kFrameSize, whatever the source's
  // frame size is.
  EXPECT_GE(device->videoFrameBuffer()->maxFrameSize(), HXAppleDevice::kFrameSize);
  device->stopVideoCapture();
  device->appleQueue()->sync([] {});
  EXPECT_FALSE(device->videoCaptureRunning());
}

TEST_F(AppleDeviceTest, MuxedSourceKeepsRunningForAudioWhenVideoStops) {
  // A recorded muxed source, read at its own pace like a live one.
  const std::string file = (env.folder.path() / "muxed.mkv").string();
  // Writes a 20-second file with MJPEG video and 16-bit PCM audio at 48 kHz; the ffmpeg command
  // must be on the path, or the test stops at this assertion.
  ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=30 -f lavfi -i "
                         "sine=frequency=440:sample_rate=48000 -t 20 -c:v mjpeg -q:v 8 -c:a pcm_s16le '" +
                         file + "'")
                            .c_str()),
            0);
  auto muxed = captureDevice("muxed", "Generated Muxed", Media::Muxed, {videoFormat(320, 240)}, "matroska", file);
  // Keeps the muxed description's id, name, format list and file, and sets the true flag that
  // makes the file read at its own pace.
  HXAVCaptureDevice::Description paced{muxed->uniqueID(), muxed->localizedName(), "", Media::Muxed, "matroska", file,
                                       true, muxed->formats(), 0};
  auto device = HXAppleDevice::initWithAVCaptureDevice(std::make_shared<HXAVCaptureDevice>(paced), 3, options());
  device->addVideoDelegate(delegate);
  device->addAudioDelegate(delegate);
  ASSERT_TRUE(device->startVideoCapture());
  ASSERT_TRUE(device->startAudioCapture());
  ASSERT_TRUE(delegate->waitUntil([&] {
    env.clockSource->advance(2000);
    return delegate->videoFrames().size() >= 3 && delegate->audioBlocks().size() >= 5;
  }));
  device->stopVideoCapture();
  // The sync makes sure the video stop has fully run before audio blocks are counted from here.
  device->appleQueue()->sync([] {});
  const size_t blocks = delegate->audioBlocks().size();
  // More than five new blocks after the video stop show that the shared session stayed up for
  // audio.
  EXPECT_TRUE(delegate->waitUntil([&] { return delegate->audioBlocks().size() > blocks + 5; }));
  EXPECT_TRUE(device->audioCaptureRunning());
  device->stopAudioCapture();
  device->appleQueue()->sync([] {});
  EXPECT_FALSE(device->audioCaptureRunning());
  // With both kinds stopped, neither reports running.
  EXPECT_FALSE(device->videoCaptureRunning());
}

TEST_F(AppleDeviceTest, AFailedStartIsReportedToTheDelegateOfItsKind) {
  for (const bool video : {true, false}) {
    SCOPED_TRACE(video ? "video" : "audio");
    auto events = std::make_shared<std::vector<std::string>>();
    auto videoDelegate = std::make_shared<WaitingDelegate>("video", events);
    auto audioDelegate = std::make_shared<WaitingDelegate>("audio", events);
    auto device = HXAppleDevice::initWithAVCaptureDevice(
        captureDevice("bad", "Broken", video ? Media::Video : Media::Audio, {}, "lavfi", "nosuchfilter"),
        video ? 2 : 1, options());
    device->addVideoDelegate(videoDelegate);
    device->addAudioDelegate(audioDelegate);
    LogCapture log;
    // Start still returns true; the failure is reported only after appleQueue runs, which the sync
    // below waits for.
    ASSERT_TRUE(video ? device->startVideoCapture() : device->startAudioCapture());
    device->appleQueue()->sync([] {});
    EXPECT_EQ(*events, std::vector<std::string>{video ? "video error" : "audio error"});
    // Only the audio case checks lastErrorText.
    if (!video) {
      EXPECT_EQ(device->lastErrorText(), "Failed to start capture session");
    }
    const auto messages = log.messages();
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const std::string& m) {
      // rfind at position 0 tests that a message begins with this prefix; the error detail after
      // it is not compared.
      return m.rfind("Failed to get input device for Broken : ", 0) == 0;
    }));
  }
}

TEST_F(AppleDeviceTest, AFormatChangeRestartsCaptureBetweenLockAndUnlock) {
  auto device = HXAppleDevice::initWithAVCaptureDevice(
      captureDevice("gen", "Gen", Media::Video, {videoFormat(320, 240), videoFormat(640, 480)}, "lavfi",
                    "testsrc2=size=320x240:rate=30"),
      2, options());
  device->addVideoDelegate(delegate);
  ASSERT_TRUE(device->startVideoCapture());
  device->appleQueue()->sync([] {});
  LogCapture log;
  // Picks 320 x 240, the first listed, yet the restart logs 640 x 480: that format is 240 lines
  // from 720 and 320 x 240 is 480 lines away.
  device->setSelectedVideoFormat(device->inputVideoFormats().front());
  device->appleQueue()->sync([] {});
  EXPECT_EQ(delegate->events(), (std::vector<std::string>{"delegate lock", "delegate unlock"}));
  // Automatic choice is on: the restart takes the automatic format again.
  EXPECT_EQ(log.count("Start video device [Gen] with format [YUYV 4:2:2, 640 x 480]"), 1);
  // The running session is stopped first, then started again, with the delegate told lock before
  // and unlock after.
  EXPECT_TRUE(log.contains("Session is running.  Stop now."));
  const size_t frames = delegate->videoFrames().size();
  EXPECT_TRUE(delegate->waitUntil([&] {
    env.clockSource->advance(2000);
    // More than two frames beyond the count taken after the restart show that the new session
    // delivers.
    return delegate->videoFrames().size() > frames + 2;
  }));
  device->stopVideoCapture();
  device->appleQueue()->sync([] {});
}

// The slot may drop the device from inside its own delivery: the reader thread then
// ends the capture without waiting for itself.
TEST_F(AppleDeviceTest, ADeviceDroppedDuringItsOwnDeliveryStopsCleanly) {
  // Drops the last owning reference from inside its own frame callback; the mutex keeps that reset
  // from racing with the hand-over below.
  struct Dropping : WaitingDelegate {
    std::shared_ptr<HXBaseDevice> keep;
    std::mutex mutex;
    void captureVideoFrame(const std::shared_ptr<HXVideoFrame>& frame) override {
      std::lock_guard lock(mutex);
      keep.reset();
      WaitingDelegate::captureVideoFrame(frame);
    }
  };
  auto dropping = std::make_shared<Dropping>();
  // A queue only this device holds: it goes with the device's last member, after the
  // destructor has let go of the environment.
  auto o = options();
  // A queue made here and held only by these options and then by the device, so its expiry marks
  // the end of the device's destruction.
  o.base.settingsCacheQueue = DispatchQueue::serial("test.dropped.cache");
  // Weak, so watching the queue does not keep it alive.
  std::weak_ptr<DispatchQueue> lastMember = o.base.settingsCacheQueue;
  auto device = HXAppleDevice::initWithAVCaptureDevice(
      captureDevice("gen", "Dropped", Media::Video, {videoFormat(320, 240)}, "lavfi", "testsrc2=size=320x240:rate=30"),
      2, std::move(o));
  device->addVideoDelegate(dropping);
  ASSERT_TRUE(device->startVideoCapture());
  device->appleQueue()->sync([] {});
  {
    std::lock_guard lock(dropping->mutex);
    // After the move, keep is the device's only owner; the next delivered frame resets it on the
    // reader thread.
    dropping->keep = std::move(device);
  }
  ASSERT_TRUE(dropping->waitUntil([&] {
    env.clockSource->advance(2000);
    return !dropping->videoFrames().empty();
  }));
  while (!lastMember.expired()) std::this_thread::yield();
}
