// Mixer slot: the devices offered, binding with its lock and delays, failed starts,
// the live-camera fallback, the capture delegate and its statistics, per-slot options,
// frame-pool sizing, the colour background and shut-down.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "../support/Eventually.h"
#include "../support/LogCapture.h"
#include "capture/HXBaseDeviceFormat.h"
#include "capture/HXImageDevice.h"
#include "foundation/HXCacheUtils.h"
#include "foundation/HXScalingQuality.h"
#include "mixer/HXRenderController.h"
#include "mixer/HXRenderDisplay.h"
#include "mixer/HXReplayDelegate.h"
#include "MixerTestSupport.h"

namespace {

using namespace std::chrono;
// Capability masks passed to makeDevice. The third argument is a device's input capability and the
// fourth its output capability.
constexpr int32_t kVideo = HXBaseDevice::kCapabilityVideo;
constexpr int32_t kAudio = HXBaseDevice::kCapabilityAudio;
constexpr int32_t kAV = HXBaseDevice::kCapabilityAudioVideo;

// Each test gets its own environment and a mixer built on it, so slots, devices, clocks and alerts
// start fresh.
struct AVObjectTest : ::testing::Test {
  MixerTestEnv env;
  std::shared_ptr<HXVideoMixer> mixer = HXVideoMixer::create(env.mixerEnvironment());

