/*
 * Checks how encoder presets are loaded, filtered and stored. HXServiceEncoderSettings turns one
 * destination's JSON entry into configs, offers only those within the configured max video size
 * and frame rate, and picks a best config from the stored bandwidth test. HXEncoderConfigManager
 * reads a presets file of several destinations plus a custom-presets file, which it rewrites on
 * save and delete. The fixture gives each test its own temp directory, user defaults file,
 * notification center and settings. Limit changes made through setLimits therefore reach the
 * service settings under test through that shared settings object and center.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "encoding/HXEncoderConfigManager.h"
#include "encoding/HXServiceEncoderSettings.h"
#include "foundation/HXSettings.h"
#include "foundation/HXSystemProfileUtils.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "support/IsolatedSettings.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using ConfigList = HXServiceEncoderSettings::ConfigList;

namespace {

// Builds one profile in the presets JSON shape. Max is bitrate × 3 / 2 and min is bitrate / 2 in
// integer math, so 2000000 gives 3000000 and 1000000.
nlohmann::json preset(const std::string& name, int width, int height, double fps, int64_t bitrate) {
  return {{"short_name", name}, {"description", name + " preset"}, {"width", width},
          {"height", height},   {"frame_rate", fps},                {"bitrate", bitrate},
          {"max_bitrate", bitrate * 3 / 2}, {"min_bitrate", bitrate / 2}};
}

// Wraps profiles in a destination entry with an encode_global block (h264, Main, key frame 2). An
// entry without that block yields no configs, as a later test shows.
nlohmann::json entry(const std::vector<nlohmann::json>& profiles) {
  nlohmann::json object = {{"encode_global", {{"codec", "h264"}, {"codec_profile", "Main"}, {"max_key_frame", 2}}}};
  object["encode_profiles"] = profiles;
  return object;
}

// Keeps the list's order, so comparisons check order as well as membership.
std::vector<std::string> names(const ConfigList& configs) {
  std::vector<std::string> out;
  for (const auto& c : configs) out.push_back(c->nameString());
  return out;
}

// nlohmann::json::parse throws on malformed text, so callers use it only on files expected to be
// valid.
nlohmann::json readJson(const fs::path& path) {
  std::ifstream in(path);
  return nlohmann::json::parse(in);
}

// Truncates the file and writes the text exactly, including the invalid JSON some tests need.
void writeText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

class EncoderPresetStoreTest : public ::testing::Test {
 protected:
  // dir_ is declared before defaults_, so the temp directory already exists when the defaults file
  // path is built inside it. settings_ is created last, from all three.
  EncoderPresetStoreTest() : defaults_(dir_.path() / "UserDefaults.json") {
    settings_ = HXSettings::create(isolatedSettingsEnvironment(dir_.path(), defaults_, center_));
    // Starting limits of 1920x1080 at 60 fps.
    setLimits(1920, 1080, 60);
  }

  void setLimits(int width, int height, double fps) {
    settings_->setConfiguredMaxVideoSize(HXSize(width, height));
    settings_->setConfiguredMaxFrameRate(fps);
  }

  std::shared_ptr<HXServiceEncoderSettings> service(const std::string& name, const nlohmann::json& object) {
    return HXServiceEncoderSettings::create(name, object, {settings_.get(), &center_});
  }

  std::unique_ptr<HXEncoderConfigManager> store(const fs::path& presets) {
    HXEncoderConfigManager::Environment env;
    env.settings = settings_.get();
    env.notificationCenter = &center_;
    env.presetsPath = presets;
    env.customPath = customPath();
    return std::make_unique<HXEncoderConfigManager>(env);
  }

  // The custom-presets file lives in the test's own directory, so no test reads another's saved
  // presets.
  fs::path customPath() const { return dir_.path() / "custom_presets.json"; }

  fs::path writePresets(const nlohmann::json& presets) {
    const fs::path path = dir_.path() / "encoder_presets.json";
    writeText(path, presets.dump());
    return path;
  }

  TempDir dir_;
  UserDefaults defaults_;
  NotificationCenter center_;
  std::shared_ptr<HXSettings> settings_;
};

}  // namespace

TEST_F(EncoderPresetStoreTest, OffersWhatTheLimitsAllowElseTheLowestBitrate) {
  auto settings = service("default", entry({preset("1080p30", 1920, 1080, 30, 6000000),
                                            preset("720p60", 1280, 720, 60, 4500000),
                                            preset("720p30", 1280, 720, 30, 3000000),
                                            preset("360p30", 640, 360, 30, 800000),
                                            preset("360p60", 640, 360, 60, 800000)}));
  struct Case {
    int width, height;
    double fps;
    std::vector<std::string> offered;
  };
  // At 1280x720@30, 1080p30 is too large and both 60 fps presets are too fast, which leaves 720p30
  // and 360p30 in entry order.
  const Case cases[] = {
      {1280, 720, 30, {"720p30", "360p30"}},
      {640, 360, 30, {"360p30"}},
      {1920, 1080, 30, {"1080p30", "720p30", "360p30"}},  // exactly at the limits
      {1920, 1080, 60, {"1080p30", "720p60", "720p30", "360p30", "360p60"}},
      {320, 180, 30, {"360p30", "360p60"}},  // nothing fits: every lowest-bitrate preset
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{}x{}@{}", c.width, c.height, c.fps));
    setLimits(c.width, c.height, c.fps);
    EXPECT_EQ(names(settings->encoderConfigs()), c.offered);
    // After each limit change the selection is the first offered config.
    EXPECT_EQ(settings->lastSelectedConfig(), settings->encoderConfigs().front());
  }
  // The unfiltered list keeps all five regardless of the limits.
  EXPECT_EQ(settings->unfilteredEncoderConfigs().size(), 5u);
}

TEST_F(EncoderPresetStoreTest, LimitsChangeResetsTheSelectionToTheFirstOffered) {
  auto first = service("default", entry({preset("720p30", 1280, 720, 30, 3000000),
                                         preset("360p30", 640, 360, 30, 800000)}));
  auto second = service("youtube", entry({preset("540p30", 960, 540, 30, 2000000)}));
  // first selects its last offered preset (360p30). second's selection is cleared to null.
  first->setLastSelectedConfig(first->encoderConfigs().back());
  second->setLastSelectedConfig(nullptr);
  EXPECT_EQ(first->lastSelectedConfig()->nameString(), "360p30");

  // A limit change resets each service's selection to its first offered config, even when the old
  // one is still offered. The cleared selection is filled in as well.
  setLimits(1280, 720, 30);  // both presets still offered
  EXPECT_EQ(first->lastSelectedConfig()->nameString(), "720p30");
  EXPECT_EQ(second->lastSelectedConfig()->nameString(), "540p30");
  EXPECT_EQ(names(second->encoderConfigs()), std::vector<std::string>{"540p30"});
}

TEST_F(EncoderPresetStoreTest, GradesAndLowersRanges) {
  HXEncoderConfig config;
  // Min 1000000, recommended 2000000, max 3000000.
  config.updateWithEncoderPresets(preset("p", 1280, 720, 30, 2000000));  // 1, 2, 3 Mb/s
  struct Case {
    double bandwidth;
    int grade;
  };
  // Against those three bounds, a bandwidth at or above max grades 3, at or above recommended
  // grades 2, at or above min grades 1, and below min grades 0. Zero grades 4 and NaN grades 0.
  const Case cases[] = {{3000000, 3}, {2999999, 2}, {2000000, 2}, {1000000, 1},
                        {999999, 0},  {0, 4},       {std::nan(""), 0}};
  for (const auto& c : cases) EXPECT_EQ(HXServiceEncoderSettings::verifyRange(&config, c.bandwidth), c.grade) << c.bandwidth;
  EXPECT_EQ(HXServiceEncoderSettings::verifyRange(nullptr, 5000000), 4);
  // lowerRange steps 3 to 2 to 1 to 0, then wraps 0 to 4. Both 4 and an out-of-range -1 map to 4.
  const std::pair<int, int> lower[] = {{3, 2}, {2, 1}, {1, 0}, {0, 4}, {4, 4}, {-1, 4}};
  for (const auto& [grade, next] : lower) EXPECT_EQ(HXServiceEncoderSettings::lowerRange(grade), next) << grade;
}

TEST_F(EncoderPresetStoreTest, BestConfigFollowsThePassedBandwidthTest) {
  auto settings = service("default", entry({preset("1.5M", 1280, 720, 30, 1500000),
                                            preset("6M", 1920, 1080, 30, 6000000),
                                            preset("3M", 1280, 720, 30, 3000000)}));
  const auto offered = settings->encoderConfigs();
  const auto byName = [&](const std::string& n) {
    for (const auto& c : offered)
      if (c->nameString() == n) return c;
    return HXServiceEncoderSettings::ConfigPtr();
  };
  struct Case {
    const char* label;
    nlohmann::json result;
    HXServiceEncoderSettings::ConfigPtr selected;
    std::string best;
  };
  // Bounds are 0.75 to 2.25 Mb/s for 1.5M, 1.5 to 4.5 for 3M and 3 to 9 for 6M. At 4 Mb/s the
  // grades are 3, 2 and 1, and 3M is chosen. At 5 Mb/s 3M reaches grade 3, which leaves 6M alone
  // at grade 1.
  const Case cases[] = {
      {"4 Mb/s: 3M at grade 2", {{"didPass", true}, {"bandwidth", 4000000}}, byName("3M"), "3M"},
      {"5 Mb/s: only 6M at grade 1", {{"didPass", true}, {"bandwidth", 5000000}}, byName("3M"), "6M"},
      {"20 Mb/s: all grade 3, last selected", {{"didPass", true}, {"bandwidth", 20000000}}, byName("3M"), "3M"},
      {"0.5 Mb/s: grade 0, lowest", {{"didPass", true}, {"bandwidth", 500000}}, byName("3M"), "1.5M"},
      {"failed test", {{"didPass", false}, {"bandwidth", 4000000}}, byName("6M"), "6M"},
      {"no test", nullptr, byName("6M"), "6M"},
      {"no test, no selection", nullptr, nullptr, "1.5M"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    settings->setLastSelectedConfig(c.selected);
    // The test result is stored on the shared settings, and getBestConfig reads it from there.
    settings_->setStreamTestResult(c.result);
    ASSERT_TRUE(settings->getBestConfig());
    EXPECT_EQ(settings->getBestConfig()->nameString(), c.best);
  }
}

TEST_F(EncoderPresetStoreTest, MissingEntryOrKeysOfferNothingButAddedPresets) {
  LogCapture log;
  // A null entry is logged and offers nothing, not even a best config.
  auto none = service("none", nullptr);
  EXPECT_TRUE(log.contains("ServiceEncoderSettings was sent a nil serviceObject"));
  EXPECT_TRUE(none->encoderConfigs().empty());
  EXPECT_EQ(none->getBestConfig(), nullptr);

  // Profiles without encode_global produce no configs at all.
  auto partial = service("partial", {{"encode_profiles", nlohmann::json::array({preset("720p30", 1280, 720, 30, 3000000)})}});
  EXPECT_TRUE(partial->unfilteredEncoderConfigs().empty());
  partial->addConfigs(HXEncoderConfigManager::profilesToConfigs(nlohmann::json::array({preset("own", 640, 360, 30, 900000)})));
  partial->loadEncoderConfigs();  // a reload drops presets added before
  partial->addConfigs(HXEncoderConfigManager::profilesToConfigs(nlohmann::json::array({preset("own", 640, 360, 30, 900000)})));
  // The reload and the re-add leave a single own, not two.
  EXPECT_EQ(names(partial->encoderConfigs()), std::vector<std::string>{"own"});

  // An unknown identifier returns null and is logged.
  const auto found = partial->getEncoderConfigByUuid("nope");
  EXPECT_EQ(found, nullptr);
  EXPECT_TRUE(log.contains("Could not find encoder config [nope]"));
}

TEST_F(EncoderPresetStoreTest, LookupByUuidOnlyFindsOfferedPresets) {
  auto settings = service("default", entry({preset("1080p30", 1920, 1080, 30, 6000000),
                                            preset("360p30", 640, 360, 30, 800000)}));
  const auto all = settings->unfilteredEncoderConfigs();
  const std::string big = all[0]->uuid().get<std::string>();
  EXPECT_EQ(settings->getEncoderConfigByUuid(big), all[0]);
  // At 640x360 the 1080p30 preset is filtered out, so looking it up by its identifier fails even
  // though the unfiltered list still holds it.
  setLimits(640, 360, 30);
  EXPECT_EQ(settings->getEncoderConfigByUuid(big), nullptr);
  // Identifiers come from the values, so the same entry gives the same identifiers.
  EXPECT_EQ(service("again", entry({preset("1080p30", 1920, 1080, 30, 6000000)}))->unfilteredEncoderConfigs()[0]->uuid(),
            all[0]->uuid());
}

TEST_F(EncoderPresetStoreTest, ShippedPresetsLoadBothDestinations) {
  LogCapture log;
  // The shipped presets file from the source tree, read as the application would read it.
  auto manager = store(STREVIO_SOURCE_DIR "/resources/encoder_presets.json");
  EXPECT_TRUE(log.contains("Loaded [2] encoder service settings"));
  EXPECT_TRUE(log.contains("Loaded [0] custom encoder configs (unfiltered)"));
  const auto services = manager->serviceSettings();
  ASSERT_EQ(services.size(), 2u);
  for (const char* name : {"default", "youtube"}) {
    SCOPED_TRACE(name);
    const auto settings = manager->serviceSettingsForName(name);
    ASSERT_TRUE(settings);
    const auto configs = settings->encoderConfigs();
    ASSERT_EQ(configs.size(), 7u);  // limits 1920x1080@60 offer all
    std::set<std::string> uuids;
    for (const auto& c : configs) {
      uuids.insert(HXEncoderConfig::textForm(c->uuid()));
      EXPECT_EQ(c->codec(), "h264");
      EXPECT_EQ(c->codecProfile(), "Main");
      EXPECT_EQ(c->audioSampleRate(), 48000);
      const double bitrate = HXEncoderConfig::doubleValue(c->recommendedBitrate());
      EXPECT_EQ(HXEncoderConfig::doubleValue(c->maxBitrate()), bitrate * 1.5) << c->nameString();
      EXPECT_EQ(HXEncoderConfig::doubleValue(c->minBitrate()), bitrate * 0.5) << c->nameString();
    }
    // Identifiers are distinct within each destination.
    EXPECT_EQ(uuids.size(), configs.size());
    // 360p30 is the only preset at the lowest bitrate.
    EXPECT_EQ(names(settings->getLowestConfigs()), std::vector<std::string>{"360p30"});
  }
  EXPECT_NE(manager->serviceSettingsForName("default"), manager->serviceSettingsForName("youtube"));
  EXPECT_EQ(manager->serviceSettingsForName("facebook"), nullptr);
  // The manager reports the bitrate bounds 100000000 and 100000 for the shipped file.
  EXPECT_EQ(manager->maxBitrate(), 100000000);
  EXPECT_EQ(manager->minBitrate(), 100000);
}

TEST_F(EncoderPresetStoreTest, BadPresetsFilesAreLogged) {
  LogCapture log;
  struct Case {
    std::string text;
    std::string error;
  };
  // An array at top level gets a fixed message. Truncated JSON gets the parser's own message,
  // which is checked only for the prefix, some following text, and that it appears once.
  const Case cases[] = {{"[1, 2]", "not a JSON object"}, {"{\"default\": ", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    log.clear();
    const fs::path path = dir_.path() / "encoder_presets.json";
    writeText(path, c.text);
    auto manager = store(path);
    EXPECT_TRUE(manager->serviceSettings().empty());
    const std::string prefix = "Invalid presetsObject generated from encoder_presets: ";
    if (!c.error.empty()) {
      EXPECT_TRUE(log.contains(prefix + c.error));
    } else {
      const auto messages = log.messages();
      EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                              [&](const std::string& m) { return m.rfind(prefix, 0) == 0 && m.size() > prefix.size(); }),
                1);
    }
  }

  log.clear();
  // The malformed bad entry is logged and skipped while default still loads.
  auto manager = store(writePresets({{"default", entry({preset("720p30", 1280, 720, 30, 3000000)})}, {"bad", 5}}));
  EXPECT_TRUE(log.contains("Invalid service name [bad] or object. Check encoder presets for valid presets."));
  EXPECT_TRUE(log.contains("Loaded [1] encoder service settings"));
  EXPECT_EQ(manager->serviceSettingsForName("bad"), nullptr);

  // A failed reload keeps the destinations, without doubling the custom presets.
  HXEncoderConfig own;
  own.updateWithEncoderPresets(preset("own", 640, 360, 30, 900000));
  own.generateUUID();
  manager->saveCustomConfig(own);
  writeText(manager->presetsPath(), "garbage");
  // The reload fails on the garbage file. default keeps its preset and the one saved custom
  // config, which is listed once.
  manager->loadEncoderConfigs();
  EXPECT_EQ(names(manager->serviceSettingsForName("default")->unfilteredEncoderConfigs()),
            (std::vector<std::string>{"720p30", "own"}));
}

TEST_F(EncoderPresetStoreTest, CustomPresetsRoundTripThroughTheFile) {
  LogCapture log;
  const nlohmann::json presets = {{"default", entry({preset("720p30", 1280, 720, 30, 3000000)})},
                                  {"youtube", entry({preset("720p30", 1280, 720, 30, 3000000)})}};
  auto manager = store(writePresets(presets));
  auto defaults = manager->serviceSettingsForName("default");

  // Deleting without a file writes nothing and says nothing.
  HXEncoderConfig absent;
  absent.updateWithEncoderPresets(preset("absent", 640, 360, 30, 500000));
  absent.generateUUID();
  // With no custom file, deleting writes nothing and logs nothing.
  manager->deleteCustomConfig(absent);
  EXPECT_FALSE(fs::exists(customPath()));
  EXPECT_FALSE(log.contains("Deleted custom config [absent preset]"));

  HXEncoderConfig mine;
  mine.updateWithEncoderPresets(preset("mine", 1280, 720, 30, 2500000));
  mine.generateUUID();
  manager->saveCustomConfig(mine);
  EXPECT_TRUE(log.contains("Saved custom config [mine preset]"));
  const nlohmann::json saved = readJson(customPath());
  ASSERT_EQ(saved["custom"]["encode_profiles"].size(), 1u);
  // The saved entry equals the config's own dictionary and is marked is_custom.
  EXPECT_EQ(saved["custom"]["encode_profiles"][0], mine.createEncoderDictionary());
  EXPECT_EQ(saved["custom"]["encode_profiles"][0]["is_custom"], true);
  // The custom preset is appended to default's list only. youtube still holds its one preset, and
  // default's selection stays 720p30.
  auto last = defaults->unfilteredEncoderConfigs().back();
  EXPECT_EQ(last->nameString(), "mine");
  EXPECT_TRUE(last->isCustom());
  EXPECT_EQ(last->uuid(), mine.uuid());
  EXPECT_EQ(defaults->lastSelectedConfig()->nameString(), "720p30");
  EXPECT_EQ(manager->serviceSettingsForName("youtube")->unfilteredEncoderConfigs().size(), 1u);

  // Too large for the limits: kept in the file, not offered.
  HXEncoderConfig big;
  // 3840x2160 exceeds the 1920x1080 limit, so this preset is saved but not offered.
  big.updateWithEncoderPresets(preset("big", 3840, 2160, 30, 20000000));
  big.generateUUID();
  manager->saveCustomConfig(big);
  EXPECT_EQ(readJson(customPath())["custom"]["encode_profiles"].size(), 2u);
  EXPECT_EQ(names(defaults->encoderConfigs()), (std::vector<std::string>{"720p30", "mine"}));

  // A new store reads the file back.
  log.clear();
  // A second store over the same files reads both custom presets back, after default's own presets
  // and in save order.
  auto reopened = store(manager->presetsPath());
  EXPECT_TRUE(log.contains("Loaded [2] custom encoder configs (unfiltered)"));
  EXPECT_EQ(names(reopened->serviceSettingsForName("default")->unfilteredEncoderConfigs()),
            (std::vector<std::string>{"720p30", "mine", "big"}));

  // Deleting a preset that is not there rewrites the same list and still logs.
  const nlohmann::json before = readJson(customPath());
  // With the file present, deleting a preset that is not in it rewrites an equal list and logs the
  // delete.
  manager->deleteCustomConfig(absent);
  EXPECT_EQ(readJson(customPath()), before);
  EXPECT_TRUE(log.contains("Deleted custom config [absent preset]"));

  manager->deleteCustomConfig(big);
  manager->deleteCustomConfig(mine);
  // Deleting both leaves the file in place with an empty list, and no .tmp file remains beside it.
  EXPECT_EQ(readJson(customPath()), (nlohmann::json{{"custom", {{"encode_profiles", nlohmann::json::array()}}}}));
  EXPECT_EQ(names(defaults->unfilteredEncoderConfigs()), std::vector<std::string>{"720p30"});
  EXPECT_FALSE(fs::exists(customPath().string() + ".tmp"));
}

TEST_F(EncoderPresetStoreTest, UnreadableCustomFileIsKeptAsideOnSave) {
  // A custom file that is not valid JSON loads as zero custom configs.
  writeText(customPath(), "{\"custom\": oops");
  LogCapture log;
  auto manager = store(writePresets({{"default", entry({preset("720p30", 1280, 720, 30, 3000000)})}}));
  EXPECT_TRUE(log.contains("Loaded [0] custom encoder configs (unfiltered)"));
  HXEncoderConfig mine;
  mine.updateWithEncoderPresets(preset("mine", 1280, 720, 30, 2500000));
  mine.generateUUID();
  // Saving writes a fresh file with one profile and keeps the unreadable text, byte for byte, in a
  // .corrupt file beside it.
  manager->saveCustomConfig(mine);
  EXPECT_EQ(readJson(customPath())["custom"]["encode_profiles"].size(), 1u);
  std::ifstream aside(customPath().string() + ".corrupt");
  std::stringstream text;
  text << aside.rdbuf();
  EXPECT_EQ(text.str(), "{\"custom\": oops");
}

TEST_F(EncoderPresetStoreTest, FailedWriteIsReportedNotClaimedSaved) {
  LogCapture log;
  HXEncoderConfigManager::Environment env;
  env.settings = settings_.get();
  env.presetsPath = writePresets({{"default", entry({preset("720p30", 1280, 720, 30, 3000000)})}});
  // The folder does not exist, so writing the custom file fails.
  env.customPath = dir_.path() / "missing-folder" / "custom_presets.json";
  HXEncoderConfigManager manager(env);
  HXEncoderConfig mine;
  mine.updateWithEncoderPresets(preset("mine", 1280, 720, 30, 2500000));
  // The failed write is logged at Error level with a fixed prefix, and the saved message is not
  // logged.
  manager.saveCustomConfig(mine);
  EXPECT_FALSE(log.contains("Saved custom config [mine preset]"));
  const auto lines = log.lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const CapturedLine& l) {
    return l.level == LogLevel::Error && l.message.rfind("Could not write custom encoder presets: ", 0) == 0;
  }));
}
