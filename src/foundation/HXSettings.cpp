/*
 * Holds the application's settings under a mutex and tells property observers after each change.
 * Stored preferences live as one dictionary in user defaults: they are loaded at construction and
 * rewritten whole after each stored setter. Session facts stay in memory. Other user-defaults
 * entries hold the last service, the network device and a per-device settings cache. Instances
 * come from create(), which builds the object and then finishes it through a shared pointer.
 * sharedManager builds one process instance from an environment that can be set beforehand.
 */
#include "foundation/HXSettings.h"

#include <openssl/rand.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>

#include "foundation/HXAdvancedSettings.h"
#include "foundation/HXStreamStats.h"
#include "foundation/HXSystemProfileUtils.h"
#include "foundation/HXUtils.h"
#include "foundation/NZSubtitleInfo.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

namespace fs = std::filesystem;

namespace {

// Keys of the stored preferences dictionary.
constexpr const char* kDebugAllowed = "DebugAllowed";
constexpr const char* kAllowChat = "allow_chat";
constexpr const char* kDontShowTips = "DontShowTips";
constexpr const char* kCountdownToLiveDuration = "CountdownToLiveDuration";
constexpr const char* kEnableRtmpTunneling = "enableRtmpTunneling";
constexpr const char* kEnforceBandwidthTest = "enforceBandwidthTest";
constexpr const char* kBandwidthTestRegion = "bandwidthTestRegion";
constexpr const char* kRestoreOverlays = "RestoreOverlays";
constexpr const char* kEnableNDILowBandwidth = "EnableNDILowBandwidth";
constexpr const char* kSearchForNDIDevices = "SearchForNDIDevices";
constexpr const char* kNDIHXDriverFolder = "NDIHXDriverFolder";
// Written by writeDefaults only while a maximum frame rate is configured.
constexpr const char* kUserFrameRate = "UserFrameRate";

// Used when user defaults holds no bucket name, or an empty one, under the east or west key.
constexpr const char* kDefaultSpeedTestBucketEast = "corvane-vorn-east";
constexpr const char* kDefaultSpeedTestBucketWest = "corvane-vorn-west";

// Guards sharedEnvironment() and gSharedCreated, so the environment cannot change while
// sharedManager copies it.
Mutex gSharedMutex;
// A function-local static, so it is built on first use whatever the static initialisation order.
HXSettings::Environment& sharedEnvironment() {
  static HXSettings::Environment environment;
  return environment;
}
bool gSharedCreated = false;  // guarded by gSharedMutex

// Booleans are taken as they are and numbers as nonzero (0.0 gives false, 2 gives true); missing
// keys and other types give the fallback.
bool boolValue(const nlohmann::json& dict, const char* key, bool fallback) {
  auto it = dict.find(key);
  if (it == dict.end()) return fallback;
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_number()) return it->get<double>() != 0;
  return fallback;
}

// Converts a stored number to int32_t, or answers the fallback when it does not fit. For example,
// true gives 1, 3.9 gives 3, -3.9 gives -3, 3e10 gives the fallback and the string "5" gives the
// fallback.
int32_t intValue(const nlohmann::json& dict, const char* key, int32_t fallback) {
  auto it = dict.find(key);
  if (it == dict.end()) return fallback;
  if (it->is_boolean()) return it->get<bool>() ? 1 : 0;
  if (it->is_number_integer()) {
    // Unsigned values are checked on their own, because reading a large one as int64_t could wrap
    // it to a negative number.
    if (it->is_number_unsigned()) {
      uint64_t v = it->get<uint64_t>();
      return v > uint64_t(std::numeric_limits<int32_t>::max()) ? fallback : static_cast<int32_t>(v);
    }
    int64_t v = it->get<int64_t>();
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return fallback;
    return static_cast<int32_t>(v);
  }
  if (it->is_number_float()) {
    // trunc rounds toward zero before the range check, so 2147483647.5 still fits.
    double v = std::trunc(it->get<double>());
    if (!std::isfinite(v) || v < std::numeric_limits<int32_t>::min() ||
        v > std::numeric_limits<int32_t>::max())
      return fallback;
    return static_cast<int32_t>(v);
  }
  return fallback;
}

