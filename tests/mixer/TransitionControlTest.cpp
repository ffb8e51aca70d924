// The switcher against a fake mixer: the usual A/B switching with clips and ads, refused
// and failed transitions, tally colours, picking rules, custom transitions and bar states.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <future>
#include <map>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "mixer/HXBaseAVObject.h"
#include "mixer/HXCustomTransitionProtocol.h"
#include "mixer/HXMixerControlProtocol.h"
#include "mixer/HXTransitionControl.h"
#include "mixer/SlotTestSupport.h"
#include "support/LogCapture.h"

namespace {

class FakeSlot : public HXBaseAVObject {
 public:
  FakeSlot(std::string name, int32_t id, bool clip, Environment env)
      : HXBaseAVObject(std::move(name), id, std::move(env)), clip_(clip) {}
  void setActive(bool active) { setIsActiveSource(active); }
  bool isVideoClip() const override { return clip_; }

 private:
  bool clip_;
};

// Starts nothing by itself: the test completes or fails each transition it accepted.
class FakeMixer : public HXMixerControlProtocol {
 public:
  using Start = std::tuple<int32_t, int32_t, int32_t>;
  explicit FakeMixer(NotificationCenter& center) : center_(center) {}

  std::shared_ptr<HXBaseAVObject> getObjectForEnum(int32_t id) const override {
    std::lock_guard lock(mutex_);
    auto it = slots.find(id);
    return it == slots.end() ? nullptr : it->second;
  }
  std::vector<std::shared_ptr<HXBaseAVObject>> cameraSlots() const override { return {}; }
  std::shared_ptr<HXBaseDevice> selectedDeviceForSource(int32_t) const override { return nullptr; }
  int32_t activeInput() const override { return active.load(); }
  void setActiveInput(int32_t id) override { active.store(id); }
  bool allowTransition() const override { return allow.load(); }
  bool transitionFromSource(int32_t from, int32_t to, int32_t type) override {
    std::lock_guard lock(mutex_);
    starts.emplace_back(from, to, type);
    if (!accept) return false;
    pendingTo = to;
    return true;
  }
  void complete() {
    int32_t to;
    {
      std::lock_guard lock(mutex_);
      to = pendingTo;
    }
    active.store(to);
    center_.post("TransitionCompleted");
  }
  void fail() { center_.post("TransitionFailed"); }
  std::vector<Start> takeStarts() {
    std::lock_guard lock(mutex_);
    return std::exchange(starts, {});
  }

  std::map<int32_t, std::shared_ptr<FakeSlot>> slots;
  std::atomic<int32_t> active{0};
  std::atomic<bool> allow{true};
  bool accept = true;

 private:
  NotificationCenter& center_;
  mutable std::mutex mutex_;
  std::vector<Start> starts;
  int32_t pendingTo = 0;
};

class FakeCustomTransition : public HXCustomTransitionProtocol {
 public:
  void setInstance(std::shared_ptr<void> instance) override {
    instance_ = std::move(instance);
    observers_.notify("isConfigured");
    observers_.notify("abbreviatedName");
  }
  bool hasInstance() const override { return instance_ != nullptr; }
  bool isConfigured() const override { return instance_ != nullptr; }
  bool inProgress() const override { return inProgress_; }
  void setInProgress(bool v) override {
    inProgress_ = v;
    observers_.notify("inProgress");
  }
  std::string abbreviatedName() const override { return instance_ ? "WIPE" : ""; }
  CompositeImagePtr getNextImageWithSize(Size2D size) override {
    return CompositeImage::withColor({1, 1, 1, 1}, Rect2D{{0, 0}, size});
  }
  HXPropertyObservers& propertyObservers() override { return observers_; }

