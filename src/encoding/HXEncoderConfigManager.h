// The process-wide store of encoder presets: the destinations' presets shipped in
// "encoder_presets.json" among the resources, plus the operator's custom presets
// ("custom_presets.json"), which it also writes. Used on the main thread; any thread
// may read it. Lock order: fileMutex_ before mutex_ before a destination's lock.
// Destination observers run during a save or delete and must not save or delete.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "encoding/HXServiceEncoderSettings.h"
#include "platform/Mutex.h"

class HXEncoderConfigManager {
 public:
  using ConfigList = HXServiceEncoderSettings::ConfigList;
  using ServiceMap = std::map<std::string, std::shared_ptr<HXServiceEncoderSettings>>;

  // Collaborators; every empty field takes the process default.
  struct Environment {
    HXSettings* settings = nullptr;                    // HXSettings::sharedManager()
    NotificationCenter* notificationCenter = nullptr;  // the settings' notification center
    // "resources/encoder_presets.json" beside the executable.
    std::optional<std::filesystem::path> presetsPath;
    // "custom_presets.json" in HXUtils::userCustomEncoderPath().
    std::optional<std::filesystem::path> customPath;
  };

  static constexpr int32_t kMaxBitrate = 100000000;  // bits per second
  static constexpr int32_t kMinBitrate = 100000;

  // The one store, created (and loaded) on first use, thread-safely, with the
  // environment set before.
  static HXEncoderConfigManager& sharedManager();
  // Only before the first sharedManager(); false after.
  static bool setSharedEnvironment(Environment environment);

  // Loads everything.
  HXEncoderConfigManager();
  explicit HXEncoderConfigManager(Environment environment);
  HXEncoderConfigManager(const HXEncoderConfigManager&) = delete;
  HXEncoderConfigManager& operator=(const HXEncoderConfigManager&) = delete;

  // (Re)reads the presets file and the custom presets file. A presets file that cannot
  // be read keeps the destinations loaded before.
  void loadEncoderConfigs();
  // The custom file's "custom" / "encode_profiles" array; null when there is none.
  nlohmann::json loadCustomProfiles() const;
  // One preset per dictionary, in order (non-objects skipped); empty for null.
  static ConfigList profilesToConfigs(const nlohmann::json& profiles);
  // Appends the preset to the custom file and refreshes the "default" destination.
  void saveCustomConfig(const HXEncoderConfig& config);
  // Removes the preset with that identifier from the custom file (nothing without a
  // file) and refreshes the "default" destination.
  void deleteCustomConfig(const HXEncoderConfig& config);
  // Writes the custom file with `profiles` and refreshes the "default" destination;
  // false (logged) when the file could not be written.
  bool updateCustomConfigs(const nlohmann::json& profiles);

  const std::filesystem::path& presetsPath() const { return presetsPath_; }
  const std::filesystem::path& customPath() const { return customPath_; }
  ServiceMap serviceSettings() const;
  // The destination's settings, or null.
  std::shared_ptr<HXServiceEncoderSettings> serviceSettingsForName(const std::string& name) const;
  int32_t maxBitrate() const { return kMaxBitrate; }
  int32_t minBitrate() const { return kMinBitrate; }

 private:
  bool updateCustomConfigsLocked(const nlohmann::json& profiles) REQUIRES(fileMutex_);
  void refreshDefaultLocked(const nlohmann::json& profiles) REQUIRES(fileMutex_);

  // Set at creation, then read-only.
  HXServiceEncoderSettings::Environment serviceEnvironment_;
  std::filesystem::path presetsPath_;
  std::filesystem::path customPath_;

  Mutex fileMutex_;  // one load, save or delete at a time, with its refresh
  mutable Mutex mutex_;
  ServiceMap serviceSettings_ GUARDED_BY(mutex_);
};
