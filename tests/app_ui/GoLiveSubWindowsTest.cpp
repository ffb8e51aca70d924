// The production window's replay and clips controls, its audio panel toggle, and the
// windows of subsystems still to come: each opens on request and says which part it
// waits for; none claims to work.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>
#include <functional>

#include "AppLaunch.h"
#include "app/ui/HXGoLiveWindowController.h"
#include "app/ui/HXPreferencesWindowController.h"
#include "capture/HXAVDeviceEnumerator.h"
#include "capture/HXImageDevice.h"
#include "foundation/HXSettings.h"
#include "foundation/ui/HXPreferencesPane.h"
#include "replay/HXReplayManager.h"
#include "replay/HXReplayObject.h"
#include "mixer/ui/HXPipWindowController.h"
#include "ocr/ui/HXOCRWindowController.h"
#include "overlays/HXOpenOverlayManagerMessage.h"
#include "overlays/ui/HXOverlayManagerWindowController.h"
#include "overlays/ui/HXOverlayTabItemViewController.h"
#include "platform/DispatchQueue.h"
#include "platform/NotificationCenter.h"
#include "remote/ui/HXRemoteHostWindowController.h"
#include "replay/ui/HXClipEditorWindowController.h"
#include "scoreboard/ui/HXScoreboardTestWindowController.h"
#include "support/UiEventually.h"

using app_launch::home;
using app_launch::Launch;

namespace {

HXGoLiveWindowController* signIn(Launch& app) {
  EXPECT_TRUE(app.delegate->applicationDidFinishLaunching());
  HXSettings::sharedManager().setCurrentSessionIsOffline(true);
  app.delegate->initializeServices(true);
  app.delegate->loginSuccessful();
  return dynamic_cast<HXGoLiveWindowController*>(app.delegate->mainWindowController());
}

// The panel's right edge in the window's coordinates.
int rightEdge(QWidget* panel) { return panel->mapTo(panel->window(), QPoint(panel->width(), 0)).x(); }

}  // namespace

TEST(GoLiveSubWindows, AudioPanelTogglesWithItsRightEdgeKept) {
  Launch app(home().path() / "panel.json");
  auto* window = signIn(app);
  ASSERT_NE(window, nullptr);
  auto* panel = window->audioMeterView();
  ASSERT_NE(panel, nullptr);
  ASSERT_TRUE(uiUntil([&] { return panel->width() == 127 && panel->isVisible(); }));
  const int right = rightEdge(panel);
  auto& center = NotificationCenter::defaultCenter();
  // Expanded, collapsed, expanded again by the button (which posts the notification).
  const int widths[] = {658, 127, 658};
  for (int i = 0; i < 3; ++i) {
    if (i < 2) center.post("AudioMixerResize");
    else window->audioResizeButton()->click();
    ASSERT_TRUE(uiUntil([&] { return panel->width() == widths[i] && rightEdge(panel) == right; }))
        << "step " << i << ": " << panel->width() << " wide, right edge " << rightEdge(panel) << " not " << right;
    EXPECT_EQ(window->audioResizeButton()->text(), widths[i] == 658 ? "COLLAPSE" : "EXPAND");
  }
  center.post("AudioMixerResize");
  ASSERT_TRUE(uiUntil([&] { return panel->width() == 127; }));
}

TEST(GoLiveSubWindows, ReplayAndClipsWithoutReplaySources) {
  Launch app(home().path() / "replay.json");
  auto* window = signIn(app);
  ASSERT_NE(window, nullptr);
  auto& center = NotificationCenter::defaultCenter();
  int replaySettings = 0, captures = 0;
  ScopedObserver settings(center, center.addObserver("ShowReplaySettings", nullptr, [&](const Notification& n) {
    ++replaySettings;
    EXPECT_EQ(n.object().get(), static_cast<void*>(window));
  }));
  ScopedObserver capture(center, center.addObserver("ReplayCapture", nullptr, [&](const Notification&) { ++captures; }));
  EXPECT_FALSE(window->busyIndicator()->isVisible());

  // No replay source is configured: the button sends the operator to the
  // replay settings, captures nothing and stays usable.
  window->replayButton()->click();
  EXPECT_TRUE(app.log.contains("Replay triggered."));
  EXPECT_EQ(replaySettings, 1);
  EXPECT_EQ(captures, 0);
  // ... where the Replay pane comes up, after the audio and video pane.
  ASSERT_TRUE(uiUntil([&] {
    auto* pane = window->preferencesWindow()->selectedViewController();
    return pane && pane->identifier() == "ReplaySettings";
  }));
  EXPECT_EQ(window->preferencesWindow()->indexOfSelectedController(), std::optional<size_t>(3));
  window->preferencesWindow()->close();
  EXPECT_TRUE(window->replayButton()->isEnabled());
  EXPECT_FALSE(window->busyIndicator()->isVisible());

  // "ReplayFinished" before any clips window: the busy state ends, no window appears.
  window->replayButton()->setEnabled(false);
  center.post("ReplayFinished");
  ASSERT_TRUE(uiUntil([&] { return window->replayButton()->isEnabled(); }));
  EXPECT_EQ(window->clipEditorWindowController(), nullptr);

  // Several status updates make one clips window; the clips button shows the same one.
  center.post("ReplayStatusUpdate");
  center.post("ReplayStatusUpdate");
  ASSERT_TRUE(uiUntil([&] { return window->clipEditorWindowController() != nullptr; }));
  auto* clips = window->clipEditorWindowController();
  window->clipsButton()->click();
  ASSERT_TRUE(uiUntil([&] { return clips->isVisible() && app.log.contains("Video clip button pressed"); }));
  center.post("ReplayStatusUpdate");
  QApplication::processEvents();
  EXPECT_EQ(window->clipEditorWindowController(), clips);
  EXPECT_EQ(clips->tabButton(1)->text(), "REPLAY");

  // With a replay source configured the button captures and stays busy until the
  // replay has finished.
  auto& replay = HXReplayManager::sharedManager();
  replay.replay1()->setReplayEnabled(true);
  window->replayButton()->click();
  EXPECT_EQ(captures, 1);
  EXPECT_EQ(replaySettings, 1);
  EXPECT_FALSE(window->replayButton()->isEnabled());
  EXPECT_TRUE(window->busyIndicator()->isVisible());
  replay.replay1()->setReplayEnabled(false);
  center.post("ReplayFinished");
  ASSERT_TRUE(uiUntil([&] { return window->replayButton()->isEnabled() && !window->busyIndicator()->isVisible(); }));
}

