// The sound device under the audio preview: an output queue of numbered buffers that
// plays what is enqueued in order and reports each played buffer through the
// buffer-done callback on its own thread. Owner thread: the audio preview's producer
// (open, enqueue before start, start, stop, dispose); the callback thread may enqueue.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class HXAudioOutputSink {
 public:
  // The interleaved stereo 32-bit float format at 48000 Hz cannot be played.
  static constexpr int32_t kStatusUnsupportedFormat = 0x666D743F;  // 'fmt?'

  // Called with the index of a buffer that has been played.
  using BufferDone = std::function<void(int32_t bufferIndex)>;

  virtual ~HXAudioOutputSink() = default;

  // Creates the output for interleaved stereo 32-bit floats at 48000 Hz; 0 or a
  // failure status (see errorText()).
  virtual int32_t open(BufferDone done) = 0;
  // Queues a copy of `bytes` bytes as buffer `bufferIndex`; 0 or a failure status.
  virtual int32_t enqueue(int32_t bufferIndex, const void* data, uint32_t bytes) = 0;
  // Starts playing what is queued; 0 or a failure status.
  virtual int32_t start() = 0;
  // Stops after what is queued has played; no callback runs after it returns.
  virtual int32_t stop() = 0;
  // Releases the output at once.
  virtual int32_t dispose() = 0;
  // Text of the last failure.
  virtual std::string errorText() const { return {}; }
};
