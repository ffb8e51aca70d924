/*
 * Holds a broadcast's settings behind one mutex. Each getter copies its field out under the lock
 * and each setter replaces it under the lock, so callers get snapshots, not references into shared
 * state. setTitle is the only setter here that notifies observers, and it does so after leaving
 * the lock. setSelectedEncoderConfig rewrites the profile map, the max-bitrate profile and its
 * name in one locked step. selectDefaultEncoderConfig feeds it from the preset store reached
 * through encoderSettings.
 */
#include "transport/HXBaseBroadcast.h"

#include "encoding/HXEncoderConfigManager.h"
#include "encoding/HXServiceEncoderSettings.h"
#include "foundation/HXEncoderConfig.h"

nlohmann::json HXBaseBroadcast::identifier() const {
  MutexLock lock(mutex_);
  return identifier_;
}

void HXBaseBroadcast::setIdentifier(nlohmann::json identifier) {
  MutexLock lock(mutex_);
  identifier_ = std::move(identifier);
}

std::optional<std::string> HXBaseBroadcast::title() const {
  MutexLock lock(mutex_);
  return title_;
}

void HXBaseBroadcast::setTitle(std::optional<std::string> title) {
  {
    MutexLock lock(mutex_);
    title_ = std::move(title);
  }
  // Runs after the lock's scope has closed, so handlers that call title() or other getters run
  // without this setter still holding mutex_.
  notifyPropertyChanged("title");
}

// These are the fixed answers for a broadcast that does not override these virtuals: no protocol,
// test mode 0, not audio-only, and false for configuredForCC.
int32_t HXBaseBroadcast::protocol() const { return kProtocolNone; }
int32_t HXBaseBroadcast::testMode() const { return 0; }
bool HXBaseBroadcast::isAudioOnly() const { return false; }
bool HXBaseBroadcast::configuredForCC() const { return false; }

std::optional<HXUrl> HXBaseBroadcast::url() const {
  MutexLock lock(mutex_);
  return url_;
}

void HXBaseBroadcast::setUrl(std::optional<HXUrl> url) {
  MutexLock lock(mutex_);
  url_ = std::move(url);
}

HXBaseBroadcast::ProfileMap HXBaseBroadcast::profileDictionary() const {
  MutexLock lock(mutex_);
  return profileDictionary_;
}

void HXBaseBroadcast::setProfileDictionary(ProfileMap profiles) {
  MutexLock lock(mutex_);
  profileDictionary_ = std::move(profiles);
}

std::shared_ptr<HXEncoderConfig> HXBaseBroadcast::maxBitrateEncoderProfile() const {
  MutexLock lock(mutex_);
  return maxBitrateEncoderProfile_;
}

void HXBaseBroadcast::setMaxBitrateEncoderProfile(std::shared_ptr<HXEncoderConfig> profile) {
  MutexLock lock(mutex_);
  maxBitrateEncoderProfile_ = std::move(profile);
}

std::optional<std::string> HXBaseBroadcast::maxBitrateProfileName() const {
  MutexLock lock(mutex_);
  return maxBitrateProfileName_;
}

void HXBaseBroadcast::setMaxBitrateProfileName(std::optional<std::string> name) {
  MutexLock lock(mutex_);
  maxBitrateProfileName_ = std::move(name);
}

// Counts the entries in the profile map. That is 0 after setSelectedEncoderConfig(nullptr), 1
// after a non-null config, or the size of whatever map setProfileDictionary was given.
int32_t HXBaseBroadcast::transcodeCount() const {
  MutexLock lock(mutex_);
  return static_cast<int32_t>(profileDictionary_.size());
}

bool HXBaseBroadcast::promptAudioOnlyWarning() const {
  MutexLock lock(mutex_);
  return promptAudioOnlyWarning_;
}

void HXBaseBroadcast::setPromptAudioOnlyWarning(bool v) {
  MutexLock lock(mutex_);
  promptAudioOnlyWarning_ = v;
}

std::shared_ptr<HXEncoderConfig> HXBaseBroadcast::selectedEncoderConfig() const {
  MutexLock lock(mutex_);
  return selectedEncoderConfig_;
}

// Example: a config whose nameString() is "720p" leaves the map as {"720p": config}, the
// max-bitrate name as "720p" and both profile pointers set to it. A nullptr leaves an empty map,
// no name and both pointers null. Earlier renditions are dropped, not merged, and no observer is
// notified.
void HXBaseBroadcast::setSelectedEncoderConfig(std::shared_ptr<HXEncoderConfig> config) {
  MutexLock lock(mutex_);
  profileDictionary_.clear();
  if (config) {
    profileDictionary_[config->nameString()] = config;
    maxBitrateProfileName_ = config->nameString();
  } else {
    maxBitrateProfileName_.reset();
  }
  maxBitrateEncoderProfile_ = config;
  selectedEncoderConfig_ = std::move(config);
}

HXPropertyObservers::Token HXBaseBroadcast::addPropertyObserver(std::string property,
                                                                std::function<void()> handler) {
  return observers_.add(std::move(property), std::move(handler));
}

void HXBaseBroadcast::removePropertyObserver(HXPropertyObservers::Token token) { observers_.remove(token); }

std::shared_ptr<HXServiceEncoderSettings> HXBaseBroadcast::encoderSettings() const {
  return HXEncoderConfigManager::sharedManager().serviceSettingsForName("default");
}

// encoderSettings() takes no lock, so the preset store is queried before setSelectedEncoderConfig
// takes mutex_, never while it is held.
void HXBaseBroadcast::selectDefaultEncoderConfig() {
  const auto settings = encoderSettings();
  setSelectedEncoderConfig(settings ? settings->lastSelectedConfig() : nullptr);
}