  // Looks a slot up by its enum id. The result is null when that object is not an HXAVObject.
  std::shared_ptr<HXAVObject> camera(int32_t id) { return std::dynamic_pointer_cast<HXAVObject>(mixer->getObjectForEnum(id)); }
  // Binds and lets the binding's 1 s lock run out.
  void bind(const std::shared_ptr<HXAVObject>& slot, const std::shared_ptr<HXBaseDevice>& device) {
    slot->setSelectedDevice(device);
    // Runs the main queue through the selection lock's full second, so the next selection in the
    // test is not refused.
    env.runMain(seconds(1));
    ASSERT_FALSE(slot->deviceLocked_ui());
  }
};

TEST_F(AVObjectTest, DevicesOfferedFitTheSlotAndKeepTheBoundOne) {
  auto cam = env.makeDevice("Cam", true, kVideo);
  auto mic = env.makeDevice("Mic", true, kAudio);
  auto card = env.makeDevice("Card", true, 0, kAV);
  auto monitor = env.makeDevice("Monitor", true, 0, kVideo);
  auto names = [](const HXAVObject::DeviceList& list) {
    std::vector<std::string> out;
    for (const auto& d : list) out.push_back(d->name());
    return out;
  };
  // Slot 1 offers only the video-input device, and slot 22 only the audio-video output. Slot 25
  // accepts either output capability. The audio-only Mic appears in none of these lists.
  EXPECT_EQ(names(camera(1)->devices()), (std::vector<std::string>{"Cam"}));
  EXPECT_EQ(names(camera(22)->devices()), (std::vector<std::string>{"Card"}));
  EXPECT_EQ(names(camera(25)->devices()), (std::vector<std::string>{"Card", "Monitor"}));
  bind(camera(1), cam);
  // Taken by camera 1: offered there still, no longer to camera 2.
  EXPECT_EQ(names(camera(1)->devices()), (std::vector<std::string>{"Cam"}));
  // Once a device is bound to slot 1, another input slot no longer offers it.
  EXPECT_TRUE(camera(2)->devices().empty());

  LogCapture log;
  // A slot created with an IO value it rejects logs the error and offers no devices.
  auto odd = HXAVObject::create("Odd", 5, 3, 2, env.slotEnvironment());
  EXPECT_TRUE(odd->devices().empty());
  EXPECT_TRUE(log.contains("HXAVObject IO configuration is invalid"));
}

TEST_F(AVObjectTest, LockedSlotRefusesSelectionUntilTheDelayEnds) {
  auto a = env.makeDevice("Cam A");
  auto b = env.makeDevice("Cam B");
  auto slot = camera(1);
  slot->setSelectedDevice(a);
  // Selecting a device starts the lock at once, before any main-queue time passes.
  EXPECT_TRUE(slot->deviceLocked_ui());
  LogCapture log;
  slot->setSelectedDevice(b);
  EXPECT_EQ(slot->selectedDevice(), a);
  EXPECT_TRUE(log.contains("Device locked for configuration: [Cam A] : [Cam B]"));
  // The lock lasts exactly 1000 ms of main-queue time: it still holds at 999 ms and releases on
  // the next millisecond.
  env.runMain(milliseconds(999));
  EXPECT_TRUE(slot->deviceLocked_ui());
  env.runMain(milliseconds(1));
  EXPECT_FALSE(slot->deviceLocked_ui());
  slot->setSelectedDevice(b);
  EXPECT_EQ(slot->selectedDevice(), b);
  // Replacing the bound device stops the old one's video once and frees it for other slots, while
  // the new one becomes taken.
  EXPECT_EQ(a->videoStops.load(), 1);
  EXPECT_TRUE(a->videoInputAvailable());
  EXPECT_FALSE(b->videoInputAvailable());
}

TEST_F(AVObjectTest, FailedStartUnbindsAfterOneAndAHalfSecondsWithAlert) {
  auto broken = env.makeDevice("Fake Cam", false);
  // The ShowDeviceSettings post counted below is observed only with this setting on.
  broken->setSaveDeviceConfig(true);
  int settingsShown = 0;
  ScopedObserver o(env.center, env.center.addObserver("ShowDeviceSettings", nullptr,
                                                      [&](const Notification&) { ++settingsShown; }));
  auto slot = camera(2);
  slot->setSelectedDevice(broken);
  EXPECT_EQ(slot->selectedDevice(), broken);
  // The start failure takes effect at 1500 ms. One millisecond earlier the broken device is still
  // bound and no alert has been shown.
  env.runMain(milliseconds(1499));
  EXPECT_EQ(slot->selectedDevice(), broken);
  EXPECT_TRUE(env.alerts->shown.empty());
  env.runMain(milliseconds(1));
  EXPECT_EQ(slot->selectedDevice(), nullptr);
  EXPECT_EQ(settingsShown, 1);
  ASSERT_EQ(env.alerts->shown.size(), 1u);
  EXPECT_EQ(env.alerts->shown[0],
            (std::pair<std::string, std::string>{"Problem starting Fake Cam", "The camera is in use by another program."}));
  // After the unbind the device is offered again, and with no camera bound the program input falls
  // back to 0.
  EXPECT_TRUE(broken->videoInputAvailable());
  EXPECT_EQ(mixer->activeInput(), 0);
}

TEST_F(AVObjectTest, NoneOnTheLiveCameraHandsTheProgramToAnotherBoundCamera) {
  auto a = env.makeDevice("Cam A");
  auto b = env.makeDevice("Cam B");
  bind(camera(1), a);
  // With nothing live, the first camera bound takes the program. Binding a second one leaves the
  // program where it is.
  EXPECT_EQ(mixer->activeInput(), 1);  // the first bound camera goes live
  bind(camera(3), b);
  EXPECT_EQ(mixer->activeInput(), 1);
  bind(camera(1), nullptr);
  // Emptying the live slot moves the program to another bound camera. Emptying the last one leaves
  // no live input.
  EXPECT_EQ(mixer->activeInput(), 3);  // never the slot just emptied
  bind(camera(3), nullptr);
  EXPECT_EQ(mixer->activeInput(), 0);
}

TEST_F(AVObjectTest, CaptureDelegateQueuesCountsAndDrops) {
  auto cam = env.makeDevice("Fake Cam");
  auto slot = camera(1);
  LogCapture log;
  // A frame that arrives before any device is bound is logged and not queued.
  slot->captureVideoFrame(makeFrame(env.slotClock.now()));
  EXPECT_TRUE(log.contains("Frame received for Camera 1 from stopped device."));
  EXPECT_EQ(slot->videoFramesQueued(), 0);

  bind(slot, cam);
  int transitionUI = 0;
  ScopedObserver o(env.center, env.center.addObserver("UpdateSelectionTransitionUI", nullptr,
                                                      [&](const Notification&) { ++transitionUI; }));
  auto frame = makeFrame(env.slotClock.now());
  frame->setIsInterlaced(true);
  // The first accepted frame is stamped with the slot's source id and marks the slot as active and
  // interlaced. It also posts one transition-UI update and sets the mixer's processing bit for
  // slot 1, which is 1 << 1.
  slot->captureVideoFrame(frame);
  EXPECT_EQ(frame->sourceID(), 1);
  EXPECT_TRUE(slot->isActiveSource());
  EXPECT_TRUE(slot->sourceIsInterlaced());
  EXPECT_EQ(transitionUI, 1);
  EXPECT_EQ(slot->videoFramesQueued(), 1);
  EXPECT_EQ(mixer->processingFlag(), 1u << 1);

  auto dropReport = makeFrame(env.slotClock.now());
  dropReport->setDroppedSamples(3);
  slot->captureVideoFrame(dropReport);
  auto invalid = makeFrame(env.slotClock.now());
  invalid->setIsValid(false);
  slot->captureVideoFrame(invalid);
  // Neither the drop report nor the invalid frame raises the queue count. The invalid one is
  // logged with its length and duration.
  EXPECT_EQ(slot->videoFramesQueued(), 1);
  EXPECT_TRUE(log.contains("Skipping invalid video frame from device [Camera 1]. length:[16] duration:[0]"));

  // Frames 4 to 600 of the window, 10 s in all: one statistics line, then a new window.
  env.runMain(seconds(10));
  for (int i = 4; i <= 600; ++i) slot->captureVideoFrame(makeFrame(env.slotClock.now()));
  // 600 frames over 10 s give a capture rate of 60. The 3 dropped samples reported earlier give
  // (600 - 3) / 10 = 59.7.
  EXPECT_TRUE(log.contains("[Camera 1] : 'Fake Cam' video capture rate [60.000000] drops [3] final rate [59.700000] "
                           "frame size [2] buffer size: [0]"));
  // The next frame starts a new window, so only one statistics line has been logged.
  slot->captureVideoFrame(makeFrame(env.slotClock.now()));
  const auto lines = log.messages();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& m) { return m.find("video capture rate") != std::string::npos; }),
            1);
  // The queue never grows past kMaxVideoQueueSize, however many frames arrive.
  EXPECT_EQ(slot->videoFramesQueued(), HXBaseAVObject::kMaxVideoQueueSize);
}

