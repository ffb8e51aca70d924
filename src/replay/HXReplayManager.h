// The owner of instant replay: the six replay channels, the replay settings a channel
// reads when it is enabled, the replay-time budget of the four camera channels, the
// local replay server switch and "replayStatus.json". Any thread; the settings are set
// from the preferences on the main thread and read from the channels' queues.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "encoding/LiveReplayDelegate.h"
#include "foundation/HXSize.h"
#include "platform/Mutex.h"
#include "platform/NotificationCenter.h"

class HXEncodedReplayObject;
class HXPropertyObservers;
class HXNginXUtils;
class HXReplayObject;
class SampleData;
class UserDefaults;

class HXReplayManager {
 public:
  // Collaborators; each null or unset one falls back to the application's own.
  struct Options {
    UserDefaults* defaults = nullptr;        // UserDefaults::standardUserDefaults()
    NotificationCenter* center = nullptr;    // NotificationCenter::defaultCenter()
    std::function<double()> masterClockSeconds;  // the master clock
    // The live stream time "HH:mm:ss" while the recorder runs; nullopt otherwise.
    std::function<std::optional<std::string>()> liveStreamTime;
    // The selected broadcast's title, if any (names the clip subfolder).
    std::function<std::optional<std::string>()> broadcastTitle;
    // Whether the audio mixer has an active source (real-time channels then encode audio).
    std::function<bool()> audioHasActiveSource;
    std::function<uint64_t()> physicalMemoryBytes;  // the system profile
    std::function<int32_t()> logicalProcessors;     // the system profile
    HXSize renderedVideoSize;                       // 0 x 0: HXSettings
    std::shared_ptr<HXNginXUtils> replayServer;     // HXNginXUtils::sharedManager()
    std::string hlsFolder;                          // HXUtils::defaultReplayServerHLSPath()
    std::chrono::milliseconds replayServerEnableDelay{5000};
    std::chrono::milliseconds liveChannelSupportDelay{2000};
    // Video encoder speed of the replay encoders (x264 preset name); empty: the default.
    std::string videoEncoderPreset;
  };

  static constexpr const char* kPathKey = "com.corvanetech.Strevio.ReplaySetting.Path";
  static constexpr const char* kRateKey = "com.corvanetech.Strevio.ReplaySetting.Rate";
  static constexpr const char* kFullResolutionKey = "com.corvanetech.Strevio.ReplaySetting.FullResolution";
  static constexpr const char* kFullFrameRateKey = "com.corvanetech.Strevio.ReplaySetting.FullFrameRate";
  static constexpr const char* kRealtimeKey = "com.corvanetech.Strevio.ReplaySetting.EnableRealTimeEncoding";
  static constexpr const char* kThreadingKey = "com.corvanetech.Strevio.ReplaySetting.EnableThreading";
  static constexpr const char* kHighCompressionKey = "com.corvanetech.Strevio.ReplaySetting.EnableHighCompression";

  static HXReplayManager& sharedManager();
  // The options sharedManager() is made with; only before its first call (false after).
  static bool setSharedOptions(Options options);
  // A manager of its own (tests); the application uses sharedManager().
  static std::unique_ptr<HXReplayManager> create(Options options);
  ~HXReplayManager();
  HXReplayManager(const HXReplayManager&) = delete;
  HXReplayManager& operator=(const HXReplayManager&) = delete;

  // Channels: "Camera 1".."Camera 4", "PIP Camera", "Live View".
  const std::shared_ptr<HXReplayObject>& replay1() const { return channels_[0]; }
  const std::shared_ptr<HXReplayObject>& replay2() const { return channels_[1]; }
  const std::shared_ptr<HXReplayObject>& replay3() const { return channels_[2]; }
  const std::shared_ptr<HXReplayObject>& replay4() const { return channels_[3]; }
  const std::shared_ptr<HXReplayObject>& replayClock() const { return channels_[4]; }
  std::shared_ptr<HXEncodedReplayObject> replayLive() const;
  std::shared_ptr<HXReplayObject> replayObjectForDeviceName(const std::string& name) const;
  std::shared_ptr<LiveReplayDelegate> liveReplayDelegate() const;

