/*
 * Implements the per-source audio settings. Each setter swaps an atomic through store, which
 * notifies property observers and returns true only on a real change, so callers add side effects
 * (posting the update, enabling audio) only then. The title and device name sit under textMutex_,
 * and their observers are notified after the lock is released. The audio delay is kept in user
 * defaults under a key built from the current device name: setDeviceName loads it and
 * setAudioDelay saves it. postUpdateNotification posts from another queue, so listeners hear of
 * changes asynchronously.
 */
#include "mixer/HXAudioSourceConfiguration.h"

#include <nlohmann/json.hpp>

#include "foundation/HXCacheUtils.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

std::shared_ptr<HXAudioSourceConfiguration> HXAudioSourceConfiguration::create() {
  return create(Environment{});
}

std::shared_ptr<HXAudioSourceConfiguration> HXAudioSourceConfiguration::create(Environment environment) {
  return std::make_shared<HXAudioSourceConfiguration>(std::move(environment));
}

HXAudioSourceConfiguration::HXAudioSourceConfiguration(Environment environment)
    : env_(std::move(environment)) {}

UserDefaults& HXAudioSourceConfiguration::defaults() const {
  return env_.defaults ? *env_.defaults : UserDefaults::standardUserDefaults();
}

template <typename T>
bool HXAudioSourceConfiguration::store(std::atomic<T>& field, T v, const char* property) {
  // exchange compares and writes in one atomic step, so when two threads set the same new value,
  // only the first notifies.
  if (field.exchange(v) == v) return false;
  observers_.notify(property);
  return true;
}

std::string HXAudioSourceConfiguration::cacheKey() const {
  // With device name "Mic" this gives "com.corvanetech.Strevio.audioDelay.Mic"; with no name the
  // key ends in ".".
  return std::string(kAudioDelayKeyPrefix) + "." + deviceName().value_or("");
}

void HXAudioSourceConfiguration::postUpdateNotification() {
  std::shared_ptr<DispatchQueue> queue =
      env_.postQueue ? env_.postQueue : DispatchQueue::global(DispatchQueue::QoS::Background);
  NotificationCenter& center = env_.notificationCenter ? *env_.notificationCenter
                                                       : NotificationCenter::defaultCenter();
  // The post may run after the centre is gone (its owner released meanwhile).
  queue->async([center = center.weakHandle(), self = weak_from_this().lock()] {
    center.post(kAudioControlUpdateNotification, self);
  });
}

void HXAudioSourceConfiguration::setSourceID(int32_t v) { store(sourceID_, v, "sourceID"); }

std::string HXAudioSourceConfiguration::sourceTitle() const {
  MutexLock lock(textMutex_);
  return sourceTitle_;
}

void HXAudioSourceConfiguration::setSourceTitle(std::string title) {
  {
    MutexLock lock(textMutex_);
    // An equal title returns here, before any observer call.
    if (sourceTitle_ == title) return;
    sourceTitle_ = std::move(title);
  }
  observers_.notify("sourceTitle");
}

std::optional<std::string> HXAudioSourceConfiguration::deviceName() const {
  MutexLock lock(textMutex_);
  return deviceName_;
}

void HXAudioSourceConfiguration::setDeviceName(std::optional<std::string> name) {
  bool changed = false;
  {
    MutexLock lock(textMutex_);
    if (!name) {
      changed = deviceName_.has_value();
      deviceName_.reset();
    } else {
      // Comparing the optionals makes a name that replaces no name count as a change.
      changed = deviceName_ != name;
      deviceName_ = std::move(name);
    }
  }
  if (!changed) return;
  observers_.notify("deviceName");
  // Clearing the name ends here: the current delay stays and nothing is loaded.
  if (!deviceName()) return;
  const nlohmann::json stored = HXCacheUtils::loadFromCache(defaults(), cacheKey());
  if (!stored.is_number()) return;  // nothing stored, or not a number: the delay stays
  // setAudioDelay saves the value back under the same key, or does nothing if the delay already
  // equals it; the update is posted either way.
  setAudioDelay(stored.get<float>());
  postUpdateNotification();
}

void HXAudioSourceConfiguration::setFaderValue(float v) { store(faderValue_, v, "faderValue"); }
void HXAudioSourceConfiguration::setLeftLevel(float v) { store(leftLevel_, v, "leftLevel"); }
void HXAudioSourceConfiguration::setRightLevel(float v) { store(rightLevel_, v, "rightLevel"); }
void HXAudioSourceConfiguration::setIsActive(bool v) { store(isActive_, v, "isActive"); }
void HXAudioSourceConfiguration::setShowAFV(bool v) { store(showAFV_, v, "showAFV"); }
void HXAudioSourceConfiguration::setEnableAFV(bool v) { store(enableAFV_, v, "enableAFV"); }
void HXAudioSourceConfiguration::setShowSolo(bool v) { store(showSolo_, v, "showSolo"); }
void HXAudioSourceConfiguration::setEnableSolo(bool v) { store(enableSolo_, v, "enableSolo"); }

void HXAudioSourceConfiguration::setAudioPreviewEnabled(bool v) {
  if (store(audioPreviewEnabled_, v, "audioPreviewEnabled")) postUpdateNotification();
}

void HXAudioSourceConfiguration::setAudioFollowVideo(bool v) {
  if (store(audioFollowVideo_, v, "audioFollowVideo")) postUpdateNotification();
}

void HXAudioSourceConfiguration::setAudioSolo(bool v) {
  if (store(audioSolo_, v, "audioSolo")) postUpdateNotification();
}

void HXAudioSourceConfiguration::setAudioEnabled(bool v) {
  // Returning early keeps the log line to real changes; store still checks again on its own.
  if (audioEnabled_.load() == v) return;
  HXLogInfo("{}: {}: {}", __func__, sourceTitle(), v ? "Enabled" : "Disabled");
  if (store(audioEnabled_, v, "audioEnabled")) postUpdateNotification();
}

void HXAudioSourceConfiguration::setAudioOverride(bool v) {
  // Enabled follows override only when override changed, e.g. setAudioOverride(true) on a disabled
  // source enables it and posts the update.
  if (store(audioOverride_, v, "audioOverride")) setAudioEnabled(v);
}

void HXAudioSourceConfiguration::setLeftChannelMapEnabled(bool v) {
  store(leftChannelMapEnabled_, v, "leftChannelMapEnabled");
  // The channel maps exclude each other: enabling left turns right off with its own notification,
  // while disabling left leaves right as it is.
  if (v && rightChannelMapEnabled_.load()) store(rightChannelMapEnabled_, false, "rightChannelMapEnabled");
}

void HXAudioSourceConfiguration::setRightChannelMapEnabled(bool v) {
  store(rightChannelMapEnabled_, v, "rightChannelMapEnabled");
  if (v && leftChannelMapEnabled_.load()) store(leftChannelMapEnabled_, false, "leftChannelMapEnabled");
}

void HXAudioSourceConfiguration::setAudioDelay(float ms) {
  if (!store(audioDelay_, ms, "audioDelay")) return;
  // Without a device name the delay changes in memory only and is not saved.
  if (deviceName()) HXCacheUtils::save(defaults(), nlohmann::json(ms), cacheKey());
}
