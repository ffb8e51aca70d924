// Named caches in the user defaults and the per-broadcast encoder preset memory.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "destinations/HXBroadcastCacheManager.h"
#include "encoding/HXServiceEncoderSettings.h"
#include "foundation/HXEncoderConfig.h"
#include "foundation/HXSettings.h"
#include "platform/UserDefaults.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "transport/HXBaseBroadcast.h"

namespace {

// A broadcast with an identifier and its own preset collection.
class CachedBroadcast : public HXBaseBroadcast {
 public:
  // The title "Game <id>" is what the cache manager's log lines name, for example "Setting config
  // for [Game 1]".
  CachedBroadcast(std::string id, std::shared_ptr<HXServiceEncoderSettings> presets) : presets_(std::move(presets)) {
    setIdentifier(id);
    setTitle("Game " + id);
  }
  // Every broadcast the fixture makes returns this same shared collection, so a uuid from uuid(n)
  // matches the config at index n for all of them.
  std::shared_ptr<HXServiceEncoderSettings> encoderSettings() const override { return presets_; }

 private:
  std::shared_ptr<HXServiceEncoderSettings> presets_;
};

// The defaults file lives in the temp dir, and reachability is off. The preset collection holds
// two profiles: index 0 is 720p at 3 Mbps and index 1 is 1080p at 6 Mbps, as the tests below rely
// on.
struct CacheTest : ::testing::Test {
  CacheTest() {
    HXSettings::Environment env;
    env.defaults = &defaults;
    env.notificationCenter = &center;
    env.internetReachable = [] { return false; };
    env.resourcesDir = dir.path();
    env.speedTestAccessKeyId = "";
    env.speedTestSecretKey = "";
    settings = HXSettings::create(env);
    settings->setConfiguredMaxVideoSize(HXSize(1920, 1080));
    settings->setConfiguredMaxFrameRate(60);
    const nlohmann::json entry = {
        {"encode_global", {{"codec", "h264"}}},
        {"encode_profiles",
         {{{"short_name", "720p"}, {"description", "720p30"}, {"width", 1280}, {"height", 720}, {"bitrate", 3000000}},
          {{"short_name", "1080p"}, {"description", "1080p30"}, {"width", 1920}, {"height", 1080}, {"bitrate", 6000000}}}}};
    HXServiceEncoderSettings::Environment presetEnv;
    presetEnv.settings = settings.get();
    presetEnv.notificationCenter = &center;
    presets = HXServiceEncoderSettings::create("default", entry, presetEnv);
  }
  // Builds a broadcast with the preset at index `preset` already selected. at() throws for an
  // index past the two presets.
  std::shared_ptr<CachedBroadcast> make(const std::string& id, int preset) {
    auto b = std::make_shared<CachedBroadcast>(id, presets);
    b->setSelectedEncoderConfig(presets->encoderConfigs().at(preset));
    return b;
  }
  // The preset's uuid as the string stored under "Uuid" in each cache entry.
  std::string uuid(int preset) { return presets->encoderConfigs().at(preset)->uuid().get<std::string>(); }

  // Members initialize in declaration order, so dir exists before defaults opens its file under
  // dir.path().
  TempDir dir;
  UserDefaults defaults{dir.path() / "defaults.json"};
  NotificationCenter center;
  std::shared_ptr<HXSettings> settings;
  std::shared_ptr<HXServiceEncoderSettings> presets;
};

}  // namespace

// loadCache hands out a copy: writing "a" into it leaves the stored cache empty until saveCache. A
// fresh UserDefaults on the same file then shows the save reached disk.
TEST_F(CacheTest, LoadingANewCacheStoresAnEmptyOneAndHandsOutACopy) {
  LogCapture log;
  nlohmann::json cache = HXBroadcastCacheManager::loadCache(defaults, "playlists");
  EXPECT_EQ(cache, nlohmann::json::object());
  EXPECT_TRUE(log.contains("Initializing cache [playlists]"));
  cache["a"] = 1;
  EXPECT_EQ(HXBroadcastCacheManager::loadCache(defaults, "playlists"), nlohmann::json::object());
  EXPECT_TRUE(log.contains("Loading cache [playlists]"));
  HXBroadcastCacheManager::saveCache(defaults, "playlists", cache);
  EXPECT_TRUE(log.contains("Saving cache [playlists]"));
  UserDefaults reread(dir.path() / "defaults.json");
  EXPECT_EQ(HXBroadcastCacheManager::loadCache(reread, "playlists"), cache);
}

