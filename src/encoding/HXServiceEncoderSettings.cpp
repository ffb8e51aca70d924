/*
 * Builds one streaming destination's encoder presets from its JSON entry, merging the
 * "encode_global" values and then each "encode_profiles" object into one HXEncoderConfig per
 * profile. The presets go into three pieces of state guarded by mutex_: the unfiltered list, the
 * offered list that the configured maximum video size and frame rate allow, and the last selected
 * preset. Every change rebuilds offered_ and lastSelected_ under the lock, then notifies property
 * observers after the lock is released. Instances must come from create, which registers a rebuild
 * on "ConfigurationVideoSizeDidChange". getBestConfig grades offered presets against the bandwidth
 * of the last passed stream test.
 */
#include "encoding/HXServiceEncoderSettings.h"

#include <algorithm>
#include <cmath>

#include "foundation/HXSettings.h"
#include "platform/Log.h"

namespace {

// Sort and tie key for lowestLocked and getBestConfig; presets are compared by their recommended
// bitrate only.
double recommendedBitrate(const HXServiceEncoderSettings::ConfigPtr& config) {
  return HXEncoderConfig::doubleValue(config->recommendedBitrate());
}

}  // namespace

std::shared_ptr<HXServiceEncoderSettings> HXServiceEncoderSettings::create(std::string name,
                                                                           const nlohmann::json& serviceObject) {
  // An empty Environment makes the constructor fall back to the shared settings manager and its
  // notification center.
  return create(std::move(name), serviceObject, Environment{});
}

std::shared_ptr<HXServiceEncoderSettings> HXServiceEncoderSettings::create(std::string name,
                                                                           const nlohmann::json& serviceObject,
                                                                           Environment environment) {
  std::shared_ptr<HXServiceEncoderSettings> settings(
      new HXServiceEncoderSettings(std::move(name), serviceObject, environment));
  // The handler holds only a weak reference, so the registration does not keep the settings alive;
  // once they are destroyed, lock() fails and the notification is ignored.
  std::weak_ptr<HXServiceEncoderSettings> weak = settings;
  // Registration needs a live shared_ptr for the weak reference, which is why it happens here and
  // not in the constructor.
  settings->sizeObserver_ = ScopedObserver(
      *settings->center_, settings->center_->addObserver("ConfigurationVideoSizeDidChange", nullptr,
                                                         [weak](const Notification&) {
                                                           if (auto self = weak.lock()) self->buildEncoderConfigs();
                                                         }));
  return settings;
}

HXServiceEncoderSettings::HXServiceEncoderSettings(std::string name, const nlohmann::json& serviceObject,
                                                   Environment environment)
    : name_(std::move(name)),
      settings_(environment.settings ? environment.settings : &HXSettings::sharedManager()),
      center_(environment.notificationCenter ? environment.notificationCenter
                                             : &settings_->notificationCenter()) {
  // A non-object entry leaves every list empty, disableCustom_ false and both JSON members null.
  if (!serviceObject.is_object()) {
    HXLogInfo("ServiceEncoderSettings was sent a nil serviceObject");
    return;
  }
  // Accepts a JSON boolean or any value integerValue reads; any nonzero number counts as true.
  if (auto it = serviceObject.find("disable_custom"); it != serviceObject.end())
    disableCustom_ = it->is_boolean() ? it->get<bool>() : HXEncoderConfig::integerValue(*it) != 0;
  // A value of the wrong type is ignored and the member stays null, which makes presetsFromEntry
  // load nothing.
  if (auto it = serviceObject.find("encode_global"); it != serviceObject.end() && it->is_object())
    encodeGlobal_ = *it;
  if (auto it = serviceObject.find("encode_profiles"); it != serviceObject.end() && it->is_array())
    encodeProfiles_ = *it;
  // Not shared yet: no observer can be registered, so no notification is due.
  ConfigList loaded = presetsFromEntry();
  MutexLock lock(mutex_);
  unfiltered_ = std::move(loaded);
  rebuildLocked();
}

// Drops the notification registration first, while the rest of the object is still whole.
HXServiceEncoderSettings::~HXServiceEncoderSettings() { sizeObserver_.reset(); }

// --- Grading ---------------------------------------------------------------------

int HXServiceEncoderSettings::verifyRange(const HXEncoderConfig* config, double bandwidth) {
  // Grades are tried from the top down, so the highest threshold reached wins. With max 6000,
  // recommended 4500 and min 3000, a bandwidth of 5000 grades 2 and one of 2000 grades 0.
  if (!config || bandwidth == 0) return kRangeNone;
  const float rate = static_cast<float>(bandwidth);
  const auto value = [](const nlohmann::json& v) { return static_cast<float>(HXEncoderConfig::doubleValue(v)); };
  if (rate >= value(config->maxBitrate())) return kRangeMax;
  if (rate >= value(config->recommendedBitrate())) return kRangeRecommended;
  if (rate >= value(config->minBitrate())) return kRangeMin;
  return kRangeBelowMin;
}

