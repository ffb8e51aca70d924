/*
 * Exercises the settings object end to end through a per-test launch harness. Each test starts
 * settings over a temporary folder and changes them through setters, notifications or the backing
 * defaults store. It then checks both the getters and what reached the JSON defaults file. The
 * fixture reads stored preferences through a second UserDefaults over that same file, so a check
 * sees what the settings wrote there. The last two tests call static helpers and need no launch.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <regex>

#include "SettingsTestSupport.h"
#include "foundation/HXAdvancedSettings.h"
#include "foundation/HXStreamStats.h"

namespace {

// Each test gets its own temporary folder. Members initialise in declaration order, and launch is
// built from dir's path, so dir must stay declared first.
struct SettingsTest : ::testing::Test {
  TempDir dir;
  SettingsLaunch launch{dir.path()};

  // Reads the preferences dictionary through a fresh UserDefaults opened on the same JSON file the
  // launch writes, so the result shows what reached that file.
  nlohmann::json storedPreferences() const {
    return UserDefaults(dir.path() / "UserDefaults.json").objectForKey(HXSettings::kPreferencesKey);
  }
};

}  // namespace

// A clean folder gives every preference its built-in default and creates an installation UUID on
// the spot.
TEST_F(SettingsTest, FirstStartDefaultsAndInstallationUUID) {
  auto settings = launch.start();
  EXPECT_FALSE(settings->debugAllowed());
  EXPECT_FALSE(settings->chatAllowed());
  EXPECT_FALSE(settings->dontShowTips());
  EXPECT_EQ(settings->countdownToLiveDuration(), 5);
  EXPECT_FALSE(settings->enableRtmpTunneling());
  EXPECT_TRUE(settings->enforceBandwidthTest());
  EXPECT_EQ(settings->bandwidthTestRegion(), "");
  EXPECT_TRUE(settings->restoreOverlays());
  EXPECT_FALSE(settings->enableNDILowBandwidth());
  EXPECT_TRUE(settings->searchForNDIDevices());
  EXPECT_EQ(settings->retrieveDefaultKey(), "com.corvanetech.Strevio.preferences");
  EXPECT_EQ(settings->maxCameraSupport(), 4);
  EXPECT_EQ(settings->segmentBufferLength(), 5.0);
  EXPECT_FALSE(settings->currentSessionIsOffline());
  EXPECT_EQ(settings->localizedName(), "Studio Mac");
  // The splash image is resolved under the launch folder's resources directory.
  EXPECT_EQ(settings->defaultSplashScreenURL(), dir.path() / "resources" / "splash.png");
  ASSERT_TRUE(settings->streamStats());
  EXPECT_EQ(settings->streamStats()->streamStartOffset(), 0);
  EXPECT_TRUE(settings->subtitles());
  EXPECT_TRUE(settings->streamTestResult().is_null());

  const std::string uuid = settings->vornInstanceUUID();
  // The UUID must be in version-4 form in upper-case hex: the third group starts with 4 and the
  // fourth with one of 8, 9, A or B.
  EXPECT_TRUE(std::regex_match(uuid, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")));
  // The new UUID is also stored under its own defaults key, which is what lets a restart reuse it.
  EXPECT_EQ(launch.defaults->stringForKey(HXSettings::kVornInstanceUUIDKey), uuid);
}

TEST_F(SettingsTest, RestartKeepsPreferencesAndUUID) {
  std::string uuid;
  {
    // The first settings object lives only inside this block, so it is gone before a second launch
    // reopens the same folder and must read every value back from the file.
    auto settings = launch.start();
    uuid = settings->vornInstanceUUID();
    settings->setCountdownToLiveDuration(12);
    settings->setBandwidthTestRegion("US West");
    settings->setRestoreOverlays(false);
    settings->setNDIHXDriverFolder("/opt/ndi/HX_Driver");
  }
  // A new process: a new store over the same file.
  SettingsLaunch second(dir.path());
  auto settings = second.start();
  EXPECT_EQ(settings->vornInstanceUUID(), uuid);
  EXPECT_EQ(settings->countdownToLiveDuration(), 12);
  EXPECT_EQ(settings->bandwidthTestRegion(), "US West");
  EXPECT_FALSE(settings->restoreOverlays());
  EXPECT_EQ(settings->ndiHXDriverFolder(), "/opt/ndi/HX_Driver");
  ASSERT_EQ(settings->speedTestConfigs().size(), 2u);
  // Both speed-test targets put their path under the installation UUID, as test/<uuid>, so reusing
  // the UUID keeps the same paths.
  for (const auto& config : settings->speedTestConfigs()) EXPECT_EQ(config.path, "test/" + uuid);
}

TEST_F(SettingsTest, StoredValuesLoadWithTheirRules) {
  // Seeds the stored preferences before start to show how loading treats each entry: a number is
  // accepted for a boolean, a string is not, and an out-of-range number or a non-string region
  // falls back to its default.
  launch.defaults->setObject(HXSettings::kPreferencesKey,
                             {{"enableRtmpTunneling", true},
                              {"allow_chat", 1},
                              {"DebugAllowed", "yes"},           // wrong kind: default
                              {"CountdownToLiveDuration", 1e300},  // out of range: default
                              {"bandwidthTestRegion", 7}});
  auto settings = launch.start();
  // The stored tunnelling flag is not applied on load, so true on disk still reads false.
  EXPECT_FALSE(settings->enableRtmpTunneling());
  // allow_chat given as the number 1 reads as true.
  EXPECT_TRUE(settings->chatAllowed());
  EXPECT_FALSE(settings->debugAllowed());
  EXPECT_EQ(settings->countdownToLiveDuration(), 5);
  EXPECT_EQ(settings->bandwidthTestRegion(), "");
}

TEST_F(SettingsTest, EveryPreferenceSetterWritesTheTenKeys) {
  launch.defaults->setObject(HXSettings::kPreferencesKey, {{"allow_chat", true}});
  auto settings = launch.start();
  // Each setter must rewrite the whole preferences dictionary with exactly the same ten keys,
  // whichever value it changed.
  const std::vector<std::function<void()>> setters = {
      [&] { settings->setDebugAllowed(true); },
      [&] { settings->setChatAllowed(true); },
      [&] { settings->setDontShowTips(true); },
      [&] { settings->setCountdownToLiveDuration(9); },
      [&] { settings->setRestoreOverlays(false); },
      [&] { settings->setEnableNDILowBandwidth(true); },
      [&] { settings->setEnforceBandwidthTest(false); },
      [&] { settings->setBandwidthTestRegion("US East"); },
      [&] { settings->setSearchForNDIDevices(false); },
  };
  // The set holds no allow_chat, so every write drops the seeded entry, including the write from
  // setChatAllowed. UserFrameRate is written although none of these setters changes it.
  const std::set<std::string> expected = {"DebugAllowed", "DontShowTips", "CountdownToLiveDuration",
                                          "enableRtmpTunneling", "enforceBandwidthTest",
                                          "bandwidthTestRegion", "RestoreOverlays",
                                          "EnableNDILowBandwidth", "SearchForNDIDevices", "UserFrameRate"};
  for (size_t i = 0; i < setters.size(); ++i) {
    // Reseeding before each setter makes every pass start from a one-key dictionary, so the ten
    // keys must come from that setter's own write, not an earlier one.
    launch.defaults->setObject(HXSettings::kPreferencesKey, {{"allow_chat", true}});
    setters[i]();
    std::set<std::string> keys;
    const nlohmann::json stored = storedPreferences();
    for (const auto& item : stored.items()) keys.insert(item.key());
    EXPECT_EQ(keys, expected) << "setter " << i;
  }
  // After the loop the file holds the last value each setter wrote, for example 9 for the
  // countdown.
  auto stored = storedPreferences();
  EXPECT_EQ(stored["DebugAllowed"], true);
  EXPECT_EQ(stored["CountdownToLiveDuration"], 9);
  EXPECT_EQ(stored["bandwidthTestRegion"], "US East");
  EXPECT_EQ(stored["SearchForNDIDevices"], false);

  // Tunnelling is stored as a value only.
  settings->setEnableRtmpTunneling(true);
  // The stored flag stays false even after the setter asks for true.
  EXPECT_EQ(storedPreferences()["enableRtmpTunneling"], false);
}

// The change notification must follow the write. The observer reads the defaults inside its
// callback and treats a missing key as true, so seeing false proves the file was already updated.
TEST_F(SettingsTest, SearchForNDIDevicesIsWrittenBeforeItIsAnnounced) {
  auto settings = launch.start();
  std::optional<bool> seen;
  const void* sender = nullptr;
  ScopedObserver observer(launch.center,
                          launch.center.addObserver("SearchForNDIDevices", nullptr, [&](const Notification& n) {
                            // The notification's object is the settings instance that posted it.
                            sender = n.object().get();
                            seen = launch.defaults->objectForKey(settings->retrieveDefaultKey())
                                       .value("SearchForNDIDevices", true);
                          }));
  settings->setSearchForNDIDevices(false);
  EXPECT_EQ(seen, false);
  EXPECT_EQ(sender, settings.get());
}

// The frame rate from the video configuration reaches the file only as part of the next preference
// write; setting it posts only a video-size notification.
TEST_F(SettingsTest, ConfiguredFrameRateIsAnnouncedButWrittenOnlyWithTheNextWrite) {
  auto settings = launch.start();
  settings->setDebugAllowed(false);  // writes the frame rate the video settings configured
  // Keeps whatever rate was stored first, to show that setting the configured rate leaves it
  // alone.
  const auto before = storedPreferences()["UserFrameRate"];
  int posts = 0;
  ScopedObserver observer(launch.center, launch.center.addObserver("ConfigurationVideoSizeDidChange", nullptr,
                                                                   [&](const Notification&) { ++posts; }));
  settings->setConfiguredMaxFrameRate(15);
  EXPECT_EQ(posts, 1);
  EXPECT_EQ(storedPreferences()["UserFrameRate"], before);
  // Any preference write, here the tips flag, carries the pending rate of 15 into UserFrameRate as
  // a floating value.
  settings->setDontShowTips(true);
  EXPECT_EQ(storedPreferences()["UserFrameRate"], 15.0);
  // Changing the maximum video size posts the same notification, bringing the count to 2.
  settings->setConfiguredMaxVideoSize(HXSize(640, 360));
  EXPECT_EQ(posts, 2);
  EXPECT_EQ(settings->configuredMaxVideoSize(), HXSize(640, 360));
}

TEST_F(SettingsTest, PerDeviceCache) {
  auto settings = launch.start();
  // Per-device settings live in one dictionary keyed by device name. Saving a name again replaces
  // its entry, so NDI B appears once and keeps the delay of 2.
  settings->saveSettingsForDevice("Camera A", {{"name", "Camera A"}, {"type", "HXAppleDevice"}});
  settings->saveSettingsForDevice("NDI B", {{"name", "NDI B"}, {"type", "HXNDIDevice"}});
  settings->saveSettingsForDevice("NDI B", {{"name", "NDI B"}, {"type", "HXNDIDevice"}, {"delay", 2}});
  EXPECT_EQ(settings->retrieveDeviceList(), (std::vector<std::string>{"Camera A", "NDI B"}));
  EXPECT_EQ(settings->retrieveSettingsForDevice("NDI B")["delay"], 2);

  settings->removeDeviceFromCache("Camera A");
  EXPECT_EQ(settings->retrieveDeviceList(), (std::vector<std::string>{"NDI B"}));
  EXPECT_TRUE(settings->retrieveSettingsForDevice("Camera A").is_null());
  // Removing with no name leaves the cache as it was, so one device remains.
  settings->removeDeviceFromCache(std::nullopt);
  EXPECT_EQ(settings->retrieveDeviceList().size(), 1u);

  // Entries and caches that are not dictionaries read as absent and are replaced.
  launch.defaults->setObject(HXSettings::kDeviceDictionaryKey, {{"NDI B", "text"}});
  EXPECT_TRUE(settings->retrieveSettingsForDevice("NDI B").is_null());
  // A cache that is an array rather than a dictionary gives no entries and an empty list.
  launch.defaults->setObject(HXSettings::kDeviceDictionaryKey, nlohmann::json::array({1, 2}));
  EXPECT_TRUE(settings->retrieveSettingsForDevice("NDI B").is_null());
  EXPECT_TRUE(settings->retrieveDeviceList().empty());
  // Saving over a non-dictionary cache replaces it with a fresh dictionary that holds only the new
  // device.
  settings->saveSettingsForDevice("Camera C", {{"name", "Camera C"}, {"type", "HXAppleDevice"}});
  EXPECT_EQ(launch.defaults->objectForKey(HXSettings::kDeviceDictionaryKey),
            (nlohmann::json{{"Camera C", {{"name", "Camera C"}, {"type", "HXAppleDevice"}}}}));
}

// The last streaming service and the network device string have their own defaults entries,
// outside the preferences dictionary, and the two treat an empty optional differently.
TEST_F(SettingsTest, SeparateEntries) {
  auto settings = launch.start();
  settings->setLastStreamingService("Plain RTMP");
  EXPECT_EQ(settings->lastStreamingService(), "Plain RTMP");
  // For the streaming service, an empty optional deletes the key outright.
  settings->setLastStreamingService(std::nullopt);
  EXPECT_FALSE(launch.defaults->hasKey(HXSettings::kLastStreamingServiceKey));

  settings->setNetworkDeviceString("rtsp://camera");
  // For the device string, an empty optional is ignored, so the earlier string survives.
  settings->setNetworkDeviceString(std::nullopt);
  EXPECT_EQ(settings->networkDeviceString(), "rtsp://camera");
}

// The settings listen on the launch's notification centre. A completed test stores the result from
// the notification's user info, and a new start clears it back to null.
TEST_F(SettingsTest, StreamTestNotificationsSetAndClearTheResult) {
  auto settings = launch.start();
  nlohmann::json result = {{"bandwidth", 12000000}, {"didPass", true}};
  launch.center.post("StreamTestComplete", nullptr, {{"result", result}});
  EXPECT_EQ(settings->streamTestResult(), result);
  launch.center.post("StreamTestStarted");
  EXPECT_TRUE(settings->streamTestResult().is_null());
}

TEST_F(SettingsTest, SpeedTestTargetsTakeTheOperatorsConfiguration) {
  // The west bucket can be overridden through defaults while the east bucket stays built in. The
  // credentials come only from the launch environment.
  launch.defaults->setObject(HXSettings::kSpeedTestBucketWestKey, "my-west-bucket");
  launch.environment.speedTestAccessKeyId = "AKIDEXAMPLE000000000";
  launch.environment.speedTestSecretKey = "secret-from-configuration";
  auto settings = launch.start();
  const auto& configs = settings->speedTestConfigs();
  ASSERT_EQ(configs.size(), 2u);
  // Targets come in a fixed order, east then west.
  EXPECT_EQ(configs[0].name, "US East");
  EXPECT_EQ(configs[0].bucket, "corvane-vorn-east");
  EXPECT_EQ(configs[0].region, "us-east-1");
  EXPECT_EQ(configs[1].name, "US West");
  EXPECT_EQ(configs[1].bucket, "my-west-bucket");
  EXPECT_EQ(configs[1].region, "us-west-1");
  for (const auto& c : configs) {
    EXPECT_EQ(c.type, 0);
    EXPECT_EQ(c.protocol, "s3");
    EXPECT_EQ(c.key, "AKIDEXAMPLE000000000");
    EXPECT_EQ(c.secret, "secret-from-configuration");
    EXPECT_TRUE(c.isValid());
  }
  // The secret is not written anywhere.
  std::ifstream file(dir.path() / "UserDefaults.json");
  std::string text((std::istreambuf_iterator<char>(file)), {});
  EXPECT_EQ(text.find("secret-from-configuration"), std::string::npos);

  // A second launch over the same folder with no credentials in its environment yields targets
  // that are not valid, even though the bucket override is still stored.
  SettingsLaunch unconfigured(dir.path());
  EXPECT_FALSE(unconfigured.start()->speedTestConfigs()[0].isValid());
}

// A property observer fires after its property has changed, so reading the getter inside it gives
// the new value. Changes to other properties, and changes after removal, do not call it.
TEST_F(SettingsTest, PropertyObserversRunAfterTheChange) {
  auto settings = launch.start();
  std::vector<bool> seen;
  auto token = settings->addPropertyObserver("debugAllowed", [&] { seen.push_back(settings->debugAllowed()); });
  settings->setDebugAllowed(true);
  settings->setDontShowTips(true);
  settings->removePropertyObserver(token);
  settings->setDebugAllowed(false);
  EXPECT_EQ(seen, std::vector<bool>{true});
}

TEST_F(SettingsTest, SubObjectsAndMachineFacts) {
  // The launch environment hooks replace the dev-settings factory and the reachability probe, to
  // show how start wires them in.
  HXSettings* madeWith = nullptr;
  // The factory receives the settings being built and may return an empty pointer without stopping
  // start.
  launch.environment.makeDevSettings = [&](HXSettings& s) {
    madeWith = &s;
    return std::shared_ptr<HXDevSettings>();
  };
  // An unreachable network at start marks the session offline.
  launch.environment.internetReachable = [] { return false; };
  auto settings = launch.start();
  EXPECT_EQ(madeWith, settings.get());
  EXPECT_TRUE(settings->currentSessionIsOffline());
  // The advanced settings hold a back-reference to their parent settings.
  EXPECT_EQ(&settings->advanced().parentSettings(), settings.get());
  EXPECT_EQ(settings->maxReplaySeconds(), 15.0);  // 8 GiB

  // A separate folder with the core2duo machine fixture gives a smaller memory figure and so a
  // shorter replay limit.
  SettingsLaunch small(dir.path() / "small", "core2duo");  // 4.9 GiB
  EXPECT_EQ(small.start()->maxReplaySeconds(), 5.0);
}

TEST(HXSettingsStatic, UUIDStringsAreFreshAndUpperCase) {
  std::set<std::string> seen;
  // Fifty calls must all give distinct 36-character strings with no lower-case hex.
  for (int i = 0; i < 50; ++i) {
    std::string uuid = HXSettings::UUIDString();
    EXPECT_EQ(uuid.size(), 36u);
    EXPECT_EQ(uuid.find_first_of("abcdef"), std::string::npos);
    seen.insert(uuid);
  }
  EXPECT_EQ(seen.size(), 50u);
}

// routeTableHasDefaultRoute takes the text of an IPv4 and an IPv6 kernel routing table. It answers
// true when either table holds a usable default route.
TEST(HXSettingsStatic, DefaultRouteMeansReachable) {
  const std::string header =
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
  const std::string lanOnly = header + "eth0\t0002A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n";
  // The added row has a zero destination and a zero mask, which makes it a default route.
  const std::string withDefault = lanOnly + "eth0\t00000000\t0102A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n";
  // An all-zero IPv6 prefix on the loopback interface, marked here as a reject route, must not
  // count as reachable.
  const std::string v6LoReject =
      "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
      "00000000000000000000000000000000 ffffffff 00000001 00000001 00200200 lo\n";
  const std::string v6Default =
      "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
      "fe800000000000000000000000000001 00000400 00000001 00000000 00000003 wlan0\n";
  struct {
    std::string v4, v6;
    bool reachable;
  } rows[] = {{"", "", false},           {lanOnly, v6LoReject, false}, {withDefault, "", true},
              {lanOnly, v6Default, true}, {"garbage", "garbage", false}};
  for (const auto& r : rows) EXPECT_EQ(HXSettings::routeTableHasDefaultRoute(r.v4, r.v6), r.reachable);
}
