// The clip panel's transition bar: its buttons need both the switcher's clip bar state
// and the panel's clip, and they take the panel's clip to program with their transition,
// or, while the clip is on program, take the program back to the selected camera.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>

#include <map>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "mixer/HXBaseAVObject.h"
#include "mixer/HXMixerControlProtocol.h"
#include "mixer/HXTransitionControl.h"
#include "mixer/SlotTestSupport.h"
#include "mixer/ui/HXClipTransitionViewController.h"
#include "mixer/ui/HXClipTransitionViewControllerDelegate.h"

namespace {

class Slot : public HXBaseAVObject {
 public:
  Slot(std::string name, int32_t id, bool clip, Environment env)
      : HXBaseAVObject(std::move(name), id, std::move(env)), clip_(clip) {
    setIsActiveSource(true);
  }
  bool isVideoClip() const override { return clip_; }

 private:
  bool clip_;
};

// Records the transitions it is asked for; the test completes them.
class Mixer : public HXMixerControlProtocol {
 public:
  using Start = std::tuple<int32_t, int32_t, int32_t>;
  std::shared_ptr<HXBaseAVObject> getObjectForEnum(int32_t id) const override {
    auto it = sources.find(id);
    return it == sources.end() ? nullptr : it->second;
  }
  std::vector<std::shared_ptr<HXBaseAVObject>> cameraSlots() const override { return {}; }
  std::shared_ptr<HXBaseDevice> selectedDeviceForSource(int32_t) const override { return nullptr; }
  int32_t activeInput() const override { return active.load(); }
  void setActiveInput(int32_t id) override { active.store(id); }
  bool allowTransition() const override { return true; }
  bool transitionFromSource(int32_t from, int32_t to, int32_t type) override {
    std::lock_guard lock(mutex);
    starts.emplace_back(from, to, type);
    return true;
  }
  std::vector<Start> takeStarts() {
    std::lock_guard lock(mutex);
    return std::exchange(starts, {});
  }
  std::map<int32_t, std::shared_ptr<HXBaseAVObject>> sources;
  std::atomic<int32_t> active{0};
  std::mutex mutex;
  std::vector<Start> starts;
};

struct Panel : HXClipTransitionViewControllerDelegate {
  int32_t sourceID() const override { return 17; }
};

}  // namespace

TEST(ClipTransitionBar, ButtonsNeedTheClipBarAndThePanelsClip) {
  NotificationCenter center;
  HXTransitionControl::Environment env;
  env.notificationCenter = &center;
  auto control = HXTransitionControl::create(env);
  HXClipTransitionViewController bar(control);
  Panel panel;
  bar.setDelegate(&panel);
  QPushButton* plain[] = {bar.cutButton(), bar.dissolveButton(), bar.swipeButton(), bar.flashButton()};
  struct Step {
    bool clipBar;
    bool panelClip;
    bool custom3;
    bool plainOn;
    bool custom3On;
  };
  const Step steps[] = {
      {false, false, true, false, false}, {true, false, true, false, false}, {false, true, true, false, false},
      {true, true, false, true, false},   {true, true, true, true, true},
  };
  for (const auto& s : steps) {
    // The switcher changes on another thread; the bar applies it on the GUI thread.
    std::thread([&] {
      control->setCustomEnabled(3, s.custom3);
      control->setClipTransitionsEnabled(s.clipBar);
    }).join();
    bar.setEnableTransition(s.panelClip);
    QApplication::processEvents();
    for (auto* b : plain) EXPECT_EQ(b->isEnabled(), s.plainOn) << s.clipBar << s.panelClip;
    EXPECT_EQ(bar.customButton(3)->isEnabled(), s.custom3On) << s.clipBar << s.panelClip << s.custom3;
    EXPECT_FALSE(bar.customButton(4)->isEnabled());
  }
  // Custom buttons 3 and 4 are the clip bar's, not the camera bar's.
  control->setCustomTitle(4, "STINGER");
  control->setCustomTitle(1, "WIPE");
  QApplication::processEvents();
  EXPECT_EQ(bar.customButton(4)->text(), "STINGER");
  EXPECT_EQ(bar.customButton(3)->text(), "CUSTOM");
  // The tool tips give each transition's length.
  EXPECT_TRUE(bar.dissolveButton()->toolTip().contains("0.3 s")) << bar.dissolveButton()->toolTip().toStdString();
  EXPECT_TRUE(bar.customButton(3)->toolTip().contains("0.5 s"));
}

TEST(ClipTransitionBar, TakesTheClipAndWhileOnProgramTakesTheCameraBack) {
  SlotClock clock;
  NotificationCenter center;
  auto mixer = std::make_shared<Mixer>();
  mixer->sources[1] = std::make_shared<Slot>("Camera 1", 1, false, HXBaseAVObject::Environment{clock.clock, &center, nullptr});
  mixer->sources[17] = std::make_shared<Slot>("Video Clip", 17, true, HXBaseAVObject::Environment{clock.clock, &center, nullptr});
  HXTransitionControl::Environment env;
  env.notificationCenter = &center;
  env.afterOnMain = [](std::chrono::nanoseconds, std::function<void()>) {};
  auto control = HXTransitionControl::create(env);
  control->setVideoMixer(mixer);
  center.post("UpdateSelectionTransitionUI", mixer->sources[1]);
  mixer->active = 1;
  ASSERT_EQ(control->programSource(), 1);

  HXClipTransitionViewController bar(control);
  EXPECT_EQ(bar.transitionToSource(), 0);  // no panel: nothing to take
  Panel panel;
  bar.setDelegate(&panel);
  control->setClipTransitionsEnabled(true);
  bar.setEnableTransition(true);
  QApplication::processEvents();
  EXPECT_EQ(bar.transitionToSource(), 17);
  bar.dissolveButton()->click();
  EXPECT_EQ(mixer->takeStarts(), (std::vector<Mixer::Start>{{1, 17, HXTransitionControl::kDissolve}}));
  mixer->active = 17;
  center.post("TransitionCompleted");
  ASSERT_EQ(control->programSource(), 17);
  // On program: the same bar takes the program back to the camera.
  EXPECT_EQ(bar.transitionToSource(), 1);
  bar.cutButton()->click();
  EXPECT_EQ(mixer->takeStarts(), (std::vector<Mixer::Start>{{17, 1, HXTransitionControl::kCut}}));
}