TEST_F(AVObjectTest, ErrorAndStopReportsUnbindOnTheMainQueue) {
  auto cam = env.makeDevice("Fake Cam");
  auto slot = camera(1);
  slot->setSelectedDevice(cam);
  cam->setLastErrorText("Signal lost.");
  // deviceError hands the unbind to the main queue. Because the binding's lock is still running,
  // the unbind lands only once that second has passed.
  slot->deviceError(cam);
  env.runMain();
  EXPECT_EQ(slot->selectedDevice(), cam);  // still locked by the binding: 1 s later
  env.runMain(seconds(1));
  EXPECT_EQ(slot->selectedDevice(), nullptr);
  ASSERT_EQ(env.alerts->shown.size(), 1u);
  // The alert title is the slot's name, and its text is the device's last error.
  EXPECT_EQ(env.alerts->shown[0], (std::pair<std::string, std::string>{"Camera 1", "Signal lost."}));

  // Waits out the lock started by the unbind, so that bind can select again.
  env.runMain(seconds(1));
  bind(slot, cam);
  // A stop report from a device the slot does not hold is ignored.
  slot->deviceStopping(env.makeDevice("Other"));
  env.runMain();
  EXPECT_EQ(slot->selectedDevice(), cam);
  slot->deviceStopping(cam);
  env.runMain();
  EXPECT_EQ(slot->selectedDevice(), nullptr);
}

TEST_F(AVObjectTest, OutputBindingEnablesOnlyAStartedOutput) {
  auto good = env.makeDevice("Card", true, 0, kAV);
  auto bad = env.makeDevice("Bad Card", false, 0, kAV);
  auto out = camera(22);
  out->setSelectedDevice(bad);
  // A failed output device is never enabled and does not make the mixer's output live. At 1.5 s it
  // is unbound with a generic alert.
  EXPECT_FALSE(out->enabled());
  EXPECT_FALSE(mixer->isOutputLive());
  env.runMain(milliseconds(1500));
  EXPECT_EQ(out->selectedDevice(), nullptr);
  ASSERT_EQ(env.alerts->shown.size(), 1u);
  EXPECT_EQ(env.alerts->shown[0].first, "Problem starting device.");
  EXPECT_EQ(env.alerts->shown[0].second, "Please try again or select another source.");
  env.runMain(milliseconds(500));
  // A device that starts enables the output slot, makes it the active source, puts the mixer
  // output live and allows transitions.
  out->setSelectedDevice(good);
  EXPECT_TRUE(out->enabled());
  EXPECT_TRUE(out->isActiveSource());
  EXPECT_TRUE(mixer->isOutputLive());
  EXPECT_TRUE(mixer->allowTransition());
}

