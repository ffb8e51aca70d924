// The process-wide settings: the operator's stored preferences, the station's
// installation UUID, the per-device settings cache and the facts of the running
// session. Any thread: fields are guarded by one lock; observers and notifications
// run on the calling thread after the lock is released and the value is stored.
// Lock order: writeMutex_ (or deviceCacheMutex_) before mutex_.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/HXPropertyObservers.h"
#include "foundation/HXSize.h"
#include "foundation/HXSpeedTestConfig.h"
#include "platform/Mutex.h"
#include "platform/NotificationCenter.h"

class HXAdvancedSettings;
class HXDevSettings;
class HXStreamStats;
class HXSystemProfileUtils;
class NZLoginInfo;
class NZSubtitleInfo;
class UserDefaults;

class HXSettings : public std::enable_shared_from_this<HXSettings> {
 public:
  // Collaborators; every empty field takes the process default.
  struct Environment {
    UserDefaults* defaults = nullptr;                  // UserDefaults::standardUserDefaults()
    NotificationCenter* notificationCenter = nullptr;  // NotificationCenter::defaultCenter()
    std::shared_ptr<HXSystemProfileUtils> systemProfile;  // HXSystemProfileUtils::sharedManager()
    std::function<bool()> internetReachable;           // a default route exists
    std::optional<std::string> localizedName;          // the host name
    std::optional<std::filesystem::path> resourcesDir; // "resources" beside the executable
    // Makes the developer settings (owned by the application shell); none when unset.
    std::function<std::shared_ptr<HXDevSettings>(HXSettings&)> makeDevSettings;
    // Bandwidth-test key pair, supplied by the operator's configuration; never logged.
    // Unset: the environment variables STREVIO_SPEEDTEST_ACCESS_KEY_ID and
    // STREVIO_SPEEDTEST_SECRET_KEY, else empty (the targets are then not valid).
    std::optional<std::string> speedTestAccessKeyId;
    std::optional<std::string> speedTestSecretKey;
  };

  static constexpr const char* kPreferencesKey = "com.corvanetech.Strevio.preferences";
  static constexpr const char* kVornInstanceUUIDKey = "hxSettingsKeyVornInstanceUUID";
  static constexpr const char* kLastStreamingServiceKey = "hxSettingsKeyLastStreamingService";
  static constexpr const char* kLastNetworkDeviceKey = "hxSettingsKeyLastNetworkDevice";
  static constexpr const char* kDeviceDictionaryKey = "hxSettingsKeyDeviceDictionary";
  // Bandwidth-test bucket names (operator settings; defaults are the station's buckets).
  static constexpr const char* kSpeedTestBucketEastKey = "hxSettingsKeySpeedTestBucketEast";
  static constexpr const char* kSpeedTestBucketWestKey = "hxSettingsKeySpeedTestBucketWest";

  // The single instance, created on first use (thread-safe).
  static HXSettings& sharedManager();
  // Environment for sharedManager(); only before its first use (answers false after).
  static bool setSharedEnvironment(Environment environment);
  // A fully constructed instance (tests, tools).
  static std::shared_ptr<HXSettings> create(Environment environment);
  static std::shared_ptr<HXSettings> create();

  ~HXSettings();
  HXSettings(const HXSettings&) = delete;
  HXSettings& operator=(const HXSettings&) = delete;

  // --- Property observation: `handler` runs after the named property changed
  // (names as the accessors: "debugAllowed", "renderedVideoSize", ...).
  using ObserverToken = HXPropertyObservers::Token;
  ObserverToken addPropertyObserver(std::string property, std::function<void()> handler);
  void removePropertyObserver(ObserverToken token);

