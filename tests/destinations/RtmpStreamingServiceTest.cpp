// The custom RTMP/UDP/SRT destination: its stored list per user with passwords in the
// keychain, reloads and selection, presets, window commands and status texts.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

#include "DestinationsTestSupport.h"
#include "cloud/HXSiteProtocol.h"
#include "destinations/HXRTMPStreamingService.h"
#include "destinations/HXRtmpBroadcast.h"
#include "destinations/HXRtmpBroadcastWindows.h"
#include "encoding/HXEncoderConfigManager.h"
#include "foundation/HXUtils.h"
#include "support/LogCapture.h"

using destinations_test::DestinationRig;

namespace {

constexpr const char* kService = "com.corvanetech.rtmpBroadcasts";

nlohmann::json preset(const std::string& name, int width, int height, int bitrate) {
  return {{"short_name", name}, {"description", name},       {"width", width},
          {"height", height},   {"bitrate", bitrate},        {"max_bitrate", bitrate * 3 / 2},
          {"min_bitrate", bitrate / 2}, {"frame_rate", 30}, {"codec_level", "3.1"}};
}

const nlohmann::json kPresets = {
    {"default",
     {{"encode_global",
       {{"codec", "h264"}, {"codec_profile", "Main"}, {"max_key_frame", 2}, {"b_frames", 0}, {"audio_codec", "aac"},
        {"audio_sample_rate", 48000}, {"audio_bitrate", 128000}, {"audio_channels", 2}}},
      {"encode_profiles", {preset("720p30", 1280, 720, 3000000), preset("480p30", 854, 480, 1500000)}}}},
    {"other",
     {{"encode_global",
       {{"codec", "h264"}, {"codec_profile", "Main"}, {"max_key_frame", 2}, {"b_frames", 0}, {"audio_codec", "aac"},
        {"audio_sample_rate", 48000}, {"audio_bitrate", 128000}, {"audio_channels", 2}}},
      {"encode_profiles", {preset("360p30", 640, 360, 800000)}}}},
};

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The windows of the user interface, recording what they were asked (main queue).
struct RecordingWindows : HXRtmpBroadcastWindows {
  void showCreateWindow() override { calls.push_back("create"); }
  void showEditWindow(std::shared_ptr<HXRtmpBroadcast> b) override { calls.push_back("edit " + *b->title()); }
  void showFinishWindowForBroadcast(std::shared_ptr<HXRtmpBroadcast> b) override {
    calls.push_back("finish " + *b->title());
  }
  void close() override { calls.push_back("close"); }
  std::vector<std::string> calls;
};

struct RtmpServiceTest : ::testing::Test {
  RtmpServiceTest() {
    rig.settings->setConfiguredMaxVideoSize(HXSize(1920, 1080));
    rig.settings->setConfiguredMaxFrameRate(60);
  }

  std::shared_ptr<HXRtmpBroadcast> broadcast(const std::string& id, const std::string& title,
                                             const std::string& password = "", const std::string& uuid = "") {
    nlohmann::json r = {{"identifier", id},   {"title", title},         {"rtmpUrl", "rtmp://server/app"},
                        {"streamName", "key"}, {"username", "operator"}, {"password", password}};
    if (!uuid.empty()) r["encoderConfigUuid"] = uuid;
    return std::make_shared<HXRtmpBroadcast>(r, service->presetName(), presets);
  }

  // Saves as the create/edit window does: add or update, then reload selecting it.
  void save(const std::shared_ptr<HXRtmpBroadcast>& b) {
    ASSERT_TRUE(service->addOrUpdateBroadcast(b));
    service->updateBroadcasts({nullptr, b->identifierString()});
    DestinationRig::drain();
  }

  std::vector<std::string> titles() {
    std::vector<std::string> out;
    if (auto list = service->broadcasts())
      for (const auto& b : *list) out.push_back(b->title().value_or("(none)"));
    return out;
  }
  std::string selectedTitle() {
    auto b = service->selectedBroadcast();
    return b ? b->title().value_or("(none)") : "(nothing)";
  }
  nlohmann::json storedRecords(const std::string& user = "operator") {
    const nlohmann::json text = rig.defaults->objectForKey(std::string(kService) + "." + user);
    return text.is_string() ? nlohmann::json::parse(text.get<std::string>()) : nlohmann::json();
  }
  void storeText(const nlohmann::json& value, const std::string& user = "operator") {
    rig.defaults->setObject(std::string(kService) + "." + user, value);
  }

