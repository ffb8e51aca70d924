/*
 * Keeps the three developer switches in atomics and mirrors them, as one dictionary under
 * kDefaultsKey, into the user defaults. The constructor subscribes to the settings' "debugAllowed"
 * property and loads the stored switches whenever it is true. loadSettings turns saving off while
 * it reads, so a setter's save cannot write a half-read set, and turns it on at the end. Until the
 * first load, saveEnabled_ is still false, so setters change the value in memory only. After that,
 * each setter stores its atomic and then writes all three switches together.
 */
#include "foundation/HXDevSettings.h"

#include <nlohmann/json.hpp>

#include "foundation/HXSettings.h"
#include "platform/UserDefaults.h"

HXDevSettings& HXDevSettings::shared() {
  static auto* instance = new HXDevSettings(HXSettings::sharedManager());  // lives as long as the settings
  return *instance;
}

HXDevSettings::HXDevSettings(HXSettings& settings, UserDefaults* defaults)
    : settings_(settings), defaults_(defaults ? *defaults : settings.userDefaults()) {
  // The callback captures this, and the destructor removes it, so the settings object must outlive
  // this one.
  observer_ = settings_.addPropertyObserver("debugAllowed", [this] {
    if (settings_.debugAllowed()) loadSettings(false);
  });
  if (settings_.debugAllowed()) loadSettings(false);
}

HXDevSettings::~HXDevSettings() { settings_.removePropertyObserver(observer_); }

void HXDevSettings::setAutoselectAudio(bool on) {
  audio_ = on;
  saveSettings();
}

void HXDevSettings::setAutoselectVideo(bool on) {
  video_ = on;
  saveSettings();
}

void HXDevSettings::setAutoselectDebugWatermark(bool on) {
  watermark_ = on;
  saveSettings();
}

void HXDevSettings::loadSettings(bool ignoreStored) {
  bool needsSave = false;
  {
    MutexLock lock(saveMutex_);
    saveEnabled_ = false;
    const auto stored = defaults_.objectForKey(kDefaultsKey);
    // A stored number is on when non-zero, so 2 or 1.0 read as on and 0 as off. A text, a missing
    // key or ignoreStored gives off and marks the dictionary to be written back complete.
    auto read = [&](const char* key) {
      if (!ignoreStored && stored.is_object()) {
        const auto it = stored.find(key);
        if (it != stored.end() && (it->is_number() || it->is_boolean()))
          return it->is_boolean() ? it->get<bool>() : it->get<double>() != 0;
      }
      needsSave = true;
      return false;
    };
    audio_ = read("autoselectAudio");
    video_ = read("autoselectVideo");
    watermark_ = read("autoselectDebugWatermark");
    saveEnabled_ = true;
  }
  // This runs after the lock's scope has ended, because saveSettings locks saveMutex_ itself.
  if (needsSave) saveSettings();
}

void HXDevSettings::saveSettings() {
  MutexLock lock(saveMutex_);
  // Before any load has finished, which is while debugging is not allowed, changes are not
  // written.
  if (!saveEnabled_) return;
  defaults_.setObject(kDefaultsKey, {{"autoselectAudio", audio_.load()},
                                     {"autoselectVideo", video_.load()},
                                     {"autoselectDebugWatermark", watermark_.load()}});
}
