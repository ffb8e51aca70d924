// Video mixer: slot table, output size and rate, live-input rules, thread start when
// enumeration completes, draining of the pending mask, and shut-down order.
#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "../support/LogCapture.h"
#include "foundation/HXEncoderConfig.h"
#include "MixerTestSupport.h"

namespace {

// A slot of another subsystem (clip player and the like) that records what the mixer asks.
class RecordingSlot : public HXBaseAVObject {
 public:
  // `events` belongs to the fixture and must outlive the slot; `shutdown` writes into it.
  RecordingSlot(std::string name, int32_t id, HXBaseAVObject::Environment env, std::vector<std::string>* events)
      : HXBaseAVObject(std::move(name), id, env), events_(events) {}
  // Tests clear `active` to keep the slot out of the mixer's shut-down of active slots.
  bool isActiveSource() const override { return active; }
  // The event is recorded first, then the device is locked. The mixer's shut-down then waits until
  // the test unlocks it or the wait runs out.
  void shutdown() override {
    events_->push_back("shutdown " + name());
    setDeviceLocked_ui(true);
  }
  // The promise is fulfilled only when the base class actually returns a frame. It is then reset,
  // so a later frame cannot call `set_value` a second time, which would throw.
  std::shared_ptr<HXVideoFrame> requestVideoFrame(MediaTime t) override {
    auto f = HXBaseAVObject::requestVideoFrame(t);
    if (f && requested) requested->set_value();
    requested.reset();
    return f;
  }
  bool active = true;
  // Armed by a test before registration so it can block until the mixer thread has pulled a frame.
  std::optional<std::promise<void>> requested;

 private:
  std::vector<std::string>* events_;
};

HXEncoderConfig profile(int width, int height, double rate) {
  HXEncoderConfig c;
  c.setWidth(width);
  c.setHeight(height);
  c.setFrameRate(rate);
  return c;
}

struct VideoMixerTest : ::testing::Test {
  MixerTestEnv env;
  std::shared_ptr<HXVideoMixer> mixer = HXVideoMixer::create(env.mixerEnvironment());
  std::vector<std::string> events;