TEST_F(AVObjectTest, OverlayOutputLockedForTheWholeStream) {
  env.streamActive = true;
  auto slot = HXAVObject::create("Overlay Output", 25, 2, 2, env.slotEnvironment());
  // With a stream active, the overlay output slot locks as soon as the main queue has run once. It
  // stays locked, refusing even a first selection, until it is told streaming has stopped.
  env.runMain();
  EXPECT_TRUE(slot->deviceLocked_ui());
  LogCapture log;
  slot->setSelectedDevice(env.makeDevice("Monitor", true, 0, kVideo));
  EXPECT_EQ(slot->selectedDevice(), nullptr);
  EXPECT_TRUE(log.contains("Device locked for configuration: [None] : [Monitor]"));
  env.streamActive = false;
  slot->streamingStatusChanged();
  env.runMain();
  EXPECT_FALSE(slot->deviceLocked_ui());
}

TEST_F(AVObjectTest, OptionsLiveInTheSettingsCachePerSlot) {
  camera(2)->setFitVideoWidth(true);
  // Each option is saved under a key built from the slot's name. A new slot with the same name
  // reads the values back, and other slots keep their defaults.
  EXPECT_EQ(HXCacheUtils::loadFromCache(*env.defaults, "com.corvanetech.stv.Camera 2.fitVideoWidth"), true);
  camera(2)->setLowLatencyOutput(false);
  EXPECT_EQ(HXCacheUtils::loadFromCache(*env.defaults, "com.corvanetech.stv.Camera 2.lowLatencyOutput"), false);
  auto again = HXAVObject::create("Camera 2", 2, 1, 2, env.slotEnvironment());
  EXPECT_TRUE(again->fitVideoWidth());
  EXPECT_FALSE(again->lowLatencyOutput());
  EXPECT_FALSE(camera(3)->fitVideoWidth());
  EXPECT_EQ(HXScalingQuality(6).stringValue(), "NA");
}

TEST_F(AVObjectTest, FramePoolSizedForDelayReplayAndOneSecond) {
  struct Case {
    float deviceRate;
    double replay, delay;
    int32_t expected;
  };
  // Pool size is the frame rate times replay plus delay plus one second. 59.94 fps counts as 60,
  // so replay 2 gives 60 × 3 = 180; delay 0.5 at 60 gives 60 × 1.5 = 90.
  const Case cases[] = {{59.94f, 2, 0, 180}, {30, 0, 0, 30}, {25, 0, 1.5, 75}, {60, 0, 0.5, 90}};
  for (const auto& c : cases) {
    EXPECT_EQ(HXAVObject::videoFrameQueueLength(c.deviceRate, c.replay, c.delay), c.expected) << c.deviceRate;
  }
  auto cam = env.makeDevice("Cam");
  cam->setDeviceFrameRate(59.94f);
  bind(camera(1), cam);
  // A 2 s delay on a 59.94 fps device sizes that device's pool to 180, the same as a 2 s replay.
  camera(1)->setVideoDelaySeconds(2.0f);
  EXPECT_EQ(cam->videoFrameQueueLength(), 180);
  EXPECT_EQ(camera(1)->pairedSourceID(), 12);
  EXPECT_EQ(camera(22)->pairedSourceID(), 0);
}

