// The clips window: its three tabs and their sources, the tab that new clips and local
// ads call up, drops of files on the window, and the 0.75 s tab debounce on a stepped
// clock.
#include <gtest/gtest.h>

#include <QPushButton>

#include <nlohmann/json.hpp>

#include <QLabel>

#include "ClipUiSupport.h"
#include "replay/ReplayTestSupport.h"
#include "replay/ui/HXClipEditorWindowController.h"
#include "support/ManualClock.h"

using clipui::ClipUiEnv;
using cliptest::ClipFiles;
using Window = HXClipEditorWindowController;

namespace {

// Builds one window on the environment's notification center and a manual clock, then waits until
// the ads panel has a player controller, so every test starts from a window whose panels have
// finished loading.
struct WindowHarness {
  ClipUiEnv env;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::unique_ptr<Window> window;
  WindowHarness() {
    Window::Environment e;
    e.center = &env.center;
    e.clock = clock;
    e.panels = env.panelEnvironment();
    window = std::make_unique<Window>(e);
    EXPECT_TRUE(uiUntil([&] { return window->adVC()->playerController() != nullptr; }));
  }
  // Posts the notification the window observes, then drains the main queue, where the window
  // handles it, so the checks after post() see the outcome without waiting.
  void post(nlohmann::json info) {
    env.center.post("LoadNewVideClip", nullptr, std::move(info));
    DispatchQueue::drainMain();
  }
};

}  // namespace

// Source IDs 17, 18 and 19 map to tabs 0, 1 and 2 in both directions. Any other ID gives -1 and
// any other tab gives source 0, so for example tab 3 gives 0.
TEST(ClipsWindow, TabsMapToTheirSources) {
  struct Case {
    int64_t source;
    int tab;
  };
  for (const Case c : {Case{17, 0}, Case{18, 1}, Case{19, 2}, Case{20, -1}, Case{0, -1}}) {
    EXPECT_EQ(Window::translateSourceIDtoTabIndex(c.source), c.tab) << c.source;
    // The reverse mapping is checked only for valid tabs, since -1 has no source to map back to.
    if (c.tab >= 0) EXPECT_EQ(Window::translateTabIndextoSourceID(c.tab), c.source);
  }
  EXPECT_EQ(Window::translateTabIndextoSourceID(3), 0);
  WindowHarness h;
  EXPECT_EQ(h.window->selectedTabIndex(), 0);
  EXPECT_EQ(h.window->tabButton(0)->text(), "CLIPS");
  EXPECT_EQ(h.window->tabButton(1)->text(), "REPLAY");
  EXPECT_EQ(h.window->tabButton(2)->text(), "ADS");
  // Panel i carries source 17 + i, which matches the table: tab 1 holds the panel for source 18.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(h.window->panelAt(i)->sourceID(), 17 + i);
}

TEST(ClipsWindow, NewClipsShowTheirTabAndTheDebounceHoldsTabChanges) {
  WindowHarness h;
  // One second on the clock keeps the first tab change clear of the 0.75 s debounce.
  h.clock->advance(std::chrono::seconds(1));
  // A replay clip calls up REPLAY and lands in its panel only.
  h.post({{"sourceID", 18u}, {"sourceURLs", clipui::urls({ClipFiles::shared().avClip})}});
  EXPECT_EQ(h.window->selectedTabIndex(), 1);
  ASSERT_TRUE(uiUntil([&] { return h.window->replayVC()->mainPlayerSelected(); }));
  // The source in the notification decides which panel loads the URLs, so the clips strip stays
  // empty.
  EXPECT_TRUE(h.window->clipVC()->scrollController()->clips().empty());
  // Another full second passes, so the next two posts can only be refused because of their source
  // and not because of the debounce.
  h.clock->advance(std::chrono::seconds(1));
  // Another source, or none: the tab stays.
  h.post({{"sourceID", 20u}, {"sourceURLs", nlohmann::json::array()}});
  h.post({{"sourceURLs", nlohmann::json::array()}});
  EXPECT_EQ(h.window->selectedTabIndex(), 1);
  // Clicks 0.5 s apart: the second is refused; after 0.75 s it is taken.
  EXPECT_TRUE(h.window->selectTab(0));
  h.clock->advance(std::chrono::milliseconds(500));
  // This click comes 0.5 s after the accepted change, under 0.75 s, so it is refused and the
  // button is left unchecked.
  h.window->tabButton(2)->click();
  EXPECT_EQ(h.window->selectedTabIndex(), 0);
  EXPECT_FALSE(h.window->tabButton(2)->isChecked());
  // A notification within 0.75 s of the click is refused too.
  h.post({{"sourceID", 18u}, {"sourceURLs", nlohmann::json::array()}});
  EXPECT_EQ(h.window->selectedTabIndex(), 0);
  // 0.5 + 0.25 = 0.75 s after the accepted change, and the refused click and notification did not
  // restart the count, so a click at exactly 0.75 s is taken.
  h.clock->advance(std::chrono::milliseconds(250));
  h.window->tabButton(2)->click();
  EXPECT_EQ(h.window->selectedTabIndex(), 2);
  // "LocalAdEnable" shows ADS.
  h.clock->advance(std::chrono::seconds(1));
  h.window->selectTab(0);
  h.clock->advance(std::chrono::seconds(1));
  // This notification carries no user info; the window answers it by showing ADS.
  h.env.center.post("LocalAdEnable");
  DispatchQueue::drainMain();
  EXPECT_EQ(h.window->selectedTabIndex(), 2);
}