 private:
  std::shared_ptr<void> instance_;
  bool inProgress_ = false;
  HXPropertyObservers observers_;
};

using Snap = HXTransitionControl::Snapshot;
constexpr const char* kRed = "0xff0000ff";
constexpr const char* kGreen = "0x00ff00ff";
constexpr const char* kOrange = "0xff7f00ff";
constexpr const char* kClear = "0x00000000";

class TransitionControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int32_t id = 1; id <= 4; ++id) addSlot("Camera " + std::to_string(id), id, false, true);
    addSlot("Video Clip", 17, true, true);
    addSlot("Local Ad", 19, true, true);
    addSlot("Local Ad B", 20, true, true);
    HXTransitionControl::Environment cenv;
    cenv.notificationCenter = &center;
    cenv.afterOnMain = [this](std::chrono::nanoseconds, std::function<void()> work) {
      std::lock_guard lock(mainMutex);
      mainWork.push_back(std::move(work));
    };
    control = HXTransitionControl::create(cenv);
    control->setVideoMixer(mixer);
    for (const char* n : {"VideoClipStartPlayback", "VideoClipStopPlayback"}) {
      observers.emplace_back(center, center.addObserver(n, nullptr, [this](const Notification& note) {
                               std::lock_guard lock(mainMutex);
                               posted.push_back(note.name() + " " + note.userInfo().dump());
                             }));
    }
  }

  void addSlot(std::string name, int32_t id, bool clip, bool active) {
    auto slot = std::make_shared<FakeSlot>(std::move(name), id, clip,
                                           HXBaseAVObject::Environment{clock.clock, &center, nullptr});
    slot->setActive(active);
    mixer->slots[id] = slot;
  }

  void runMain() {
    std::vector<std::function<void()>> work;
    {
      std::lock_guard lock(mainMutex);
      work.swap(mainWork);
    }
    for (auto& w : work) w();
  }

  std::vector<std::string> takePosted() {
    std::lock_guard lock(mainMutex);
    return std::exchange(posted, {});
  }

  // Camera 1 becomes active at start-up, as the main window's first pick.
  void startWithCamera1() {
    center.post("UpdateSelectionTransitionUI", mixer->slots[1]);
    mixer->active = 1;
    ASSERT_EQ(control->snapshot(), (Snap{1, 1, 1, 1, false}));
  }

  std::string colors() const { return control->getCameraViewColors(); }
  static std::string colorJson(const char* c1, const char* c2, const char* c3, const char* c4) {
    return nlohmann::json{{"Camera 1", c1}, {"Camera 2", c2}, {"Camera 3", c3}, {"Camera 4", c4}}.dump();
  }

  SlotClock clock;
  NotificationCenter center;
  std::shared_ptr<FakeMixer> mixer = std::make_shared<FakeMixer>(center);
  std::shared_ptr<HXTransitionControl> control;
  std::mutex mainMutex;
  std::vector<std::function<void()>> mainWork;
  std::vector<std::string> posted;
  std::vector<ScopedObserver> observers;
};

TEST_F(TransitionControlTest, WorkedExampleWithCutDissolveClipAndAd) {
  startWithCamera1();

  // Clicking camera 2 makes it the target and the next take.
  EXPECT_TRUE(control->cameraViewPressed(2));
  EXPECT_EQ(control->snapshot(), (Snap{1, 2, 2, 1, false}));
  EXPECT_EQ(colors(), colorJson(kRed, kGreen, kClear, kClear));

  // A cut swaps the pair: the next cut goes back.
  control->cutTransition();
  EXPECT_EQ(mixer->takeStarts(), (std::vector<FakeMixer::Start>{{1, 2, 0}}));
  EXPECT_TRUE(control->transitionInProgress());
  mixer->complete();
  EXPECT_EQ(control->snapshot(), (Snap{2, 1, 1, 2, false}));
  EXPECT_EQ(colors(), colorJson(kGreen, kRed, kClear, kClear));

  control->dissolveTransition();
  EXPECT_EQ(mixer->takeStarts(), (std::vector<FakeMixer::Start>{{2, 1, 2}}));
  mixer->complete();
  EXPECT_EQ(control->snapshot(), (Snap{1, 2, 2, 1, false}));

  // Taking clip 17 starts its player with the dissolve's lead time...
  control->transitionToSource(17, HXTransitionControl::kDissolve, 0);
  EXPECT_EQ(mixer->takeStarts(), (std::vector<FakeMixer::Start>{{1, 17, 2}}));
  EXPECT_EQ(takePosted(), (std::vector<std::string>{
                              R"(VideoClipStartPlayback {"HXSourceEnum":17,"HXTransitionTime":0.3})"}));
  mixer->complete();
  EXPECT_EQ(control->snapshot(), (Snap{2, 1, 1, 17, false}));

  // ...and its end goes back to camera 1 with the same transition.
  center.post("VideoClipEnding", nullptr, {{"HXSourceEnum", 17}});
  EXPECT_EQ(mixer->takeStarts(), (std::vector<FakeMixer::Start>{{17, 1, 2}}));
  mixer->complete();
  EXPECT_EQ(control->snapshot(), (Snap{1, 2, 2, 1, false}));
  EXPECT_EQ(takePosted(), (std::vector<std::string>{R"(VideoClipStopPlayback {"sourceID":17})"}));

  // A local ad cuts in and, when it stops, back to the camera that was on program.
  center.post("LocalAdPlay", nullptr, {{"sourceKey", 19}});
  EXPECT_EQ(mixer->takeStarts(), (std::vector<FakeMixer::Start>{{1, 19, 0}}));
  mixer->complete();
  EXPECT_EQ(control->snapshot(), (Snap{2, 1, 1, 19, false}));
  center.post("LocalAdStop");
  EXPECT_EQ(mixer->takeStarts(), (std::vector<FakeMixer::Start>{{19, 1, 0}}));
  mixer->complete();
  EXPECT_EQ(control->programSource(), 1);

  // With a camera on program the ad stop does nothing.
  center.post("LocalAdStop");
  EXPECT_TRUE(mixer->takeStarts().empty());
}