TEST(GoLiveSubWindows, LaterSubsystemsWindowsSayWhatTheyWaitFor) {
  Launch app(home().path() / "windows.json");
  auto* window = signIn(app);
  ASSERT_NE(window, nullptr);
  auto& center = NotificationCenter::defaultCenter();
  // The remote host window exists from load on, not shown.
  ASSERT_NE(window->remoteHostWindowController(), nullptr);
  EXPECT_FALSE(window->remoteHostWindowController()->isVisible());

  struct Case {
    const char* what;
    std::function<void()> request;
    std::function<HXPendingWindowController*()> shown;
    const char* waitsFor;
  };
  const Case cases[] = {
      {"picture in picture", [&] { center.post("ShowPipWindow"); }, [&] { return window->pipWindowController(); },
       "the picture-in-picture editor"},
      {"scoreboard OCR", [&] { center.post("ShowOcrWindow"); }, [&] { return window->ocrWindowController(); },
       "the scoreboard OCR"},
      {"scoreboard test", [&] { window->showScoreboardTestWindow(); },
       [&] { return window->scoreboardTestWindowController(); }, "the scoreboard data sources"},
      {"remote host", [&] { window->showRemoteHostWindow(); }, [&] { return window->remoteHostWindowController(); },
       "the remote control bus"},
  };
  for (const Case& c : cases) {
    c.request();
    ASSERT_TRUE(uiUntil([&] { return c.shown()->isVisible(); })) << c.what;
    EXPECT_EQ(c.shown()->waitsFor(), c.waitsFor) << c.what;
    EXPECT_NE(c.shown()->findChild<QLabel*>("pendingNotice")->text().toStdString().find(c.waitsFor),
              std::string::npos)
        << c.what;
    auto* first = c.shown();
    c.request();
    QApplication::processEvents();
    EXPECT_EQ(c.shown(), first) << c.what << ": made once and kept";
  }

  // The overlay library opens at the requested type and tab, once made and kept.
  center.post("ShowOverlayManager", std::make_shared<HXOpenOverlayManagerMessage>("Transition", 0, 2));
  ASSERT_TRUE(uiUntil([&] { return window->overlayManagerWindowController()->isVisible(); }));
  auto* library = window->overlayManagerWindowController();
  EXPECT_EQ(library->windowTitle().toStdString(), "Transition");
  EXPECT_TRUE(library->openViewController()->isSingleSelect());
  center.post("ShowOverlayManager");
  EXPECT_TRUE(uiUntil([&] { return library->windowTitle().toStdString() == "Overlay"; }));
  EXPECT_EQ(window->overlayManagerWindowController(), library);

  // A device named by the request is taken only when the registry holds it.
  auto camera = HXImageDevice::initWithNameAndBackgroundColor("Scoreboard Camera", HXColor{0, 0, 0, 1});
  ASSERT_TRUE(camera);
  window->engine()->devices()->addDevice(camera);
  ASSERT_TRUE(uiUntil([&] {
    const auto all = window->engine()->devices()->devices();
    return std::find(all.begin(), all.end(), camera) != all.end();
  }));
  auto stranger = std::make_shared<int>(7);
  center.post("ShowOcrWindow", stranger);
  center.post("ShowPipWindow", stranger);
  bool handled = false;  // the main queue runs in order: both requests are done by then
  DispatchQueue::main()->async([&] { handled = true; });
  ASSERT_TRUE(uiUntil([&] { return handled; }));
  EXPECT_EQ(window->ocrWindowController()->selectedDevice(), nullptr);
  EXPECT_EQ(window->pipWindowController()->selectedDevice(), nullptr);
  // Posters name the device as a device.
  const std::shared_ptr<HXBaseDevice> named = camera;
  center.post("ShowOcrWindow", named);
  center.post("ShowPipWindow", named);
  ASSERT_TRUE(uiUntil([&] {
    return window->ocrWindowController()->selectedDevice() == camera &&
           window->pipWindowController()->selectedDevice() == camera;
  }));
}
