/*
 * Feeds mixed blocks to the preview's sound device through a ring of interleaved stereo buffers.
 * start opens the sink and resets the ring. enqueueAudioBuffer first pre-rolls buffers straight
 * into the sink and starts it, then writes at bufferIndex_. The sink's callback resubmits the
 * buffer at playbackIndex_ as each one finishes, and validBufferCount_ counts what lies between
 * the two. A zero bufferByteSize_ marks the output as failed or unstarted, and both sides then do
 * nothing.
 */
#include "audio/HXAudioQueueOutput.h"

#include <algorithm>

#include "foundation/AudioBufferList.h"
#include "foundation/SampleData.h"
#include "platform/Log.h"

HXAudioQueueOutput::HXAudioQueueOutput(std::unique_ptr<HXAudioOutputSink> sink)
    : sink_(std::move(sink)), logQueue_("Audio Preview Logs") {
  logQueue_.setMaxAge(HXLogQueue::Seconds(60.0));
}

HXAudioQueueOutput::~HXAudioQueueOutput() {
  // A stop whose sink stop failed leaves opened_ set with the queue disabled; the sink is disposed
  // here instead.
  if (audioQueueEnabled_.load()) stop();
  else if (opened_ && sink_) sink_->dispose();
}

void HXAudioQueueOutput::start() {
  bufferByteSize_.store(kBufferByteSize);
  if (!sink_) {
    HXLogError("Could not find error: {}", -1);
    bufferByteSize_.store(0);
    return;
  }
  // The callback holds a raw this; the destructor stops or disposes the sink before the object is
  // gone.
  const int32_t status = sink_->open([this](int32_t index) { audioQueueCallback(index); });
  if (status != 0) {
    if (status == HXAudioOutputSink::kStatusUnsupportedFormat) {
      HXLogError("Error initializing AudioQueueNewOuput: Unsupported format");
      HXLogError("Could not find error: {}", status);
    } else {
      HXLogError("Error initializing AudioQueueNewOuput: {} {}", status, sink_->errorText());
    }
    bufferByteSize_.store(0);
    return;
  }
  opened_ = true;
  // Each buffer holds kFramesPerBuffer interleaved left/right float pairs, zeroed so an unfilled
  // buffer plays silence.
  for (auto& b : buffers_) b.assign(kFramesPerBuffer * 2, 0.0f);
  HXLogInfo("Allocated {} audio output buffers of size = {}", kNumberBuffers, kBufferByteSize);
  preRollCount_ = 0;
  bufferIndex_.store(0);
  playbackIndex_.store(0);
  validBufferCount_.store(0);
  preRoll_.store(true);
  playbackPaused_.store(false);
  audioQueueEnabled_.store(true);
}

void HXAudioQueueOutput::fillBuffer(int32_t index, const SampleData& block) {
  auto& out = buffers_[static_cast<size_t>(index)];
  const AudioBufferList* list = block.bufferList;
  const auto* left = static_cast<const float*>(list->buffers[0].data);
  const AudioBuffer& rightBuffer = list->numberBuffers > 1 ? list->buffers[1] : list->buffers[0];
  const auto* right = static_cast<const float*>(rightBuffer.data);
  // Never read past either channel, nor write past the buffer; the rest is silence.
  int64_t frames = std::min<int64_t>(block.numSamples(), kFramesPerBuffer);
  frames = std::min<int64_t>(frames, list->buffers[0].dataByteSize / sizeof(float));
  frames = std::min<int64_t>(frames, right ? rightBuffer.dataByteSize / sizeof(float) : 0);
  frames = std::max<int64_t>(frames, 0);
  for (int64_t i = 0; i < frames; ++i) {
    out[static_cast<size_t>(2 * i)] = left[i];
    out[static_cast<size_t>(2 * i + 1)] = right[i];
  }
  std::fill(out.begin() + 2 * frames, out.end(), 0.0f);
}

