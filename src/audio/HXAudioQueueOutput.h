// Plays the audio preview mix: each 1024-sample block from the audio mixer thread is
// interleaved into one of 32 fixed buffers of an output sink, three prime the sink
// before it starts, and the sink's buffer-done callback re-enqueues the next filled
// buffer. A slow producer makes the last buffer repeat ever quieter; a slow consumer
// makes blocks drop from 16 waiting buffers and reports a pause at 31.
// enqueueAudioBuffer / start / stop: the owner thread (the audio mixer thread).
// audioQueueCallback: the sink's thread. validBufferCount is the only shared counter.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/HXAudioOutputSink.h"
#include "foundation/HXLogQueue.h"

class SampleData;

class HXAudioQueueOutput {
 public:
  static constexpr int32_t kNumberBuffers = 32;
  static constexpr int32_t kFramesPerBuffer = 1024;
  static constexpr uint32_t kBufferByteSize = kFramesPerBuffer * 2 * sizeof(float);  // 8192
  static constexpr int32_t kPreRollBuffers = 3;
  static constexpr int32_t kGrowingCount = 16;
  static constexpr int32_t kFullCount = 31;
  static constexpr float kReplayGain = 0.2f;

  explicit HXAudioQueueOutput(std::unique_ptr<HXAudioOutputSink> sink);
  // Stops the sink first when it is enabled.
  ~HXAudioQueueOutput();
  HXAudioQueueOutput(const HXAudioQueueOutput&) = delete;
  HXAudioQueueOutput& operator=(const HXAudioQueueOutput&) = delete;

  // Opens the sink and makes the buffers; a failure leaves the output disabled.
  void start();
  void stop();
  // One two-channel non-interleaved float block of up to 1024 samples.
  void enqueueAudioBuffer(const std::shared_ptr<SampleData>& block);
  // The sink's buffer-done callback.
  void audioQueueCallback(int32_t doneBufferIndex);

  bool audioQueueEnabled() const { return audioQueueEnabled_.load(); }
  void setAudioQueueEnabled(bool v) { audioQueueEnabled_.store(v); }
  bool preRoll() const { return preRoll_.load(); }
  bool playbackPaused() const { return playbackPaused_.load(); }
  void setPlaybackPaused(bool v) { playbackPaused_.store(v); }
  // 8192 while working, 0 once stopped or failed.
  uint32_t bufferByteSize() const { return bufferByteSize_.load(); }
  int32_t validBufferCount() const { return validBufferCount_.load(); }
  int32_t bufferIndex() const { return bufferIndex_.load(); }
  int32_t playbackIndex() const { return playbackIndex_.load(); }
  // Interleaved samples of one buffer (2048 floats), for tests.
  const std::vector<float>& buffer(int32_t index) const { return buffers_[static_cast<size_t>(index)]; }
  HXLogQueue& logQueue() { return logQueue_; }
  HXAudioOutputSink* sink() const { return sink_.get(); }

 private:
  // Interleaves the block into buffer `index`; answers false for a block without samples.
  void fillBuffer(int32_t index, const SampleData& block);

  std::unique_ptr<HXAudioOutputSink> sink_;
  std::array<std::vector<float>, kNumberBuffers> buffers_;
  std::atomic<uint32_t> bufferByteSize_{0};
  int32_t preRollCount_ = 0;                  // owner thread
  std::atomic<int32_t> bufferIndex_{0};       // written by the owner thread
  std::atomic<int32_t> playbackIndex_{0};     // written by the callback (and at the start)
  std::atomic<int32_t> validBufferCount_{0};  // both threads, increment and decrement only
  bool skippedLastBuffer_ = false;            // owner thread
  bool opened_ = false;                       // owner thread
  std::atomic<bool> audioQueueEnabled_{false};
  std::atomic<bool> preRoll_{false};
  std::atomic<bool> playbackPaused_{false};
  HXLogQueue logQueue_;                       // the callback thread
};
