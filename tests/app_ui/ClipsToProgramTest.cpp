// A clip taken to program from its panel: the production window opens the clips
// window when new clips arrive, the CLIPS panel loads and selects the clip, its TAKE
// button cuts the program to source 17, and the program view shows the clip's picture.
// The panel's transition bar then aims back at the selected source, and its playlist
// builder button opens the application's builder.
// With STREVIO_CLIPS_WINDOW_SHOT set (the xvfb run), the clips window is saved there.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QPushButton>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "AppLaunch.h"
#include "app/ui/HXApplicationMenu.h"
#include "app/ui/HXGoLiveWindowController.h"
#include "foundation/HXAdvancedSettings.h"
#include "foundation/HXSettings.h"
#include "foundation/HXUtils.h"
#include "mixer/HXTransitionControl.h"
#include "mixer/HXVideoMixer.h"
#include "mixer/ui/HXClipTransitionViewController.h"
#include "mixer/ui/HXRenderWidget.h"
#include "platform/NotificationCenter.h"
#include "platform/Process.h"
#include "replay/HXAVPlayerController.h"
#include "replay/HXVideoClips.h"
#include "replay/ui/HXClipEditorWindowController.h"
#include "replay/ui/HXPlaylistBuilderWindowController.h"
#include "replay/ui/HXVideoClipViewController.h"
#include "support/TempDir.h"
#include "support/UiEventually.h"

using app_launch::home;
using app_launch::Launch;

namespace {

std::optional<QColor> middle(HXRenderWidget* view) {
  const QImage shown = view ? view->currentImage() : QImage();
  if (shown.isNull()) return std::nullopt;
  return shown.pixelColor(shown.width() / 2, shown.height() / 2);
}

bool isRed(std::optional<QColor> c) { return c && c->red() > 200 && c->green() < 60 && c->blue() < 60; }

// A 6 s red clip with a tone, made by the ffmpeg program.
std::string makeRedClip(const TempDir& dir) {
  const std::string path = dir.file("Red Card.mp4");
  Process::Options o;
  o.executable = "ffmpeg";
  o.arguments = {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "color=c=red:s=640x360:r=30:d=6",
                 "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:d=6", "-c:v", "libx264", "-preset",
                 "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", path};
  o.timeout = std::chrono::seconds(120);
  const auto r = Process::run(o);
  EXPECT_TRUE(r.succeeded()) << r.standardError;
  return path;
}

}  // namespace

TEST(ClipsToProgram, TakeButtonPutsTheSelectedClipOnProgram) {
  TempDir dir;
  const std::string clip = makeRedClip(dir);
  Launch app(home().path() / "clips.json");
  ASSERT_TRUE(app.delegate->applicationDidFinishLaunching());
  HXSettings::sharedManager().setCurrentSessionIsOffline(true);
  app.delegate->initializeServices(true);
  app.delegate->loginSuccessful();
  auto* window = dynamic_cast<HXGoLiveWindowController*>(app.delegate->mainWindowController());
  ASSERT_NE(window, nullptr);
  auto engine = window->engine();
  auto control = engine->transitionControl();
  engine->settings().advanced().setEnableAutomaticEncodingSettings(false);
  engine->settings().advanced().setSelectedVideoSize(HXSize{640, 360});
  // The local-ad player of source 20 joined the mixer with the engine.
  ASSERT_TRUE(uiUntil([&] { return HXVideoClips::sharedManager()->isReady(); }));
  EXPECT_NE(engine->videoMixer()->getObjectForEnum(20), nullptr);

  // New clips before any clips window: the window opens and its CLIPS panel takes them.
  EXPECT_EQ(window->clipEditorWindowController(), nullptr);
  NotificationCenter::defaultCenter().post(
      "LoadNewVideClip", nullptr, nlohmann::json{{"sourceID", 17u}, {"sourceURLs", HXUtils::pathsToURLs({clip})}});
  ASSERT_TRUE(uiUntil([&] { return window->clipEditorWindowController() != nullptr; }));
  auto* clips = window->clipEditorWindowController();
  auto* panel = clips->clipVC();
  ASSERT_TRUE(uiUntil([&] { return panel->mainPlayerSelected() && panel->takeButton()->isEnabled(); }));
  EXPECT_EQ(clips->selectedTabIndex(), 0);
  EXPECT_EQ(engine->videoMixer()->getObjectForEnum(17), panel->playerController());
  EXPECT_EQ(panel->playerBorderColor(), "green");

  panel->takeButton()->click();
  ASSERT_TRUE(uiUntil([&] { return control->programSource() == 17 && isRed(middle(window->renderWidget())); }))
      << "program " << control->programSource();
  ASSERT_TRUE(uiUntil([&] { return panel->playerController()->isPlaybackLive(); }));
  ASSERT_TRUE(uiUntil([&] { return panel->playerBorderColor() == "red"; }));

  if (const char* shot = getenv("STREVIO_CLIPS_WINDOW_SHOT")) {
    clips->showWindow();
    QApplication::processEvents();
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(shot).parent_path(), ec);
    EXPECT_TRUE(clips->grab().save(QString::fromUtf8(shot)));
  }

  // The panel's transition bar is usable and, with the clip on program, aims at the
  // switcher's selected source (none here: no camera is selected), not the clip.
  HXClipTransitionViewController* bar = panel->transitionVC();
  ASSERT_NE(bar, nullptr);
  ASSERT_TRUE(uiUntil([&] { return bar->cutButton()->isEnabled(); }));
  EXPECT_EQ(bar->transitionToSource(), control->selectedSource());

  // The playlist builder button opens the application's builder.
  panel->playlistButton()->click();
  HXApplicationMenu& menu = *app.delegate->applicationMenu();
  ASSERT_NE(menu.playlistBuilder(), nullptr);
  EXPECT_TRUE(menu.playlistBuilder()->isVisible());
  menu.playlistBuilder()->close();
}
