// Scales a rendition's encoder bitrate down when the uplink cannot keep up: the muxers
// report upload statistics (addSegmentInfo, muxer threads), a changed factor is posted as
// "EncoderBitrateScalerChanged"; the highest-bitrate rendition's manager also runs the
// backlog monitor on the serial queue "com.halvex.notification.queue". Managers live in a
// process-wide registry by stream name. Any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/RecorderState.h"
#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"

class HXEncoderConfig;
class StreamingServiceProtocol;
class NotificationCenter;
class Streamer;
class Clock;

class AdaptiveBitrateManager : public std::enable_shared_from_this<AdaptiveBitrateManager> {
 public:
  // What the manager uses of the rest of the program; absent entries take the program's own.
  struct Environment {
    NotificationCenter* notificationCenter = nullptr;  // null: the default center
    std::function<std::shared_ptr<StreamingServiceProtocol>()> streamingService;  // the selected service
    std::function<double()> segmentBufferLength;                             // the settings' value
    std::function<RecorderState()> recorderState;  // absent: running
    std::function<float(const std::string& streamName)> backlogForStream;  // absent: the streamer's
    std::shared_ptr<Clock> clock;                                   // null: the steady clock
  };

  // The inputs of the scale-factor rule (bits per second, seconds).
  struct ScaleInputs {
    float upload = 0, stream = 0, encoded = 0, configured = 0, minimum = 0, previous = 1;
    float backlogSeconds = 0;
    bool backlogGrowth = false;
  };

  static constexpr float kDropFramesBacklogSec = 120.0f;
  static constexpr float kKillStreamBacklogSec = 300.0f;

  // Sets up and registers the manager of `profile`'s stream name, replacing (and first
  // stopping) an earlier one of that name.
  static std::shared_ptr<AdaptiveBitrateManager> sharedManagerInit(const std::shared_ptr<HXEncoderConfig>& profile,
                                                                   Environment environment);
  static std::shared_ptr<AdaptiveBitrateManager> sharedManagerInit(const std::shared_ptr<HXEncoderConfig>& profile);
  static std::shared_ptr<AdaptiveBitrateManager> managerForStreamName(const std::string& streamName);
  static std::shared_ptr<AdaptiveBitrateManager> managerForMaxBitrate();
  // A muxer's report at a stream-state check, handed to its stream's manager (none: skipped).
  // Fits RTMPStreamer::Options::uploadStatsSink.
  static void reportUploadStats(const std::string& streamName, double averageEncodedBitrate, int64_t bytesWritten,
                                double streamDurationSec, double uploadTimeSec);
  // The streamer's question: only key frames while the stream's backlog is above 120 s.
  static bool dropEncodedFramesForStream(const std::string& streamName);
  static float maxBacklogSeconds();
  static float estimatedUploadTime();
  static float currentBacklogSeconds() { return currentBacklogSeconds_.load(); }
  static bool backlogGrowth() { return backlogGrowth_.load(); }
  static float maxConfiguredBitrate() { return maxConfiguredBitrate_.load(); }
  static std::string maxBitrateStreamName();

  // width × height × frame rate × 0.07 × 0.8, at most the recommended bitrate.
  static float calculateMinimumBitrate(const HXEncoderConfig& profile);
  // The factor for `in`, rounded down to one decimal; `nonNumber` tells when the
  // candidate was not a number (replaced by 0.4).
  static float scaleFactorFor(const ScaleInputs& in, bool* nonNumber = nullptr);

  explicit AdaptiveBitrateManager(Environment environment);
  void setupManager(const HXEncoderConfig& profile);
  void resetStats();
  void startMonitor();
  void stopMonitor();
  void addSegmentInfo(float encodedBitrate, int64_t bytesWritten, float streamDuration, float uploadTime);
  // One monitor check (the monitor's queue runs it; public for tests).
  void updateNotification();
  void resetAndClearWarnings();

  float encoderBitrateScaleFactor() const;
  bool dropEncodedFrames() const { return currentBacklogSeconds_.load() > kDropFramesBacklogSec; }
  bool dropEncodedFrameRate() const { return static_cast<double>(encoderBitrateScaleFactor()) <= 0.8; }
  float avgUploadBitrate() const;
  float avgStreamBitrate() const;
  float avgEncodedBitrate() const;
  float configurationBitrate() const { return configurationBitrate_; }
  float configurationFPS() const { return configurationFPS_; }
  float minimumTargetBitrate() const { return minimumTargetBitrate_; }
  const std::string& streamName() const { return streamName_; }
  void setStreamerRef(std::weak_ptr<Streamer> streamer);

 private:
  std::shared_ptr<StreamingServiceProtocol> streamingService() const;
  double segmentBufferLength() const;
  void checkOutputBitrateLocked(float measured, float encoded) REQUIRES(lock_);
  void calculateUploadStatsLocked() REQUIRES(lock_);
  void calculateEncoderBitrateScaleFactorLocked() REQUIRES(lock_);
  void raise(const std::string& title, const std::string& description, uint32_t level) const;
  void postStatus(float scaler, float backlogSeconds) const;
  void scheduleCheck(std::chrono::milliseconds delay, bool first);

  const Environment env_;
  std::shared_ptr<Clock> clock_;
  // Set once by setupManager before the manager is shared.
  std::string streamName_;
  float configurationBitrate_ = 0;
  float configurationFPS_ = 0;
  float minimumTargetBitrate_ = 0;

  mutable Mutex lock_;
  float bitrateScaleFactor_ GUARDED_BY(lock_) = 1.0f;
  float previousScaleFactor_ GUARDED_BY(lock_) = 1.0f;
  int32_t bitrateTooHighCount_ GUARDED_BY(lock_) = 0;
  std::vector<int64_t> uploadBitsArray_ GUARDED_BY(lock_);
  std::vector<float> streamDurationArray_ GUARDED_BY(lock_);
  std::vector<float> uploadTimeArray_ GUARDED_BY(lock_);
  std::vector<float> encodedBitrateArray_ GUARDED_BY(lock_);
  float avgUploadBitrate_ GUARDED_BY(lock_) = 0;
  float avgStreamBitrate_ GUARDED_BY(lock_) = 0;
  float avgEncodedBitrate_ GUARDED_BY(lock_) = 0;
  std::weak_ptr<Streamer> streamerRef_ GUARDED_BY(lock_);

  // Monitor queue only, apart from the flag.
  std::optional<std::chrono::steady_clock::time_point> notificationTime_;
  std::atomic<bool> stopNotifications_{false};

  static std::atomic<float> currentBacklogSeconds_;
  static std::atomic<bool> backlogGrowth_;
  static std::atomic<float> maxConfiguredBitrate_;
};