  DestinationRig rig{{}, kPresets.dump()};
  HXEncoderConfigManager* presets = rig.presets.get();
  std::shared_ptr<HXRTMPStreamingService> service = rig.manager->rtmpStreamingService();
};

}  // namespace

TEST_F(RtmpServiceTest, ConstructionValuesAndTexts) {
  EXPECT_EQ(service->type(), 1);
  EXPECT_EQ(service->name(), "Generic (RTMP/UDP)");
  EXPECT_EQ(service->broadcastManagementSupport(), 30);
  EXPECT_EQ(service->adSupport(), 5);
  EXPECT_FALSE(service->supportsRTMPTunneling());
  EXPECT_FALSE(service->chatEnabled());
  EXPECT_EQ(service->presetName(), "default");
  EXPECT_EQ(service->broadcastDefaultsKey(), "com.corvanetech.rtmpBroadcasts");
  EXPECT_EQ(service->broadcastsStorageKey(), "com.corvanetech.rtmpBroadcasts.operator");
  EXPECT_EQ(service->defaultBroadcastTextString(), "Create Or Select An Event");
  EXPECT_EQ(service->defaultSiteTextString(), "Generic (RTMP/UDP)");
  EXPECT_FALSE(service->createBroadcastHidden());
  EXPECT_FALSE(service->editBroadcastHidden());
  EXPECT_FALSE(service->finishBroadcastHidden());

  service->activateStreamingService();
  DestinationRig::drain();
  const auto sites = service->sites();
  ASSERT_TRUE(sites && sites->size() == 1);
  EXPECT_EQ(sites->front()->title(), "Generic (RTMP/UDP)");
  EXPECT_FALSE(service->siteSelectable());
  EXPECT_TRUE(service->createBroadcastEnabled());
  EXPECT_FALSE(service->editBroadcastEnabled());  // nothing stored yet
  service->deactivateStreamingService();

  const struct {
    int32_t status;
    const char* text;
  } texts[] = {{0, "Stream Status Undefined"},
               {1, "Stream Status Undefined"},
               {2, "Stream Status Undefined"},
               {3, "Ready"},
               {4, "Initializing Stream..."},
               {5, "Prebroadcast Test Stream Started"},
               {6, "Stream Count Down..."},
               {7, "Transition to Live..."},
               {8, "Verifying Live..."},
               {9, "Streaming Live"},
               {10, "Stopping stream.  Please wait."},
               {11, "ERROR: Check Network and Refresh Broadcasts"},
               {12, "Stream Status Undefined"}};
  for (const auto& t : texts) EXPECT_EQ(service->stringForServiceStatus(t.status), t.text) << t.status;

  rig.settings->setCurrentSessionIsOffline(false);
  auto online = service->serviceStateString();
  EXPECT_EQ(online.text, "Ready to stream");
  EXPECT_EQ(online.color, HXUtils::brandColor());
  EXPECT_EQ(service->serviceStateColor(), HXUtils::brandColor());
  rig.settings->setCurrentSessionIsOffline(true);
  auto offline = service->serviceStateString();
  EXPECT_EQ(offline.text, "Valid network connection required");
  EXPECT_EQ(offline.color, (HXColor{1, 0, 0, 1}));
  EXPECT_EQ(service->serviceStateColor(), (HXColor{1, 0, 0, 1}));
}

