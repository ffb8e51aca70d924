/*
 * Plays preview buffers through a PulseAudio playback stream opened for 48 kHz stereo float.
 * `enqueue` copies each buffer into a locked queue. A writer thread started by `start` takes the
 * buffers in order, writes each with a blocking call and then reports its index through the done
 * callback. `stop` lets the writer finish the queue and drain the stream, and `dispose` frees it.
 * A write failure is kept, and later enqueues return it.
 */
#include "audio/HXPulseAudioSink.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include "platform/Log.h"

namespace {
// About four preview buffers in the server: the writes, and with them the callbacks,
// follow the playback pace.
constexpr uint32_t kTargetBytes = 4 * 8192;
// A frame is 8 bytes at two 4-byte channels, so 8192 bytes are 1024 frames (about 21 ms at 48 kHz)
// and the 32768-byte target about 85 ms.
constexpr uint32_t kRequestBytes = 8192;
}  // namespace

HXPulseAudioSink::~HXPulseAudioSink() {
  stop();
  dispose();
}

int32_t HXPulseAudioSink::open(BufferDone done) {
  // A second open keeps the existing stream and the first callback.
  if (stream_) return 0;
  pa_sample_spec spec{};
  spec.format = PA_SAMPLE_FLOAT32LE;
  spec.rate = 48000;
  spec.channels = 2;
  if (!pa_sample_spec_valid(&spec)) return kStatusUnsupportedFormat;
  pa_buffer_attr attr{};
  // The all-ones values ask the server for its defaults; only the target length and the minimum
  // request are chosen here.
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.tlength = kTargetBytes;
  attr.prebuf = static_cast<uint32_t>(-1);
  attr.minreq = kRequestBytes;
  attr.fragsize = static_cast<uint32_t>(-1);
  int error = 0;
  stream_ = pa_simple_new(nullptr, kApplicationName, PA_STREAM_PLAYBACK, nullptr, kStreamName, &spec, nullptr,
                          &attr, &error);
  if (!stream_) {
    MutexLock lock(mutex_);
    errorText_ = pa_strerror(error);
    // A failure that reports no library code still answers non-zero.
    return error != 0 ? error : -1;
  }
  done_ = std::move(done);
  return 0;
}

int32_t HXPulseAudioSink::enqueue(int32_t bufferIndex, const void* data, uint32_t bytes) {
  if (!stream_ || !data) return -1;
  {
    MutexLock lock(mutex_);
    if (stopping_) return -1;
    if (writeError_ != 0) return writeError_;
    const auto* begin = static_cast<const uint8_t*>(data);
    pending_.push_back(Pending{bufferIndex, std::vector<uint8_t>(begin, begin + bytes)});
  }
  wake_.notify_one();
  return 0;
}

int32_t HXPulseAudioSink::start() {
  if (!stream_) return -1;
  if (writer_.joinable()) return 0;
  writer_ = std::thread([this] { writerLoop(); });
  return 0;
}

void HXPulseAudioSink::writerLoop() {
  for (;;) {
    Pending next;
    bool stopping = false;
    {
      UniqueLock lock(mutex_);
      wake_.wait(lock, [this]() REQUIRES(mutex_) { return stopping_ || !pending_.empty(); });
      // Empty only with stopping set, so a stop still lets every queued buffer be written before
      // the loop ends.
      if (pending_.empty()) break;
      next = std::move(pending_.front());
      pending_.pop_front();
      stopping = stopping_;
    }
    int error = 0;
    if (pa_simple_write(stream_, next.bytes.data(), next.bytes.size(), &error) < 0) {
      MutexLock lock(mutex_);
      writeError_ = error != 0 ? error : -1;
      errorText_ = pa_strerror(error);
      HXLogError("Audio preview write failed: {}", errorText_);
      break;
    }
    // After a stop the queued buffers still play, but nobody is told any more.
    if (!stopping && done_) done_(next.index);
  }
  int error = 0;
  pa_simple_drain(stream_, &error);
}

int32_t HXPulseAudioSink::stop() {
  {
    MutexLock lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // Called from the writer thread itself (for instance from the done callback), the join is
  // skipped.
  if (writer_.joinable() && writer_.get_id() != std::this_thread::get_id()) writer_.join();
  return 0;
}

int32_t HXPulseAudioSink::dispose() {
  if (writer_.joinable()) stop();
  if (stream_) pa_simple_free(stream_);
  stream_ = nullptr;
  return 0;
}

std::string HXPulseAudioSink::errorText() const {
  MutexLock lock(mutex_);
  return errorText_;
}
