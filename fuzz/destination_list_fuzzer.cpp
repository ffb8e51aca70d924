// libFuzzer target over the custom destination's stored list: any text stored under the
// list's settings key is loaded as the service does at activation (clear-text passwords
// move to the keychain), then saved and loaded again. Properties: after a load no record
// in the stored text keeps a password, and a save followed by a load gives back the same
// broadcasts. Seeds: fuzz/corpus/destinations.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "destinations/HXRTMPStreamingService.h"
#include "destinations/HXRtmpBroadcast.h"
#include "encoding/HXEncoderConfigManager.h"
#include "foundation/HXSettings.h"
#include "foundation/HXSystemProfileUtils.h"
#include "platform/DispatchQueue.h"
#include "platform/Keychain.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "FuzzSupport.h"

namespace fs = std::filesystem;

namespace {

// Aborting turns a broken property into a crash, which libFuzzer records together with the input
// that caused it.
[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// This is a single preset named "default" with one 720p30 profile. It is written to the presets
// path before the encoder config manager is constructed over that path.
constexpr const char* kPresets = R"({"default": {
  "encode_global": {"codec": "h264", "codec_profile": "Main", "max_key_frame": 2, "b_frames": 0,
                    "audio_codec": "aac", "audio_sample_rate": 48000, "audio_bitrate": 128000, "audio_channels": 2},
  "encode_profiles": [{"short_name": "720p30", "description": "720p30", "width": 1280, "height": 720,
                       "bitrate": 3000000, "max_bitrate": 4500000, "min_bitrate": 1500000, "frame_rate": 30,
                       "codec_level": "3.1"}]}})";

// One service over stores of its own in a temporary folder, for the whole run.
struct Rig {
  // The order matters because each Environment holds raw pointers to earlier members: the stores
  // come first, then the settings over the defaults, then the presets over the settings, and
  // finally the service over all of them.
  Rig() {
    // mkdtemp rewrites the trailing XXXXXX in place, so the template must be a writable array and
    // not a string literal.
    char tmpl[] = "/tmp/strevio-fuzz-destinations-XXXXXX";
    if (!mkdtemp(tmpl)) fail("no temporary folder");
    root = tmpl;
    defaults = std::make_unique<UserDefaults>(root / "defaults.json");
    keychain = std::make_unique<Keychain>(root / "keychain");
    HXSystemProfileUtils::Options options;
    options.profileFolder = root / "profile";
    fs::create_directories(*options.profileFolder);
    HXSettings::Environment s;
    s.defaults = defaults.get();
    s.notificationCenter = &center;
    s.systemProfile = HXSystemProfileUtils::create(options);
    s.internetReachable = [] { return false; };
    s.localizedName = "Fuzz Station";
    s.resourcesDir = root / "resources";
    s.speedTestAccessKeyId = "";
    s.speedTestSecretKey = "";
    settings = HXSettings::create(s);
    settings->setUsername("operator");
    HXEncoderConfigManager::Environment p;
    p.settings = settings.get();
    p.notificationCenter = &center;
    p.presetsPath = root / "encoder_presets.json";
    p.customPath = root / "custom_presets.json";
    // The temporary stream is closed at the end of this statement, so the presets file is complete
    // before the manager on the next line is built.
    std::ofstream(*p.presetsPath) << kPresets;
    presets = std::make_unique<HXEncoderConfigManager>(p);
    HXStreamingService::Environment e;
    e.settings = settings.get();
    e.defaults = defaults.get();
    e.notificationCenter = &center;
    e.keychain = keychain.get();
    e.encoderConfigManager = presets.get();
    service = std::make_unique<HXRTMPStreamingService>(e);
  }
  // The service, presets and settings are released before the folder is removed. The error_code
  // overload keeps a failed removal from throwing inside the destructor.
  ~Rig() {
    service.reset();
    presets.reset();
    settings.reset();
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  fs::path root;
  NotificationCenter center;
  std::unique_ptr<UserDefaults> defaults;
  std::unique_ptr<Keychain> keychain;
  std::shared_ptr<HXSettings> settings;
  std::unique_ptr<HXEncoderConfigManager> presets;
  std::unique_ptr<HXRTMPStreamingService> service;
};

// This is true only when the stored value is a string holding a JSON array with at least one
// object that carries the password key. A non-string value, text that does not parse, or a
// non-array gives false.
bool passwordStored(const nlohmann::json& stored) {
  if (!stored.is_string()) return false;
  const nlohmann::json records = nlohmann::json::parse(stored.get<std::string>(), nullptr, false);
  if (!records.is_array()) return false;
  for (const auto& record : records)
    if (record.is_object() && record.contains(HXRtmpBroadcast::kPasswordKey)) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_support::quietLog();
  // The rig is built on the first input and lives for the whole run. Its stores carry over between
  // inputs, but the list key is overwritten each time.
  static Rig rig;
  // Stored text is JSON text itself: bytes that are not UTF-8 could not have been stored.
  const std::string text(reinterpret_cast<const char*>(data), size);
  // dump throws on text that is not valid UTF-8, so such inputs end here with 0.
  try {
    (void)nlohmann::json(text).dump();
  } catch (const nlohmann::json::exception&) {
    return 0;
  }
  const std::string key = rig.service->broadcastsStorageKey();
  if (!rig.defaults->setObject(key, text)) fail("the list could not be stored");

  // Loading is where clear-text passwords are moved out, so the stored text is checked immediately
  // afterwards.
  const auto loaded = rig.service->loadBroadcastsFromDefaults();
  if (passwordStored(rig.defaults->objectForKey(key))) fail("a password stayed in the stored list");
  for (const auto& broadcast : loaded) {
    broadcast->toDict();
    broadcast->url();
    broadcast->encoderSettings();
  }

  // After saving and reloading, broadcasts are compared by index, so the round trip must keep
  // their order as well as their rtmpUrl, streamName and username.
  if (!rig.service->saveBroadcastsToDefaults(loaded)) fail("the list could not be saved");
  const auto again = rig.service->loadBroadcastsFromDefaults();
  if (again.size() != loaded.size()) fail("a save and load changed the number of broadcasts");
  for (size_t i = 0; i < loaded.size(); ++i) {
    if (again[i]->rtmpUrl() != loaded[i]->rtmpUrl() || again[i]->streamName() != loaded[i]->streamName() ||
        again[i]->username() != loaded[i]->username())
      fail("a save and load changed a broadcast");
  }
  // The loop drains repeatedly until nothing is left, including tasks posted by other tasks. This
  // way work queued during load and save finishes within this input instead of leaking into the
  // next one.
  while (DispatchQueue::drainMain() > 0) {
  }
  return 0;
}