  // --- Stored preferences (each setter rewrites the stored dictionary).
  bool debugAllowed() const;
  void setDebugAllowed(bool v);
  bool chatAllowed() const;
  void setChatAllowed(bool v);
  bool dontShowTips() const;
  void setDontShowTips(bool v);
  int32_t countdownToLiveDuration() const;
  void setCountdownToLiveDuration(int32_t seconds);
  bool enableRtmpTunneling() const;
  void setEnableRtmpTunneling(bool v);  // not written
  bool enforceBandwidthTest() const;
  void setEnforceBandwidthTest(bool v);
  std::string bandwidthTestRegion() const;
  void setBandwidthTestRegion(std::string region);
  bool restoreOverlays() const;
  void setRestoreOverlays(bool v);
  bool enableNDILowBandwidth() const;
  void setEnableNDILowBandwidth(bool v);
  bool searchForNDIDevices() const;
  // Writes, then posts "SearchForNDIDevices" with this object as sender.
  void setSearchForNDIDevices(bool v);
  // Folder of the NDI HX driver files, checked by the audio/video preferences; empty:
  // not configured (this platform has no fixed driver location).
  std::string ndiHXDriverFolder() const;
  void setNDIHXDriverFolder(std::string folder);

  void writeDefaults();
  void loadCachedFeaturesAndSettings();
  std::string retrieveDefaultKey() const;
  std::string defaultKey() const { return retrieveDefaultKey(); }

  // --- Identity and separate user-defaults entries.
  std::string vornInstanceUUID() const;
  std::string lastStreamingService() const;
  void setLastStreamingService(std::optional<std::string> name);  // none removes the key
  std::string networkDeviceString() const;
  void setNetworkDeviceString(std::optional<std::string> text);   // none is ignored
  std::string localizedName() const;

  // --- Per-device settings cache.
  void saveSettingsForDevice(std::string_view deviceKey, const nlohmann::json& settings);
  // An object, or null when absent or not a dictionary.
  nlohmann::json retrieveSettingsForDevice(std::string_view deviceKey) const;
  void removeDeviceFromCache(std::optional<std::string_view> deviceKey);
  std::vector<std::string> retrieveDeviceList() const;

  // --- Session facts.
  bool currentSessionIsOffline() const;
  void setCurrentSessionIsOffline(bool v);
  std::string productCode() const;
  void setProductCode(std::string v);
  std::string platform() const;
  void setPlatform(std::string v);
  std::string buildVersion() const;
  void setBuildVersion(std::string v);
  // The network time read at launch, as seconds since 1970; none until it arrived.
  std::optional<double> serverDate() const;
  void setServerDate(double secondsSince1970);
  std::string applicationUnlockCode() const;  // memory only; never logged
  void setApplicationUnlockCode(std::string v);
  std::string username() const;
  void setUsername(std::string v);
  std::string domain() const;
  void setDomain(std::string v);
  std::shared_ptr<const NZLoginInfo> loginResponse() const;
  void setLoginResponse(std::shared_ptr<const NZLoginInfo> v);
  const std::vector<HXSpeedTestConfig>& speedTestConfigs() const { return speedTestConfigs_; }
  // The last bandwidth-test result as posted in "StreamTestComplete" under "result";
  // null while a test runs or before the first.
  nlohmann::json streamTestResult() const;
  void setStreamTestResult(const nlohmann::json& result);
  std::shared_ptr<HXStreamStats> streamStats() const { return streamStats_; }
  std::shared_ptr<const NZSubtitleInfo> subtitles() const { return subtitles_; }
  bool closedCaptionDataDetected() const;
  void setClosedCaptionDataDetected(bool v);
  int32_t maxCameraSupport() const { return maxCameraSupport_.load(); }
  // A station configured with eight camera slots says so before the video mixer is
  // made (held to 0..8); otherwise the count stays 4.
  void setMaxCameraSupport(int32_t count);
  double segmentBufferLength() const;
  void setSegmentBufferLength(double seconds);
  std::filesystem::path defaultSplashScreenURL() const { return defaultSplashScreenURL_; }
  HXSize configuredMaxVideoSize() const;
  // Posts "ConfigurationVideoSizeDidChange" (no sender); nothing is written.
  void setConfiguredMaxVideoSize(HXSize size);
  std::optional<double> configuredMaxFrameRate() const;
  void setConfiguredMaxFrameRate(double framesPerSecond);
  HXSize renderedVideoSize() const;
  void setRenderedVideoSize(HXSize size);
  double targetFrameRate() const;
  void setTargetFrameRate(double framesPerSecond);

  // --- Sub-objects.
  std::shared_ptr<HXDevSettings> dev() const { return dev_; }
  HXAdvancedSettings& advanced() const { return *advanced_; }
  HXSystemProfileUtils& sysProfileUtils() const { return *systemProfile_; }

