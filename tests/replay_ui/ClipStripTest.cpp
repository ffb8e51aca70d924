// The clip strip with real clip files: its 198-clip limit, the cache restored in order
// after a relaunch, selection, removal and the local-ad announcements.
#include <gtest/gtest.h>

#include <QLineEdit>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "ClipUiSupport.h"
#include "foundation/HXCacheUtils.h"
#include "platform/DispatchQueue.h"

using clipui::ClipUiEnv;
using clipui::RecordingOwner;
using cliptest::ClipFiles;

TEST(ClipStrip, TwoHundredClipsLoad198AndSayTheStripIsFull) {
  ClipUiEnv env;
  RecordingOwner owner;
  HXVideoScrollViewController strip(&owner, env.stripEnvironment());
  const auto paths = clipui::clipCopies(env.dir, 200, ClipFiles::shared().videoOnly);
  strip.loadAssetsFromUrls(clipui::urls(paths));
  ASSERT_EQ(owner.errors.size(), 1u);
  EXPECT_EQ(owner.errors[0].first, "Max number of videos reached.");
  EXPECT_EQ(owner.errors[0].second, "You have reached the maximum number of videos supported in the video clip window: 199");
  // A call before the first files have even been listed finds no room either.
  strip.loadAssetsFromUrls(clipui::urls({paths[0]}));
  EXPECT_EQ(owner.errors.size(), 2u);
  ASSERT_TRUE(clipui::loaded(strip));
  const auto clips = strip.clips();
  ASSERT_EQ(clips.size(), 198u);
  EXPECT_EQ(clips.front()->url(), paths[0]);
  EXPECT_EQ(clips.back()->url(), paths[197]);
  EXPECT_EQ(strip.tiles().size(), 198u);
  EXPECT_TRUE(owner.selections.empty());  // several files: nothing selected
  strip.loadAssetsFromUrls(clipui::urls({paths[199]}));
  EXPECT_EQ(owner.errors.size(), 3u);
  EXPECT_EQ(strip.currentStateString(), "items loaded: [198] selected item: [(null)]");
}

TEST(ClipStrip, CacheRestoresTheClipsInOrderAfterARelaunchAndForgetsThemWhenOff) {
  ClipUiEnv env;
  RecordingOwner owner;
  const auto paths = clipui::clipCopies(env.dir, 4, ClipFiles::shared().avClip);
  std::vector<std::string> order = {paths[2], paths[0], paths[3], paths[1]};
  {
    HXVideoScrollViewController strip(&owner, env.stripEnvironment());
    // Separate calls, and one path that is not a file URL, which is skipped.
    strip.loadAssetsFromUrls(clipui::urls({order[0], order[1]}));
    strip.loadAssetsFromUrls(std::vector<std::string>{"/not/a/url.mov"});
    strip.loadAssetsFromUrls(clipui::urls({order[2], order[3]}));
    ASSERT_TRUE(clipui::loaded(strip));
    EXPECT_TRUE(strip.cacheWritePending());  // written 2 s after the last change
    strip.flushCacheWrite();
  }
  EXPECT_EQ(HXCacheUtils::loadFromCache(env.defaults, owner.videoCacheKey()), nlohmann::json(clipui::urls(order)));
  {
    HXVideoScrollViewController strip(&owner, env.stripEnvironment());
    ASSERT_TRUE(clipui::loaded(strip));
    std::vector<std::string> restored;
    for (const auto& c : strip.clips()) restored.push_back(c->url());
    EXPECT_EQ(restored, order);
    owner.cache = false;
    strip.updateCache();
    strip.flushCacheWrite();
  }
  EXPECT_EQ(HXCacheUtils::loadFromCache(env.defaults, owner.videoCacheKey()), nlohmann::json::array());
  HXVideoScrollViewController strip(&owner, env.stripEnvironment());
  EXPECT_TRUE(strip.clips().empty());
}

