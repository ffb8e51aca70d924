// The encoder presets one streaming destination offers, filtered to the configured
// maximum video size and frame rate, and the pick of a preset for the operator. Used on
// the main thread; any thread may read it: the lists are guarded by one lock, and
// observers run on the changing thread after the lock is released.
// Lock order: mutex_ before the settings' locks.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/HXEncoderConfig.h"
#include "foundation/HXPropertyObservers.h"
#include "platform/NotificationCenter.h"
#include "platform/Mutex.h"

class HXSettings;

class HXServiceEncoderSettings : public std::enable_shared_from_this<HXServiceEncoderSettings> {
 public:
  using ConfigPtr = std::shared_ptr<HXEncoderConfig>;
  using ConfigList = std::vector<ConfigPtr>;

  // Collaborators; every empty field takes the process default.
  struct Environment {
    HXSettings* settings = nullptr;                    // HXSettings::sharedManager()
    NotificationCenter* notificationCenter = nullptr;  // the settings' notification center
  };

  // Grades of a bandwidth against a preset (verifyRange).
  static constexpr int kRangeBelowMin = 0;
  static constexpr int kRangeMin = 1;
  static constexpr int kRangeRecommended = 2;
  static constexpr int kRangeMax = 3;
  static constexpr int kRangeNone = 4;

  // One destination's settings from its presets entry ("disable_custom", "encode_global",
  // "encode_profiles"); null (or a non-object) offers nothing. Observes
  // "ConfigurationVideoSizeDidChange" for its life.
  static std::shared_ptr<HXServiceEncoderSettings> create(std::string name,
                                                          const nlohmann::json& serviceObject,
                                                          Environment environment);
  static std::shared_ptr<HXServiceEncoderSettings> create(std::string name,
                                                          const nlohmann::json& serviceObject);
  ~HXServiceEncoderSettings();
  HXServiceEncoderSettings(const HXServiceEncoderSettings&) = delete;
  HXServiceEncoderSettings& operator=(const HXServiceEncoderSettings&) = delete;

  // Shared with the bandwidth test: 4 without a preset or for a bandwidth of 0, else
  // 3 at or above the maximum bitrate, 2 at or above the recommended, 1 at or above the
  // minimum, 0 below (compared in single precision; NaN grades 0).
  static int verifyRange(const HXEncoderConfig* config, double bandwidth);
  // 3 -> 2 -> 1 -> 0; every other grade gives 4.
  static int lowerRange(int grade);

  // Rebuilds the unfiltered list from encodeGlobal and encodeProfiles (empty when either
  // is missing), then the offered list.
  void loadEncoderConfigs();
  // Appends to the unfiltered list and rebuilds the offered list.
  void addConfigs(const ConfigList& configs);
  // Refilters; the offered list is never emptied by the limits alone (the lowest-bitrate
  // presets stand in). Resets lastSelectedConfig to the first offered preset.
  void buildEncoderConfigs();
  ConfigList filterEncoderConfigs() const;
  bool unsupported(const HXEncoderConfig& config) const;
  ConfigList getLowestConfigs() const;
  // The offered preset with that identifier, or null (logged).
  ConfigPtr getEncoderConfigByUuid(const std::string& uuid) const;
  // The best offered preset for the last passed bandwidth test, else the last
  // selected, else the first offered; null when nothing is offered.
  ConfigPtr getBestConfig() const;

  const std::string& name() const { return name_; }
  bool disableCustom() const { return disableCustom_; }
  const nlohmann::json& encodeGlobal() const { return encodeGlobal_; }      // null when absent
  const nlohmann::json& encodeProfiles() const { return encodeProfiles_; }  // null when absent
  ConfigList encoderConfigs() const;
  ConfigList unfilteredEncoderConfigs() const;
  ConfigPtr lastSelectedConfig() const;
  void setLastSelectedConfig(ConfigPtr config);
  HXSettings& settings() const { return *settings_; }

  // Property observation ("encoderConfigs", "lastSelectedConfig"); handlers must not
  // be slow: they run on the thread that made the change.
  using ObserverToken = HXPropertyObservers::Token;
  ObserverToken addPropertyObserver(std::string property, std::function<void()> handler);
  void removePropertyObserver(ObserverToken token);

 private:
  HXServiceEncoderSettings(std::string name, const nlohmann::json& serviceObject, Environment environment);
  ConfigList presetsFromEntry() const;
  void rebuildLocked() REQUIRES(mutex_);
  ConfigList filterLocked() const REQUIRES(mutex_);
  ConfigList lowestLocked() const REQUIRES(mutex_);
  void notifyRebuilt();

  // Set at creation, then read-only.
  const std::string name_;
  HXSettings* settings_;
  NotificationCenter* center_;
  bool disableCustom_ = false;
  nlohmann::json encodeGlobal_;
  nlohmann::json encodeProfiles_;
  ScopedObserver sizeObserver_;

  mutable Mutex mutex_;
  ConfigList unfiltered_ GUARDED_BY(mutex_);
  ConfigList offered_ GUARDED_BY(mutex_);
  ConfigPtr lastSelected_ GUARDED_BY(mutex_);
  HXPropertyObservers observers_;
};
