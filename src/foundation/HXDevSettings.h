// The three developer switches (automatic video and audio device selection, always burn
// the debug watermark), stored as "DevSettings" in the user defaults apart from the
// operator's preferences. They stay off and unsaved until the signed-in account allows
// debugging; from then on every change is written at once. Any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/Mutex.h"

class HXSettings;
class UserDefaults;

class HXDevSettings {
 public:
  static constexpr const char* kDefaultsKey = "DevSettings";

  // The process's instance, over HXSettings::sharedManager().
  static HXDevSettings& shared();
  // Follows `settings`' "debugAllowed"; `defaults` null: the settings' user defaults.
  explicit HXDevSettings(HXSettings& settings, UserDefaults* defaults = nullptr);
  ~HXDevSettings();
  HXDevSettings(const HXDevSettings&) = delete;
  HXDevSettings& operator=(const HXDevSettings&) = delete;

  bool autoselectAudio() const { return audio_.load(); }
  bool autoselectVideo() const { return video_.load(); }
  bool autoselectDebugWatermark() const { return watermark_.load(); }
  void setAutoselectAudio(bool on);
  void setAutoselectVideo(bool on);
  void setAutoselectDebugWatermark(bool on);
  bool saveEnabled() const { return saveEnabled_.load(); }

  // Reads the stored switches (a missing one is off and the dictionary is written back
  // complete); `ignoreStored` makes all three off.
  void loadSettings(bool ignoreStored);
  // Writes the three switches when saving is enabled.
  void saveSettings();

 private:
  HXSettings& settings_;
  UserDefaults& defaults_;
  std::atomic<bool> audio_{false};
  std::atomic<bool> video_{false};
  std::atomic<bool> watermark_{false};
  std::atomic<bool> saveEnabled_{false};
  Mutex saveMutex_;  // one load or save at a time
  uint64_t observer_ = 0;
};
