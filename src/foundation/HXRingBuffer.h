// A ring of float samples per channel (one or two) with level statistics over the
// whole ring. Not shared: one thread writes, fetches and measures.
#pragma once

#include <vector>

struct AudioBuffer;
struct AudioBufferList;

class HXRingBuffer {
 public:
  // `bufferLength` samples per channel (at least 1); `numChannels` clamped to 1..2.
  HXRingBuffer(int bufferLength, int numChannels);

  int bufferLength() const { return length_; }
  int numChannels() const { return static_cast<int>(channels_.size()); }
  // Samples written and not yet fetched, at most the length.
  int unreadFrames(int channel) const;

  // Writes `numFrames` samples at the channel's write position, wrapping; the oldest
  // unread samples are overwritten when the ring is full. Ignored for an unknown channel.
  void addNewFloatData(const float* data, int numFrames, int channel);
  // The buffer's bytes as floats (dataByteSize / 4 samples).
  void addNewFloatAudioBuffer(const AudioBuffer& buffer, int channel);
  // Buffer 0 to channel 0, buffer 1 (when present) to channel 1; buffers without data
  // are skipped.
  void addNewFloatAudioBufferList(const AudioBufferList& list);

  // `numFrames` (clamped to 0..length) samples from the channel's read position, in a
  // scratch area that is zeroed first and valid until the next fetch. An unknown channel
  // answers the zeroed area.
  const float* fetchFloatDataForNumFrames(int numFrames, int channel);

  // Over all `bufferLength` samples of the channel's ring; 0 for an unknown channel.
  float getMeanFromChannel(int channel) const;
  float getMaxFromChannel(int channel) const;
  float getMinFromChannel(int channel) const;

  // Zeroes the rings and the scratch area and rewinds both positions; unread counts stay.
  void clearBuffer();

 private:
  struct Channel {
    std::vector<float> ring;
    int writeIndex = 0;
    int readIndex = 0;
    int unread = 0;
  };

  Channel* channel(int index);
  const Channel* channel(int index) const;

  int length_;
  std::vector<Channel> channels_;
  std::vector<float> scratch_;
};