TEST_F(TransitionControlTest, RefusedAndFailedTransitions) {
  startWithCamera1();
  control->cameraViewPressed(2);

  // An audio-only broadcast: the mixer runs nothing, so the switcher does not wait for it.
  mixer->accept = false;
  control->cutTransition();
  EXPECT_EQ(mixer->takeStarts().size(), 1u);
  EXPECT_EQ(control->snapshot(), (Snap{1, 2, 2, 1, false}));
  // A stray completion changes nothing.
  mixer->complete();
  EXPECT_EQ(control->snapshot(), (Snap{1, 2, 2, 1, false}));

  // A clip that fails mid-flight: program stays, the next take is the target camera again.
  mixer->accept = true;
  control->transitionToSource(17, HXTransitionControl::kCut, -1);
  EXPECT_EQ(control->snapshot(), (Snap{1, 2, 17, 1, true}));
  mixer->fail();
  EXPECT_EQ(control->snapshot(), (Snap{1, 2, 2, 1, false}));

  // The overlay output source active: nothing runs and nothing changes.
  mixer->allow = false;
  control->transitionToSource(17, HXTransitionControl::kCut, -1);
  EXPECT_TRUE(mixer->takeStarts().size() == 1u);  // the failed one only
  EXPECT_EQ(control->snapshot(), (Snap{1, 2, 2, 1, false}));

  // A second request during a running transition is accepted; one completion ends both.
  mixer->allow = true;
  control->cutTransition();
  control->transitionToSource(17, HXTransitionControl::kCut, -1);
  EXPECT_EQ(mixer->takeStarts(), (std::vector<FakeMixer::Start>{{1, 2, 0}, {1, 17, 0}}));
  mixer->complete();
  EXPECT_EQ(control->snapshot(), (Snap{2, 1, 1, 17, false}));
}

TEST_F(TransitionControlTest, RequestForTheProgramSource) {
  startWithCamera1();
  LogCapture logs;
  control->cutTransition();  // the target is the program source
  EXPECT_TRUE(logs.contains("Invalid source selection for transition: 1 program: 1"));
  EXPECT_TRUE(logs.contains("HXTransitionControl::transitionToSource: Failed to execute transition.  Feel like "
                            "this deserves a UI level feedback"));
  EXPECT_TRUE(mixer->takeStarts().empty());

  // The mixer shows another camera: the transition leaves that one and ends on the program.
  mixer->active = 3;
  control->cutTransition();
  EXPECT_TRUE(logs.contains("Things are out of whack.  Allow the transition: 1 program: 1"));
  EXPECT_EQ(mixer->takeStarts(), (std::vector<FakeMixer::Start>{{3, 1, 0}}));
  mixer->complete();
  EXPECT_EQ(control->snapshot(), (Snap{1, 1, 1, 1, false}));
  EXPECT_EQ(mixer->activeInput(), 1);
}

// Two cameras start within a few frames. A camera slot makes itself the mixer's live
// input when its device is chosen; the switcher hears of a camera at its first frame.
// Whichever order the two arrive in, the program ends up what the mixer shows.
struct StartOrder {
  int32_t mixerLive;  // the slot whose device was chosen first, or none
  int32_t firstFrame, secondFrame;
  Snap expected;
};

class CamerasStartingTogether : public TransitionControlTest, public ::testing::WithParamInterface<StartOrder> {};