TEST_F(RtmpServiceTest, StoredListKeepsPasswordsInTheKeychainOnly) {
  save(broadcast("A", "First", "pa@ss:/ 1"));
  save(broadcast("B", "Second", ""));

  const nlohmann::json records = storedRecords();
  ASSERT_TRUE(records.is_array());
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0], (nlohmann::json{{"identifier", "B"}, {"title", "Second"}, {"rtmpUrl", "rtmp://server/app"},
                                        {"streamName", "key"}, {"username", "operator"}}));
  EXPECT_EQ(records[1]["identifier"], "A");
  for (const auto& r : records) EXPECT_FALSE(r.contains("password"));
  EXPECT_EQ(readFile(rig.defaults->filePath()).find("pa@ss"), std::string::npos);
  EXPECT_EQ(rig.keychain->password(kService, "A"), "pa@ss:/ 1");
  EXPECT_FALSE(rig.keychain->password(kService, "B").has_value());

  // A reload reads each password back from the keychain.
  const auto loaded = service->loadBroadcastsFromDefaults();
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded[1]->password(), "pa@ss:/ 1");
  EXPECT_FALSE(loaded[0]->password().has_value());
  ASSERT_TRUE(loaded[1]->url().has_value());
  EXPECT_EQ(loaded[1]->url()->absoluteUrlString(), "rtmp://operator:pa%40ss%3A%2F%201@server/app/key");
  EXPECT_EQ(loaded[1]->url()->password(), "pa@ss:/ 1");

  // Clearing a password in an edit removes its keychain item.
  save(broadcast("A", "First", ""));
  EXPECT_FALSE(rig.keychain->password(kService, "A").has_value());
}

TEST_F(RtmpServiceTest, LegacyClearTextPasswordsMoveToTheKeychainAtLoad) {
  storeText(nlohmann::json::array({
                                      {{"identifier", "L1"}, {"title", "Old"}, {"rtmpUrl", "rtmp://s/app"},
                                       {"streamName", "k"}, {"username", "u"}, {"password", "legacy-secret"}},
                                      {{"title", "No id"}, {"rtmpUrl", "rtmp://s/app"}, {"password", "orphan-secret"}},
                                      {{"identifier", "L3"}, {"title", "Empty"}, {"password", ""}},
                                      {{"identifier", "L4"}, {"title", "Plain"}},
                                  })
                .dump());
  LogCapture log;
  auto loaded = service->loadBroadcastsFromDefaults();
  ASSERT_EQ(loaded.size(), 4u);
  EXPECT_EQ(loaded[0]->password(), "legacy-secret");
  EXPECT_EQ(loaded[0]->url()->absoluteUrlString(), "rtmp://u:legacy-secret@s/app/k");
  EXPECT_EQ(loaded[1]->password(), "orphan-secret");
  const auto newId = loaded[1]->identifierString();
  ASSERT_TRUE(newId.has_value());
  EXPECT_FALSE(loaded[2]->password().has_value());
  EXPECT_TRUE(log.contains("Moved the passwords of [2] stored broadcasts to the keychain."));
  for (const auto& line : log.messages()) EXPECT_EQ(line.find("secret"), std::string::npos) << line;

  // Written back at once: no clear text is left in the stored list or its file.
  const nlohmann::json records = storedRecords();
  ASSERT_EQ(records.size(), 4u);
  for (const auto& r : records) EXPECT_FALSE(r.contains("password")) << r.dump();
  EXPECT_EQ(records[1]["identifier"], *newId);
  EXPECT_EQ(records[0], (nlohmann::json{{"identifier", "L1"}, {"title", "Old"}, {"rtmpUrl", "rtmp://s/app"},
                                        {"streamName", "k"}, {"username", "u"}}));
  EXPECT_EQ(readFile(rig.defaults->filePath()).find("secret"), std::string::npos);
  EXPECT_EQ(rig.keychain->password(kService, "L1"), "legacy-secret");
  EXPECT_EQ(rig.keychain->password(kService, *newId), "orphan-secret");

  // The next load finds the same broadcasts, now through the keychain.
  log.clear();
  loaded = service->loadBroadcastsFromDefaults();
  ASSERT_EQ(loaded.size(), 4u);
  EXPECT_EQ(loaded[0]->password(), "legacy-secret");
  EXPECT_EQ(loaded[1]->identifierString(), newId);
  EXPECT_EQ(loaded[1]->password(), "orphan-secret");
  EXPECT_FALSE(log.contains("Moved the passwords of [2] stored broadcasts to the keychain."));
}