TEST_F(AVObjectTest, BackgroundTakesTheColourSourceAndRecolours) {
  auto colour = HXImageDevice::initWithNameAndBackgroundColor("Custom Color", HXColor{0, 1, 0, 1},
                                                              {env.deviceEnvironment(), {}});
  {
    // Device list access goes through env.mutex here, the same lock the teardown below takes.
    std::lock_guard lock(env.mutex);
    env.devices.push_back(colour);
  }
  auto background = mixer->backgroundAVObject();
  // Binds the colour source from the device list and sets its colour directly.
  background->startVideoWithBackgroundColor(HXColor::black());
  EXPECT_EQ(background->selectedDevice(), colour);
  EXPECT_EQ(colour->backgroundColor(), HXColor::black());
  env.runMain(seconds(1));
  // A later call only recolours the bound source; it does not rebind it.
  background->startVideoWithBackgroundColor(HXColor{0, 0, 0, 0});
  EXPECT_EQ(colour->backgroundColor(), (HXColor{0, 0, 0, 0}));
  EXPECT_EQ(background->selectedDevice(), colour);
  // Background frame rate follows the live input: 30 with none, 5 with a camera.
  mixer->setActiveInput(2);
  // The colour source runs at 5 fps while a camera input is live and at 30 fps when input 0 is
  // live.
  EXPECT_FLOAT_EQ(colour->deviceFrameRate(), 5.0f);
  mixer->setActiveInput(0);
  EXPECT_FLOAT_EQ(colour->deviceFrameRate(), 30.0f);
  bind(background, nullptr);
  // Unbinding the background frees the colour source for other slots.
  EXPECT_TRUE(colour->videoInputAvailable());

  // The colour source starts and stops on a worker that may hold it past the test, and
  // with it the settings that observe the fixture's notification centre: the fixture
  // goes only once that worker has let go.
  std::weak_ptr<HXImageDevice> released = colour;
  background.reset();
  colour.reset();
  mixer.reset();
  {
    std::lock_guard lock(env.mutex);
    env.devices.clear();
  }
  // eventually keeps checking until the worker's last reference has gone, so the fixture can be
  // destroyed safely.
  EXPECT_TRUE(eventually([&] { return released.expired(); }));
}

TEST_F(AVObjectTest, ShutdownStopsTheDeviceAndHoldsTheLock) {
  auto cam = env.makeDevice("Cam");
  auto slot = camera(1);
  bind(slot, cam);
  slot->captureVideoFrame(makeFrame(env.slotClock.now()));
  bool lockedDuringHold = false;
  // The hook records whether the slot is still locked while shutdown sleeps.
  env.clock->onSleep = [&](size_t) { lockedDuringHold = slot->deviceLocked_ui(); };
  slot->shutdown();
  EXPECT_EQ(cam->videoStops.load(), 1);
  EXPECT_TRUE(lockedDuringHold);
  // Shutdown stops the device's video once, then sleeps exactly once for 500 ms with the lock
  // held. Afterwards the lock is released and the frame queue is empty.
  EXPECT_EQ(env.clock->sleeps(), (std::vector<milliseconds>{milliseconds(500)}));
  EXPECT_FALSE(slot->deviceLocked_ui());
  EXPECT_EQ(slot->videoFramesQueued(), 0);
}

}  // namespace

namespace {

// A capture card whose format and connection setters can fail.
class ThrowingCard : public FakeDevice {
 public:
  using FakeDevice::FakeDevice;
  // Throws on every call, so each format selection fails.
  void setSelectedVideoFormat(FormatPtr) override { throw std::runtime_error("mode not supported"); }
  // Throws on every call, so each connection selection fails.
  void setSelectedConnection(FormatPtr) override { throw std::runtime_error("input busy"); }
};

TEST_F(AVObjectTest, FormatAndConnectionFailuresKeepTheDeviceAndTellTheOperator) {
  auto card = std::make_shared<ThrowingCard>("Card", env.deviceEnvironment(), true, kVideo, 0);
  card->setType(HXBaseDevice::kKindBlackMagic);
  auto sdi = std::make_shared<HXBaseDeviceFormat>();
  sdi->setName("SDI");
  auto hdmi = std::make_shared<HXBaseDeviceFormat>();
  hdmi->setName("HDMI");
  card->setInputConnections({sdi, hdmi});
  auto slot = camera(1);
  bind(slot, card);
  LogCapture log;
  slot->setSelectedFormat(sdi);
  slot->setSelectedConnection(hdmi);
  // Both thrown errors are caught. The card stays bound, keeps both connections, logs each valid
  // connection by name, and raises two alerts: the format one first, then the input one.
  EXPECT_EQ(slot->selectedDevice(), card);
  EXPECT_EQ(slot->connections().size(), 2u);
  EXPECT_TRUE(log.contains("Problem setting active input connection: HDMI error: input busy"));
  EXPECT_TRUE(log.contains("Valid connections: SDI"));
  EXPECT_TRUE(log.contains("Valid connections: HDMI"));
  ASSERT_EQ(env.alerts->shown.size(), 2u);
  EXPECT_EQ(env.alerts->shown[0].first, "Format selection error.");
  EXPECT_EQ(env.alerts->shown[1].first, "Input selection error.");
}

}  // namespace