TEST(ClipsWindow, FilesDroppedOnTheWindowGoToTheClipsTab) {
  WindowHarness h;
  h.clock->advance(std::chrono::seconds(1));
  h.window->selectTab(1);
  h.clock->advance(std::chrono::seconds(1));
  std::vector<nlohmann::json> posted;
  // ScopedObserver removes the observer when watch goes out of scope, and because it is declared
  // after h, that happens before the harness and its center are destroyed.
  ScopedObserver watch(h.env.center, h.env.center.addObserver("LoadNewVideClip", nullptr, [&](const Notification& n) {
    posted.push_back(n.userInfo());
  }));
  // An empty drop is refused and posts nothing.
  EXPECT_FALSE(h.window->performDrop({}));
  EXPECT_TRUE(posted.empty());
  const std::vector<std::string> files = {ClipFiles::shared().avClip, ClipFiles::shared().videoOnly};
  ASSERT_TRUE(h.window->performDrop(files));
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0]["sourceID"], 17u);
  EXPECT_EQ(posted[0]["sourceURLs"], nlohmann::json(clipui::urls(files)));
  // The drop posts at once, but the tab switch and the loading happen only when the main queue is
  // drained.
  DispatchQueue::drainMain();
  EXPECT_EQ(h.window->selectedTabIndex(), 0);
  ASSERT_TRUE(uiUntil([&] { return h.window->clipVC()->scrollController()->clips().size() == 2u; }));
  ASSERT_TRUE(clipui::loaded(*h.window->clipVC()->scrollController()));
}

// The window, its panels and the strip share the replay harness's center, so a capture posts where
// every panel listens, while the rest of the panel environment comes from ClipUiEnv.
TEST(ClipsWindow, ReplayCaptureAppearsInTheReplayTab) {
  replaytest::ReplayHarness replay;
  ClipUiEnv env;
  auto clock = std::make_shared<ManualClock>();
  Window::Environment e;
  e.center = &replay.center;
  e.clock = clock;
  e.panels = env.panelEnvironment();
  e.panels.center = &replay.center;
  e.panels.strip.center = &replay.center;
  Window window(e);
  ASSERT_TRUE(uiUntil([&] { return window.replayVC()->playerController() != nullptr; }));
  clock->advance(std::chrono::seconds(1));
  EXPECT_EQ(window.selectedTabIndex(), 0);

  auto& channel = *replay.manager->replay1();
  // A 3 s replay duration is why the clip's length is expected near 3.0 s, within 0.2.
  channel.setReplayDuration(3);
  channel.setReplayEnabled(true);
  int64_t sample = 480000;
  // Source media has to be in the channel before capture() can cut a clip from it.
  replaytest::feedSource(*replay.manager, channel, 0, 120, sample);
  replay.capture();

  ASSERT_TRUE(uiUntil([&] { return window.replayVC()->mainPlayerSelected(); }));
  EXPECT_EQ(window.selectedTabIndex(), 1);
  const auto clips = window.replayVC()->scrollController()->clips();
  ASSERT_EQ(clips.size(), 1u);
  EXPECT_EQ(clips[0]->filename(), "Camera 1 h01m02s03");
  EXPECT_TRUE(clips[0]->isReplayClip());
  EXPECT_NEAR(clips[0]->durationSeconds(), 3.0, 0.2);
  // rfind(name, 0) == 0 checks only that the field starts with the clip name, so any text after it
  // is allowed.
  EXPECT_EQ(window.replayVC()->tfFilename()->text().toStdString().rfind("Camera 1 h01m02s03", 0), 0u);
  EXPECT_TRUE(window.clipVC()->scrollController()->clips().empty());
}
