/*
 * Keeps the operator's encoding selections, the automatic defaults taken from the system profile,
 * and the offered lists, and saves each selection in the parent's user defaults. Each setter
 * stores the value under the mutex, saves it, notifies observers and then calls
 * configurationUpdated. configurationUpdated pushes the effective size and rate into the parent
 * and posts a mixer update. While automatic mode is on, the getters answer the defaults but the
 * stored selections stay, so they return when the mode is switched off.
 */
#include "foundation/HXAdvancedSettings.h"

#include <nlohmann/json.hpp>

#include <cmath>

#include "foundation/HXCacheUtils.h"
#include "foundation/HXSettings.h"
#include "foundation/HXSystemProfileUtils.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"

HXAdvancedSettings::HXAdvancedSettings(HXSettings& settings)
    : parent_(settings),
      qualities_{HXScalingQuality(4), HXScalingQuality(2), HXScalingQuality(3), HXScalingQuality(5)},
      sizes_{HXSize(1920, 1080), HXSize(1280, 720), HXSize(960, 540), HXSize(640, 360)},
      frameRates_{60, 30, 15} {
  // The defaults must exist before loadSettingsFromCache, which falls back to them.
  // configurationUpdated runs last so that the parent receives the restored choice.
  defaultScalingQuality_ = qualities_.front();
  const HXSystemProfileUtils& profile = parent_.sysProfileUtils();
  defaultVideoSize_ = videoSizeFromHeight(profile.autoVideoHeight());
  defaultFrameRate_ = frameRateFromFloat(profile.autoFrameRate());
  loadSettingsFromCache();
  configurationUpdated();
}

HXPropertyObservers::Token HXAdvancedSettings::addPropertyObserver(std::string property,
                                                                   std::function<void()> handler) {
  return observers_.add(std::move(property), std::move(handler));
}

void HXAdvancedSettings::removePropertyObserver(HXPropertyObservers::Token token) {
  observers_.remove(token);
}

bool HXAdvancedSettings::enableAutomaticEncodingSettings() const {
  MutexLock lock(mutex_);
  return enableAutomaticEncodingSettings_;
}

HXScalingQuality HXAdvancedSettings::selectedScalingQuality() const {
  MutexLock lock(mutex_);
  return enableAutomaticEncodingSettings_ ? defaultScalingQuality_ : selectedScalingQuality_;
}

HXSize HXAdvancedSettings::selectedVideoSize() const {
  MutexLock lock(mutex_);
  return enableAutomaticEncodingSettings_ ? defaultVideoSize_ : selectedVideoSize_;
}

float HXAdvancedSettings::selectedFrameRate() const {
  MutexLock lock(mutex_);
  return enableAutomaticEncodingSettings_ ? defaultFrameRate_ : selectedFrameRate_;
}

void HXAdvancedSettings::setEnableAutomaticEncodingSettings(bool enabled) {
  {
    MutexLock lock(mutex_);
    enableAutomaticEncodingSettings_ = enabled;
  }
  // The lock is released before saving and notifying, so observers that call the getters do not
  // run under it.
  HXCacheUtils::save(parent_.userDefaults(), nlohmann::json(enabled), kEnableAutoEncoderKey);
  // All four properties are announced because switching the mode changes what the three selection
  // getters answer, although their stored values stay the same.
  for (const char* p : {"enableAutomaticEncodingSettings", "selectedScalingQuality",
                        "selectedVideoSize", "selectedFrameRate"})
    observers_.notify(p);
  configurationUpdated();
}

void HXAdvancedSettings::setSelectedScalingQuality(HXScalingQuality quality) {
  {
    MutexLock lock(mutex_);
    selectedScalingQuality_ = quality;
  }
  HXCacheUtils::save(parent_.userDefaults(), quality.archive<nlohmann::json>(), kScalingQualityKey);
  observers_.notify("selectedScalingQuality");
  configurationUpdated();
}

