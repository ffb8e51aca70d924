// The instant-replay channel of one program source: keeps the last seconds of the
// source as raw frames and program audio blocks (encoded when a replay is captured) or,
// in real-time mode, as H.264/AAC packets encoded on arrival; writes a captured span into
// a ".mov" clip; pushes real-time packets to the local replay server. Video intake runs
// on the video mixer thread, audio on the audio mixer thread, packets arrive on the
// encoders' threads; clip writing and the server push run on the channel's own serial
// replay queue. Every public call is safe from any thread.
// Lock order: inputQueueSync_, then encodeQueueSync_; stateMutex_ is never held while
// taking either.
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "encoding/EncoderDelegateProtocol.h"
#include "foundation/HXPropertyObservers.h"
#include "mixer/HXReplayDelegate.h"
#include "platform/Mutex.h"
#include "platform/NotificationCenter.h"

class DispatchQueue;
class EncoderProtocol;
class HXReplayManager;
class HXVideoFrame;
class Muxer;
class NZPacket;
class SampleData;

class HXReplayObject : public EncoderDelegateProtocol,
                       public HXReplayDelegate,
                       public std::enable_shared_from_this<HXReplayObject> {
 public:
  static constexpr float kRawDefaultDuration = 10.0f;
  static constexpr float kRealtimeDefaultDuration = 30.0f;
  static constexpr float kRawMaxDuration = 15.0f;
  static constexpr float kRealtimeMaxDuration = 60.0f;
  static constexpr int32_t kReplaySourceID = 18;

  // A channel named after its source; `manager` owns it and outlives it.
  static std::shared_ptr<HXReplayObject> create(std::string name, HXReplayManager& manager);
  ~HXReplayObject() override;

  const std::string& name() const { return name_; }

  bool replayEnabled() const override { return replayEnabled_.load(); }
  // Ignored while a clip is being written. Enabling copies the manager's resolution,
  // real-time and server settings; disabling empties every buffer on the replay queue.
  void setReplayEnabled(bool enabled);
  bool supportsReplay() const override { return supportsReplay_.load(); }
  void setSupportsReplay(bool supports) override;
  float replayDuration() const override { return replayDuration_.load(); }
  // Rounded to whole seconds, halves away from zero.
  void setReplayDuration(float seconds);
  float maxReplayDuration() const { return maxReplayDuration_.load(); }
  void setMaxReplayDuration(float seconds);
  bool processingReplay() const { return processingReplay_.load(); }
  bool disableAudioOverride() const { return disableAudioOverride_.load(); }
  void setDisableAudioOverride(bool v) { disableAudioOverride_.store(v); }
  bool disableHighlightReplayOverride() const { return disableHighlightReplayOverride_.load(); }
  void setDisableHighlightReplayOverride(bool v) { disableHighlightReplayOverride_.store(v); }
  bool encodeFramesInRealTime() const { return encodeFramesInRealTime_.load(); }
  void setEncodeFramesInRealTime(bool v) { encodeFramesInRealTime_.store(v); }
  bool recordToReplayServer() const { return recordToReplayServer_.load(); }
  bool shouldStopEncoders() const { return shouldStopEncoders_.load(); }
  void setShouldStopEncoders(bool v) { shouldStopEncoders_.store(v); }

  bool replayServerEnabled() const { return replayServerEnabled_.load(); }
  void setReplayServerEnabled(bool enabled);
  std::string replayServerURL() const;
  void setReplayServerURL(std::string url);
  double replayStartTime() const { return replayStartTime_.load(); }
  void setReplayStartTime(double seconds) { replayStartTime_.store(seconds); }
  std::string replayDurationString() const;
  // Path of the clip most recently written; empty before the first.
  std::string lastReplayPath() const;

  std::string replayDurationCacheKey() const;
  std::string encodedReplayDurationCacheKey() const;

  // From the source's mixer slot, on the video mixer thread.
  void addVideoFrame(const std::shared_ptr<HXVideoFrame>& frame) override;
  // From the replay manager, on the audio mixer thread.
  void addAudioFrame(const std::shared_ptr<SampleData>& block);
  void encodedFramesCompleted(const NZPacketArray& packets, EncoderProtocol* encoder) override;
  void encoderStopped(EncoderProtocol*) override {}

  // The replay button ("ReplayCapture"): writes the buffered span into a clip on the
  // replay queue and then asks the replay clip player to load it.
  virtual void processCapturedFrames();
  // The channel's entry in "replayStatus.json".
  nlohmann::json currentStatus() const;

  // Observers of "replayEnabled", "replayDuration", "replayServerEnabled",
  // "replayDurationString".
  HXPropertyObservers& observers() { return observers_; }
  // Returns once everything queued so far on the replay queue has run.
  void waitForReplayQueue();

  // Buffer sizes, for the manager's log and for tests.
  size_t queuedVideoFrames() const;
  size_t encodedVideoPackets() const;
  // Decoding time of the newest encoded video packet in seconds; -1 when none.
  double newestEncodedVideoSeconds() const;

 protected:
  HXReplayObject(std::string name, HXReplayManager& manager);
  void start();
  // Encoders of the channel; the live channel adopts the program's.
  std::shared_ptr<EncoderProtocol> videoEncoder() const;
  std::shared_ptr<EncoderProtocol> audioEncoder() const;
  void appendEncodedPackets(const NZPacketArray& packets);

  HXReplayManager& manager_;

 private:
  void configureVideo(const std::shared_ptr<HXVideoFrame>& first);
  void configureAudio();
  // Writes the clip of the current capture; true when a file was written.
  bool replayProcessor();
  bool createOutputFile(const std::string& path, double startSec, double endSec);
  void pushToReplayServer();
  bool openReplayServerSession();
  void resetAfterDisable();
  void cleanupEncodedPacketArrayLocked(std::deque<std::shared_ptr<NZPacket>>& packets) REQUIRES(encodeQueueSync_);
  float storedDurationForCurrentMode() const;
  void notifyStatusUpdate();

  const std::string name_;
  std::shared_ptr<DispatchQueue> replayQueue_;
  ScopedObserver captureObserver_;
  HXPropertyObservers observers_;

  std::atomic<bool> replayEnabled_{false};
  std::atomic<bool> supportsReplay_{false};
  std::atomic<bool> processingReplay_{false};
  std::atomic<bool> disableAudioOverride_{false};
  std::atomic<bool> disableHighlightReplayOverride_{false};
  std::atomic<bool> encodeFramesInRealTime_{false};
  std::atomic<bool> recordToReplayServer_{false};
  std::atomic<bool> useFullResolution_{false};
  std::atomic<bool> shouldStopEncoders_{true};
  std::atomic<bool> startRecording_{false};
  std::atomic<bool> stopRecording_{false};
  std::atomic<bool> replayServerEnabled_{false};
  std::atomic<float> replayDuration_{0.0f};
  std::atomic<float> maxReplayDuration_{0.0f};
  std::atomic<double> replayStartTime_{-1.0};

  mutable Mutex stateMutex_;
  std::string replayServerURL_ GUARDED_BY(stateMutex_);
  std::string lastReplayPath_ GUARDED_BY(stateMutex_);
  std::shared_ptr<EncoderProtocol> videoEncoder_ GUARDED_BY(stateMutex_);
  std::shared_ptr<EncoderProtocol> audioEncoder_ GUARDED_BY(stateMutex_);

  mutable Mutex inputQueueSync_;
  std::deque<std::shared_ptr<HXVideoFrame>> inputVideoQueue_ GUARDED_BY(inputQueueSync_);
  std::deque<std::shared_ptr<SampleData>> inputAudioQueue_ GUARDED_BY(inputQueueSync_);

  mutable Mutex encodeQueueSync_;
  std::deque<std::shared_ptr<NZPacket>> encodedVideo_ GUARDED_BY(encodeQueueSync_);
  std::deque<std::shared_ptr<NZPacket>> encodedAudio_ GUARDED_BY(encodeQueueSync_);
  std::vector<std::shared_ptr<NZPacket>> replayServerFramesToWrite_ GUARDED_BY(encodeQueueSync_);

  // Replay queue only.
  std::string replayTimeString_;
  std::shared_ptr<Muxer> fileMuxer_;
  std::shared_ptr<Muxer> liveMuxer_;
  int64_t startdts_ = -1;
  int64_t logDateSec_ = 0;
};
