/*
 * Loads the destinations' presets from the shipped JSON file into a map of per-destination
 * settings and merges the operator's custom presets into the "default" destination; it also
 * rewrites the custom file. The constructor resolves collaborators and both paths, then loads.
 * Save, delete and update hold fileMutex_, re-read the custom list from disk, write the whole
 * document through a temporary file, and then refresh "default" by reloading its own presets and
 * appending the custom ones. mutex_ guards only the map, which is swapped whole. sharedManager()
 * builds the single instance from the environment given earlier to setSharedEnvironment().
 */
#include "encoding/HXEncoderConfigManager.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

#include "foundation/HXSettings.h"
#include "foundation/HXUtils.h"
#include "platform/JsonParse.h"
#include "platform/Log.h"

namespace fs = std::filesystem;

namespace {

// The destination that receives the custom presets; without an entry of this name the custom
// presets are read but shown nowhere.
constexpr const char* kDefaultService = "default";

// The whole file, or nullopt with the reason in `error`.
std::optional<std::string> readFile(const fs::path& path, std::string& error) {
  // customPath_ stays empty when the user folder is unknown, so reads and writes of it fail here
  // with "no path".
  if (path.empty()) {
    error = "no path";
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = fmt::format("cannot open {}: {}", path.string(), std::strerror(errno));
    return std::nullopt;
  }
  std::ostringstream text;
  // An empty file gives an empty string, not an error; only a stream failure of `in` counts as a
  // read error.
  text << in.rdbuf();
  if (in.bad()) {
    error = fmt::format("cannot read {}", path.string());
    return std::nullopt;
  }
  return text.str();
}

// Replaces `path` through a temporary file and a rename, so that a failed or
// interrupted write never leaves a truncated file behind.
bool writeFileAtomically(const fs::path& path, const std::string& text, std::string& error) {
  if (path.empty()) {
    error = "no path";
    return false;
  }
  // The temporary file sits beside the target, for example "custom_presets.json.tmp", so the
  // rename replaces the target in a single step.
  const fs::path temp = path.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) {
      error = fmt::format("cannot create {}: {}", temp.string(), std::strerror(errno));
      return false;
    }
    out << text;
    // Closing flushes the buffered text; the check after it catches a write error that only shows
    // at the flush.
    out.close();
    if (!out) {
      error = fmt::format("cannot write {}", temp.string());
      std::error_code ignored;
      // The partial temporary file is removed; a failure to remove it is ignored because the write
      // error is the one reported.
      fs::remove(temp, ignored);
      return false;
    }
  }
  std::error_code ec;
  fs::rename(temp, path, ec);
  if (ec) {
    error = fmt::format("cannot replace {}: {}", path.string(), ec.message());
    fs::remove(temp, ec);
    return false;
  }
  return true;
}

}  // namespace

namespace {
// Holds the environment for the shared instance; `made` flips once the instance exists, after
// which setSharedEnvironment() answers false.
struct SharedStore {
  Mutex mutex;
  HXEncoderConfigManager::Environment environment;
  bool made = false;
};
SharedStore& sharedStore() {
  static auto* s = new SharedStore();  // lives with the store
  return *s;
}
}  // namespace

HXEncoderConfigManager& HXEncoderConfigManager::sharedManager() {
  // A function-local static is initialised once even with concurrent callers; the constructor runs
  // while s.mutex is held, so a concurrent setSharedEnvironment() waits for the load and then
  // answers false.
  static auto* instance = [] {
    auto& s = sharedStore();
    MutexLock lock(s.mutex);
    s.made = true;
    return new HXEncoderConfigManager(s.environment);  // never destroyed: encoder threads may run at exit
  }();
  return *instance;
}

bool HXEncoderConfigManager::setSharedEnvironment(Environment environment) {
  auto& s = sharedStore();
  MutexLock lock(s.mutex);
  if (s.made) return false;
  s.environment = std::move(environment);
  return true;
}

HXEncoderConfigManager::HXEncoderConfigManager() : HXEncoderConfigManager(Environment{}) {}