TEST_F(RtmpServiceTest, EditingKeepsTheIdentifierMovesToTheFrontAndSelects) {
  save(broadcast("A", "Alpha"));
  save(broadcast("B", "Bravo"));
  save(broadcast("C", "Charlie"));
  EXPECT_EQ(titles(), (std::vector<std::string>{"Charlie", "Bravo", "Alpha"}));
  EXPECT_EQ(selectedTitle(), "Charlie");

  save(broadcast("A", "Alpha edited"));
  EXPECT_EQ(titles(), (std::vector<std::string>{"Alpha edited", "Charlie", "Bravo"}));
  EXPECT_EQ(selectedTitle(), "Alpha edited");
  EXPECT_EQ(std::dynamic_pointer_cast<HXRtmpBroadcast>(service->selectedBroadcast())->identifierString(), "A");

  // Same texts under a new identifier are a new entry.
  save(broadcast("D", "Alpha edited"));
  EXPECT_EQ(titles(), (std::vector<std::string>{"Alpha edited", "Alpha edited", "Charlie", "Bravo"}));
}

TEST_F(RtmpServiceTest, RemovingDropsTheEntryAndItsKeychainItem) {
  save(broadcast("A", "Alpha", "pa"));
  save(broadcast("B", "Bravo", "pb"));
  const auto selected = std::dynamic_pointer_cast<HXRtmpBroadcast>(service->selectedBroadcast());
  ASSERT_EQ(selected->identifierString(), "B");

  ASSERT_TRUE(service->removeBroadcast(selected));
  service->updateBroadcasts({});
  DestinationRig::drain();
  EXPECT_EQ(titles(), std::vector<std::string>{"Alpha"});
  EXPECT_EQ(selectedTitle(), "Alpha");
  EXPECT_FALSE(rig.keychain->password(kService, "B").has_value());
  EXPECT_EQ(rig.keychain->password(kService, "A"), "pa");

  ASSERT_TRUE(service->removeBroadcast(std::dynamic_pointer_cast<HXRtmpBroadcast>(service->selectedBroadcast())));
  service->updateBroadcasts({});
  DestinationRig::drain();
  EXPECT_TRUE(titles().empty());
  EXPECT_EQ(service->selectedBroadcast(), nullptr);
  EXPECT_FALSE(service->broadcastSelectable());
  EXPECT_EQ(storedRecords(), nlohmann::json::array());
}

TEST_F(RtmpServiceTest, EachUserHasAListOfHisOwn) {
  rig.settings->setUsername("alice");
  save(broadcast("A", "Alice's"));
  rig.settings->setUsername("bob");
  service->updateBroadcasts({});
  DestinationRig::drain();
  EXPECT_TRUE(titles().empty());
  save(broadcast("B", "Bob's"));
  EXPECT_EQ(titles(), std::vector<std::string>{"Bob's"});

  rig.settings->setUsername("alice");
  service->updateBroadcasts({});
  DestinationRig::drain();
  EXPECT_EQ(titles(), std::vector<std::string>{"Alice's"});
  EXPECT_EQ(storedRecords("alice").size(), 1u);
  EXPECT_EQ(storedRecords("bob").size(), 1u);
}

TEST_F(RtmpServiceTest, UnreadableStoredValuesGiveWhatCanBeRead) {
  const struct {
    nlohmann::json stored;
    size_t count;
  } cases[] = {
      {"not json at all", 0},
      {"", 0},
      {"{\"identifier\": \"A\"}", 0},
      {"[{\"identifier\": \"A\"", 0},
      {std::string("[\"\xff\"]"), 0},
      {42, 0},
      {nlohmann::json::array({{{"identifier", "A"}}}), 0},  // an array, but not text
      {"[1, \"x\", null, []]", 0},
      {"[1, {\"identifier\": \"A\", \"title\": 7}, {}]", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    storeText(c.stored);
    EXPECT_EQ(service->loadBroadcastsFromDefaults().size(), c.count);
    service->updateBroadcasts({});
    DestinationRig::drain();
    EXPECT_EQ(titles().size(), c.count);
  }
  // A later save replaces what could not be read.
  storeText("garbage");
  service->updateBroadcasts({});
  save(broadcast("N", "New"));
  EXPECT_EQ(storedRecords().size(), 1u);
}

TEST_F(RtmpServiceTest, OperatorTextThatIsNotUtf8IsStoredReplaced) {
  save(broadcast("A", std::string("Bad \xff title")));
  const auto loaded = service->loadBroadcastsFromDefaults();
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0]->identifierString(), "A");
}