  // The mixed program audio, to every enabled camera channel.
  void postAudioFrame(const std::shared_ptr<SampleData>& block);
  // Posts "ReplayFinished" once no camera or live channel is writing a clip.
  void checkFinishedState();
  int32_t replayDevicesConfigured() const;
  float maxReplayTime();
  float replayTimeConsumed() const;
  float replayTimeAvailable(const HXReplayObject& channel);
  std::string replaySecondsAvailableString();
  std::string replayStatusURLString() const;
  // On the main queue: observers of "replaySecondsAvailableString" read it again.
  void refreshBindings();
  // On the main queue: every camera channel and the live channel announce their state
  // again, so that controls showing them refresh (the preferences pane, when shown).
  void refreshReplayBindings();
  // Observers of the manager's computed "replaySecondsAvailableString".
  HXPropertyObservers& observers() const { return *observers_; }
  bool replayActive() const { return replayActive_.load(); }

  // Settings, cached after the first read.
  std::string configuredReplayPath();
  void setConfiguredReplayPath(const std::optional<std::string>& path);
  float replayRate();
  void setReplayRate(float rate);
  bool preferFullResolution();
  void setPreferFullResolution(bool v);
  bool preferFullFrameRate();
  void setPreferFullFrameRate(bool v);
  bool enableThreading();
  void setEnableThreading(bool v);
  bool enableHighCompression();
  void setEnableHighCompression(bool v);
  bool enableRealtimeEncoding();
  void setEnableRealtimeEncoding(bool v);
  bool enableReplayServer() const { return enableReplayServer_.load(); }
  void setEnableReplayServer(bool enable);
  std::string replayServerIP() const;

  // Writes "replayStatus.json" into the replay server's HLS folder.
  void updateReplayServerStatusFile();

  // Serialises clip writing across channels when threading is off.
  TimedMutex& processingLock() { return processingLock_; }

  // What the channels read of their surroundings.
  const Options& options() const { return options_; }
  UserDefaults& defaults() const;
  NotificationCenter& center() const;
  double masterClockSeconds() const;
  std::optional<std::string> liveStreamTime() const;
  std::string replayClipsPath();
  bool audioHasActiveSource() const;
  HXSize renderedVideoSize() const;
  HXNginXUtils& replayServer() const;
  std::string hlsFolder() const;

 private:
  explicit HXReplayManager(Options options);
  void start();
  bool cachedBool(std::atomic<bool>& field, const char* key, bool fallback);
  void setCachedBool(std::atomic<bool>& field, const char* key, bool value);
  bool manyProcessors() const;
  void channelChanged(HXReplayObject& channel, const std::string& key);
  void refreshActive();

  Options options_;
  std::shared_ptr<HXReplayObject> channels_[6];
  // Shared with the main-queue announcements, which may run after the manager is gone.
  std::shared_ptr<HXPropertyObservers> observers_;
  ScopedObserver diskSpaceObserver_;
  std::atomic<bool> enableHighCompression_{false};
  std::atomic<bool> preferFullResolution_{false};
  std::atomic<bool> preferFullFrameRate_{false};
  std::atomic<bool> enableThreading_{false};
  std::atomic<bool> enableRealtimeEncoding_{false};
  std::atomic<bool> enableReplayServer_{false};
  std::atomic<bool> replayActive_{false};
  std::atomic<float> maxReplayTime_{0.0f};
  std::atomic<float> replayRate_{0.0f};
  TimedMutex processingLock_;
  mutable Mutex mutex_;
  std::optional<std::string> configuredReplayPath_ GUARDED_BY(mutex_);
  std::optional<std::string> replayServerIP_ GUARDED_BY(mutex_);
};
