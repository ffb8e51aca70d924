// What the clip panel does with its clip beyond playing it: the audio strip of the
// clip's sound, the transition bar, export, social sharing, the playlist builder and
// clearing the strip, each driven offscreen through the panel's own controls.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include <nlohmann/json.hpp>

#include "ClipUiSupport.h"
#include "audio/ui/HXAudioViewController.h"
#include "audio/ui/HXLevelIndicator2.h"
#include "audio/ui/HXVolumeFader.h"
#include "mixer/HXAudioSourceConfiguration.h"
#include "mixer/ui/HXClipTransitionViewController.h"
#include "platform/DispatchQueue.h"
#include "replay/HXVideoExporter.h"
#include "replay/ui/HXPlaylistBuilderWindowController.h"
#include "replay/ui/HXSocialSharingProvider.h"
#include "replay/ui/HXVideoExporterWindowController.h"

using clipui::ClipUiEnv;
using cliptest::ClipFiles;
using Panel = HXVideoClipViewController;

namespace {

// Builds a panel and waits until its player controller exists, since every test reaches the clip's
// audio and playback through it. A timeout is recorded as a failure, but the panel is still
// returned.
std::unique_ptr<Panel> makePanel(Panel::Kind kind, Panel::Environment e) {
  auto panel = std::make_unique<Panel>(kind, std::move(e));
  EXPECT_TRUE(uiUntil([&] { return panel->playerController() != nullptr; }));
  return panel;
}

// Loads a clip the way the replay side announces one: a "LoadNewVideClip" post carrying this
// panel's sourceID and the file as its sourceURLs. It then waits until the main player is selected
// and the strip shows the clip loaded. A failed ASSERT here leaves only this helper, so callers go
// on with an unloaded panel.
void loadClip(ClipUiEnv& env, Panel& panel, const std::string& path) {
  env.center.post("LoadNewVideClip", nullptr,
                  nlohmann::json{{"sourceID", panel.sourceID()}, {"sourceURLs", clipui::urls({path})}});
  ASSERT_TRUE(uiUntil([&] { return panel.mainPlayerSelected(); }));
  ASSERT_TRUE(clipui::loaded(*panel.scrollController()));
}

// Polls the top-level widgets for a visible message box and returns the last one seen in that
// scan. It gives nullptr when uiUntil gives up, so callers must check for null.
QMessageBox* awaitAlert() {
  QMessageBox* found = nullptr;
  uiUntil([&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) found = box;
    return found != nullptr;
  });
  return found;
}

// Clicks every button whose text matches exactly, so a text with no match clicks nothing. It then
// drains the main dispatch queue and Qt events, so the panel's reaction has landed before the
// caller checks it.
void answer(QMessageBox* box, const char* text) {
  for (QAbstractButton* b : box->buttons())
    if (b->text() == text) b->click();
  DispatchQueue::drainMain();
  QApplication::processEvents();
}

}  // namespace

TEST(ClipPanelActions, AudioStripDrivesTheClipsAudioAndItsMetersMoveWhileItPlays) {
  ClipUiEnv env;
  auto panel = makePanel(Panel::Kind::videoClip, env.panelEnvironment());
  HXAudioViewController* strip = panel->clipAudioViewController();
  ASSERT_NE(strip, nullptr);
  auto config = panel->playerController()->audioConfiguration();
  // The strip edits the player's own audio configuration, not a copy, so fader and mute changes
  // below must show up on `config`.
  EXPECT_EQ(strip->configurationModel(), config);
  EXPECT_TRUE(strip->isSelected());
  EXPECT_TRUE(strip->afvButton()->isHidden());
  EXPECT_TRUE(panel->isAncestorOf(strip));
  loadClip(env, *panel, ClipFiles::shared().avClip);
  // A video clip with sound is heard on program: the strip shows it unmuted.
  ASSERT_TRUE(config->audioEnabled());
  QApplication::processEvents();
  EXPECT_FALSE(strip->muteButton()->isChecked());

  // Each control writes straight through: fader 0.5 gives faderValue 0.5, and each mute click
  // flips audioEnabled. The fader ends at 1.0 so the meters see the clip at full level.
  strip->fader()->setValue(0.5);
  EXPECT_FLOAT_EQ(config->faderValue(), 0.5f);
  strip->muteButton()->click();
  EXPECT_FALSE(config->audioEnabled());
  strip->muteButton()->click();
  EXPECT_TRUE(config->audioEnabled());
  strip->fader()->setValue(1.0);

  // Played on the stepped clock: the clip's tap sets the levels the meters show. Before
  // it plays they read silence.
  strip->updateMeters();
  // The silent baseline is what the meter shows for a level of -9999.9.
  EXPECT_FLOAT_EQ(strip->leftMeter()->floatValue(), HXLevelIndicator2::meterValue(-9999.9f));
  const float silent = strip->leftMeter()->floatValue();
  panel->playPauseButtonPressed();
  auto player = panel->playerController();
  // Steps the clock by 1000 per turn and pulls a frame, draining main work each time. It runs at
  // most 600 turns, stopping once playback has reached one second.
  for (int i = 0; i < 600 && player->currentTimeSeconds() < 1.0; ++i) {
    env.source->advance(1000);
    player->pullFrame();
    DispatchQueue::drainMain();
  }
  ASSERT_GE(player->currentTimeSeconds(), 1.0);
  strip->updateMeters();
  // Both channels must rise more than 1.0 above silence, which shows the tap fed the left and
  // right meters.
  EXPECT_GT(strip->leftMeter()->floatValue(), silent + 1.0f);
  EXPECT_GT(strip->rightMeter()->floatValue(), silent + 1.0f);
  // Paused, the clip is not heard: the meters fall back instead of holding its level.
  player->pause();
  env.source->advance(1000);
  player->pullFrame();
  strip->updateMeters();
  EXPECT_FLOAT_EQ(strip->leftMeter()->floatValue(), silent);
}