namespace {

TEST_F(AVObjectTest, LateStartFailureLeavesALaterChoiceBound) {
  auto broken = env.makeDevice("Broken Cam", false);
  auto good = env.makeDevice("Good Cam");
  auto slot = camera(1);
  slot->setSelectedDevice(broken);
  // The lock ends at 1 s, so the slot accepts another choice before the broken device's failure
  // falls due at 1.5 s.
  env.runMain(milliseconds(1200));  // unlocked after 1 s; the failure is due at 1.5 s
  slot->setSelectedDevice(good);
  env.runMain(milliseconds(300));
  // When that failure arrives it shows its alert but leaves the newer binding alone.
  EXPECT_EQ(slot->selectedDevice(), good);
  ASSERT_EQ(env.alerts->shown.size(), 1u);
  EXPECT_EQ(env.alerts->shown[0].first, "Problem starting Broken Cam");
}

}  // namespace

namespace {

// A surface of a fixed size that only counts what it is shown.
class CountingDisplay : public HXRenderDisplay {
 public:
  // A fixed 32 × 18 drawable, so the renderer never waits on a real surface.
  Size2D drawableSize() const override { return {32, 18}; }
  // Only counts presentations, so a test can see whether frames reached this surface.
  void present(std::shared_ptr<PixelBuffer>) override { ++presented; }
  void setBorderColor(std::optional<HXColor>) override {}
  std::atomic<int> presented{0};
};

}  // namespace

// The preview grid hands a camera slot its surface: the slot has a preview renderer on
// that surface exactly while a device is bound and a surface is set.
TEST_F(AVObjectTest, PreviewRendererFollowsTheSurfaceAndTheBoundDevice) {
  auto cam = env.makeDevice("Cam");
  auto slot = camera(1);
  auto first = std::make_shared<CountingDisplay>();
  auto second = std::make_shared<CountingDisplay>();
  slot->setPreviewDisplay(first);
  EXPECT_EQ(slot->previewDisplay(), first);
  EXPECT_EQ(slot->renderer(), nullptr);  // nothing bound yet

  bind(slot, cam);
  auto renderer = slot->renderer();
  ASSERT_NE(renderer, nullptr);
  // Binding a device while a surface is set creates a renderer drawing to that surface.
  EXPECT_EQ(renderer->renderView()->display(), first);

  slot->setPreviewDisplay(second);  // a new surface gets a renderer of its own
  ASSERT_NE(slot->renderer(), nullptr);
  EXPECT_NE(slot->renderer(), renderer);
  EXPECT_EQ(slot->renderer()->renderView()->display(), second);

  bind(slot, nullptr);
  // With no device bound there is no renderer, even while the surface remains set.
  EXPECT_EQ(slot->renderer(), nullptr);
  bind(slot, cam);
  EXPECT_NE(slot->renderer(), nullptr);
  slot->setPreviewDisplay({});
  // Clearing the surface drops the renderer, even while the device stays bound.
  EXPECT_EQ(slot->renderer(), nullptr);

  // Audio slots never draw a preview.
  auto mic = env.makeDevice("Mic", true, kAudio);
  auto audio = HXAVObject::create("Audio", 14, HXAVObject::kIOInput, HXAVObject::kAVAudio, env.slotEnvironment());
  audio->setPreviewDisplay(first);
  audio->setSelectedDevice(mic);
  // An audio slot gets no renderer, even with a surface and a bound device.
  EXPECT_EQ(audio->renderer(), nullptr);
}

namespace {
// A replay channel that records the frames it is given.
struct RecordingReplay : HXReplayDelegate {
  std::atomic<bool> enabled{false};
  // Only the test thread touches this vector, so it needs no atomic or lock.
  std::vector<std::shared_ptr<HXVideoFrame>> frames;  // mixer thread (the test's)
  bool replayEnabled() const override { return enabled.load(); }
  float replayDuration() const override { return 10.0f; }
  std::atomic<bool> supports{false};
  bool supportsReplay() const override { return supports.load(); }
  // Lets the slot report whether the bound device can replay, which the last test checks.
  void setSupportsReplay(bool v) override { supports = v; }
  void addVideoFrame(const std::shared_ptr<HXVideoFrame>& frame) override { frames.push_back(frame); }
};
}  // namespace