HXEncoderConfigManager::HXEncoderConfigManager(Environment environment) {
  // Settings are resolved first because the default notification center is taken from them on the
  // next line.
  serviceEnvironment_.settings = environment.settings ? environment.settings : &HXSettings::sharedManager();
  serviceEnvironment_.notificationCenter = environment.notificationCenter
                                               ? environment.notificationCenter
                                               : &serviceEnvironment_.settings->notificationCenter();
  presetsPath_ = environment.presetsPath
                     ? *environment.presetsPath
                     : fs::path(HXUtils::bundlePath()) / "resources" / "encoder_presets.json";
  if (environment.customPath) {
    customPath_ = *environment.customPath;
  } else {
    const std::string folder = HXUtils::userCustomEncoderPath();
    if (!folder.empty()) customPath_ = fs::path(folder) / "custom_presets.json";
  }
  // Needs the paths and the service environment set above: loading passes serviceEnvironment_ to
  // every destination it creates.
  loadEncoderConfigs();
}

// --- Loading ---------------------------------------------------------------------

void HXEncoderConfigManager::loadEncoderConfigs() {
  // Held for the whole load, so a save or delete cannot rewrite the custom file or refresh
  // "default" halfway through.
  MutexLock fileLock(fileMutex_);
  std::string error;
  nlohmann::json presets;
  if (auto text = readFile(presetsPath_, error)) {
    presets = JsonParse::parse(*text, &error);
    if (presets.is_discarded())
      presets = nlohmann::json();
    else if (!presets.is_object())
      error = "not a JSON object";
  }

  bool kept = false;
  if (!error.empty()) {
    HXLogInfo("Invalid presetsObject generated from encoder_presets: {}", error);
    kept = true;
  } else {
    ServiceMap loaded;
    // Each top-level key names a destination; for {"default": {...}, "x": 3} only "default" is
    // loaded and "x" is logged.
    for (const auto& item : presets.items()) {
      const std::string& name = item.key();
      const nlohmann::json& entry = item.value();
      if (!entry.is_object()) {
        HXLogInfo("Invalid service name [{}] or object. Check encoder presets for valid presets.", name);
        continue;
      }
      loaded[name] = HXServiceEncoderSettings::create(name, entry, serviceEnvironment_);
    }
    const size_t count = loaded.size();
    {
      // The new map is built outside the lock and swapped in, so readers see either the old map or
      // the new one whole.
      MutexLock lock(mutex_);
      serviceSettings_ = std::move(loaded);
    }
    HXLogInfo("Loaded [{}] encoder service settings", count);
  }

  // Custom presets are read even when the presets file failed, so "default" still shows the
  // current custom file.
  const ConfigList custom = profilesToConfigs(loadCustomProfiles());
  // Takes mutex_ itself, which keeps the order fileMutex_ before mutex_.
  if (auto defaults = serviceSettingsForName(kDefaultService)) {
    // Kept destinations already hold the custom presets of the last load.
    if (kept) defaults->loadEncoderConfigs();
    defaults->addConfigs(custom);
  }
  HXLogInfo("Loaded [{}] custom encoder configs (unfiltered)", custom.size());
}

nlohmann::json HXEncoderConfigManager::loadCustomProfiles() const {
  std::string error;
  const auto text = readFile(customPath_, error);
  // Any step that fails gives null: no path, missing file, bad JSON, or a missing or mistyped
  // "custom" or "encode_profiles".
  if (!text) return nullptr;
  const nlohmann::json custom = JsonParse::parse(*text);
  if (!custom.is_object()) return nullptr;
  const auto group = custom.find("custom");
  if (group == custom.end() || !group->is_object()) return nullptr;
  const auto profiles = group->find("encode_profiles");
  if (profiles == group->end() || !profiles->is_array()) return nullptr;
  return *profiles;
}

HXEncoderConfigManager::ConfigList HXEncoderConfigManager::profilesToConfigs(const nlohmann::json& profiles) {
  ConfigList configs;
  // Null or any non-array gives an empty list.
  if (!profiles.is_array()) return configs;
  for (const auto& profile : profiles) {
    if (!profile.is_object()) continue;
    // Custom presets take no destination-wide values and keep their saved "uuid".
    auto config = std::make_shared<HXEncoderConfig>();
    config->updateWithEncoderPresets(profile);
    configs.push_back(std::move(config));
  }
  return configs;
}

// --- Custom presets --------------------------------------------------------------