void HXAdvancedSettings::setSelectedVideoSize(HXSize size) {
  {
    MutexLock lock(mutex_);
    selectedVideoSize_ = size;
  }
  HXCacheUtils::save(parent_.userDefaults(), size.archive<nlohmann::json>(), kSelectedVideoSizeKey);
  observers_.notify("selectedVideoSize");
  configurationUpdated();
}

void HXAdvancedSettings::setSelectedFrameRate(float framesPerSecond) {
  {
    MutexLock lock(mutex_);
    selectedFrameRate_ = framesPerSecond;
  }
  HXCacheUtils::save(parent_.userDefaults(), nlohmann::json(framesPerSecond), kSelectedFrameRateKey);
  observers_.notify("selectedFrameRate");
  configurationUpdated();
}

void HXAdvancedSettings::configurationUpdated() {
  const HXSize size = selectedVideoSize();
  const float rate = selectedFrameRate();
  parent_.setConfiguredMaxVideoSize(size);
  parent_.setConfiguredMaxFrameRate(rate);
  HXLogInfo("configuration updated: [{}] @ {}", size.stringValue(), rate);
  parent_.notificationCenter().post("VideoMixerNeedsUpdate");
}

void HXAdvancedSettings::loadSettingsFromCache() {
  UserDefaults& store = parent_.userDefaults();
  bool automatic = true;
  nlohmann::json stored = HXCacheUtils::loadFromCache(store, kEnableAutoEncoderKey);
  // The flag accepts a boolean or a number; any other stored type leaves automatic mode on.
  if (stored.is_boolean()) automatic = stored.get<bool>();
  if (stored.is_number()) automatic = stored.get<double>() != 0;

  HXScalingQuality quality = defaultScalingQuality_;
  // A stored choice counts only when it matches an offered entry: quality by scaling value, size
  // by height, rate by exact value. Anything else keeps the default.
  if (auto q = HXScalingQuality::unarchive(HXCacheUtils::loadFromCache(store, kScalingQualityKey))) {
    for (const auto& offered : qualities_)
      if (offered.scalingValue() == q->scalingValue()) quality = offered;
  }

  HXSize size = defaultVideoSize_;
  if (auto s = HXSize::unarchive(HXCacheUtils::loadFromCache(store, kSelectedVideoSizeKey))) {
    for (const auto& offered : sizes_)
      if (offered.height() == s->height()) size = offered;
  }

  float rate = defaultFrameRate_;
  stored = HXCacheUtils::loadFromCache(store, kSelectedFrameRateKey);
  if (stored.is_number()) {
    const double value = stored.get<double>();
    for (float offered : frameRates_)
      if (static_cast<double>(offered) == value) rate = offered;
  }

  {
    // All four fields change under one lock so that a reader never mixes old and new values; no
    // observer is notified here.
    MutexLock lock(mutex_);
    enableAutomaticEncodingSettings_ = automatic;
    selectedScalingQuality_ = quality;
    selectedVideoSize_ = size;
    selectedFrameRate_ = rate;
  }
}

HXSize HXAdvancedSettings::videoSizeFromHeight(float height) const {
  const HXSize* best = nullptr;
  // Example: a profile height of 800 picks 1280x720, while a height below 360 matches nothing and
  // answers the first entry, 1920x1080.
  for (const auto& size : sizes_)
    if (static_cast<float>(size.height()) <= height && (!best || size.height() > best->height()))
      best = &size;
  return best ? *best : sizes_.front();
}

float HXAdvancedSettings::frameRateFromFloat(float rate) const {
  // This relies on the list being in descending order. For 29.97, 60 gives round(30.03) = 30 and
  // is skipped, and 30 gives round(0.03) = 0 and is taken.
  for (float offered : frameRates_)
    if (std::round(offered - rate) <= 0) return offered;
  HXLogInfo("Frame rate not found: [{:f}]", rate);
  return 30;
}