TEST(ClipPanelActions, TransitionBarTakesThePanelsClipOnlyWhileItHoldsOne) {
  ClipUiEnv env;
  auto clips = makePanel(Panel::Kind::videoClip, env.panelEnvironment());
  auto replays = makePanel(Panel::Kind::replayClip, env.panelEnvironment());
  auto ads = makePanel(Panel::Kind::localAd, env.panelEnvironment());
  // Only the video and replay panels get a transition bar. Each bar targets the panel's own source
  // and starts with cut disabled.
  EXPECT_EQ(ads->transitionVC(), nullptr);  // the ad panel shows its ad buttons instead
  for (auto* p : {clips.get(), replays.get()}) {
    ASSERT_NE(p->transitionVC(), nullptr);
    EXPECT_EQ(p->transitionVC()->transitionToSource(), p->sourceID());
    EXPECT_FALSE(p->transitionVC()->cutButton()->isEnabled());
  }
  loadClip(env, *replays, ClipFiles::shared().videoOnly);
  QApplication::processEvents();
  EXPECT_TRUE(replays->transitionVC()->dissolveButton()->isEnabled());
  // The clip panel holds nothing: its bar stays off though the switcher's clip bar is on.
  EXPECT_TRUE(env.transitions->clipTransitionsEnabled());
  // The switcher's clip transitions are on, yet this panel's bar stays off: the bar follows
  // whether the panel itself holds a clip.
  EXPECT_FALSE(clips->transitionVC()->dissolveButton()->isEnabled());
  loadClip(env, *clips, ClipFiles::shared().avClip);
  QApplication::processEvents();
  EXPECT_TRUE(clips->transitionVC()->dissolveButton()->isEnabled());
  // Resetting one panel leaves the other's bar usable.
  replays->resetButtonPressed();
  ASSERT_TRUE(uiUntil([&] { return !replays->mainPlayerSelected(); }));
  EXPECT_FALSE(replays->transitionVC()->dissolveButton()->isEnabled());
  EXPECT_TRUE(clips->transitionVC()->dissolveButton()->isEnabled());
}

TEST(ClipPanelActions, ExportOpensTheExporterWindowWithTheSelectedClip) {
  ClipUiEnv env;
  auto exporter = HXVideoExporter::create({});
  std::unique_ptr<HXVideoExporterWindowController> window;
  exporter->setOpenWindowHandler([&] {
    HXVideoExporterWindowController::Environment e;
    e.exporter = exporter.get();
    e.center = &env.center;
    e.videoClipsPath = env.dir.file("clips");
    window = std::make_unique<HXVideoExporterWindowController>(e);
    window->showWindow();
  });
  auto e = env.panelEnvironment();
  e.exporter = exporter.get();
  auto panel = makePanel(Panel::Kind::replayClip, e);
  // Nothing selected: nothing happens.
  panel->exportButton()->click();
  // The exporter only opens its window through the handler, so a null window means the button did
  // nothing without a selection.
  EXPECT_EQ(window, nullptr);
  loadClip(env, *panel, ClipFiles::shared().avClip);
  auto selected = panel->scrollController()->selectedClipAsset();
  ASSERT_NE(selected, nullptr);
  panel->exportButton()->click();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(exporter->currentVideoAsset(), selected);
  // The output path is the videoClipsPath folder plus a file name derived from the loaded clip.
  EXPECT_EQ(window->outputPath(), env.dir.file("clips") + "/Camera 1 h01m02s03.mp4");
  window.reset();
  // The handler captures this test's locals by reference, so it is cleared before they go.
  exporter->setOpenWindowHandler(nullptr);
}