std::string hostName() {
  char name[256] = {};
  // Passing one byte less than the buffer keeps a final zero, so a truncated name is still
  // terminated; on failure the name is empty.
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

std::string readWholeFile(const char* path) {
  std::ifstream in(path);
  std::ostringstream ss;
  // A missing or unreadable file gives an empty string, which the route check treats as having no
  // default route.
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

// --- Creation ---------------------------------------------------------------------

HXSettings& HXSettings::sharedManager() {
  // Never destroyed: worker threads may still read settings while the process exits.
  static auto* instance = new std::shared_ptr<HXSettings>([] {
    // The environment is copied under the lock and create runs outside it, so construction never
    // holds gSharedMutex. Setting the flag first makes any later setSharedEnvironment fail.
    Environment environment;
    {
      MutexLock lock(gSharedMutex);
      gSharedCreated = true;
      environment = sharedEnvironment();
    }
    return create(std::move(environment));
  }());
  // The shared pointer owning the instance lets finishConstruction take a weak pointer to it for
  // its notification observers.
  return **instance;
}

// Affects only the first sharedManager call; once the instance has been built it answers false and
// changes nothing.
bool HXSettings::setSharedEnvironment(Environment environment) {
  MutexLock lock(gSharedMutex);
  if (gSharedCreated) return false;
  sharedEnvironment() = std::move(environment);
  return true;
}

std::shared_ptr<HXSettings> HXSettings::create() { return create(Environment{}); }

std::shared_ptr<HXSettings> HXSettings::create(Environment environment) {
  // Built in two steps because finishConstruction uses weak_from_this and shared_from_this, which
  // need an owning shared pointer first.
  std::shared_ptr<HXSettings> settings(new HXSettings(std::move(environment)));
  settings->finishConstruction();
  return settings;
}

// Each null environment pointer falls back to its process-wide default. The center's weak handle
// is kept so the destructor can remove the stream-test observers.
HXSettings::HXSettings(Environment environment)
    : environment_(std::move(environment)),
      defaults_(environment_.defaults ? environment_.defaults : &UserDefaults::standardUserDefaults()),
      center_(environment_.notificationCenter ? environment_.notificationCenter
                                              : &NotificationCenter::defaultCenter()),
      systemProfile_(environment_.systemProfile ? environment_.systemProfile
                                                : HXSystemProfileUtils::sharedManager()),
      streamTestResult_(std::make_unique<nlohmann::json>()),
      centerHandle_(center_->weakHandle()) {}

HXSettings::~HXSettings() {
  for (auto token : streamTestObservers_) centerHandle_.removeObserver(token);
}

void HXSettings::finishConstruction() {
  // 1. Stored preferences.
  defaultKey_ = kPreferencesKey;
  // Each load notifies observers, but none can be registered yet, since no caller holds the
  // object.
  loadCachedFeaturesAndSettings();
  // 2.-5.
  subtitles_ = std::make_shared<const NZSubtitleInfo>(NZSubtitleInfo::initWithDefaults());
  // An injected probe takes precedence. Otherwise the session counts as offline when neither
  // kernel route table has a usable default route.
  bool reachable = environment_.internetReachable
                       ? environment_.internetReachable()
                       : routeTableHasDefaultRoute(readWholeFile("/proc/net/route"),
                                                   readWholeFile("/proc/net/ipv6_route"));
  {
    MutexLock lock(mutex_);
    currentSessionIsOffline_ = !reachable;
  }
  maxCameraSupport_ = 4;
  fs::path resources = environment_.resourcesDir
                           ? *environment_.resourcesDir
                           : fs::path(HXUtils::bundlePath()) / "resources";
  defaultSplashScreenURL_ = resources / "splash.png";
  // 6. The installation UUID, made once and kept.
  std::string uuid = defaults_->stringForKey(kVornInstanceUUIDKey);
  if (uuid.empty()) {
    uuid = UUIDString();
    defaults_->setObject(kVornInstanceUUIDKey, uuid);
  }
  // 7.-9.
  {
    MutexLock lock(mutex_);
    vornInstanceUUID_ = uuid;
    localizedName_ = environment_.localizedName ? *environment_.localizedName : hostName();
    // Segments start at 5 seconds until setSegmentBufferLength changes them.
    segmentBufferLength_ = 5.0;
  }
  streamStats_ = std::make_shared<HXStreamStats>();
  // 10. Bandwidth-test targets; buckets and key pair are the operator's configuration.
  auto fromEnv = [](const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
  };
  // Explicit environment values take precedence over process environment variables; an unset
  // variable gives an empty string.
  const std::string keyId = environment_.speedTestAccessKeyId
                                ? *environment_.speedTestAccessKeyId
                                : fromEnv("STREVIO_SPEEDTEST_ACCESS_KEY_ID");
  const std::string secret = environment_.speedTestSecretKey ? *environment_.speedTestSecretKey
                                                             : fromEnv("STREVIO_SPEEDTEST_SECRET_KEY");
  auto bucket = [&](const char* key, const char* fallback) {
    std::string stored = defaults_->stringForKey(key);
    return stored.empty() ? std::string(fallback) : stored;
  };
  struct Target {
    const char* name;
    std::string bucket;
    const char* region;
  };
  // One config per entry, in this order, so US East comes before US West in speedTestConfigs_.
  const Target targets[] = {
      {"US East", bucket(kSpeedTestBucketEastKey, kDefaultSpeedTestBucketEast), "us-east-1"},
      {"US West", bucket(kSpeedTestBucketWestKey, kDefaultSpeedTestBucketWest), "us-west-1"},
  };
  for (const auto& t : targets) {
    HXSpeedTestConfig config;
    config.type = 0;
    config.name = t.name;
    config.bucket = t.bucket;
    config.key = keyId;
    // Per installation, for example "test/" followed by the 36-character UUID.
    config.path = "test/" + uuid;
    config.protocol = "s3";
    config.secret = secret;
    config.region = t.region;
    speedTestConfigs_.push_back(std::move(config));
  }
  // 11. The last bandwidth-test result.
  std::weak_ptr<HXSettings> weak = weak_from_this();
  for (const char* name : {"StreamTestComplete", "StreamTestStarted"}) {
    // Both names go to handleStreamTest; a start notification without a "result" entry resets the
    // result to null.
    streamTestObservers_.push_back(center_->addObserver(name, nullptr, [weak](const Notification& n) {
      if (auto self = weak.lock()) self->handleStreamTest(n.userInfo());
    }));
  }
  // 12. Sub-objects; advanced configures the maximum size and frame rate.
  if (environment_.makeDevSettings) dev_ = environment_.makeDevSettings(*this);
  advanced_ = std::make_unique<HXAdvancedSettings>(*this);
}

// --- Observation ------------------------------------------------------------------

HXSettings::ObserverToken HXSettings::addPropertyObserver(std::string property,
                                                          std::function<void()> handler) {
  return observers_.add(std::move(property), std::move(handler));
}

void HXSettings::removePropertyObserver(ObserverToken token) { observers_.remove(token); }

// The field is set under mutex_ and released before writeDefaults, which takes mutex_ itself.
// Observers hear of the change only after the dictionary is written, and outside the lock, so a
// handler may call getters.
template <class T>
void HXSettings::setStored(T HXSettings::*field, T value, const char* property) {
  {
    MutexLock lock(mutex_);
    this->*field = std::move(value);
  }
  writeDefaults();
  observers_.notify(property);
}

// Like setStored but without persisting, so the value lasts for this process only.
template <class T>
void HXSettings::setFact(T HXSettings::*field, T value, const char* property) {
  {
    MutexLock lock(mutex_);
    this->*field = std::move(value);
  }
  observers_.notify(property);
}

// --- Stored preferences -----------------------------------------------------------

#define HX_GETTER(type, name) \
  type HXSettings::name() const { \
    MutexLock lock(mutex_); \
    return name##_; \
  }

// Each getter returns a copy taken under mutex_, so callers never hold references into guarded
// state.
HX_GETTER(bool, debugAllowed)
HX_GETTER(bool, chatAllowed)
HX_GETTER(bool, dontShowTips)
HX_GETTER(int32_t, countdownToLiveDuration)
HX_GETTER(bool, enableRtmpTunneling)
HX_GETTER(bool, enforceBandwidthTest)
HX_GETTER(std::string, bandwidthTestRegion)
HX_GETTER(bool, restoreOverlays)
HX_GETTER(bool, enableNDILowBandwidth)
HX_GETTER(bool, searchForNDIDevices)
HX_GETTER(std::string, ndiHXDriverFolder)
HX_GETTER(std::string, vornInstanceUUID)
HX_GETTER(std::string, localizedName)
HX_GETTER(bool, currentSessionIsOffline)
HX_GETTER(std::string, productCode)
HX_GETTER(std::string, platform)
HX_GETTER(std::string, buildVersion)
HX_GETTER(std::string, applicationUnlockCode)
HX_GETTER(std::string, username)
HX_GETTER(std::string, domain)
HX_GETTER(std::shared_ptr<const NZLoginInfo>, loginResponse)
HX_GETTER(bool, closedCaptionDataDetected)
HX_GETTER(double, segmentBufferLength)
HX_GETTER(HXSize, configuredMaxVideoSize)
HX_GETTER(std::optional<double>, configuredMaxFrameRate)
HX_GETTER(HXSize, renderedVideoSize)
HX_GETTER(double, targetFrameRate)
#undef HX_GETTER

void HXSettings::setDebugAllowed(bool v) { setStored(&HXSettings::debugAllowed_, v, "debugAllowed"); }
// "allow_chat" is never written: the value lives until the next load.
void HXSettings::setChatAllowed(bool v) { setStored(&HXSettings::chatAllowed_, v, "chatAllowed"); }
void HXSettings::setDontShowTips(bool v) { setStored(&HXSettings::dontShowTips_, v, "dontShowTips"); }
void HXSettings::setCountdownToLiveDuration(int32_t seconds) {
  setStored(&HXSettings::countdownToLiveDuration_, seconds, "countdownToLiveDuration");
}
void HXSettings::setEnableRtmpTunneling(bool v) {
  // A fact, so setting it writes nothing by itself. Its current value still goes into the
  // dictionary on the next stored write, but loading always resets it to false.
  setFact(&HXSettings::enableRtmpTunneling_, v, "enableRtmpTunneling");
}
void HXSettings::setEnforceBandwidthTest(bool v) {
  setStored(&HXSettings::enforceBandwidthTest_, v, "enforceBandwidthTest");
}
void HXSettings::setBandwidthTestRegion(std::string region) {
  setStored(&HXSettings::bandwidthTestRegion_, std::move(region), "bandwidthTestRegion");
}
void HXSettings::setRestoreOverlays(bool v) { setStored(&HXSettings::restoreOverlays_, v, "restoreOverlays"); }
void HXSettings::setEnableNDILowBandwidth(bool v) {
  setStored(&HXSettings::enableNDILowBandwidth_, v, "enableNDILowBandwidth");
}
void HXSettings::setSearchForNDIDevices(bool v) {
  setStored(&HXSettings::searchForNDIDevices_, v, "searchForNDIDevices");
  // The NDI discoverer reads the stored dictionary when this arrives: written above.
  center_->post("SearchForNDIDevices", shared_from_this());
}

void HXSettings::setNDIHXDriverFolder(std::string folder) {
  setStored(&HXSettings::ndiHXDriverFolder_, std::move(folder), "ndiHXDriverFolder");
}

// Set once in finishConstruction and never changed.
std::string HXSettings::retrieveDefaultKey() const { return defaultKey_; }

void HXSettings::loadCachedFeaturesAndSettings() {
  // A missing or non-dictionary entry behaves like an empty one. The defaults are then: countdown
  // 5, bandwidth test enforced, overlays restored, NDI search on, and all else false or empty.
  nlohmann::json stored = defaults_->objectForKey(defaultKey_);
  if (!stored.is_object()) stored = nlohmann::json::object();
  // Generic lambda, so one helper serves bool, int32_t and string fields; each load notifies the
  // property by name.
  auto load = [&](auto HXSettings::*field, auto value, const char* property) {
    {
      MutexLock lock(mutex_);
      this->*field = value;
    }
    observers_.notify(property);
  };
  load(&HXSettings::debugAllowed_, boolValue(stored, kDebugAllowed, false), "debugAllowed");
  load(&HXSettings::chatAllowed_, boolValue(stored, kAllowChat, false), "chatAllowed");
  load(&HXSettings::dontShowTips_, boolValue(stored, kDontShowTips, false), "dontShowTips");
  load(&HXSettings::countdownToLiveDuration_, intValue(stored, kCountdownToLiveDuration, 5),
       "countdownToLiveDuration");
  load(&HXSettings::enableRtmpTunneling_, false, "enableRtmpTunneling");  // never restored
  load(&HXSettings::enforceBandwidthTest_, boolValue(stored, kEnforceBandwidthTest, true),
       "enforceBandwidthTest");
  auto region = stored.find(kBandwidthTestRegion);
  // A region that is not a string loads as empty.
  load(&HXSettings::bandwidthTestRegion_,
       (region != stored.end() && region->is_string()) ? region->get<std::string>() : std::string(),
       "bandwidthTestRegion");
  load(&HXSettings::restoreOverlays_, boolValue(stored, kRestoreOverlays, true), "restoreOverlays");
  load(&HXSettings::enableNDILowBandwidth_, boolValue(stored, kEnableNDILowBandwidth, false),
       "enableNDILowBandwidth");
  load(&HXSettings::searchForNDIDevices_, boolValue(stored, kSearchForNDIDevices, true),
       "searchForNDIDevices");
  auto driverFolder = stored.find(kNDIHXDriverFolder);
  load(&HXSettings::ndiHXDriverFolder_,
       (driverFolder != stored.end() && driverFolder->is_string()) ? driverFolder->get<std::string>() : std::string(),
       "ndiHXDriverFolder");
}

void HXSettings::writeDefaults() {
  // Replaced whole in one atomic write of the store; the old dictionary is never
  // removed first, so a failed write leaves it in place.
  MutexLock writeLock(writeMutex_);
  nlohmann::json dict = nlohmann::json::object();
  {
    MutexLock lock(mutex_);
    dict[kDebugAllowed] = debugAllowed_;
    dict[kDontShowTips] = dontShowTips_;
    dict[kCountdownToLiveDuration] = countdownToLiveDuration_;
    dict[kEnableRtmpTunneling] = enableRtmpTunneling_;
    dict[kEnforceBandwidthTest] = enforceBandwidthTest_;
    dict[kBandwidthTestRegion] = bandwidthTestRegion_;
    dict[kRestoreOverlays] = restoreOverlays_;
    dict[kEnableNDILowBandwidth] = enableNDILowBandwidth_;
    dict[kSearchForNDIDevices] = searchForNDIDevices_;
    // An empty folder is left out; it loads back as empty either way.
    if (!ndiHXDriverFolder_.empty()) dict[kNDIHXDriverFolder] = ndiHXDriverFolder_;
    if (configuredMaxFrameRate_) dict[kUserFrameRate] = *configuredMaxFrameRate_;
  }
  defaults_->setObject(defaultKey_, std::move(dict));
}

// --- Separate user-defaults entries -----------------------------------------------

std::string HXSettings::lastStreamingService() const {
  return defaults_->stringForKey(kLastStreamingServiceKey);
}

void HXSettings::setLastStreamingService(std::optional<std::string> name) {
  // nullopt removes the entry, so lastStreamingService then reads as empty.
  if (name)
    defaults_->setObject(kLastStreamingServiceKey, *name);
  else
    defaults_->removeObjectForKey(kLastStreamingServiceKey);
}

std::string HXSettings::networkDeviceString() const {
  return defaults_->stringForKey(kLastNetworkDeviceKey);
}

void HXSettings::setNetworkDeviceString(std::optional<std::string> text) {
  // nullopt leaves the stored device string as it is.
  if (text) defaults_->setObject(kLastNetworkDeviceKey, *text);
}

// --- Per-device settings cache ----------------------------------------------------

void HXSettings::saveSettingsForDevice(std::string_view deviceKey, const nlohmann::json& settings) {
  // Only dictionaries are cached; anything else is logged and dropped, so retrieval only ever
  // finds objects.
  if (!settings.is_object()) {
    HXLogError("Device settings for [{}] are not a dictionary; not cached", deviceKey);
    return;
  }
  // Serialises the read-modify-write of the whole cache among saves and removals, so two devices
  // saved at once both survive.
  MutexLock lock(deviceCacheMutex_);
  nlohmann::json cache = defaults_->objectForKey(kDeviceDictionaryKey);
  if (!cache.is_object()) cache = nlohmann::json::object();
  cache[std::string(deviceKey)] = settings;
  defaults_->setObject(kDeviceDictionaryKey, std::move(cache));
}

nlohmann::json HXSettings::retrieveSettingsForDevice(std::string_view deviceKey) const {
  nlohmann::json cache = defaults_->objectForKey(kDeviceDictionaryKey);
  // Null when there is no cache, no entry for the key, or an entry that is not a dictionary.
  if (!cache.is_object()) return nullptr;
  auto it = cache.find(std::string(deviceKey));
  if (it == cache.end() || !it->is_object()) return nullptr;
  return *it;
}

void HXSettings::removeDeviceFromCache(std::optional<std::string_view> deviceKey) {
  MutexLock lock(deviceCacheMutex_);
  nlohmann::json cache = defaults_->objectForKey(kDeviceDictionaryKey);
  // A non-dictionary cache is replaced by an empty one. With nullopt, the cache is rewritten
  // without any key removed.
  if (!cache.is_object()) cache = nlohmann::json::object();
  if (deviceKey) cache.erase(std::string(*deviceKey));
  defaults_->setObject(kDeviceDictionaryKey, std::move(cache));
}

std::vector<std::string> HXSettings::retrieveDeviceList() const {
  nlohmann::json cache = defaults_->objectForKey(kDeviceDictionaryKey);
  std::vector<std::string> keys;
  if (!cache.is_object()) return keys;
  // In nlohmann::json object order, which sorts keys by bytes.
  for (const auto& item : cache.items()) keys.push_back(item.key());
  return keys;
}

// --- Session facts ----------------------------------------------------------------

void HXSettings::setCurrentSessionIsOffline(bool v) {
  setFact(&HXSettings::currentSessionIsOffline_, v, "currentSessionIsOffline");
}
std::optional<double> HXSettings::serverDate() const {
  MutexLock lock(mutex_);
  return serverDate_;
}
void HXSettings::setServerDate(double secondsSince1970) {
  setFact(&HXSettings::serverDate_, std::optional<double>(secondsSince1970), "serverDate");
}
void HXSettings::setProductCode(std::string v) { setFact(&HXSettings::productCode_, std::move(v), "productCode"); }
void HXSettings::setPlatform(std::string v) { setFact(&HXSettings::platform_, std::move(v), "platform"); }
void HXSettings::setBuildVersion(std::string v) {
  setFact(&HXSettings::buildVersion_, std::move(v), "buildVersion");
}
void HXSettings::setApplicationUnlockCode(std::string v) {
  setFact(&HXSettings::applicationUnlockCode_, std::move(v), "applicationUnlockCode");
}
void HXSettings::setUsername(std::string v) { setFact(&HXSettings::username_, std::move(v), "username"); }
void HXSettings::setDomain(std::string v) { setFact(&HXSettings::domain_, std::move(v), "domain"); }
void HXSettings::setLoginResponse(std::shared_ptr<const NZLoginInfo> v) {
  setFact(&HXSettings::loginResponse_, std::move(v), "loginResponse");
}
// Clamped to 0..8 (12 becomes 8, -1 becomes 0); set without the lock and without notifying
// observers.
void HXSettings::setMaxCameraSupport(int32_t count) { maxCameraSupport_ = std::clamp(count, 0, 8); }

void HXSettings::setClosedCaptionDataDetected(bool v) {
  setFact(&HXSettings::closedCaptionDataDetected_, v, "closedCaptionDataDetected");
}
void HXSettings::setSegmentBufferLength(double seconds) {
  setFact(&HXSettings::segmentBufferLength_, seconds, "segmentBufferLength");
}
void HXSettings::setRenderedVideoSize(HXSize size) {
  setFact(&HXSettings::renderedVideoSize_, size, "renderedVideoSize");
}
void HXSettings::setTargetFrameRate(double framesPerSecond) {
  setFact(&HXSettings::targetFrameRate_, framesPerSecond, "targetFrameRate");
}

void HXSettings::setConfiguredMaxVideoSize(HXSize size) {
  setFact(&HXSettings::configuredMaxVideoSize_, size, "configuredMaxVideoSize");
  // Posted after observers have seen the new size.
  center_->post("ConfigurationVideoSizeDidChange");
}

void HXSettings::setConfiguredMaxFrameRate(double framesPerSecond) {
  setFact(&HXSettings::configuredMaxFrameRate_, std::optional<double>(framesPerSecond),
          "configuredMaxFrameRate");
  center_->post("ConfigurationVideoSizeDidChange");
}

nlohmann::json HXSettings::streamTestResult() const {
  MutexLock lock(mutex_);
  return *streamTestResult_;
}

void HXSettings::setStreamTestResult(const nlohmann::json& result) {
  {
    MutexLock lock(mutex_);
    *streamTestResult_ = result;
  }
  observers_.notify("streamTestResult");
}

void HXSettings::handleStreamTest(const nlohmann::json& userInfo) {
  // find is called only on an object; any other userInfo, or one without "result", stores a null
  // result.
  auto it = userInfo.is_object() ? userInfo.find("result") : userInfo.end();
  setStreamTestResult(it != userInfo.end() ? *it : nlohmann::json());
}

// --- Helpers ----------------------------------------------------------------------

std::string HXSettings::UUIDString() {
  uint8_t b[16];
  // Random bytes come from OpenSSL, with std::random_device as the fallback when that fails.
  if (RAND_bytes(b, sizeof b) != 1) {
    std::random_device rd;
    for (auto& x : b) x = static_cast<uint8_t>(rd());
  }
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  // Upper-case hex in 8-4-4-4-12 groups, 36 characters with the hyphens.
  return fmt::format("{:02X}{:02X}{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}-"
                     "{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}",
                     b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12],
                     b[13], b[14], b[15]);
}

double HXSettings::maxReplaySeconds() const {
  // 1 << 33 is 8 GiB: below that 5 seconds of replay are kept, otherwise 15.
  return systemProfile_->physicalMemoryBytes() < (uint64_t(1) << 33) ? 5.0 : 15.0;
}

// Looks for a default route in the kernel's route tables. A route counts when it is on an
// interface other than lo, all of its destination and mask are zero, and its hex flags have up set
// but not reject. For example, flags 0003 are accepted and 0201 are not.
bool HXSettings::routeTableHasDefaultRoute(std::string_view procNetRoute,
                                           std::string_view procNetIpv6Route) {
  constexpr unsigned long kRouteUp = 0x0001;
  constexpr unsigned long kRouteReject = 0x0200;
  std::istringstream v4{std::string(procNetRoute)};
  std::string line;
  std::getline(v4, line);  // header
  while (std::getline(v4, line)) {
    std::istringstream in(line);
    std::string iface, destination, gateway, flags, refCnt, use, metric, mask;
    // Lines with too few fields are skipped rather than ending the scan.
    if (!(in >> iface >> destination >> gateway >> flags >> refCnt >> use >> metric >> mask)) continue;
    unsigned long f = std::strtoul(flags.c_str(), nullptr, 16);
    if (iface != "lo" && destination == "00000000" && mask == "00000000" && (f & kRouteUp) &&
        !(f & kRouteReject))
      return true;
  }
  // The IPv6 table has no header line; its destination is 32 hex digits and its prefix length is
  // two hex digits.
  std::istringstream v6{std::string(procNetIpv6Route)};
  while (std::getline(v6, line)) {
    std::istringstream in(line);
    std::string destination, prefix, source, sourcePrefix, nextHop, metric, refCnt, use, flags, iface;
    if (!(in >> destination >> prefix >> source >> sourcePrefix >> nextHop >> metric >> refCnt >> use >>
          flags >> iface))
      continue;
    unsigned long f = std::strtoul(flags.c_str(), nullptr, 16);
    if (iface != "lo" && destination == std::string(32, '0') && prefix == "00" && (f & kRouteUp) &&
        !(f & kRouteReject))
      return true;
  }
  return false;
}