// The seeded cache points "1" at 1080p and "2" at a uuid no preset has, while "dead" matches no
// broadcast. After the update, one takes 1080p and two falls back to the last selected preset
// (uuid(0)) with its entry rewritten. Three, with no entry, is recorded with its 1080p, and the
// one dead entry is dropped.
TEST_F(CacheTest, CrossUpdateRestoresChoicesRecordsNewOnesAndDropsTheDead) {
  const std::string key = "rtmpEncoderCache";
  HXBroadcastCacheManager::saveCache(defaults, key,
                                     {{"1", {{"Uuid", uuid(1)}}}, {"2", {{"Uuid", "gone"}}}, {"dead", {{"Uuid", uuid(0)}}}});
  auto one = make("1", 0);    // cached 1080p: restored
  auto two = make("2", 1);    // cached preset no longer offered: last selected, entry rewritten
  auto three = make("3", 1);  // no entry: recorded
  LogCapture log;
  HXBroadcastCacheManager::crossUpdate(defaults, key, {one, two, three});
  EXPECT_EQ(one->selectedEncoderConfig(), presets->encoderConfigs()[1]);
  EXPECT_EQ(two->selectedEncoderConfig(), presets->lastSelectedConfig());
  EXPECT_TRUE(log.contains("Setting config for [Game 1] as [1080p30]"));
  EXPECT_TRUE(log.contains("Invalid cached config. Setting config for [Game 2] as []"));
  EXPECT_TRUE(log.contains("Deleting [1] dead cached broadcasts"));
  const nlohmann::json expected = {{"1", {{"Uuid", uuid(1)}}}, {"2", {{"Uuid", uuid(0)}}}, {"3", {{"Uuid", uuid(1)}}}};
  EXPECT_EQ(HXBroadcastCacheManager::loadCache(defaults, key), expected);

  // Everything valid and nothing extra: nothing is saved.
  log.clear();
  // The second pass finds every entry valid with none extra, so it must not save.
  HXBroadcastCacheManager::crossUpdate(defaults, key, {one, two, three});
  EXPECT_FALSE(log.contains("Saving cache [" + key + "]"));

  // No broadcasts left: every entry goes.
  HXBroadcastCacheManager::crossUpdate(defaults, key, {});
  EXPECT_EQ(HXBroadcastCacheManager::loadCache(defaults, key), nlohmann::json::object());
}

TEST_F(CacheTest, UpdateCacheRecordsTheHighestBitrateProfile) {
  // Broadcast x has preset 1 selected, the 6 Mbps 1080p profile, so its entry records uuid(1).
  HXBroadcastCacheManager::updateCache(defaults, "k", *make("x", 1));
  EXPECT_EQ(HXBroadcastCacheManager::loadCache(defaults, "k"), (nlohmann::json{{"x", {{"Uuid", uuid(1)}}}}));
}

TEST_F(CacheTest, BroadcastPresetSelectionIsOneRenditionOrAnEmptySet) {
  // A collection without presets has no last selection: nothing to stream.
  HXServiceEncoderSettings::Environment presetEnv;
  presetEnv.settings = settings.get();
  presetEnv.notificationCenter = &center;
  // A collection created from a null entry has no presets. Default selection then selects nothing,
  // and every profile query comes back empty or zero.
  auto empty = std::make_shared<CachedBroadcast>("e", HXServiceEncoderSettings::create("none", nullptr, presetEnv));
  empty->selectDefaultEncoderConfig();
  EXPECT_TRUE(empty->profileDictionary().empty());
  EXPECT_EQ(empty->transcodeCount(), 0);
  EXPECT_FALSE(empty->maxBitrateEncoderProfile());
  EXPECT_FALSE(empty->maxBitrateProfileName());

  auto b = std::make_shared<CachedBroadcast>("b", presets);
  // The default selection is the collection's last selected config, here the 720p preset. It gives
  // one rendition keyed by its short name.
  b->selectDefaultEncoderConfig();
  ASSERT_EQ(b->transcodeCount(), 1);
  EXPECT_EQ(b->profileDictionary().begin()->first, "720p");
  EXPECT_EQ(b->maxBitrateProfileName(), "720p");
  EXPECT_EQ(b->selectedEncoderConfig(), presets->lastSelectedConfig());
  // Clearing the selection also empties the profile dictionary.
  b->setSelectedEncoderConfig(nullptr);
  EXPECT_TRUE(b->profileDictionary().empty());
  EXPECT_FALSE(b->selectedEncoderConfig());
}
