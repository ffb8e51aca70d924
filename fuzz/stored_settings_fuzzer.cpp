// libFuzzer target over the stored settings file: any bytes as "UserDefaults.json" are
// loaded, every stored key is read through each typed accessor, and the process settings
// are built over the store and read back. Properties: a file that is not a JSON object
// is kept aside (never lost); whatever was stored, a value
// written afterwards is read back from the file by a fresh store.
// Seeds: fuzz/corpus/settings.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "foundation/HXAdvancedSettings.h"
#include "foundation/HXSettings.h"
#include "foundation/HXSystemProfileUtils.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "FuzzSupport.h"

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

void readKey(const UserDefaults& defaults, const std::string& key) {
  defaults.objectForKey(key);
  defaults.hasKey(key);
  defaults.stringForKey(key);
  defaults.boolForKey(key);
  defaults.integerForKey(key);
  defaults.doubleForKey(key);
}

void readSettings(UserDefaults& defaults, const fs::path& folder) {
  // Probed once: the system profile reads the machine, not the settings file.
  static const std::shared_ptr<HXSystemProfileUtils> profile = [&] {
    HXSystemProfileUtils::Options options;
    options.profileFolder = folder.parent_path() / "profile";
    fs::create_directories(*options.profileFolder);
    return HXSystemProfileUtils::create(options);
  }();
  NotificationCenter center;
  HXSettings::Environment environment;
  environment.defaults = &defaults;
  environment.notificationCenter = &center;
  environment.systemProfile = profile;
  environment.internetReachable = [] { return false; };
  environment.localizedName = "Fuzz Station";
  environment.resourcesDir = folder / "resources";
  environment.speedTestAccessKeyId = "";
  environment.speedTestSecretKey = "";
  const auto settings = HXSettings::create(environment);
  if (!settings) return;
  settings->loadCachedFeaturesAndSettings();
  settings->debugAllowed();
  settings->chatAllowed();
  settings->countdownToLiveDuration();
  settings->bandwidthTestRegion();
  settings->vornInstanceUUID();
  settings->lastStreamingService();
  settings->networkDeviceString();
  for (const auto& device : settings->retrieveDeviceList()) settings->retrieveSettingsForDevice(device);
  settings->retrieveSettingsForDevice("");
  settings->advanced();
}

using fuzz_support::TempRoot;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_support::quietLog();
  static const TempRoot temp("/tmp/strevio-fuzz-settings-XXXXXX");
  const fs::path& root = temp.path;
  const fs::path folder = root / "config";
  fs::remove_all(folder);
  fs::create_directories(folder);
  const fs::path file = folder / "UserDefaults.json";
  {
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }

  const nlohmann::json stored = nlohmann::json::parse(data, data + size, nullptr, false);
  const bool readable = stored.is_object();
  {
    UserDefaults defaults(file);
    // (A readable file may still be refused, say for its depth.)
    if (!readable && (fs::exists(file) || !fs::exists(file.string() + ".corrupt")))
      fail("an unreadable settings file was not kept aside");
    if (readable) {
      for (const auto& [key, value] : stored.items()) readKey(defaults, key);
    }
    readKey(defaults, HXSettings::kPreferencesKey);
    readKey(defaults, HXSettings::kDeviceDictionaryKey);
    readSettings(defaults, folder);
    if (!defaults.setObject("fuzz.written", "value")) fail("the settings file could not be written");
  }
  const UserDefaults reread(file);
  if (reread.stringForKey("fuzz.written") != "value") fail("a written value was not read back");
  return 0;
}
