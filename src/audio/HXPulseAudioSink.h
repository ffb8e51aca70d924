// The audio preview's sink on a PulseAudio playback stream (the server named by
// PULSE_SERVER, else the session's). A writer thread plays the enqueued buffers in
// order with blocking writes to a short server buffer, so each buffer-done callback
// follows the real playback pace. Owner thread as HXAudioOutputSink; the callback runs
// on the writer thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/HXAudioOutputSink.h"
#include "platform/Mutex.h"

struct pa_simple;

class HXPulseAudioSink final : public HXAudioOutputSink {
 public:
  static constexpr const char* kApplicationName = "Strevio";
  static constexpr const char* kStreamName = "Audio Preview";

  HXPulseAudioSink() = default;
  ~HXPulseAudioSink() override;

  int32_t open(BufferDone done) override;
  int32_t enqueue(int32_t bufferIndex, const void* data, uint32_t bytes) override;
  int32_t start() override;
  int32_t stop() override;
  int32_t dispose() override;
  std::string errorText() const override;

 private:
  struct Pending {
    int32_t index;
    std::vector<uint8_t> bytes;
  };
  void writerLoop();

  pa_simple* stream_ = nullptr;  // owner thread, then the writer thread while it runs
  BufferDone done_;
  std::thread writer_;
  mutable Mutex mutex_;
  std::condition_variable_any wake_;
  std::deque<Pending> pending_ GUARDED_BY(mutex_);
  bool stopping_ GUARDED_BY(mutex_) = false;
  int32_t writeError_ GUARDED_BY(mutex_) = 0;
  std::string errorText_ GUARDED_BY(mutex_);
};