TEST_P(CamerasStartingTogether, ProgramAndMixerAgree) {
  const StartOrder& c = GetParam();
  for (int32_t id = 1; id <= 4; ++id) mixer->slots[id]->setActive(false);
  mixer->active = c.mixerLive;
  for (int32_t s : {c.firstFrame, c.secondFrame}) {
    mixer->slots[s]->setActive(true);
    center.post("UpdateSelectionTransitionUI", mixer->slots[s]);
  }
  EXPECT_EQ(control->snapshot(), c.expected);
  EXPECT_EQ(mixer->activeInput(), c.expected.program);
  const char* tally[2] = {kClear, kClear};
  tally[c.expected.program - 1] = kRed;
  tally[c.expected.selected - 1] = kGreen;
  EXPECT_EQ(colors(), colorJson(tally[0], tally[1], kClear, kClear));

  // The next cut leaves the camera on screen.
  control->cutTransition();
  EXPECT_EQ(mixer->takeStarts(), (std::vector<FakeMixer::Start>{{c.expected.program, c.expected.selected, 0}}));
  mixer->complete();
  EXPECT_EQ(control->programSource(), c.expected.selected);
  EXPECT_EQ(mixer->activeInput(), c.expected.selected);
}

INSTANTIATE_TEST_SUITE_P(Orders, CamerasStartingTogether,
                         ::testing::Values(StartOrder{1, 2, 1, Snap{2, 1, 1, 2, false}},
                                           StartOrder{1, 1, 2, Snap{1, 2, 2, 1, false}},
                                           StartOrder{0, 2, 1, Snap{2, 1, 1, 2, false}}),
                         [](const ::testing::TestParamInfo<StartOrder>& info) {
                           const StartOrder& o = info.param;
                           return "Live" + std::to_string(o.mixerLive) + "Frames" + std::to_string(o.firstFrame) +
                                  std::to_string(o.secondFrame);
                         });

TEST_F(TransitionControlTest, PickingTheTargetCamera) {
  startWithCamera1();
  mixer->slots[3]->setActive(false);
  struct Case {
    int32_t source;
    bool isTarget;    // what cameraViewPressed answers
    const char* log;  // null: nothing logged
  } cases[] = {
      {9, false, nullptr},
      {10, false, nullptr},
      {11, false, nullptr},
      {1, true, "HXTransitionControl::setTargetCameraSource : Source already selected:1"},
      {3, false, "HXTransitionControl::setTargetCameraSource : Selected Source not active:3"},
      {17, false, "HXTransitionControl::setTargetCameraSource : Invalid source type:17"},
  };
  for (const Case& c : cases) {
    LogCapture logs;
    EXPECT_EQ(control->cameraViewPressed(c.source), c.isTarget) << c.source;
    EXPECT_EQ(control->snapshot(), (Snap{1, 1, 1, 1, false})) << c.source;
    if (c.log) {
      EXPECT_EQ(logs.messages(), std::vector<std::string>{c.log});
    } else {
      EXPECT_TRUE(logs.messages().empty()) << c.source;
    }
  }
  // The picked camera's transition buttons come on 0.1 s later, on the main thread.
  control->setCameraTransitionsEnabled(false);
  EXPECT_TRUE(control->cameraViewPressed(4));
  EXPECT_FALSE(control->cameraTransitionsEnabled());
  runMain();
  EXPECT_TRUE(control->cameraTransitionsEnabled());
}

TEST_F(TransitionControlTest, CamerasGoingInactive) {
  startWithCamera1();
  control->cameraViewPressed(2);
  LogCapture logs;

  // The target goes: the first other active camera replaces it.
  mixer->slots[2]->setActive(false);
  center.post("UpdateSelectionTransitionUI", mixer->slots[2]);
  EXPECT_TRUE(logs.contains("Update UI Notification received from Camera 2 - deselecting target camera and "
                            "updating transitions buttons."));
  EXPECT_EQ(control->snapshot(), (Snap{1, 3, 3, 1, false}));

  // The queued camera on program goes: the program follows to the remaining pair.
  mixer->slots[1]->setActive(false);
  center.post("UpdateSelectionTransitionUI", mixer->slots[1]);
  EXPECT_TRUE(logs.contains("Update UI Notification received from Camera 1 - deselecting queued camera and "
                            "updating transitions buttons."));
  EXPECT_EQ(control->snapshot(), (Snap{3, 4, 4, 3, false}));
  EXPECT_EQ(mixer->activeInput(), 3);

  // Anything but a camera slot of the mixer is ignored.
  center.post("UpdateSelectionTransitionUI", mixer->slots[17]);
  center.post("UpdateSelectionTransitionUI", std::make_shared<int>(4));
  EXPECT_EQ(control->snapshot(), (Snap{3, 4, 4, 3, false}));
}