TEST_F(RtmpServiceTest, ReloadSelectionRules) {
  save(broadcast("A", "Alpha"));
  save(broadcast("B", "Bravo"));
  save(broadcast("C", "Charlie"));  // stored order: C, B, A

  LogCapture log;
  service->updateBroadcasts({});
  DestinationRig::drain();
  EXPECT_EQ(selectedTitle(), "Charlie");  // new objects: the first
  EXPECT_TRUE(log.contains("UpdateBroadcasts returned [3] broadcasts."));

  service->updateBroadcasts({nullptr, std::string("A")});
  DestinationRig::drain();
  EXPECT_EQ(selectedTitle(), "Alpha");

  // The base form (a broadcast) selects by its identifier too.
  service->updateBroadcasts({broadcast("B", "ignored"), std::nullopt});
  DestinationRig::drain();
  EXPECT_EQ(selectedTitle(), "Bravo");

  service->updateBroadcasts({nullptr, std::string("unknown")});
  DestinationRig::drain();
  EXPECT_EQ(selectedTitle(), "Charlie");

  // While a stream is active the identifier is not selected.
  rig.setStatus(HXStreamingStatusStreamingToEvent);
  service->updateBroadcasts({nullptr, std::string("B")});
  DestinationRig::drain();
  EXPECT_EQ(selectedTitle(), "Charlie");
}

TEST_F(RtmpServiceTest, BroadcastsChooseFromTheirPresetCollection) {
  const auto defaults = presets->serviceSettingsForName("default");
  ASSERT_TRUE(defaults);
  const auto configs = defaults->encoderConfigs();
  ASSERT_EQ(configs.size(), 2u);
  const std::string uuid = configs[1]->uuid().get<std::string>();

  save(broadcast("A", "Alpha", "", uuid));
  auto selected = service->selectedBroadcast();
  ASSERT_TRUE(selected);
  EXPECT_EQ(selected->selectedEncoderConfig(), configs[1]);
  EXPECT_EQ(selected->transcodeCount(), 1);
  EXPECT_EQ(selected->maxBitrateProfileName(), "480p30");
  EXPECT_EQ(selected->encoderSettings(), defaults);
  EXPECT_EQ(storedRecords()[0]["encoderConfigUuid"], uuid);

  // An unknown preset leaves no rendition; the profile map is empty, not absent.
  auto unknown = broadcast("B", "Bravo", "", "no-such-uuid");
  EXPECT_EQ(unknown->selectedEncoderConfig(), nullptr);
  EXPECT_EQ(unknown->transcodeCount(), 0);

  // A variant with its own collection and key prefix.
  HXStreamingService::Environment env = rig.manager->environment();
  env.manager = rig.manager.get();
  auto stretch = std::make_shared<HXRTMPStreamingService>(env, HXStreamingService::kTypeStretchInternet, "other");
  EXPECT_EQ(stretch->name(), "Stretch Internet");
  EXPECT_EQ(stretch->broadcastsStorageKey(), "com.corvanetech.stretchBroadcasts.operator");
  const auto other = presets->serviceSettingsForName("other");
  ASSERT_TRUE(other && other->encoderConfigs().size() == 1);
  const std::string otherUuid = other->encoderConfigs()[0]->uuid().get<std::string>();
  auto b = std::make_shared<HXRtmpBroadcast>(
      nlohmann::json{{"identifier", "S"}, {"title", "Stretch"}, {"rtmpUrl", "rtmp://s/a"}, {"password", "sp"},
                     {"encoderConfigUuid", otherUuid}},
      stretch->presetName(), presets);
  ASSERT_TRUE(stretch->addOrUpdateBroadcast(b));
  const auto loaded = stretch->loadBroadcastsFromDefaults();
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0]->encoderSettings(), other);
  EXPECT_EQ(loaded[0]->selectedEncoderConfig(), other->encoderConfigs()[0]);
  EXPECT_EQ(rig.keychain->password("com.corvanetech.stretchBroadcasts", "S"), "sp");
  EXPECT_TRUE(service->loadBroadcastsFromDefaults().size() == 1);  // its own list is untouched
}

