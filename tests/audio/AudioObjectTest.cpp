/*
 * Exercises one audio slot of the mixer: binding a device, and the first captured block making the
 * slot an active, enabled source. It also covers refusing a second device choice while the binding
 * is locked, and applying fader, mute and channel map to each queued block. A device that fails to
 * start must be unbound with an alert, and a slow capture rate must be logged. The fixture's
 * harness uses no unlock delay and a 50 ms failure unbind on its own serial main queue. Slots are
 * taken from the mixer by id, with id 13 at index 0.
 */
#include <gtest/gtest.h>

#include <future>

#include "AudioTestSupport.h"
#include "audio/HXAudioObject.h"
#include "capture/HXBaseDevice.h"
#include "foundation/HXAlertPresenter.h"
#include "foundation/HXSettings.h"
#include "foundation/HXSystemProfileUtils.h"
#include "support/IsolatedSettings.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"

using namespace audiotest;

namespace {

// A microphone whose start succeeds or fails as the test says.
class FakeMicrophone : public HXBaseDevice {
 public:
  using HXBaseDevice::HXBaseDevice;
  // Read by startAudioCapture: false makes the start fail and sets the error text that the failure
  // alert shows.
  bool startResult = true;
  std::atomic<int> starts{0};
  std::atomic<int> stops{0};
  bool startAudioCapture() override {
    ++starts;
    if (!startResult) setLastErrorText("User denied permission to access device microphone.");
    return startResult;
  }
  void stopAudioCapture() override { ++stops; }
};

class RecordingPresenter : public HXAlertPresenter {
 public:
  // Holds the title and body of the alert; tests wait on its future because the alert may be shown
  // later.
  std::promise<std::pair<std::string, std::string>> shown;
  void showAlert(const std::string& title, const std::string& body) override { shown.set_value({title, body}); }
  void chooseDirectory(std::function<void(std::optional<std::string>)>) override {}
};

struct AudioObjectTest : ::testing::Test {
  static HXAudioMixer::Environment quickSlots() {
    HXAudioMixer::Environment env;
    // The unlock comes before the failure's unbinding, as in the application.
    env.slotTiming.unlockDelay = std::chrono::milliseconds(0);
    env.slotTiming.failureUnbindDelay = std::chrono::milliseconds(50);
    env.slotTiming.mainQueue = DispatchQueue::serial("audio.test.main");
    return env;
  }
  MixerHarness h{quickSlots()};
  LogCapture log;

  // Created on first use and then reused, so every device in a test shares one settings object
  // backed by the harness folder and defaults.
  std::shared_ptr<HXSettings> settings() {
    if (settings_) return settings_;
    settings_ = HXSettings::create(isolatedSettingsEnvironment(h.folder.path(), h.defaults, h.center));
    return settings_;
  }
  // A fake device on the harness clock and center, with only the audio capability set.
  std::shared_ptr<FakeMicrophone> microphone(const std::string& name) {
    HXBaseDevice::Environment env;
    env.settings = settings();
    env.clock = h.clock;
    env.notificationCenter = &h.center;
    env.settingsCacheQueue = DispatchQueue::serial("audio.test.cache");
    auto device = std::make_shared<FakeMicrophone>(env);
    device->setName(name);
    device->setInputAvCapabilities(HXBaseDevice::kCapabilityAudio);
    return device;
  }
  // Slot ids start at 13: id 13 is index 0 and id 15 is index 2.
  std::shared_ptr<HXAudioObject> slot(int id) { return h.mixer->avObjectsArray()[static_cast<size_t>(id - 13)]; }