TEST_F(TransitionControlTest, TallyColours) {
  startWithCamera1();
  control->cameraViewPressed(2);
  // Mid-flight to a clip: program 1 (also queued), target 2, selected 17.
  control->transitionToSource(17, HXTransitionControl::kCut, -1);
  struct Case {
    int32_t source;
    HXColor color;
  };
  const Case during[] = {{1, HXTransitionControl::programColor()},
                         {2, HXTransitionControl::targetColor()},
                         {17, HXTransitionControl::selectedColor()},
                         {3, HXTransitionControl::clearColor()}};
  for (const Case& c : during) EXPECT_EQ(control->getColorForSource(c.source), c.color) << c.source;
  EXPECT_EQ(colors(), colorJson(kRed, kOrange, kClear, kClear));

  // After it: program 17, queued 2 (orange), target and selected 1 (green).
  mixer->complete();
  EXPECT_EQ(colors(), colorJson(kGreen, kOrange, kClear, kClear));
  EXPECT_EQ(control->getColorForSource(17), HXTransitionControl::programColor());
}

// A preview grid keeps the colours it is told; after every move of the target it must
// show what the switcher holds, the source that lost the target included.
TEST_F(TransitionControlTest, AnnouncedColoursKeepEveryPreviewBorderCurrent) {
  startWithCamera1();
  nlohmann::json borders = nlohmann::json::parse(colors());  // what the grid drew at start
  ScopedObserver grid(center, center.addObserver("UpdateSourcePreviewColors", nullptr, [&](const Notification& note) {
    for (const auto& [camera, color] : note.userInfo().items()) borders[camera] = color;
  }));
  control->cameraViewPressed(2);
  EXPECT_EQ(borders.dump(), colors());
  // Mid-flight to a clip the selection stays on the clip while the target moves on.
  control->transitionToSource(17, HXTransitionControl::kCut, -1);
  for (const int32_t target : {3, 4, 2, 3}) {
    EXPECT_TRUE(control->cameraViewPressed(target));
    EXPECT_EQ(borders.dump(), colors()) << "target " << target;
  }
  EXPECT_EQ(colors(), colorJson(kRed, kClear, kOrange, kClear));
  mixer->complete();
  EXPECT_EQ(borders.dump(), colors());
}

TEST_F(TransitionControlTest, TallyAnnouncementCoversTheStationsCameras) {
  std::vector<std::string> announced;
  ScopedObserver tally(center, center.addObserver("UpdateSourcePreviewColors", nullptr, [&](const Notification& n) {
    announced.clear();
    for (const auto& [name, colour] : n.userInfo().items()) announced.push_back(name);
  }));
  struct Case {
    int32_t count;
    std::string last;  // the last camera announced
  };
  // Eight camera slots announce all eight; the count is held to 4..8.
  const Case cases[] = {{8, "Camera 8"}, {4, "Camera 4"}, {0, "Camera 4"}, {6, "Camera 6"}, {12, "Camera 8"}};
  for (const Case& c : cases) {
    control->setTallyCameraCount(c.count);
    control->updatePreviewColors();
    ASSERT_FALSE(announced.empty()) << c.count;
    EXPECT_EQ(announced.front(), "Camera 1") << c.count;
    EXPECT_EQ(announced.back(), c.last) << c.count;
  }
  // The remote bus's table keeps its four cameras.
  control->setTallyCameraCount(8);
  EXPECT_EQ(nlohmann::json::parse(colors()).size(), 4u);
}

TEST_F(TransitionControlTest, NotificationInputChecks) {
  startWithCamera1();
  LogCapture logs;
  center.post("LocalAdPlay", nullptr, {{"sourceKey", 5}});
  center.post("LocalAdPlay", nullptr, nlohmann::json::object());
  center.post("TriggerTransition", nullptr, {{"HXTransitionType", 0}});
  center.post("TriggerTransition", nullptr, {{"HXSourceEnum", 22}});
  center.post("VideoClipEnding", nullptr, {{"HXSourceEnum", 18}});
  EXPECT_EQ(logs.messages(), (std::vector<std::string>{
                                 "HXTransitionControl::localAdPlay: Invalid source specified: 5",
                                 "HXTransitionControl::localAdPlay: Failed to set source key object",
                                 "HXTransitionControl::triggerTransition: Failed to set source key object",
                                 "HXTransitionControl::triggerTransition: Invalid source specified: 22",
                                 "HXTransitionControl::videoClipEnding: Replay Clip is not the current program source",
                             }));
  EXPECT_TRUE(mixer->takeStarts().empty());

  // A ready clip player takes its clip to program.
  center.post("TriggerTransition", nullptr, {{"HXSourceEnum", 17}, {"HXTransitionType", 3}});
  EXPECT_EQ(mixer->takeStarts(), (std::vector<FakeMixer::Start>{{1, 17, 3}}));
}

