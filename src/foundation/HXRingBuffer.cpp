/*
 * Stores samples per channel in fixed rings with separate write and read positions. An unread
 * count links writes to fetches. Statistics read every ring slot, whatever has been written or
 * fetched.
 */
#include "foundation/HXRingBuffer.h"

#include <algorithm>
#include <numeric>
#include <utility>

#include "foundation/AudioBufferList.h"

HXRingBuffer::HXRingBuffer(int bufferLength, int numChannels)
    : length_(std::max(1, bufferLength)),
      channels_(static_cast<size_t>(std::clamp(numChannels, 1, 2))),
      scratch_(static_cast<size_t>(length_), 0.0f) {
  for (auto& c : channels_) c.ring.assign(static_cast<size_t>(length_), 0.0f);
}

const HXRingBuffer::Channel* HXRingBuffer::channel(int index) const {
  if (index < 0 || index >= static_cast<int>(channels_.size())) return nullptr;
  return &channels_[static_cast<size_t>(index)];
}

HXRingBuffer::Channel* HXRingBuffer::channel(int index) {
  // Shares the bounds check with the const version; the cast is sound because the object itself is
  // not const.
  return const_cast<Channel*>(std::as_const(*this).channel(index));
}

int HXRingBuffer::unreadFrames(int index) const {
  const Channel* c = channel(index);
  return c ? c->unread : 0;
}

void HXRingBuffer::addNewFloatData(const float* data, int numFrames, int index) {
  Channel* c = channel(index);
  // A null pointer or a non-positive count leaves the channel unchanged.
  if (c == nullptr || data == nullptr || numFrames <= 0) return;
  for (int i = 0; i < numFrames; ++i) {
    c->ring[static_cast<size_t>(c->writeIndex)] = data[i];
    // With length 4, writeIndex 3 and 3 samples written, slots 3, 0 and 1 are filled and
    // writeIndex ends at 2.
    c->writeIndex = (c->writeIndex + 1) % length_;
  }
  // The sum is taken in long long so a large numFrames cannot overflow int before the cap. For
  // example, with length 4 and 3 unread, writing 3 more leaves 4.
  c->unread = static_cast<int>(std::min<long long>(static_cast<long long>(c->unread) + numFrames, length_));
}

void HXRingBuffer::addNewFloatAudioBuffer(const AudioBuffer& buffer, int index) {
  // Whole floats only: a 10-byte buffer yields 2 samples and drops the last 2 bytes.
  addNewFloatData(static_cast<const float*>(buffer.data), static_cast<int>(buffer.dataByteSize / sizeof(float)),
                  index);
}

void HXRingBuffer::addNewFloatAudioBufferList(const AudioBufferList& list) {
  if (list.numberBuffers >= 1 && list.buffers[0].data != nullptr) addNewFloatAudioBuffer(list.buffers[0], 0);
  // A second buffer is used only when the list has exactly two; further buffers are ignored.
  if (list.numberBuffers == 2 && list.buffers[1].data != nullptr) addNewFloatAudioBuffer(list.buffers[1], 1);
}

const float* HXRingBuffer::fetchFloatDataForNumFrames(int numFrames, int index) {
  // Zeroed on every call, so a short or rejected fetch still gives zeros past what was copied.
  std::fill(scratch_.begin(), scratch_.end(), 0.0f);
  Channel* c = channel(index);
  if (c == nullptr) return scratch_.data();
  // With length 4, asking for 6 copies 4 samples, and a negative request copies none.
  const int count = std::clamp(numFrames, 0, length_);
  for (int i = 0; i < count; ++i) {
    scratch_[static_cast<size_t>(i)] = c->ring[static_cast<size_t>(c->readIndex)];
    c->readIndex = (c->readIndex + 1) % length_;
  }
  // Floored at 0, so fetching more than was written does not make the count negative.
  c->unread = std::max(0, c->unread - count);
  return scratch_.data();
}

float HXRingBuffer::getMeanFromChannel(int index) const {
  const Channel* c = channel(index);
  if (c == nullptr) return 0.0f;
  // Summed in double to limit rounding; unwritten slots count as zeros.
  const double sum = std::accumulate(c->ring.begin(), c->ring.end(), 0.0);
  return static_cast<float>(sum / length_);
}

float HXRingBuffer::getMaxFromChannel(int index) const {
  const Channel* c = channel(index);
  // The ring has at least one sample, since the length is at least 1, so the dereference always
  // has an element.
  return c ? *std::max_element(c->ring.begin(), c->ring.end()) : 0.0f;
}

float HXRingBuffer::getMinFromChannel(int index) const {
  const Channel* c = channel(index);
  return c ? *std::min_element(c->ring.begin(), c->ring.end()) : 0.0f;
}

void HXRingBuffer::clearBuffer() {
  for (auto& c : channels_) {
    std::fill(c.ring.begin(), c.ring.end(), 0.0f);
    c.writeIndex = 0;
    c.readIndex = 0;
  }
  std::fill(scratch_.begin(), scratch_.end(), 0.0f);
}
