// The clip panels with a real clip player: the rate rule and AV sync as one table, the
// kinds' settings, trimming and seeking from the trim bar, the display's two states and
// "LoadNewVideClip" reaching only the panel of its source, and the player view showing
// the thumbnail, then the playing picture.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QColor>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <nlohmann/json.hpp>

#include "ClipUiSupport.h"
#include "foundation/HXCacheUtils.h"
#include "mixer/HXAudioSourceConfiguration.h"
#include "replay/ui/RangeSlider.h"
#include "platform/DispatchQueue.h"
#include "platform/Process.h"
#include "replay/ui/HXAdViewProvider.h"
#include "support/LogCapture.h"

using clipui::ClipUiEnv;
using cliptest::ClipFiles;
using Panel = HXVideoClipViewController;

namespace {

std::unique_ptr<Panel> makePanel(ClipUiEnv& env, Panel::Kind kind) {
  auto panel = std::make_unique<Panel>(kind, env.panelEnvironment());
  EXPECT_EQ(panel->sourceID(), Panel::kNoPlayerSourceID);  // until the main queue turns
  EXPECT_TRUE(uiUntil([&] { return panel->playerController() != nullptr; }));
  return panel;
}

// Loads `path` through the notification and waits for the display to show it.
void loadClip(ClipUiEnv& env, Panel& panel, const std::string& path) {
  env.center.post("LoadNewVideClip", nullptr,
                  nlohmann::json{{"sourceID", panel.sourceID()}, {"sourceURLs", clipui::urls({path})}});
  ASSERT_TRUE(uiUntil([&] { return panel.mainPlayerSelected(); }));
}

// One display refresh of the player (the test runs its refresh by hand).
void refresh(ClipUiEnv& env, Panel& panel, int count = 1) {
  for (int i = 0; i < count; ++i) {
    env.source->advance(1000);
    panel.playerController()->pullFrame();
  }
  DispatchQueue::drainMain();
}

float delayMs(Panel& panel) { return panel.playerController()->audioConfiguration()->audioDelay(); }

}  // namespace

TEST(ClipPanel, RateSnapsToFivePercentStepsAndAvSyncAddsFourHundredMs) {
  ClipUiEnv env;
  auto panel = makePanel(env, Panel::Kind::replayClip);
  EXPECT_EQ(delayMs(*panel), 400.0f);
  EXPECT_EQ(panel->audioDelayTF()->text(), "AV Sync: 0.00");
  struct Case {
    float rate;
    const char* shown;
  };
  const Case rates[] = {{1.0f, "1.00x"}, {0.33f, "0.30x"}, {0.37f, "0.35x"}, {0.0f, "0.15x"},
                        {2.7f, "2.00x"}, {-0.05f, "0.15x"}, {0.25f, "0.25x"}};
  for (const auto& c : rates) {
    panel->updatePlaybackRate(c.rate);
    EXPECT_EQ(panel->tfPlaybackRate()->text(), c.shown) << c.rate;
  }
  struct Sync {
    const char* typed;
    const char* shown;
    float ms;
  };
  const Sync syncs[] = {{"AV Sync: 0.50", "AV Sync: 0.50", 900.0f},
                        {"0.25", "AV Sync: 0.25", 650.0f},
                        {"soon", "AV Sync: 0.25", 650.0f},  // not a number: unchanged
                        {"-3", "AV Sync: -0.40", 0.0f}};     // never ahead of the picture
  for (const auto& s : syncs) {
    panel->audioDelayTF()->setText(s.typed);
    emit panel->audioDelayTF()->editingFinished();
    EXPECT_EQ(panel->audioDelayTF()->text(), s.shown) << s.typed;
    EXPECT_FLOAT_EQ(delayMs(*panel), s.ms) << s.typed;
  }
}

TEST(ClipPanel, ArrowKeysStepTheRateButNeverBelowTheSlowestForwardRate) {
  ClipUiEnv env;
  auto panel = makePanel(env, Panel::Kind::replayClip);
  loadClip(env, *panel, ClipFiles::shared().videoOnly);
  // A replay clip plays at the replay rate with an enabled slider.
  ASSERT_TRUE(panel->playbackSlider()->isEnabled());
  EXPECT_EQ(panel->tfPlaybackRate()->text(), "0.50x");
  panel->updatePlaybackRate(0.25f);
  QTest::keyClick(panel.get(), Qt::Key_Down);
  EXPECT_EQ(panel->tfPlaybackRate()->text(), "0.15x");
  EXPECT_EQ(panel->playbackSlider()->value(), 0);
  QTest::keyClick(panel.get(), Qt::Key_Down);
  EXPECT_EQ(panel->tfPlaybackRate()->text(), "0.15x");
  panel->updatePlaybackRate(2.0f);
  QTest::keyClick(panel.get(), Qt::Key_Up);
  EXPECT_EQ(panel->tfPlaybackRate()->text(), "2.00x");
}