TEST_F(RtmpServiceTest, WindowCommandsNeedInstalledWindows) {
  save(broadcast("A", "Alpha"));
  {
    LogCapture log;
    service->createBroadcast();
    service->editBroadcast();
    service->finishBroadcast();
    DestinationRig::drain();
    EXPECT_TRUE(log.contains("HXRTMPStreamingService::createBroadcast: No broadcast window available."));
    EXPECT_TRUE(log.contains("HXRTMPStreamingService::editBroadcast: No broadcast window available."));
    EXPECT_TRUE(log.contains("HXRTMPStreamingService::finishBroadcast: No broadcast window available."));
  }

  auto windows = std::make_shared<RecordingWindows>();
  service->setBroadcastWindows(windows);
  service->createBroadcast();
  service->editBroadcast();
  service->finishBroadcast();
  EXPECT_TRUE(windows->calls.empty());  // on the main queue
  DestinationRig::drain();
  EXPECT_EQ(windows->calls, (std::vector<std::string>{"create", "edit Alpha", "finish Alpha"}));

  windows->calls.clear();
  service->activateStreamingService();
  service->deactivateStreamingService();
  DestinationRig::drain();
  EXPECT_EQ(windows->calls, std::vector<std::string>{"close"});
}

TEST_F(RtmpServiceTest, OnlyANormalStopOffersTheFinishWindow) {
  auto windows = std::make_shared<RecordingWindows>();
  service->setBroadcastWindows(windows);
  rig.manager->setStreamingService(service);
  save(broadcast("A", "Alpha"));

  // A normal stop of a live stream: finish window once the recorder has stopped.
  rig.setStatus(HXStreamingStatusStreamingToEvent);
  service->stopStream();
  DestinationRig::drain();
  EXPECT_TRUE(service->showFinishBroadcast());
  EXPECT_EQ(rig.manager->streamingStatus(), HXStreamingStatusStopping);
  service->recorderStopAction();
  DestinationRig::drain();
  EXPECT_EQ(rig.window->count("banner Streaming stopped 3 0"), 1);
  EXPECT_FALSE(service->showFinishBroadcast());
  EXPECT_EQ(windows->calls, std::vector<std::string>{"finish Alpha"});
  EXPECT_EQ(rig.manager->streamingStatus(), HXStreamingStatusReady);

  // A stop from a state that is not live is a stop with error: no finish window.
  windows->calls.clear();
  service->stopStream();
  DestinationRig::drain();
  EXPECT_FALSE(service->showFinishBroadcast());
  service->recorderStopAction();
  DestinationRig::drain();
  EXPECT_TRUE(windows->calls.empty());
}

TEST_F(RtmpServiceTest, APasswordTheKeychainRefusesIsNeitherLostAtLoadNorSavedInClear) {
  // A keychain whose folder cannot be made: every write fails.
  std::ofstream(rig.dir.path() / "blocked") << "not a folder";
  Keychain refusing(rig.dir.path() / "blocked" / "keychain");
  HXStreamingService::Environment env = rig.manager->environment();
  env.manager = rig.manager.get();
  env.keychain = &refusing;
  auto custom = std::make_shared<HXRTMPStreamingService>(env);

  const nlohmann::json legacy = {{"identifier", "L1"}, {"title", "Old"},     {"rtmpUrl", "rtmp://s/app"},
                                 {"streamName", "k"},  {"username", "u"},    {"password", "legacy-secret"}};
  storeText(nlohmann::json::array({legacy}).dump());
  LogCapture log;
  auto loaded = custom->loadBroadcastsFromDefaults();
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0]->password(), "legacy-secret");
  // Kept where it was until the keychain takes it.
  EXPECT_EQ(storedRecords(), nlohmann::json::array({legacy}));
  EXPECT_TRUE(log.contains(
      "The password of stored broadcast [L1] could not be moved to the keychain; it stays stored."));

  // A save reports the failure and still writes no clear text.
  EXPECT_FALSE(custom->saveBroadcastsToDefaults(loaded));
  EXPECT_TRUE(log.contains("The password of broadcast [L1] could not be stored in the keychain."));
  ASSERT_EQ(storedRecords().size(), 1u);
  EXPECT_FALSE(storedRecords()[0].contains("password"));
  for (const auto& line : log.messages()) EXPECT_EQ(line.find("legacy-secret"), std::string::npos) << line;
}
