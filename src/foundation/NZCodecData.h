// Codec parameters of one encoded stream: picture size, sample rate, bitrate, time
// bases, the codec's extra data and the full FFmpeg codec parameters from which a
// decoder is set up. Shared by every packet of the stream; any thread may read and set it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/Mutex.h"

struct AVCodecContext;
struct AVCodecParameters;
struct AVStream;

class NZCodecData {
 public:
  NZCodecData() = default;
  // From `codec`: width, height, bitrate, audio sample rate, the denominator of its time
  // base, a copy of its extra data and of its codec parameters. From `stream`: the
  // denominator of its time base. A null argument is skipped. Throws when FFmpeg cannot
  // copy the parameters.
  NZCodecData(const AVCodecContext* codec, const AVStream* stream);

  NZCodecData(const NZCodecData&) = delete;
  NZCodecData& operator=(const NZCodecData&) = delete;

  int32_t audioSampleRate() const { return audioSampleRate_; }
  void setAudioSampleRate(int32_t value) { audioSampleRate_ = value; }
  int32_t width() const { return width_; }
  void setWidth(int32_t value) { width_ = value; }
  int32_t height() const { return height_; }
  void setHeight(int32_t value) { height_ = value; }
  // Bits per second.
  int32_t bitrate() const { return bitrate_; }
  void setBitrate(int32_t value) { bitrate_ = value; }
  // N of the codec time base 1/N.
  int32_t codecTimebase() const { return codecTimebase_; }
  void setCodecTimebase(int32_t value) { codecTimebase_ = value; }
  // N of the stream time base 1/N; the packets' time scale.
  int32_t streamTimebase() const { return streamTimebase_; }
  void setStreamTimebase(int32_t value) { streamTimebase_ = value; }

  // H.264 parameter sets or the AAC audio specific configuration.
  std::vector<uint8_t> extraData() const;
  void setExtraData(std::vector<uint8_t> bytes);

  // The stream's codec parameters (apply with avcodec_parameters_to_context), or null
  // when none were saved. The object answered is never changed afterwards.
  std::shared_ptr<const AVCodecParameters> codecParameters() const;
  // Keeps a private copy of `parameters`; null clears. Throws when FFmpeg cannot copy.
  void setCodecParameters(const AVCodecParameters* parameters);

 private:
  std::atomic<int32_t> audioSampleRate_{0};
  std::atomic<int32_t> width_{0};
  std::atomic<int32_t> height_{0};
  std::atomic<int32_t> bitrate_{0};
  std::atomic<int32_t> codecTimebase_{0};
  std::atomic<int32_t> streamTimebase_{0};

  mutable Mutex mutex_;
  std::vector<uint8_t> extraData_ GUARDED_BY(mutex_);
  std::shared_ptr<const AVCodecParameters> codecParameters_ GUARDED_BY(mutex_);
};
