// Owns the encoders of one go-live: one H.264 encoder per rendition (at most 6) and one
// AAC encoder shared by all renditions. Feeds them program frames and mixed audio,
// posts their packets to the stream session (video per rendition, audio to every
// rendition) and copies them to the live replay channel while replay is on; routes
// bitrate scale factors ("EncoderBitrateScalerChanged") to the matching rendition.
// appendVideoData / finishEncodingForStream: the recorder's feed thread. appendAudioData:
// the thread delivering mixed audio. Encoder callbacks: the encoders' output threads.
// The owner releases the manager on its own thread after finishing every rendition (the
// encoders' threads end with it and cannot be joined from themselves).
// Lock order: audioEncoderLock_ before mutex_; mutex_ is never held while calling out.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audio/RecorderState.h"
#include "encoding/EncoderDelegateProtocol.h"
#include "encoding/VideoToolboxEncoder.h"
#include "platform/NotificationCenter.h"
#include "platform/Mutex.h"

class AudioEncoder_FFMPEG;
class EncoderDestination;
class EncoderInfo;
class EncoderProtocol;
class HXEncoderConfig;
class HXVideoFrame;
class LiveReplayDelegate;
class SampleData;
class StreamEventChannel;

class EncoderManager : public EncoderDelegateProtocol, public std::enable_shared_from_this<EncoderManager> {
 public:
  static constexpr const char* kEncoderBitrateScalerChanged = "EncoderBitrateScalerChanged";
  static constexpr size_t kMaxRenditions = 6;
  // audioEncoderLock_ conditions.
  enum AudioLockCondition : int32_t { kAudioDelivered = 0, kAudioStarted = 1, kAudioFinished = 2 };

  // What the manager uses of the rest of the program.
  struct Environment {
    // The selected broadcast's renditions (name to profile) in a stable order, and its
    // highest-bitrate profile, whose audio settings the AAC encoder takes.
    std::vector<std::pair<std::string, std::shared_ptr<HXEncoderConfig>>> profileDictionary;
    std::shared_ptr<HXEncoderConfig> maxBitrateEncoderProfile;
    // Segment length in seconds (the settings' segmentBufferLength).
    double segmentBufferLength = 5.0;
    // The selected streaming service's event channel, looked up at each use.
    std::function<std::shared_ptr<StreamEventChannel>()> streamingService;
    // The recorder's state; audio is encoded only while it runs. Absent: never.
    std::function<RecorderState()> recorderState;
    // The live replay channel, asked for until it answers one.
    std::function<std::shared_ptr<LiveReplayDelegate>()> liveReplayDelegate;
    // Makes the segment encoder of set-up type 1; absent: type 1 makes none.
    std::function<std::shared_ptr<EncoderProtocol>(std::shared_ptr<EncoderInfo>)> segmentEncoderFactory;
    VideoToolboxEncoderOptions videoOptions;
    NotificationCenter* notificationCenter = nullptr;  // null: the default center
    std::chrono::milliseconds audioLockTimeout{10000};
  };

  // initWithEncoderDestination: builds the AAC encoder and one video encoder per
  // rendition with a positive recommended bitrate, and observes bitrate scale changes.
  static std::shared_ptr<EncoderManager> create(std::weak_ptr<EncoderDestination> streamer, Environment environment);
  // Logs "Dealloc encoder manager".
  ~EncoderManager() override;
  EncoderManager(const EncoderManager&) = delete;
  EncoderManager& operator=(const EncoderManager&) = delete;

  // Type 1 makes a segment encoder, type 2 an H.264 encoder, stored under the set-up's
  // stream name (replacing one there). Other types make nothing.
  void addEncoderConfiguration(const std::shared_ptr<EncoderInfo>& info);
  void startEncoding();
  // False, silently, when the rendition has no encoder or it is not ready; a refused
  // frame raises "Encoder Failure" at level 0.
  bool appendVideoData(const std::shared_ptr<HXVideoFrame>& frame, const std::string& streamName);
  // True while the recorder does not run; else the AAC encoder's answer (a refusal
  // raises "Audio Encoder Failure" at level 0).
  bool appendAudioData(const std::shared_ptr<SampleData>& block);
  // Finishes the rendition's encoder and, the first time, the AAC encoder (its queued
  // audio and tail are delivered first), then asks the session to drain.
  void finishEncodingForStream(const std::string& streamName);
  // Applies {"streamName", "scaleFactor"} of the notification's user info.
  void updateEncoderBitrate(const Notification& notification);
  // Deletes the file at the set-up's encodedFilePath when it exists.
  void removeConsumedBuffer(const EncoderInfo& info);

  // Posts "EncoderBitrateScalerChanged" with {"streamName", "scaleFactor"} as user info
  // (and as object, a nlohmann::json).
  static void postEncoderBitrateScalerChanged(NotificationCenter& center, const std::string& streamName,
                                              float scaleFactor);

  // EncoderDelegateProtocol.
  void encodedFramesCompleted(const NZPacketArray& packets, EncoderProtocol* encoder) override;
  void encoderStopped(EncoderProtocol* encoder) override;

  std::map<std::string, std::shared_ptr<EncoderProtocol>> activeVideoEncoders() const;
  std::vector<std::string> streamNames() const;
  std::shared_ptr<AudioEncoder_FFMPEG> audio() const { return audio_; }
  int32_t audioEncoderLockCondition() const { return audioLockCondition_.load(); }

 private:
  EncoderManager(std::weak_ptr<EncoderDestination> streamer, Environment environment);
  void initialize();
  void initializeAudioResources();
  void initializeVideoResources() {}
  void raiseStreamEvent(const std::string& title, const std::string& description);
  std::shared_ptr<LiveReplayDelegate> liveReplay();
  void deliverVideo(const NZPacketArray& packets, EncoderProtocol* encoder);
  void deliverAudio(const NZPacketArray& packets, EncoderProtocol* encoder);
  void removeObservers();
  // Debug check of appendVideoData's owner: its first caller is taken as the feed thread.
  bool onFeedThread();

  const std::weak_ptr<EncoderDestination> streamer_;
  const Environment environment_;
  std::shared_ptr<AudioEncoder_FFMPEG> audio_;

  std::atomic<std::thread::id> feedThread_{};
  TimedMutex audioEncoderLock_;
  std::atomic<int32_t> audioLockCondition_{kAudioStarted};

  mutable Mutex mutex_;
  std::shared_ptr<const std::map<std::string, std::shared_ptr<EncoderProtocol>>> activeVideoEncoders_
      GUARDED_BY(mutex_);
  std::vector<std::string> streamNames_ GUARDED_BY(mutex_);
  std::weak_ptr<LiveReplayDelegate> liveReplayDelegate_ GUARDED_BY(mutex_);
  ScopedObserver bitrateObserver_ GUARDED_BY(mutex_);
};
