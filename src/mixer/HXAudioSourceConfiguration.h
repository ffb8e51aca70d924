// Settings and displayed state of one audio source: title, fader, levels, enable,
// solo, audio-follow-video and override flags, preview, channel maps and the delay
// stored per device name. Any thread: setters run on the caller's thread (strips,
// bus handlers, slots, the mixer thread); values are atomics or lock-guarded texts.
// Changes that alter the mix post "AudioControlUpdate" from a low-priority queue.
// Kept with the mixer slots (not with the audio mixer) because the slot base reads
// it and the audio mixer builds on the slots.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/HXPropertyObservers.h"
#include "platform/Mutex.h"

class DispatchQueue;
class NotificationCenter;
class UserDefaults;

inline constexpr const char* kAudioControlUpdateNotification = "AudioControlUpdate";

class HXAudioSourceConfiguration : public std::enable_shared_from_this<HXAudioSourceConfiguration> {
 public:
  static constexpr const char* kAudioDelayKeyPrefix = "com.corvanetech.Strevio.audioDelay";

  // Collaborators; each empty field takes the process default.
  struct Environment {
    UserDefaults* defaults = nullptr;                  // standard user defaults
    NotificationCenter* notificationCenter = nullptr;  // the default center
    std::shared_ptr<DispatchQueue> postQueue;          // the background global queue
  };

  static std::shared_ptr<HXAudioSourceConfiguration> create();
  static std::shared_ptr<HXAudioSourceConfiguration> create(Environment environment);
  explicit HXAudioSourceConfiguration(Environment environment);

  // "com.corvanetech.Strevio.audioDelay.<device name>"; the prefix and "." alone
  // without a device name.
  std::string cacheKey() const;

  // Posts "AudioControlUpdate" with this configuration, asynchronously.
  void postUpdateNotification();

  // Observers of the properties by accessor name ("faderValue", "audioEnabled", ...),
  // called after each change on the changing thread.
  HXPropertyObservers::Token addPropertyObserver(std::string property, HXPropertyObservers::Handler handler) {
    return observers_.add(std::move(property), std::move(handler));
  }
  void removePropertyObserver(HXPropertyObservers::Token token) { observers_.remove(token); }

  int32_t sourceID() const { return sourceID_.load(); }
  void setSourceID(int32_t v);
  std::string sourceTitle() const;
  void setSourceTitle(std::string title);
  std::optional<std::string> deviceName() const;
  // A new name loads the delay stored for it; a number found there becomes the delay
  // and posts the update. None clears the name only.
  void setDeviceName(std::optional<std::string> name);
  float faderValue() const { return faderValue_.load(); }
  void setFaderValue(float v);
  float leftLevel() const { return leftLevel_.load(); }
  void setLeftLevel(float v);
  float rightLevel() const { return rightLevel_.load(); }
  void setRightLevel(float v);

  bool audioPreviewEnabled() const { return audioPreviewEnabled_.load(); }
  void setAudioPreviewEnabled(bool v);
  bool leftChannelMapEnabled() const { return leftChannelMapEnabled_.load(); }
  void setLeftChannelMapEnabled(bool v);
  bool rightChannelMapEnabled() const { return rightChannelMapEnabled_.load(); }
  void setRightChannelMapEnabled(bool v);
  bool audioEnabled() const { return audioEnabled_.load(); }
  void setAudioEnabled(bool v);
  bool isActive() const { return isActive_.load(); }
  void setIsActive(bool v);
  bool showAFV() const { return showAFV_.load(); }
  void setShowAFV(bool v);
  bool enableAFV() const { return enableAFV_.load(); }
  void setEnableAFV(bool v);
  bool audioFollowVideo() const { return audioFollowVideo_.load(); }
  void setAudioFollowVideo(bool v);
  bool showSolo() const { return showSolo_.load(); }
  void setShowSolo(bool v);
  bool enableSolo() const { return enableSolo_.load(); }
  void setEnableSolo(bool v);
  bool audioSolo() const { return audioSolo_.load(); }
  void setAudioSolo(bool v);
  bool audioOverride() const { return audioOverride_.load(); }
  // Also enables or disables the source.
  void setAudioOverride(bool v);
  // Milliseconds. Saved for the current device name; does not post the update.
  float audioDelay() const { return audioDelay_.load(); }
  void setAudioDelay(float ms);

 private:
  // Stores `v` and tells observers; false when nothing changed.
  template <typename T>
  bool store(std::atomic<T>& field, T v, const char* property);
  UserDefaults& defaults() const;

  Environment env_;
  HXPropertyObservers observers_;
  mutable Mutex textMutex_;
  std::string sourceTitle_ GUARDED_BY(textMutex_) = "NONE";
  std::optional<std::string> deviceName_ GUARDED_BY(textMutex_);
  std::atomic<int32_t> sourceID_{0};
  std::atomic<float> faderValue_{1.0f};
  std::atomic<float> leftLevel_{1.0f};
  std::atomic<float> rightLevel_{1.0f};
  std::atomic<bool> audioPreviewEnabled_{false};
  std::atomic<bool> leftChannelMapEnabled_{false};
  std::atomic<bool> rightChannelMapEnabled_{false};
  std::atomic<bool> audioEnabled_{false};
  std::atomic<bool> isActive_{false};
  std::atomic<bool> showAFV_{false};
  std::atomic<bool> enableAFV_{false};
  std::atomic<bool> audioFollowVideo_{false};
  std::atomic<bool> showSolo_{false};
  std::atomic<bool> enableSolo_{false};
  std::atomic<bool> audioSolo_{false};
  std::atomic<bool> audioOverride_{false};
  std::atomic<float> audioDelay_{0.0f};
};