TEST_F(TransitionControlTest, CustomTransitionsAndBarState) {
  startWithCamera1();
  control->cameraViewPressed(2);
  runMain();
  EXPECT_EQ(control->cameraBarState(),
            (HXTransitionControl::BarState{true, true, true, true, false, false, "CUSTOM", "CUSTOM"}));

  LogCapture logs;
  control->customTransition(2);
  EXPECT_TRUE(logs.contains("Custom transition button 2 not registered"));

  auto custom = std::make_shared<FakeCustomTransition>();
  control->setCustomTransition(1, custom);
  EXPECT_EQ(control->customTitle(1), "CUSTOM");
  EXPECT_FALSE(control->customEnabled(1));
  // Opening a package configures it, which names and enables the button.
  auto instance = std::make_shared<int>(7);
  center.post("ConfigureTransition", instance, {{"index", 1}});
  EXPECT_EQ(control->cameraBarState(),
            (HXTransitionControl::BarState{true, true, true, true, true, false, "WIPE", "CUSTOM"}));

  // Fired: the package plays, the selected source is set, the mixer waits for the cut frame.
  control->customTransition(1);
  EXPECT_TRUE(custom->inProgress());
  EXPECT_TRUE(mixer->takeStarts().empty());
  EXPECT_NE(control->getActiveTransitionImage({64, 36}), nullptr);
  center.post("CutToTargetCamera");
  EXPECT_EQ(mixer->takeStarts(), (std::vector<FakeMixer::Start>{{1, 2, 5}}));
  EXPECT_EQ(control->lastVideoClipTransition(), HXTransitionControl::kCustom);
  EXPECT_EQ(control->lastVideoClipTransitionTag(), 1);
  mixer->complete();
  EXPECT_EQ(control->snapshot(), (Snap{2, 1, 1, 2, false}));

  // A number clears the button.
  center.post("ConfigureTransition", nullptr, {{"index", 1}});
  EXPECT_EQ(control->customTitle(1), "CUSTOM");
  EXPECT_FALSE(control->cameraBarState().customAEnabled);
  control->setCameraTransitionsEnabled(false);
  EXPECT_EQ(control->cameraBarState(),
            (HXTransitionControl::BarState{false, false, false, false, false, false, "CUSTOM", "CUSTOM"}));
}

TEST_F(TransitionControlTest, LeadTimes) {
  const std::pair<int32_t, double> table[] = {{0, 0.1}, {1, 0.3}, {2, 0.3}, {3, 0.3}, {4, 0.5}, {5, 0.5}, {9, 0.1}};
  for (auto [type, seconds] : table) EXPECT_DOUBLE_EQ(HXTransitionControl::transitionTime(type).seconds(), seconds);
}

// Buttons on one thread, completions on another: every state seen is one the switcher's
// steps can produce, and the last completion leaves nothing in progress.
TEST_F(TransitionControlTest, StateStaysWholeAcrossThreads) {
  startWithCamera1();
  control->cameraViewPressed(2);
  std::atomic<bool> done{false};
  auto completer = std::async(std::launch::async, [&] {
    while (!done.load()) {
      if (control->transitionInProgress()) mixer->complete();
      std::this_thread::yield();
    }
  });
  // A failure ends the loop rather than the test, so that the completer is always stopped.
  bool whole = true;
  for (int i = 0; i < 300 && whole; ++i) {
    control->cutTransition();
    const Snap s = control->snapshot();
    whole = (s.program == 1 || s.program == 2) && (s.target == 1 || s.target == 2) &&
            (s.queued == 1 || s.queued == 2) && s.queued != s.target;
    EXPECT_TRUE(whole) << s.queued << " " << s.target << " " << s.selected << " " << s.program;
  }
  done = true;
  completer.get();
  mixer->complete();
  EXPECT_FALSE(control->transitionInProgress());
}

}  // namespace