void HXAudioQueueOutput::enqueueAudioBuffer(const std::shared_ptr<SampleData>& block) {
  if (bufferByteSize_.load() == 0) {
    HXLogError("Queue has stopped");
    return;
  }
  const int32_t count = validBufferCount_.load();
  if (count >= kFullCount) {
    HXLogError("Audio Output Queue is full.  Skip sample.");
    playbackPaused_.store(true);
    skippedLastBuffer_ = true;
    return;
  }
  // Between the growing and full counts, a block is dropped unless the one before it was, so every
  // other block is dropped until playback catches up.
  if (count >= kGrowingCount) {
    HXLogError("Audio Output Queue Growing: {}", count);
    if (!skippedLastBuffer_) {
      skippedLastBuffer_ = true;
      return;
    }
  }
  skippedLastBuffer_ = false;
  if (!block || !block->bufferList || block->bufferList->numberBuffers == 0 ||
      !block->bufferList->buffers[0].data) {
    HXLogInfo("No audio samples to enqueue");
    return;
  }
  if (preRoll_.load()) {
    // Pre-roll fills buffers 0, 1, ... in order and hands each to the sink at once, so the sink
    // holds them before it starts.
    const int32_t index = preRollCount_;
    fillBuffer(index, *block);
    const int32_t status = sink_->enqueue(index, buffers_[static_cast<size_t>(index)].data(), bufferByteSize_.load());
    HXLogInfo("capacity = {} size = {}", kBufferByteSize, bufferByteSize_.load());
    if (status != 0) {
      HXLogError("Error enqueueing AudioQueue buffer during preroll: {}", status);
      bufferByteSize_.store(0);
      return;
    }
    ++preRollCount_;
    bufferIndex_.fetch_add(1);
    if (preRollCount_ == kPreRollBuffers) {
      playbackPaused_.store(false);
      // The callback may run as soon as the sink starts: set the playback position first.
      playbackIndex_.store(bufferIndex_.load());
      validBufferCount_.fetch_add(1);
      preRoll_.store(false);
      const int32_t startStatus = sink_->start();
      if (startStatus != 0) {
        HXLogError("Error starting AudioQueue: {}", startStatus);
        bufferByteSize_.store(0);
        return;
      }
      ++preRollCount_;
      return;
    }
    validBufferCount_.fetch_add(1);
    return;
  }
  const int32_t index = bufferIndex_.load();
  fillBuffer(index, *block);
  // Steady state writes at the ring's head and advances it modulo kNumberBuffers; the callback
  // consumes from playbackIndex_.
  bufferIndex_.store((index + 1) % kNumberBuffers);
  validBufferCount_.fetch_add(1);
}

void HXAudioQueueOutput::audioQueueCallback(int32_t doneBufferIndex) {
  if (!audioQueueEnabled_.load()) {
    logQueue_.postLog("audio preview not enabled");
    return;
  }
  // The finished buffer's index is only checked; the buffer sent next comes from playbackIndex_.
  if (doneBufferIndex < 0 || doneBufferIndex >= kNumberBuffers) {
    logQueue_.postLog("audio preview buffer invalid");
    return;
  }
  const int32_t index = playbackIndex_.load();
  const int32_t count = validBufferCount_.load();
  if (count == 1) logQueue_.postLog("audio preview buffer getting low");
  // With nothing counted or the output failed, nothing is resubmitted for the finished buffer.
  if (bufferByteSize_.load() == 0 || count <= 0) return;
  auto& buffer = buffers_[static_cast<size_t>(index)];
  const int32_t status = sink_->enqueue(index, buffer.data(), bufferByteSize_.load());
  if (status != 0) {
    HXLogError("Error enqueueing AudioQueue buffer from callback: {}", status);
    bufferByteSize_.store(0);
    return;
  }
  // With one buffer left the index and count stay put, so the sink is fed the last buffer again
  // rather than nothing.
  if (count != 1) {
    playbackIndex_.store((index + 1) % kNumberBuffers);
    validBufferCount_.fetch_sub(1);
  } else {
    // Nothing new to play: the same buffer comes again, a fifth as loud each time.
    for (float& s : buffer) s *= kReplayGain;
  }
}

void HXAudioQueueOutput::stop() {
  // Disabling first makes callbacks that arrive while the sink stops return at once.
  audioQueueEnabled_.store(false);
  playbackPaused_.store(false);
  HXLogError("stoppin my audio queue");
  if (!sink_ || !opened_) return;
  const int32_t status = sink_->stop();
  if (status != 0) {
    HXLogError("Error stopping AudioQueue: {}", status);
    bufferByteSize_.store(0);
    // On a failed stop opened_ stays set, so the destructor still disposes the sink.
    return;
  }
  opened_ = false;
  const int32_t disposeStatus = sink_->dispose();
  if (disposeStatus != 0) {
    HXLogError("Error disposing AudioQueue: {}", disposeStatus);
    bufferByteSize_.store(0);
  }
}