TEST(ClipStrip, SelectionRemovalAndLocalAdAnnouncements) {
  ClipUiEnv env;
  RecordingOwner owner;
  owner.localAd = true;
  std::vector<nlohmann::json> announced;
  ScopedObserver watch(env.center, env.center.addObserver("LocalAdSelect", nullptr, [&](const Notification& n) {
    announced.push_back(n.userInfo());
  }));
  HXVideoScrollViewController strip(&owner, env.stripEnvironment());
  const auto paths = clipui::clipCopies(env.dir, 3, ClipFiles::shared().avClip);
  // One file at a time: the first is selected, the ones after it are not.
  for (const auto& p : paths) {
    strip.loadAssetsFromUrls(clipui::urls({p}));
    ASSERT_TRUE(clipui::loaded(strip));
  }
  ASSERT_EQ(owner.selections.size(), 1u);
  EXPECT_EQ(strip.selectedClipAsset()->url(), paths[0]);
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_NEAR(announced[0].value("adDuration", 0.0), 2.0, 0.1);
  // A busy player keeps the selection.
  owner.allow = false;
  strip.selectView(strip.tiles()[2]);
  EXPECT_EQ(strip.selectedClipAsset()->url(), paths[0]);
  owner.allow = true;
  strip.selectView(strip.tiles()[2]);
  EXPECT_EQ(strip.selectedClipAsset()->url(), paths[2]);
  EXPECT_TRUE(strip.tiles()[2]->isSelectedTile());
  EXPECT_FALSE(strip.tiles()[0]->isSelectedTile());
  // Removing the selected clip selects the one before it.
  strip.removeView(strip.tiles()[2], true);
  EXPECT_EQ(strip.selectedClipAsset()->url(), paths[1]);
  // Trimming the selected ad announces the trimmed length.
  announced.clear();
  strip.selectedClipAsset()->setEndTime(MediaTime::make(1500000, 1000000));
  ASSERT_TRUE(uiUntil([&] { return !announced.empty(); }));
  EXPECT_NEAR(announced.back().value("adDuration", 0.0), 1.5, 0.01);
  // The add tile cannot be removed; removing the last clip clears the selection.
  strip.removeView(strip.addTile(), true);
  EXPECT_EQ(strip.clips().size(), 2u);
  strip.removeAllAssets();
  EXPECT_TRUE(strip.clips().empty());
  EXPECT_EQ(strip.selectedClipAsset(), nullptr);
  EXPECT_EQ(owner.selections.back(), nullptr);
  EXPECT_TRUE(announced.back().is_null() || announced.back().empty());
}

TEST(ClipStrip, LocalAdWithoutAudioAndUnreadableFilesAreRefused) {
  ClipUiEnv env;
  RecordingOwner owner;
  owner.localAd = true;
  HXVideoScrollViewController strip(&owner, env.stripEnvironment());
  strip.loadAssetsFromUrls(clipui::urls({ClipFiles::shared().videoOnly}));
  ASSERT_TRUE(clipui::loaded(strip));
  EXPECT_EQ(strip.selectedClipAsset(), nullptr);
  ASSERT_FALSE(owner.errors.empty());
  EXPECT_EQ(owner.errors.back().first, "Local Ad Error");
  // A missing file is reported and never listed; a corrupt one is reported by name.
  owner.errors.clear();
  strip.loadAssetsFromUrls(clipui::urls({env.dir.file("missing.mov"), ClipFiles::shared().corrupt}));
  ASSERT_TRUE(clipui::loaded(strip));
  ASSERT_EQ(owner.errors.size(), 2u);
  EXPECT_EQ(owner.errors[0].first, "Failed to initialize video,");
  EXPECT_EQ(owner.errors[1].first, "broken");
  // The failed clip keeps its tile but stays out of the cache.
  strip.flushCacheWrite();
  const auto cached = HXCacheUtils::loadFromCache(env.defaults, owner.videoCacheKey());
  EXPECT_EQ(cached, nlohmann::json(clipui::urls({ClipFiles::shared().videoOnly})));
}