  std::shared_ptr<HXSettings> settings_;
};

TEST_F(AudioObjectTest, FirstBlockOfANewDeviceEnablesTheSource) {
  auto mic = microphone("USB Mic");
  auto s = slot(14);
  s->setSelectedDevice(mic);
  // Selecting makes the slot the device's audio delegate and starts the device once; the slot
  // stays inactive until its first block arrives.
  EXPECT_TRUE(log.contains("Selected Audio Input Device: Audio 2 - USB Mic"));
  EXPECT_EQ(mic->starts, 1);
  EXPECT_EQ(mic->audioDelegate(), s);
  EXPECT_TRUE(s->newDeviceConfigured());
  EXPECT_EQ(h.mixer->activeInput(), 12);  // the first working input brings the program live
  EXPECT_EQ(s->audioConfiguration()->deviceName(), std::optional<std::string>("USB Mic"));
  EXPECT_FALSE(s->isActiveSource());

  // The new device's first block makes the slot an active, enabled source and sets bit 14 in both
  // the active and processing masks.
  s->captureAudioData(constantBlock(48000 * 100, 0.2f));
  EXPECT_TRUE(s->isActiveSource());
  EXPECT_TRUE(s->audioConfiguration()->audioEnabled());
  EXPECT_FALSE(s->newDeviceConfigured());
  EXPECT_EQ(h.mixer->activeSourceFlag(), 1u << 14);
  EXPECT_EQ(h.mixer->processingFlag(), 1u << 14);
  // The enabled mask changes through a configuration post, so it holds only after settle drains
  // the post queue.
  h.settle();
  EXPECT_EQ(h.mixer->audioEnabledFlag(), 1u << 14);
}

TEST_F(AudioObjectTest, ChoiceWhileTheBindingIsLockedIsRefused) {
  HXBaseAVObject::Environment env;
  env.masterClock = h.clock;
  env.notificationCenter = &h.center;
  HXAudioObject::Timing timing;
  // An hour-long unlock delay keeps the binding locked for the rest of the test after the first
  // choice.
  timing.unlockDelay = std::chrono::hours(1);
  timing.mainQueue = DispatchQueue::serial("audio.test.locked");
  // Built directly rather than taken from the mixer, so its timing can differ from the fixture's.
  auto s = std::make_shared<HXAudioObject>("Audio 9", 13, h.mixer, env, timing);
  s->setAudioConfiguration(HXAudioSourceConfiguration::create({&h.defaults, &h.center, h.postQueue}));
  auto mic = microphone("First Mic");
  s->setSelectedDevice(mic);
  // Refused: the first microphone stays selected.
  s->setSelectedDevice(microphone("Second Mic"));
  EXPECT_TRUE(log.contains("Device locked for configuration"));
  EXPECT_EQ(s->selectedDevice(), mic);
}

TEST_F(AudioObjectTest, FaderMuteAndChannelMapAreAppliedToEachBlock) {
  struct Case {
    const char* name;
    float fader;
    bool enabled, leftMap, rightMap;
    float left, right;
    bool muted;
  };
  // The +10 dB case expects about 3.166 times the input, a fader of 0 gives silence, a disabled
  // source keeps its samples but is marked muted, and each map copies one channel over the other.
  const Case cases[] = {
      {"unity", 1.0f, true, false, false, 0.1f, 0.2f, false},
      {"+10 dB", 1.143f, true, false, false, 0.31658f, 0.63316f, false},
      {"-70 dB is silence", 0.0f, true, false, false, 0.0f, 0.0f, false},
      {"disabled is marked muted", 1.0f, false, false, false, 0.1f, 0.2f, true},
      {"left over right", 1.0f, true, true, false, 0.1f, 0.1f, false},
      {"right over left", 1.0f, true, false, true, 0.2f, 0.2f, false},
  };
  auto s = slot(13);
  auto c = s->audioConfiguration();
  int64_t stamp = 48000 * 100;
  for (const auto& k : cases) {
    c->setFaderValue(k.fader);
    c->setAudioEnabled(k.enabled);
    c->setLeftChannelMapEnabled(k.leftMap);
    c->setRightChannelMapEnabled(k.rightMap);
    // Left is 0.1 and right 0.2 on every sample; the checks read sample 7.
    s->captureAudioData(makeBlock(stamp, [](int) { return 0.1; }, [](int) { return 0.2; }));
    // Takes the block just queued; each case captures one block and takes one, so cases do not
    // mix.
    auto queued = s->requestAudioFrame(MediaTime{});
    ASSERT_TRUE(queued) << k.name;
    EXPECT_EQ(queued->sourceID(), 13) << k.name;
    EXPECT_NEAR(sampleAt(*queued, 0, 7), k.left, 5e-4) << k.name;
    EXPECT_NEAR(sampleAt(*queued, 1, 7), k.right, 5e-4) << k.name;
    EXPECT_EQ(queued->isMuted(), k.muted) << k.name;
    // The gain is already in the samples, so the block's own scaler stays 1.
    EXPECT_EQ(queued->volumeScaler(), 1.0f) << k.name;
    stamp += 1024;
  }
}

TEST_F(AudioObjectTest, DeviceThatFailsToStartIsUnboundWithAnAlert) {
  auto presenter = std::make_shared<RecordingPresenter>();
  auto shown = presenter->shown.get_future();
  HXAlertPresenter::setShared(presenter);
  auto mic = microphone("Blocked Mic");
  // The start fails and leaves the error text that the alert body must repeat.
  mic->startResult = false;
  auto s = slot(15);
  s->setSelectedDevice(mic);
  EXPECT_FALSE(s->newDeviceConfigured());
  // With its only device failed, no input goes live.
  EXPECT_EQ(h.mixer->activeInput(), 0);
  // The alert is shown later, so wait up to 10 s.
  ASSERT_EQ(shown.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const auto [title, body] = shown.get();
  EXPECT_EQ(title, "Problem starting Blocked Mic");
  EXPECT_EQ(body, "User denied permission to access device microphone.");
  // By the time of the alert the slot has dropped the device, set its left level to no signal and
  // stopped the device once.
  EXPECT_EQ(s->selectedDevice(), nullptr);
  EXPECT_EQ(s->audioConfiguration()->leftLevel(), HXAudioMixer::kNoSignalLevel);
  EXPECT_EQ(mic->stops, 1);
  // Clears the shared presenter so later tests do not show alerts into this one.
  HXAlertPresenter::setShared(nullptr);
}

TEST_F(AudioObjectTest, SlowCaptureRateIsLoggedAndResetsTheMaxima) {
  auto clock = std::make_shared<ManualClock>();
  HXBaseAVObject::Environment env;
  env.masterClock = h.clock;
  env.notificationCenter = &h.center;
  HXAudioObject::Timing timing;
  // The slot reads time from this manual clock, so the test controls how long the capture takes.
  timing.clock = clock;
  auto s = std::make_shared<HXAudioObject>("Audio 9", 13, h.mixer, env, timing);
  // Shares the mixer's configuration so the reset of the mixer's running maximum can be seen.
  s->setAudioConfiguration(h.mixer->audioConfiguration());
  // Any value above the lowest level, so that the reset shows.
  h.mixer->setMaxRunningLeftVolumeInDecibels(-3.0f);
  // 470 blocks (481280 samples, just over 10 s of audio) spread over 11 s.
  for (int i = 0; i < 470; ++i) {
    s->captureAudioData(constantBlock(0, 0.1f));
    // 11000 / 470 is 23 ms in integer division, so the 481280 samples span 10.81 s, about 44500
    // per second.
    clock->advance(std::chrono::milliseconds(11000 / 470));
  }
  EXPECT_EQ(h.mixer->maxRunningLeftVolumeInDecibels(), HXAudioMixer::kLowestLevel);
  bool found = false;
  // rfind at position 0 checks that a message starts with the prefix; the rate value itself is not
  // checked.
  for (const auto& m : log.messages()) found |= m.rfind("[Audio 9] audio capture rate = ", 0) == 0;
  EXPECT_TRUE(found);
}

}  // namespace