void HXEncoderConfigManager::saveCustomConfig(const HXEncoderConfig& config) {
  MutexLock fileLock(fileMutex_);
  // Re-read under fileMutex_ so that two saves in a row each keep the other's entry.
  nlohmann::json profiles = loadCustomProfiles();
  if (profiles.is_null()) {
    std::error_code ec;
    // Null also comes from a file that exists but cannot be parsed; it is renamed before a fresh
    // one-entry list is written in its place.
    if (!customPath_.empty() && fs::exists(customPath_, ec)) {
      // Unreadable content is kept aside rather than overwritten.
      const fs::path aside = customPath_.string() + ".corrupt";
      fs::rename(customPath_, aside, ec);
      HXLogWarning("Custom encoder presets [{}] could not be read; kept as [{}]", customPath_.string(),
                   aside.string());
    }
    profiles = nlohmann::json::array();
  }
  // Appended at the end without looking for an equal entry, so saving one preset twice keeps two
  // entries.
  profiles.push_back(config.createEncoderDictionary());
  if (updateCustomConfigsLocked(profiles))
    HXLogInfo("Saved custom config [{}]", HXEncoderConfig::textForm(config.descript()));
}

void HXEncoderConfigManager::deleteCustomConfig(const HXEncoderConfig& config) {
  MutexLock fileLock(fileMutex_);
  nlohmann::json profiles = loadCustomProfiles();
  // Without a readable file nothing is written and "default" is not refreshed.
  if (profiles.is_null()) return;
  // Identifiers have a fixed length: equality, and an empty one matches nothing.
  const std::string uuid = HXEncoderConfig::textForm(config.uuid());
  // With an empty identifier, or none found, the list is written back unchanged and "default"
  // still refreshed.
  if (!uuid.empty()) {
    for (auto it = profiles.begin(); it != profiles.end(); ++it) {
      if (!it->is_object()) continue;
      const auto saved = it->find("uuid");
      if (saved != it->end() && saved->is_string() && saved->get<std::string>() == uuid) {
        // Only the first match is removed; the break also leaves the loop before the invalidated
        // iterator is used.
        profiles.erase(it);
        break;
      }
    }
  }
  if (updateCustomConfigsLocked(profiles))
    HXLogInfo("Deleted custom config [{}]", HXEncoderConfig::textForm(config.descript()));
}

bool HXEncoderConfigManager::updateCustomConfigs(const nlohmann::json& profiles) {
  MutexLock fileLock(fileMutex_);
  return updateCustomConfigsLocked(profiles);
}

bool HXEncoderConfigManager::updateCustomConfigsLocked(const nlohmann::json& profiles) {
  // A non-array clears the list: updateCustomConfigs(nullptr) writes an empty "encode_profiles".
  const nlohmann::json list = profiles.is_array() ? profiles : nlohmann::json::array();
  // The same layout loadCustomProfiles() reads back.
  const nlohmann::json document = {{"custom", {{"encode_profiles", list}}}};
  std::string error;
  const bool written = writeFileAtomically(customPath_, document.dump(2), error);
  if (!written) HXLogError("Could not write custom encoder presets: {}", error);
  // The destination shows the list either way; the error above says it is not kept.
  refreshDefaultLocked(list);
  return written;
}

void HXEncoderConfigManager::refreshDefaultLocked(const nlohmann::json& profiles) {
  auto defaults = serviceSettingsForName(kDefaultService);
  if (!defaults) return;
  // Reloading first drops the custom presets added before; without it each refresh would append
  // the list again.
  defaults->loadEncoderConfigs();
  defaults->addConfigs(profilesToConfigs(profiles));
}

// --- Accessors -------------------------------------------------------------------

HXEncoderConfigManager::ServiceMap HXEncoderConfigManager::serviceSettings() const {
  MutexLock lock(mutex_);
  // Answers a copy of the map; the destinations themselves are shared with the store.
  return serviceSettings_;
}

std::shared_ptr<HXServiceEncoderSettings> HXEncoderConfigManager::serviceSettingsForName(
    const std::string& name) const {
  MutexLock lock(mutex_);
  const auto it = serviceSettings_.find(name);
  return it == serviceSettings_.end() ? nullptr : it->second;
}