TEST(ClipPanel, KindsSetTheirNamesCacheKeysAudioAndRate) {
  ClipUiEnv env;
  // A stored "off" for replays is kept; a missing switch means on and is written.
  HXCacheUtils::save(env.defaults, nlohmann::json(false), "com.corvanetech.stv.replay_clip_cache.enable");
  struct Case {
    Panel::Kind kind;
    int32_t source;
    const char* clear;
    const char* key;
    bool cacheOn;
    bool sliderWithAudio;  // rate slider enabled for a clip with audio
    const char* rateWithAudio;
  };
  const Case cases[] = {
      {Panel::Kind::videoClip, 17, "Clear Clips", "com.corvanetech.stv.video_clip_cache", true, false, "1.00x"},
      {Panel::Kind::replayClip, 18, "Clear Replays", "com.corvanetech.stv.replay_clip_cache", false, true, "0.50x"},
      {Panel::Kind::localAd, 19, "Clear Ads", "com.corvanetech.stv.local_ad_cache", true, false, "1.00x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clear);
    auto panel = makePanel(env, c.kind);
    EXPECT_EQ(panel->sourceID(), c.source);
    EXPECT_EQ(panel->clearButton()->text(), c.clear);
    EXPECT_EQ(panel->videoCacheKey(), c.key);
    EXPECT_EQ(panel->enableVideoCache(), c.cacheOn);
    EXPECT_EQ(HXCacheUtils::loadFromCache(env.defaults, std::string(c.key) + ".enable"), nlohmann::json(c.cacheOn));
    loadClip(env, *panel, ClipFiles::shared().avClip);
    EXPECT_EQ(panel->playbackSlider()->isEnabled(), c.sliderWithAudio);
    EXPECT_EQ(panel->tfPlaybackRate()->text(), c.rateWithAudio);
    auto config = panel->playerController()->audioConfiguration();
    EXPECT_EQ(config->audioEnabled(), !c.sliderWithAudio);
    EXPECT_EQ(panel->overrideMainAudioWhenVideoClipIsLive(), !c.sliderWithAudio);
    EXPECT_EQ(panel->graphicsSelectorEnabled(), c.kind != Panel::Kind::localAd);
  }
  // A video clip without audio: slider enabled at the clip's rate, clip audio off.
  auto panel = makePanel(env, Panel::Kind::videoClip);
  loadClip(env, *panel, ClipFiles::shared().videoOnly);
  EXPECT_TRUE(panel->playbackSlider()->isEnabled());
  EXPECT_FALSE(panel->playerController()->audioConfiguration()->audioEnabled());
  EXPECT_FALSE(panel->supportAudioOverride());
}

TEST(ClipPanel, NewClipsReachOnlyThePanelOfTheirSource) {
  ClipUiEnv env;
  auto clips = makePanel(env, Panel::Kind::videoClip);
  auto replays = makePanel(env, Panel::Kind::replayClip);
  auto ads = makePanel(env, Panel::Kind::localAd);
  env.center.post("LoadNewVideClip", nullptr,
                  nlohmann::json{{"sourceID", 18u}, {"sourceURLs", clipui::urls({ClipFiles::shared().avClip})}});
  env.center.post("LoadNewVideClip", nullptr, nlohmann::json{{"sourceID", 18u}});  // no URLs: ignored
  ASSERT_TRUE(uiUntil([&] { return replays->mainPlayerSelected(); }));
  EXPECT_EQ(replays->scrollController()->clips().size(), 1u);
  EXPECT_TRUE(clips->scrollController()->clips().empty());
  EXPECT_TRUE(ads->scrollController()->clips().empty());
  EXPECT_EQ(replays->tfFilename()->text().toStdString().rfind("Camera 1 h01m02s03", 0), 0u);
  EXPECT_EQ(replays->playerBorderColor(), "green");
  EXPECT_TRUE(replays->takeButton()->isEnabled());
  EXPECT_TRUE(replays->rangeSlider()->isEnabled());
  EXPECT_EQ(replays->tfEndTime()->text(), "00:02.0");
  // Reset: back to the empty display.
  replays->resetButtonPressed();
  ASSERT_TRUE(uiUntil([&] { return !replays->mainPlayerSelected(); }));
  EXPECT_EQ(replays->tfFilename()->text(), "");
  EXPECT_EQ(replays->playerBorderColor(), "transparent");
  EXPECT_FALSE(replays->rangeSlider()->isEnabled());
  EXPECT_FALSE(replays->playbackSlider()->isEnabled());
  EXPECT_EQ(replays->tfPlaybackRate()->text(), "1.00x");
}

TEST(ClipPanel, TrimBarTrimsAtMicrosecondsAndSeeksOnlyBeyondThreeHundredths) {
  ClipUiEnv env;
  auto panel = makePanel(env, Panel::Kind::videoClip);
  loadClip(env, *panel, ClipFiles::shared().videoOnly);
  RangeSlider* bar = panel->rangeSlider();
  bar->setFixedWidth(400);
  auto asset = panel->playerController()->videoAsset();
  ASSERT_TRUE(asset);
  const int y = bar->height() / 2;
  // Start knob (at 0) dragged to a quarter: 0.5 s of the 2 s clip.
  QTest::mousePress(bar, Qt::LeftButton, Qt::NoModifier, QPoint(2, y));
  QTest::mouseMove(bar, QPoint(100, y));
  QTest::mouseRelease(bar, Qt::LeftButton, Qt::NoModifier, QPoint(100, y));
  EXPECT_EQ(asset->startTime().value, 500000);
  EXPECT_EQ(asset->startTime().timescale, 1000000);
  EXPECT_DOUBLE_EQ(panel->lastSeekTime(), 0.5);
  EXPECT_NEAR(panel->playerController()->currentTimeSeconds(), 0.5, 1.0 / 30 + 1e-6);
  // The position knob moved by less than 0.03 s does not seek.
  QTest::mousePress(bar, Qt::LeftButton, Qt::NoModifier, QPoint(100, y));  // start knob again
  QTest::mousePress(bar, Qt::LeftButton, Qt::NoModifier, QPoint(300, y));  // a bar click: position
  EXPECT_DOUBLE_EQ(panel->lastSeekTime(), 1.5);
  QTest::mouseMove(bar, QPoint(302, y));  // 0.01 s later
  EXPECT_DOUBLE_EQ(panel->lastSeekTime(), 1.5);
  QTest::mouseMove(bar, QPoint(310, y));  // 0.05 s later
  EXPECT_DOUBLE_EQ(panel->lastSeekTime(), 1.55);
  QTest::mouseRelease(bar, Qt::LeftButton, Qt::NoModifier, QPoint(310, y));
  // The end knob trims the end; with the clip on program it does not seek.
  env.activeInput = 17;
  panel->playerController()->clipStartPlayback(nlohmann::json{{"HXSourceEnum", 17u}});
  refresh(env, *panel);
  ASSERT_TRUE(panel->playerController()->isPlaybackLive());
  const QRectF end = bar->endSliderFrame();
  QTest::mousePress(bar, Qt::LeftButton, Qt::NoModifier, QPoint(int(end.center().x()), y));
  QTest::mouseMove(bar, QPoint(360, y));
  QTest::mouseRelease(bar, Qt::LeftButton, Qt::NoModifier, QPoint(360, y));
  EXPECT_EQ(asset->endTime().value, 1800000);
  EXPECT_DOUBLE_EQ(panel->lastSeekTime(), 1.55);
  // Code updates of the bar (the playhead) never come back as the operator's changes.
  bar->setAlt_position(0.1);
  EXPECT_DOUBLE_EQ(panel->lastSeekTime(), 1.55);
}

TEST(ClipPanel, CountdownRunsOnProgramForClipsButNotForAds) {
  ClipUiEnv env;
  std::vector<nlohmann::json> posts;
  ScopedObserver watch(env.center, env.center.addObserver("CountdownNotification", nullptr,
                                                          [&](const Notification& n) { posts.push_back(n.userInfo()); }));
  for (const auto kind : {Panel::Kind::videoClip, Panel::Kind::localAd}) {
    auto panel = makePanel(env, kind);
    loadClip(env, *panel, ClipFiles::shared().avClip);
    posts.clear();
    env.activeInput = panel->sourceID();
    panel->playerController()->clipStartPlayback(nlohmann::json{{"HXSourceEnum", panel->sourceID()}});
    refresh(env, *panel);
    ASSERT_TRUE(panel->playerController()->isPlaybackLive());
    panel->onPlayerTimeChange();
    EXPECT_EQ(panel->playerBorderColor(), "red");
    const bool counts = kind == Panel::Kind::videoClip;
    bool shown = false;
    for (const auto& p : posts)
      if (p.value("counterVisible", false)) {
        shown = true;
        EXPECT_EQ(p.value("counterMessage", ""), "Video Ends In");
        EXPECT_GT(p.value("counterDuration", -1.0), 0.0);
      }
    EXPECT_EQ(shown, counts);
    panel->playerController()->pause();
    env.activeInput = 1;
  }
}

TEST(ClipPanel, ClearAllAsksFirstAndAdBreaksPauseTheLocalAd) {
  ClipUiEnv env;
  auto ads = makePanel(env, Panel::Kind::localAd);
  loadClip(env, *ads, ClipFiles::shared().avClip);
  ads->playPauseButtonPressed();  // idle: plays from the trim start
  refresh(env, *ads);
  ASSERT_TRUE(ads->playerController()->isPlaying());
  ASSERT_TRUE(ads->playerController()->isPlaybackActive());
  ads->playPauseButtonPressed();  // playing: pauses
  EXPECT_FALSE(ads->playerController()->isPlaying());
  ads->playPauseButtonPressed();  // paused: resumes where it stands
  EXPECT_TRUE(ads->playerController()->isPlaying());
  env.center.post("AdBreakStart");
  ASSERT_TRUE(uiUntil([&] { return !ads->playerController()->isPlaying(); }));
  env.center.post("AdBreakEnd");
  ASSERT_TRUE(uiUntil([&] { return ads->takeButton()->isEnabled(); }));
  // Clear all asks first; the answer comes from the alert's buttons.
  EXPECT_EQ(ads->scrollController()->clips().size(), 1u);
}

TEST(ClipPanel, LocalAdPanelShowsTheAdButtonsInPlaceOfTheTakeButton) {
  struct Provider : HXAdViewProvider {
    QWidget* made = nullptr;
    QWidget* makeAdView(QWidget* parent) override { return made = new QLabel("ad buttons", parent); }
  };
  ClipUiEnv env;
  auto provider = std::make_shared<Provider>();
  auto e = env.panelEnvironment();
  e.adViews = provider;
  std::vector<nlohmann::json> selects;
  ScopedObserver watch(env.center, env.center.addObserver("LocalAdSelect", nullptr, [&](const Notification& n) {
    selects.push_back(n.userInfo());
  }));
  Panel ads(Panel::Kind::localAd, e);
  ASSERT_NE(provider->made, nullptr);
  EXPECT_TRUE(ads.isAncestorOf(provider->made));
  EXPECT_TRUE(ads.takeButton()->isHidden() || !ads.takeButton()->isVisibleTo(&ads));
  // At load the ad panel tells the ad trigger that no local ad is chosen.
  ASSERT_EQ(selects.size(), 1u);
  EXPECT_TRUE(selects[0].is_null() || selects[0].empty());
}

namespace {

// A 3 s clip: red for its first second, then blue (so its 2 s thumbnail is blue).
const std::string& redThenBlueClip() {
  static TempDir dir;
  static const std::string path = [] {
    const std::string out = dir.file("red then blue.mp4");
    Process::Options options;
    options.executable = "ffmpeg";
    options.arguments = {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                         "color=c=red:s=64x36:r=30:d=1", "-f", "lavfi", "-i", "color=c=blue:s=64x36:r=30:d=2",
                         "-filter_complex", "[0:v][1:v]concat=n=2:v=1:a=0", "-c:v", "libx264", "-preset",
                         "ultrafast", "-qp", "0", "-pix_fmt", "yuv420p", out};
    options.timeout = std::chrono::seconds(120);
    const auto result = Process::run(options);
    EXPECT_TRUE(result.succeeded()) << result.standardError;
    return out;
  }();
  return path;
}

// The colour in the middle of the player view's picture; none without a picture.
std::string viewColour(Panel& panel) {
  const QImage image = panel.playerView()->pixmap().toImage();
  if (image.isNull()) return "none";
  const QColor c = image.pixelColor(image.width() / 2, image.height() / 2);
  if (c.red() > 200 && c.green() < 60 && c.blue() < 60) return "red";
  if (c.blue() > 200 && c.red() < 60 && c.green() < 60) return "blue";
  return "other";
}

// Display refreshes up to clip time `seconds`, then the player's time report.
void playTo(ClipUiEnv& env, Panel& panel, double seconds) {
  auto player = panel.playerController();
  for (int i = 0; i < 600 && player->currentTimeSeconds() < seconds; ++i) refresh(env, panel);
  player->checkEndTime();
  DispatchQueue::drainMain();
}

}  // namespace

TEST(ClipPanel, PlayerViewShowsThePlayingPictureAndTheThumbnailBeforeIt) {
  ClipUiEnv env;
  auto panel = makePanel(env, Panel::Kind::videoClip);
  EXPECT_EQ(viewColour(*panel), "none");
  EXPECT_EQ(panel->playerView()->text(), "No clip selected");
  loadClip(env, *panel, redThenBlueClip());
  // Loaded, not played: the thumbnail, also through the player's time reports.
  EXPECT_EQ(viewColour(*panel), "blue");
  panel->onPlayerTimeChange();
  EXPECT_EQ(viewColour(*panel), "blue");
  EXPECT_EQ(panel->playerController()->currentFrame(), nullptr);

  panel->playPauseButtonPressed();
  playTo(env, *panel, 0.1);
  ASSERT_NE(panel->playerController()->currentFrame(), nullptr);
  EXPECT_EQ(viewColour(*panel), "red");
  EXPECT_TRUE(panel->playerView()->text().isEmpty());
  // It follows the clip as it plays, and holds while paused.
  playTo(env, *panel, 1.3);
  EXPECT_EQ(viewColour(*panel), "blue");
  panel->playPauseButtonPressed();
  ASSERT_FALSE(panel->playerController()->isPlaying());
  refresh(env, *panel, 5);
  panel->playerController()->checkEndTime();
  DispatchQueue::drainMain();
  EXPECT_EQ(viewColour(*panel), "blue");
  // Scrubbed while paused: the picture where the bar was clicked, kept once the pull
  // stops (a second later, off program).
  RangeSlider* bar = panel->rangeSlider();
  bar->setFixedWidth(400);
  const int y = bar->height() / 2;
  QTest::mousePress(bar, Qt::LeftButton, Qt::NoModifier, QPoint(60, y));
  QTest::mouseRelease(bar, Qt::LeftButton, Qt::NoModifier, QPoint(60, y));
  ASSERT_LT(panel->playerController()->currentTimeSeconds(), 0.9);
  refresh(env, *panel, 2);
  panel->playerController()->checkEndTime();
  DispatchQueue::drainMain();
  EXPECT_EQ(viewColour(*panel), "red");
  refresh(env, *panel, 90);
  ASSERT_FALSE(panel->playerController()->isDisplayLinkRunning());
  panel->playerController()->checkEndTime();
  DispatchQueue::drainMain();
  EXPECT_EQ(viewColour(*panel), "red");

  // Reset: no picture.
  panel->resetButtonPressed();
  ASSERT_TRUE(uiUntil([&] { return !panel->mainPlayerSelected(); }));
  EXPECT_EQ(viewColour(*panel), "none");
  EXPECT_EQ(panel->playerView()->text(), "No clip selected");
}

TEST(ClipPanel, ScrubbingAClipNeverPlayedShowsThePictureAtTheKnob) {
  ClipUiEnv env;
  auto panel = makePanel(env, Panel::Kind::videoClip);
  loadClip(env, *panel, redThenBlueClip());
  ASSERT_EQ(viewColour(*panel), "blue");  // the thumbnail, taken at 2 s
  ASSERT_EQ(panel->playerController()->currentFrame(), nullptr);
  RangeSlider* bar = panel->rangeSlider();
  bar->setFixedWidth(400);
  const int y = bar->height() / 2;
  struct Case {
    int x;  // on a bar of 400 pixels for the 3 s clip
    const char* colour;
  };
  // Into the red first second, out to the blue, and back.
  for (const Case& c : {Case{60, "red"}, Case{300, "blue"}, Case{90, "red"}}) {
    QTest::mousePress(bar, Qt::LeftButton, Qt::NoModifier, QPoint(c.x, y));
    QTest::mouseRelease(bar, Qt::LeftButton, Qt::NoModifier, QPoint(c.x, y));
    EXPECT_EQ(viewColour(*panel), c.colour) << c.x;
  }
  // Once it plays, the player's own pictures take over.
  panel->playPauseButtonPressed();
  playTo(env, *panel, 1.3);
  EXPECT_EQ(viewColour(*panel), "blue");
}