TEST(ClipPanelActions, ShareWaitsForSocialMediaAndThenHandsItTheSelectedClip) {
  ClipUiEnv env;
  {
    auto panel = makePanel(Panel::Kind::videoClip, env.panelEnvironment());
    // Without a social provider the button is disabled and explains why, and the popover refuses
    // to open.
    EXPECT_FALSE(panel->shareButton()->isEnabled());
    EXPECT_TRUE(panel->shareButton()->toolTip().contains("waits for the social media")) << panel->shareButton()->toolTip().toStdString();
    EXPECT_FALSE(panel->openSocialMediaPopover());
  }
  struct Social : HXSocialSharingProvider {
    std::vector<std::tuple<int, QWidget*, std::shared_ptr<HXVideoAsset>>> opened;
    void openPopover(int kind, QWidget* sender, std::shared_ptr<HXVideoAsset> asset) override {
      opened.emplace_back(kind, sender, std::move(asset));
    }
  };
  auto social = std::make_shared<Social>();
  auto e = env.panelEnvironment();
  e.social = social;
  auto panel = makePanel(Panel::Kind::videoClip, e);
  ASSERT_TRUE(panel->shareButton()->isEnabled());
  // This click still reaches the provider, with a null asset, which is why two calls are expected
  // below.
  panel->shareButton()->click();  // nothing selected yet: the popover says so itself
  loadClip(env, *panel, ClipFiles::shared().avClip);
  panel->shareButton()->click();
  ASSERT_EQ(social->opened.size(), 2u);
  EXPECT_EQ(std::get<0>(social->opened[1]), HXSocialSharingProvider::kKindVideoClip);
  EXPECT_EQ(std::get<1>(social->opened[1]), panel->shareButton());
  EXPECT_EQ(std::get<2>(social->opened[0]), nullptr);
  EXPECT_EQ(std::get<2>(social->opened[1]), panel->scrollController()->selectedClipAsset());
}

TEST(ClipPanelActions, PlaylistBuilderButtonOpensTheBuilder) {
  ClipUiEnv env;
  std::unique_ptr<HXPlaylistBuilderWindowController> builder;
  auto e = env.panelEnvironment();
  e.openPlaylistBuilder = [&] {
    HXPlaylistBuilderWindowController::Options options;
    options.center = &env.center;
    options.defaults = &env.defaults;
    // The builder is made once and only shown again on later calls.
    if (!builder) builder = std::make_unique<HXPlaylistBuilderWindowController>(std::move(options));
    builder->showWindow();
  };
  auto panel = makePanel(Panel::Kind::videoClip, e);
  panel->playlistButton()->click();
  ASSERT_NE(builder, nullptr);
  EXPECT_TRUE(builder->isVisible());
  EXPECT_EQ(builder->windowTitle(), "Playlist Builder");
  builder.reset();

  // Without an opener of its own the panel uses the application's, when there is one.
  auto plain = makePanel(Panel::Kind::replayClip, env.panelEnvironment());
  // With no opener in its environment and none set on the class, the panel has nothing to open.
  EXPECT_FALSE(plain->openPlaylistBuilder());
  int opened = 0;
  // The opener is set on the class, not on the panel, so it is reset at the end to keep it out of
  // later tests.
  Panel::setPlaylistBuilderOpener([&] { ++opened; });
  plain->playlistButton()->click();
  EXPECT_EQ(opened, 1);
  Panel::setPlaylistBuilderOpener(nullptr);
}

TEST(ClipPanelActions, ClearAllAsksAndOnlyConfirmEmptiesTheStrip) {
  ClipUiEnv env;
  auto panel = makePanel(Panel::Kind::replayClip, env.panelEnvironment());
  panel->show();
  loadClip(env, *panel, ClipFiles::shared().avClip);
  struct Step {
    const char* answer;
    size_t left;
  };
  // Cancel comes first so the clip is still there to be removed by Confirm. Both answers must
  // leave the same question showing beforehand.
  for (const Step& s : {Step{"Cancel", 1u}, Step{"Confirm", 0u}}) {
    panel->clearButton()->click();
    QMessageBox* box = awaitAlert();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "Remove all replays?");
    answer(box, s.answer);
    EXPECT_EQ(panel->scrollController()->clips().size(), s.left) << s.answer;
  }
}