// Serves as the step of getBestConfig's grade loop; kRangeBelowMin steps to kRangeNone, which ends
// that loop.
int HXServiceEncoderSettings::lowerRange(int grade) {
  switch (grade) {
    case kRangeMax:
      return kRangeRecommended;
    case kRangeRecommended:
      return kRangeMin;
    case kRangeMin:
      return kRangeBelowMin;
    default:
      return kRangeNone;
  }
}

// --- Lists -----------------------------------------------------------------------

HXServiceEncoderSettings::ConfigList HXServiceEncoderSettings::presetsFromEntry() const {
  // One preset per object in encodeProfiles_. The global values go in first, so a profile's own
  // keys override them; non-object profiles are skipped.
  ConfigList loaded;
  if (!encodeGlobal_.is_object() || !encodeProfiles_.is_array()) return loaded;
  for (const auto& profile : encodeProfiles_) {
    if (!profile.is_object()) continue;
    auto config = std::make_shared<HXEncoderConfig>();
    config->updateWithEncoderPresets(encodeGlobal_);
    config->updateWithEncoderPresets(profile);
    // Derived from the values, so a shipped preset keeps its identifier across launches.
    config->generateUUID();
    loaded.push_back(std::move(config));
  }
  return loaded;
}

void HXServiceEncoderSettings::loadEncoderConfigs() {
  // An entry without both keys loads nothing; the list is still replaced so that a
  // reload never keeps (and then duplicates) presets added earlier.
  ConfigList loaded = presetsFromEntry();
  {
    MutexLock lock(mutex_);
    unfiltered_ = std::move(loaded);
    rebuildLocked();
  }
  notifyRebuilt();
}

void HXServiceEncoderSettings::addConfigs(const ConfigList& configs) {
  {
    MutexLock lock(mutex_);
    for (const auto& config : configs)
      if (config) unfiltered_.push_back(config);
    rebuildLocked();
  }
  notifyRebuilt();
}

void HXServiceEncoderSettings::buildEncoderConfigs() {
  {
    MutexLock lock(mutex_);
    rebuildLocked();
  }
  notifyRebuilt();
}

// With a 1280x720 limit and 1080p and 720p presets, only the 720p preset is offered. If every
// preset exceeds the limits, all presets sharing the lowest recommended bitrate are offered
// instead. The operator's previous pick is always replaced by the first offered preset, or null.
void HXServiceEncoderSettings::rebuildLocked() {
  offered_ = filterLocked();
  if (offered_.empty()) offered_ = lowestLocked();
  lastSelected_ = offered_.empty() ? nullptr : offered_.front();
}

void HXServiceEncoderSettings::notifyRebuilt() {
  // Both properties change on every rebuild, so observers of either are told.
  observers_.notify("encoderConfigs");
  observers_.notify("lastSelectedConfig");
}

HXServiceEncoderSettings::ConfigList HXServiceEncoderSettings::filterEncoderConfigs() const {
  MutexLock lock(mutex_);
  return filterLocked();
}

HXServiceEncoderSettings::ConfigList HXServiceEncoderSettings::filterLocked() const {
  ConfigList offered;
  for (const auto& config : unfiltered_)
    if (!unsupported(*config)) offered.push_back(config);
  return offered;
}

// Called with mutex_ held (through filterLocked), taking the settings' locks inside it in the
// documented order. The limits are read again for each preset. With a 1920x1080 limit and a 30 fps
// limit, a 1920x1080 preset at 60 fps is unsupported.
bool HXServiceEncoderSettings::unsupported(const HXEncoderConfig& config) const {
  const HXSize maxSize = settings_->configuredMaxVideoSize();
  const std::optional<double> maxRate = settings_->configuredMaxFrameRate();
  HXLogInfo("{} : {} : {}", HXEncoderConfig::textForm(config.descript()), maxSize.stringValue(),
            maxRate ? fmt::format("{}", *maxRate) : std::string("(null)"));
  // An unset frame-rate limit admits no frame rate, as a zero limit.
  const float rateLimit = static_cast<float>(maxRate.value_or(0.0));
  return HXEncoderConfig::integerValue(config.width()) > maxSize.width() ||
         HXEncoderConfig::integerValue(config.height()) > maxSize.height() ||
         static_cast<float>(HXEncoderConfig::doubleValue(config.frameRate())) > rateLimit;
}