TEST(ClipStrip, PlaylistPackageLoadsAsOneClip) {
  ClipUiEnv env;
  RecordingOwner owner;
  const std::filesystem::path package = env.dir.path() / "Goals.stvp";
  std::filesystem::create_directories(package);
  for (const char* name : {"one.mp4", "two.mp4"})
    std::filesystem::copy_file(ClipFiles::shared().videoOnly, package / name);
  std::ofstream(package / "playlist.m3u", std::ios::binary)
      << "#EXTM3U\n#EXTINF:2,KRN - one\none.mp4\n#EXTINF:2,KRN - two\ntwo.mp4\n";
  HXVideoScrollViewController strip(&owner, env.stripEnvironment());
  strip.loadAssetsFromUrls(clipui::urls({package.string()}));
  ASSERT_TRUE(clipui::loaded(strip));
  EXPECT_TRUE(owner.errors.empty());
  ASSERT_EQ(strip.clips().size(), 1u);
  EXPECT_EQ(strip.clips().front()->url(), package.string());
  EXPECT_NEAR(strip.clips().front()->durationSeconds(), 4.0, 0.1);
}

TEST(ClipStrip, HdrClipsAreReportedOnceUnderTranslationOnly) {
  EXPECT_EQ(HXVideoScrollViewController::checkArch(), "x86_64");
  ClipUiEnv env;
  RecordingOwner owner;
  auto e = env.stripEnvironment();
  std::vector<std::string> alerts;
  int probes = 0;
  e.arch = [] { return std::string("arm64"); };
  e.checkForHDR = [&](const std::string&) { return ++probes, true; };
  e.alert = [&](const std::string& title, const std::string&) { alerts.push_back(title); };
  const auto paths = clipui::clipCopies(env.dir, 1, ClipFiles::shared().avClip);
  {
    HXVideoScrollViewController strip(&owner, e);
    strip.loadAssetsFromUrls(clipui::urls(paths));
    ASSERT_TRUE(clipui::loaded(strip));
    strip.loadAssetsFromUrls(clipui::urls(paths));  // known: not probed again
    ASSERT_TRUE(clipui::loaded(strip));
    EXPECT_EQ(probes, 1);
    ASSERT_EQ(alerts, std::vector<std::string>{"HDR Video detected."});
    strip.removeView(strip.tiles()[0], false);  // forgets it
    strip.loadAssetsFromUrls(clipui::urls(paths));
    ASSERT_TRUE(clipui::loaded(strip));
    EXPECT_EQ(probes, 2);
  }
  // The real check reads the stream's transfer: the test clip is SDR.
  owner.cache = false;
  int realAlerts = 0;
  e.checkForHDR = nullptr;
  e.alert = [&](const std::string&, const std::string&) { ++realAlerts; };
  HXVideoScrollViewController strip(&owner, e);
  strip.loadAssetsFromUrls(clipui::urls({ClipFiles::shared().videoOnly}));
  ASSERT_TRUE(clipui::loaded(strip));
  EXPECT_EQ(realAlerts, 0);
}

TEST(ClipStrip, EditedTitleComesBackAfterARelaunch) {
  ClipUiEnv env;
  RecordingOwner owner;
  const auto paths = clipui::clipCopies(env.dir, 1, ClipFiles::shared().avClip);
  {
    HXVideoScrollViewController strip(&owner, env.stripEnvironment());
    strip.loadAssetsFromUrls(clipui::urls(paths));
    ASSERT_TRUE(clipui::loaded(strip));
    auto* tile = strip.tiles().at(0);
    EXPECT_FALSE(tile->titleTextField()->isReadOnly());
    tile->titleTextField()->setText("Goal 1-0");
    emit tile->titleTextField()->editingFinished();
    strip.flushCacheWrite();
  }
  HXVideoScrollViewController strip(&owner, env.stripEnvironment());
  ASSERT_TRUE(clipui::loaded(strip));
  ASSERT_EQ(strip.clips().size(), 1u);
  EXPECT_EQ(strip.clips()[0]->title(), "Goal 1-0");
  EXPECT_EQ(strip.tiles().at(0)->titleTextField()->text(), "Goal 1-0");
  // The add tile has no clip: it is not a title anyone edits.
  EXPECT_TRUE(strip.addTile()->titleTextField()->isReadOnly());
}