  // --- Helpers.
  static std::string UUIDString();  // new random UUID, upper case 8-4-4-4-12
  double maxReplaySeconds() const;  // 5 below 8 GiB of memory, else 15
  // True when /proc/net/route (or ipv6_route) text lists a default route.
  static bool routeTableHasDefaultRoute(std::string_view procNetRoute,
                                        std::string_view procNetIpv6Route);

  UserDefaults& userDefaults() const { return *defaults_; }
  NotificationCenter& notificationCenter() const { return *center_; }

 private:
  explicit HXSettings(Environment environment);
  void finishConstruction();
  void handleStreamTest(const nlohmann::json& userInfo);
  template <class T>
  void setStored(T HXSettings::*field, T value, const char* property);
  template <class T>
  void setFact(T HXSettings::*field, T value, const char* property);

  Environment environment_;
  UserDefaults* defaults_;
  NotificationCenter* center_;
  std::shared_ptr<HXSystemProfileUtils> systemProfile_;
  std::string defaultKey_;

  Mutex writeMutex_;        // one preferences write at a time, in order
  Mutex deviceCacheMutex_;  // read-modify-write of the per-device cache
  mutable Mutex mutex_;
  bool debugAllowed_ GUARDED_BY(mutex_) = false;
  bool chatAllowed_ GUARDED_BY(mutex_) = false;
  bool dontShowTips_ GUARDED_BY(mutex_) = false;
  int32_t countdownToLiveDuration_ GUARDED_BY(mutex_) = 5;
  bool enableRtmpTunneling_ GUARDED_BY(mutex_) = false;
  bool enforceBandwidthTest_ GUARDED_BY(mutex_) = true;
  std::string bandwidthTestRegion_ GUARDED_BY(mutex_);
  bool restoreOverlays_ GUARDED_BY(mutex_) = true;
  bool enableNDILowBandwidth_ GUARDED_BY(mutex_) = false;
  bool searchForNDIDevices_ GUARDED_BY(mutex_) = true;
  std::string ndiHXDriverFolder_ GUARDED_BY(mutex_);

  std::string vornInstanceUUID_ GUARDED_BY(mutex_);
  std::string localizedName_ GUARDED_BY(mutex_);
  bool currentSessionIsOffline_ GUARDED_BY(mutex_) = false;
  std::string productCode_ GUARDED_BY(mutex_);
  std::string platform_ GUARDED_BY(mutex_);
  std::string buildVersion_ GUARDED_BY(mutex_);
  std::optional<double> serverDate_ GUARDED_BY(mutex_);
  std::string applicationUnlockCode_ GUARDED_BY(mutex_);
  std::string username_ GUARDED_BY(mutex_);
  std::string domain_ GUARDED_BY(mutex_);
  std::shared_ptr<const NZLoginInfo> loginResponse_ GUARDED_BY(mutex_);
  std::unique_ptr<nlohmann::json> streamTestResult_ GUARDED_BY(mutex_);
  bool closedCaptionDataDetected_ GUARDED_BY(mutex_) = false;
  double segmentBufferLength_ GUARDED_BY(mutex_) = 5.0;
  HXSize configuredMaxVideoSize_ GUARDED_BY(mutex_);
  std::optional<double> configuredMaxFrameRate_ GUARDED_BY(mutex_);
  HXSize renderedVideoSize_ GUARDED_BY(mutex_);
  double targetFrameRate_ GUARDED_BY(mutex_) = 0;

  // 4, or the station's count set once at assembly.
  std::atomic<int32_t> maxCameraSupport_{4};
  // Set during construction, then read-only.
  std::filesystem::path defaultSplashScreenURL_;
  std::vector<HXSpeedTestConfig> speedTestConfigs_;
  std::shared_ptr<HXStreamStats> streamStats_;
  std::shared_ptr<const NZSubtitleInfo> subtitles_;
  std::shared_ptr<HXDevSettings> dev_;
  std::unique_ptr<HXAdvancedSettings> advanced_;
  std::vector<uint64_t> streamTestObservers_;
  // The settings may be released last on another thread, after the centre.
  NotificationCenter::WeakHandle centerHandle_;
  HXPropertyObservers observers_;
};