TEST_F(AVObjectTest, FramesHandedToTheMixerAlsoFeedTheSlotsReplayChannelWhileEnabled) {
  auto replay = std::make_shared<RecordingReplay>();
  std::vector<std::string> asked;
  auto environment = env.slotEnvironment();
  environment.replayDelegate = [&](const std::string& name) -> std::shared_ptr<HXReplayDelegate> {
    asked.push_back(name);
    return replay;
  };
  auto slot = HXAVObject::create("Camera 2", 2, HXAVObject::kIOInput, HXAVObject::kAVVideo, environment);
  HXAVObject::create("Audio", 14, HXAVObject::kIOInput, HXAVObject::kAVAudio, environment);
  // The factory is asked once, with the slot's name, and only for the video slot.
  EXPECT_EQ(asked, std::vector<std::string>{"Camera 2"});  // audio slots feed no replay
  bind(slot, env.makeDevice("Fake Cam"));
  for (bool enabled : {false, true}) {
    replay->enabled = enabled;
    auto frame = makeFrame(env.slotClock.now());
    slot->captureVideoFrame(frame);
    // The mixer receives each frame whether or not replay is on. The channel records only the one
    // captured while it was enabled.
    ASSERT_EQ(slot->requestVideoFrame(MediaTime::zero()), frame);
  }
  ASSERT_EQ(replay->frames.size(), 1u);
}

TEST_F(AVObjectTest, ReplayStatusOfTheSlotsOwnChannelSizesTheFramePool) {
  auto replay = std::make_shared<RecordingReplay>();
  auto other = std::make_shared<RecordingReplay>();
  auto environment = env.slotEnvironment();
  environment.replayDelegate = [&](const std::string&) -> std::shared_ptr<HXReplayDelegate> { return replay; };
  auto slot = HXAVObject::create("Camera 2", 2, HXAVObject::kIOInput, HXAVObject::kAVVideo, environment);
  auto cam = env.makeDevice("Fake Cam");
  cam->setDeviceFrameRate(59.94f);
  bind(slot, cam);
  slot->setVideoDelaySeconds(0.5f);
  ASSERT_EQ(cam->videoFrameQueueLength(), 90);
  struct Step {
    std::shared_ptr<RecordingReplay> poster;
    bool enabled;
    int32_t expected;  // (replay + delay) s at 60 fps plus a second
  };
  // A status post from another channel leaves the pool at 90 frames. The slot's own channel going
  // on gives (10 + 0.5 + 1) × 60 = 690, and going off returns the pool to 90.
  const Step steps[] = {{other, true, 90}, {replay, true, 690}, {replay, false, 90}};
  for (const auto& step : steps) {
    replay->enabled = step.enabled;
    env.center.post("ReplayStatusUpdate", step.poster);
    // The status post is handled asynchronously, so the check waits until the pool length matches.
    EXPECT_TRUE(eventually([&] { return cam->videoFrameQueueLength() == step.expected; }))
        << cam->videoFrameQueueLength() << " expected " << step.expected;
  }
}

TEST_F(AVObjectTest, DeliveringDeviceTellsTheReplayChannelWhetherItCanReplay) {
  auto replay = std::make_shared<RecordingReplay>();
  auto environment = env.slotEnvironment();
  environment.replayDelegate = [&](const std::string&) -> std::shared_ptr<HXReplayDelegate> { return replay; };
  auto slot = HXAVObject::create("Camera 3", 3, HXAVObject::kIOInput, HXAVObject::kAVVideo, environment);
  for (const bool canReplay : {true, false}) {
    SCOPED_TRACE(canReplay);
    auto cam = env.makeDevice(canReplay ? "Replay Cam" : "Plain Cam");
    cam->setSupportsReplay(canReplay);
    bind(slot, cam);
    // Binding a device clears the channel's replay support before any frame arrives.
    EXPECT_FALSE(replay->supports.load());  // a new device takes the support back
    slot->captureVideoFrame(makeFrame(env.slotClock.now()));
    env.runMain(milliseconds(10));
    // The first frame from the device, plus some main-queue time, passes the device's own replay
    // support on to the channel.
    EXPECT_EQ(replay->supports.load(), canReplay);
  }
}