HXServiceEncoderSettings::ConfigList HXServiceEncoderSettings::getLowestConfigs() const {
  MutexLock lock(mutex_);
  return lowestLocked();
}

HXServiceEncoderSettings::ConfigList HXServiceEncoderSettings::lowestLocked() const {
  // Ties are kept: recommended bitrates of 2500, 2500 and 4000 give both 2500 presets, in list
  // order.
  if (unfiltered_.empty()) return {};
  const auto lowest = std::min_element(unfiltered_.begin(), unfiltered_.end(), [](const auto& a, const auto& b) {
    return recommendedBitrate(a) < recommendedBitrate(b);
  });
  const double bitrate = recommendedBitrate(*lowest);
  ConfigList result;
  for (const auto& config : unfiltered_)
    if (recommendedBitrate(config) == bitrate) result.push_back(config);
  return result;
}

HXServiceEncoderSettings::ConfigPtr HXServiceEncoderSettings::getEncoderConfigByUuid(const std::string& uuid) const {
  {
    MutexLock lock(mutex_);
    // Searches only the offered presets, so a preset filtered out by the limits is not found by
    // its identifier.
    for (const auto& config : offered_)
      if (HXEncoderConfig::textForm(config->uuid()) == uuid) return config;
  }
  HXLogInfo("Could not find encoder config [{}]", uuid);
  return nullptr;
}

HXServiceEncoderSettings::ConfigPtr HXServiceEncoderSettings::getBestConfig() const {
  // The test result is read before mutex_ is taken.
  const nlohmann::json result = settings_->streamTestResult();
  MutexLock lock(mutex_);
  if (result.is_object()) {
    const auto passed = result.find("didPass");
    const bool didPass = passed != result.end() && HXEncoderConfig::integerValue(*passed) != 0;
    if (didPass) {
      const auto measured = result.find("bandwidth");
      const double bandwidth = measured != result.end() ? HXEncoderConfig::doubleValue(*measured) : 0.0;
      // A stable sort on a copy, highest recommended bitrate first; presets with equal bitrates
      // keep their offered order, and offered_ itself is not reordered.
      ConfigList ordered = offered_;
      std::stable_sort(ordered.begin(), ordered.end(),
                       [](const auto& a, const auto& b) { return recommendedBitrate(a) > recommendedBitrate(b); });
      // Grade 3 is never a target: a bandwidth above every maximum keeps the last pick.
      for (int grade = kRangeRecommended; grade != kRangeNone; grade = lowerRange(grade)) {
        if (grade == kRangeBelowMin) {
          // Below every minimum: the lightest preset is the only sensible pick.
          for (auto it = ordered.rbegin(); it != ordered.rend(); ++it)
            if (verifyRange(it->get(), bandwidth) == grade) return *it;
          continue;
        }
        // The heaviest preset at this grade wins. At 4000 kbps, preset A (max 8000, rec 6000, min
        // 4000) grades 1 and preset B (max 5000, rec 3500, min 2000) grades 2, so the grade-2 pass
        // returns B. A missing bandwidth reads as 0, grades every preset 4 and falls through to
        // the last selection.
        for (const auto& config : ordered)
          if (verifyRange(config.get(), bandwidth) == grade) return config;
      }
    }
  }
  if (lastSelected_) return lastSelected_;
  return offered_.empty() ? nullptr : offered_.front();
}

// --- Accessors -------------------------------------------------------------------

HXServiceEncoderSettings::ConfigList HXServiceEncoderSettings::encoderConfigs() const {
  MutexLock lock(mutex_);
  return offered_;
}

HXServiceEncoderSettings::ConfigList HXServiceEncoderSettings::unfilteredEncoderConfigs() const {
  MutexLock lock(mutex_);
  return unfiltered_;
}

HXServiceEncoderSettings::ConfigPtr HXServiceEncoderSettings::lastSelectedConfig() const {
  MutexLock lock(mutex_);
  return lastSelected_;
}

void HXServiceEncoderSettings::setLastSelectedConfig(ConfigPtr config) {
  {
    MutexLock lock(mutex_);
    // Neither membership in offered_ nor a non-null value is checked; the next rebuild overwrites
    // this choice.
    lastSelected_ = std::move(config);
  }
  // Notified after the lock is released, so a handler may read the accessors without deadlock.
  observers_.notify("lastSelectedConfig");
}

HXServiceEncoderSettings::ObserverToken HXServiceEncoderSettings::addPropertyObserver(std::string property,
                                                                                      std::function<void()> handler) {
  // The returned token is the only handle for removePropertyObserver.
  return observers_.add(std::move(property), std::move(handler));
}

void HXServiceEncoderSettings::removePropertyObserver(ObserverToken token) { observers_.remove(token); }