  // The slot shares the fixture's slot clock, center and settings, and is registered with the
  // mixer under the given id.
  std::shared_ptr<RecordingSlot> addRecordingSlot(const std::string& name, int32_t id) {
    HXBaseAVObject::Environment e;
    e.masterClock = env.slotClock.clock;
    e.notificationCenter = &env.center;
    e.settings = env.settings.get();
    auto slot = std::make_shared<RecordingSlot>(name, id, e, &events);
    mixer->registerAVObject(slot);
    return slot;
  }
};

// The mixer builds eleven fixed slots, each reachable both by id and by name. Unknown names give
// null.
TEST_F(VideoMixerTest, SlotTableAndFirstRegistrationWins) {
  ASSERT_NE(mixer, nullptr);
  const std::vector<std::pair<int32_t, std::string>> expected = {
      {1, "Camera 1"},           {2, "Camera 2"},         {3, "Camera 3"},         {4, "Camera 4"},
      {9, "PIP Camera"},         {10, "OCR Camera"},      {11, "Background Source"}, {22, "Program Output 1"},
      {23, "Program Output 2"},  {24, "Overlay Input"},   {25, "Overlay Output"}};
  const auto table = mixer->deviceDictionary();
  ASSERT_EQ(table->size(), expected.size());
  for (const auto& [id, name] : expected) {
    auto slot = mixer->getObjectForEnum(id);
    ASSERT_NE(slot, nullptr) << id;
    EXPECT_EQ(slot->name(), name);
    EXPECT_EQ(mixer->getObjectForInputName(name), slot);
  }
  EXPECT_EQ(mixer->cameraSlots().size(), 4u);
  EXPECT_EQ(mixer->getDefaultObject()->name(), "Camera 1");
  EXPECT_TRUE(mixer->programOutputAVObject1()->isOutputDevice());
  EXPECT_EQ(mixer->programOutputAVObject1()->avConfiguration(), 3);
  EXPECT_EQ(mixer->overlayOutputAVObject()->avConfiguration(), 2);
  EXPECT_EQ(mixer->getObjectForInputName("Camera 9"), nullptr);

  EXPECT_TRUE(env.pipAttached);
  const int pipUpdates = env.pipUpdates;
  // Registration pushes an update to the PIP side; eleven slots give at least eleven.
  EXPECT_GE(pipUpdates, 11);
  auto first = mixer->getObjectForEnum(3);
  // Registering a second object under id 3 still pushes a PIP update, but the slot first
  // registered keeps the id.
  addRecordingSlot("Intruder", 3);
  EXPECT_EQ(env.pipUpdates, pipUpdates + 1);  // told even when the slot is not taken
  EXPECT_EQ(mixer->getObjectForEnum(3), first);
  EXPECT_EQ(mixer->mixerScaleQuality(), 4);
}

// Without a way to set the audio input, `create` refuses and returns null.
TEST_F(VideoMixerTest, NoAudioMixerNoVideoMixer) {
  auto e = env.mixerEnvironment();
  e.setAudioActiveInput = nullptr;
  EXPECT_EQ(HXVideoMixer::create(e), nullptr);
}

TEST(VideoMixerOutput, SizeAndRateFromProfileAgainstMaxima) {
  struct Case {
    const char* name;
    std::optional<HXEncoderConfig> profile;
    int32_t width, height;
    double rate;
  };
  // Against maxima of 1920×1080 at 30 fps: 60 is capped to 30 and 10 is raised to 15. A profile
  // height equal to the maximum yields the full 1920×1080. No profile gives the maxima. 29.97 is
  // expected in single precision, since the rate passes through a float.
  const Case cases[] = {
      {"720p60 profile under 1080p30", profile(1280, 720, 60), 1280, 720, 30},
      {"10 fps raised to 15", profile(1280, 720, 10), 1280, 720, 15},
      {"height equal to the maximum", profile(1280, 1080, 25), 1920, 1080, 25},
      {"rate just below the maximum", profile(640, 360, 29.97), 640, 360, static_cast<float>(29.97)},
      {"no profile", std::nullopt, 1920, 1080, 30},
  };
  for (const auto& c : cases) {
    const auto out = HXVideoMixer::outputConfiguration(c.profile ? &*c.profile : nullptr, 1920, 1080, 30.0);
    EXPECT_EQ(out.width, c.width) << c.name;
    EXPECT_EQ(out.height, c.height) << c.name;
    EXPECT_DOUBLE_EQ(out.frameRate, c.rate) << c.name;
  }
}

TEST_F(VideoMixerTest, EncoderProfileNotificationSetsOutputAndSettings) {
  EXPECT_EQ(mixer->videoFrameWidth(), 1920);
  // 1920/1080 ≈ 1.7778, taken ×100 and truncated to 177. The frame size is 1920·1080·4 = 8,294,400
  // bytes.
  EXPECT_EQ(mixer->outputAspectInt(), 177);
  EXPECT_EQ(mixer->videoFrameSize(), 1920 * 1080 * 4);
  LogCapture log;
  // A 1280×720 at 60 profile sets the frame size to 1280×720, while the target rate in settings is
  // capped to 30.
  env.center.post("EncoderConfigUpdate", nullptr,
                  nlohmann::json{{"encoderConfig", {{"width", 1280}, {"height", 720}, {"frameRate", 60}}}});
  EXPECT_EQ(mixer->videoFrameWidth(), 1280);
  EXPECT_EQ(mixer->videoFrameHeight(), 720);
  EXPECT_DOUBLE_EQ(env.settings->targetFrameRate(), 30.0);
  EXPECT_EQ(env.settings->renderedVideoSize().width(), 1280);
  // The thread flag depends on whether this test thread has drained the main queue.
  EXPECT_TRUE(log.contains("Update targetFrameRate to 30: thread 0") ||
              log.contains("Update targetFrameRate to 30: thread 1"));
  EXPECT_TRUE(log.contains("videoAspectRatio observed maxVideoHeight change, set to [1.777778]"));
}

// The cases run in order on one mixer, so each starts from the live input the previous one left.
TEST_F(VideoMixerTest, LiveInputRules) {
  struct Case {
    int32_t requested;
    int32_t live;
    std::vector<int32_t> audio;
    std::string line;
  };
  // Camera slots 1 to 4 pair with main audio; 6 has no slot.
  const Case cases[] = {
      {3, 3, {12}, "Set Video to 'Camera 3' active video input: Camera 3"},
      {17, 17, {}, "Set Video to 'Video Clip' active video input: Video Clip"},
      {13, 17, {12}, "Set Video to '<NONE>' active video input: Video Clip"},
      {6, 6, {0}, "Set Video to 'Camera 6' active video input: Camera 6"},
      {0, 0, {12}, "Set Video to '<NONE>' active video input: <NONE>"},
      {3, 3, {12}, "Set Video to 'Camera 3' active video input: Camera 3"},
      {26, 0, {12}, "Set Video to '<NONE>' active video input: <NONE>"},
  };
  // All seven calls post an audio-control update, the rejected request for 13 included.
  int audioUpdates = 0;
  ScopedObserver o(env.center, env.center.addObserver("AudioControlUpdate", nullptr,
                                                      [&](const Notification&) { ++audioUpdates; }));
  for (const auto& c : cases) {
    LogCapture log;
    mixer->setActiveInput(c.requested);
    EXPECT_EQ(mixer->activeInput(), c.live) << c.requested;
    EXPECT_EQ(env.takeAudioInputs(), c.audio) << c.requested;
    EXPECT_TRUE(log.contains(c.line)) << c.requested;
    EXPECT_EQ(log.contains("Not implemented: Unsupported value set to video setActiveInput:"), c.requested == 13);
  }
  EXPECT_EQ(audioUpdates, 7);
  EXPECT_TRUE(mixer->isInputLive(0));
  // After a transition from 1 to 2, both ends count as live and an unrelated input does not.
  mixer->transitionFromSource(1, 2, 2);
  EXPECT_TRUE(mixer->isInputLive(2));
  EXPECT_TRUE(mixer->isInputLive(1));
  EXPECT_FALSE(mixer->isInputLive(3));
}

TEST_F(VideoMixerTest, ThreadStartsWhenEnumerationCompletesAndDrainsPendingSlots) {
  std::promise<void> recorderStarted;
  auto e = env.mixerEnvironment();
  e.startRecorderProcessThread = [&] { recorderStarted.set_value(); };
  HXPropertyObservers ownObservers;
  e.enumeratorObservers = &ownObservers;
  LogCapture log;
  auto m = HXVideoMixer::create(e);
  EXPECT_FALSE(m->processingThreadStarted());
  // The flag must be true before the notice; the thread starts only when enumeration reports
  // complete.
  env.enumerationComplete = true;
  ownObservers.notify("initializationComplete");
  // A repeated notice does not start a second thread, which the single start log line confirms.
  ownObservers.notify("initializationComplete");
  EXPECT_TRUE(m->processingThreadStarted());
  // The 20-second bounds keep a broken start from hanging the test run.
  ASSERT_EQ(recorderStarted.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(log.count("VideoMixer: Start processing thread"), 1);

  HXBaseAVObject::Environment se;
  se.masterClock = env.slotClock.clock;
  se.notificationCenter = &env.center;
  se.settings = env.settings.get();
  auto clip = std::make_shared<RecordingSlot>("Video Clip", 17, se, &events);
  clip->requested.emplace();
  auto taken = clip->requested->get_future();
  // The promise is armed before registration so the first frame the mixer requests fulfils it.
  m->registerAVObject(clip);
  clip->enqueueVideoFrame(makeFrame(env.slotClock.now()));
  // Marks the slot as having a frame pending; the mixer thread drains it and requests the frame.
  m->processAVObject(clip.get());
  ASSERT_EQ(taken.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // Inactive before the stop, like the idle slot in the shut-down test, so `shutdown` is not
  // called on it and nothing stays locked.
  clip->active = false;

  EXPECT_TRUE(m->tryShutdown());
  EXPECT_TRUE(m->shutdownComplete());
  EXPECT_TRUE(log.contains("VideoMixer thread exiting"));
}

TEST_F(VideoMixerTest, TheIdleThreadWaitsOnItsClockAndAQueuedFrameWakesItWithoutTimeMoving) {
  using std::chrono::milliseconds;
  auto e = env.mixerEnvironment();
  auto threadClock = std::make_shared<ManualClock>();  // time moves only when the test says
  e.threadClock = threadClock;
  HXPropertyObservers ownObservers;
  e.enumeratorObservers = &ownObservers;
  auto m = HXVideoMixer::create(e);
  env.enumerationComplete = true;
  ownObservers.notify("initializationComplete");
  ASSERT_TRUE(m->processingThreadStarted());
  // Nothing queued: the thread idles 10 ms at a time on its clock.
  const auto idle = std::chrono::duration_cast<milliseconds>(HXVideoMixer::kIdleWait);
  // `waitBlocked` reports the length of the wait the thread blocks on, with a real-time bound of
  // 20 s; it must equal one idle period.
  EXPECT_EQ(threadClock->waitBlocked(milliseconds(20000)), std::optional<milliseconds>(idle));

  HXBaseAVObject::Environment se;
  se.masterClock = env.slotClock.clock;
  se.notificationCenter = &env.center;
  se.settings = env.settings.get();
  auto clip = std::make_shared<RecordingSlot>("Video Clip", 17, se, &events);
  clip->requested.emplace();
  auto taken = clip->requested->get_future();
  m->registerAVObject(clip);
  clip->enqueueVideoFrame(makeFrame(env.slotClock.now()));
  m->processAVObject(clip.get());
  ASSERT_EQ(taken.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  clip->active = false;
  // The stop cuts the idle wait short too.
  EXPECT_TRUE(m->tryShutdown());
  EXPECT_TRUE(m->shutdownComplete());
  // Zero elapsed time shows that the queued frame and the stop woke the thread, not the clock.
  EXPECT_EQ(threadClock->elapsed(), milliseconds(0));
}

// Capture, the mixer thread, configuration and live-input changes at once: run under
// ThreadSanitizer to check the shared state.
TEST_F(VideoMixerTest, CaptureDrainAndControlFromSeveralThreads) {
  auto e = env.mixerEnvironment();
  HXPropertyObservers ownObservers;
  e.enumeratorObservers = &ownObservers;
  auto m = HXVideoMixer::create(e);
  env.enumerationComplete = true;
  ownObservers.notify("initializationComplete");
  // Cast to `HXAVObject` to reach device selection and frame capture on camera slot 1.
  auto slot = std::dynamic_pointer_cast<HXAVObject>(m->getObjectForEnum(1));
  auto cam = env.makeDevice("Cam");
  slot->setSelectedDevice(cam);
  std::thread producer([&] {
    // 300 frames pushed without pause; the check after the joins shows the queue stays within its
    // cap.
    for (int i = 0; i < 300; ++i) slot->captureVideoFrame(makeFrame(env.slotClock.now()));
  });
  std::thread control([&] {
    for (int i = 0; i < 50; ++i) {
      // Alternates between camera 1 and slot 17. The last pass (i = 49) is odd, but the width is
      // 1280 whichever rate comes last.
      m->setActiveInput(i % 2 ? 1 : 17);
      env.center.post("EncoderConfigUpdate", nullptr,
                      nlohmann::json{{"encoderConfig", {{"width", 1280}, {"height", 720}, {"frameRate", i % 2 ? 60 : 25}}}});
      (void)m->isInputLive(1);
      (void)m->jaggiesEnabled();
    }
  });
  for (int i = 0; i < 50; ++i) {
    (void)slot->isActiveSource();
    (void)slot->selectedDevice();
    (void)m->getLiveObject();
  }
  producer.join();
  control.join();
  EXPECT_LE(slot->videoFramesQueued(), HXBaseAVObject::kMaxVideoQueueSize);
  EXPECT_EQ(m->videoFrameWidth(), 1280);
  m->tryShutdown();
  EXPECT_TRUE(m->shutdownComplete());
  // The selected device is stopped exactly once by the shut-down.
  EXPECT_EQ(cam->videoStops.load(), 1);
}

TEST_F(VideoMixerTest, ShutdownStopsActiveSlotsWaitsForLocksThenPostsCompletion) {
  auto clip = addRecordingSlot("Video Clip", 17);
  auto replay = addRecordingSlot("Replay Clip", 18);
  auto idle = addRecordingSlot("Local Ad", 19);
  idle->active = false;
  int sleepsSeen = 0;
  // The clip unlocks after the hold, the replay two polls later.
  env.clock->onSleep = [&](size_t) {
    ++sleepsSeen;
    if (sleepsSeen == 1) clip->setDeviceLocked_ui(false);
    if (sleepsSeen == 3) replay->setDeviceLocked_ui(false);
  };
  ScopedObserver o(env.center, env.center.addObserver("ApplicationCloseComplete", nullptr, [&](const Notification&) {
    events.push_back("ApplicationCloseComplete");
  }));
  mixer->setActiveInput(17);
  EXPECT_FALSE(mixer->tryShutdown());  // stopping was in progress when it answered
  // Only the two active slots are shut down, in registration order, and completion is posted after
  // both unlock. The inactive slot is skipped.
  EXPECT_EQ(events, (std::vector<std::string>{"shutdown Video Clip", "shutdown Replay Clip", "ApplicationCloseComplete"}));
  using std::chrono::milliseconds;
  EXPECT_EQ(env.clock->sleeps(), (std::vector<milliseconds>{milliseconds(500), milliseconds(100), milliseconds(100)}));
  EXPECT_TRUE(mixer->shutdownComplete());
  // Once complete, a further call returns true and repeats no events.
  EXPECT_TRUE(mixer->tryShutdown());
  EXPECT_EQ(events.size(), 3u);
}

// Both slots lock on shut-down and are never unlocked. The mixer still finishes and posts
// completion, logs one forced close and one "still locked" line per slot, and sleeps once for the
// hold plus 51 polls.
TEST_F(VideoMixerTest, ShutdownGivesUpOnLockedSlotAfterFiveSeconds) {
  addRecordingSlot("Video Clip", 17);
  addRecordingSlot("Replay Clip", 18);
  bool completed = false;
  ScopedObserver o(env.center, env.center.addObserver("ApplicationCloseComplete", nullptr,
                                                      [&](const Notification&) { completed = true; }));
  LogCapture log;
  EXPECT_TRUE(mixer->tryShutdown());
  EXPECT_TRUE(completed);
  EXPECT_EQ(log.count("Force app close.  Unable to shutdown video mixer."), 2);
  EXPECT_TRUE(log.contains("Video Clip still locked."));
  EXPECT_TRUE(log.contains("Replay Clip still locked."));
  // 0.5 s hold, then polls until the shared 5 s budget is spent.
  EXPECT_EQ(env.clock->sleeps().size(), 1u + 51u);
}

TEST_F(VideoMixerTest, PowerSaverAndSwitchToLiveCamera) {
  nlohmann::json clipInfo;
  ScopedObserver o(env.center, env.center.addObserver("ClipCompletedPlayback", nullptr,
                                                      [&](const Notification& n) { clipInfo = n.userInfo(); }));
  mixer->setActiveInput(2);
  mixer->switchToLiveCamera();
  // Switching to the live camera while a camera is already live posts nothing; from slot 18 it
  // posts a clip-completed notice with transition type 0.
  EXPECT_TRUE(clipInfo.is_null());
  mixer->setActiveInput(18);
  mixer->switchToLiveCamera();
  EXPECT_EQ(clipInfo, (nlohmann::json{{"HXTransitionType", 0}}));

  env.center.post("EnteringPowerSaver");
  // The power-saver notices take effect only once the main queue is drained.
  DispatchQueue::drainMain();
  EXPECT_TRUE(mixer->powerSaverEnabled());
  env.center.post("ExitingPowerSaver");
  DispatchQueue::drainMain();
  EXPECT_FALSE(mixer->powerSaverEnabled());
}

}  // namespace
