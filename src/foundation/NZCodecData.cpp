/*
 * Fills NZCodecData from an FFmpeg codec context and stream, and guards the extra data and the
 * codec parameters with one mutex. The parameters sit in a shared_ptr whose deleter calls
 * avcodec_parameters_free. A holder from codecParameters therefore keeps its object alive after a
 * setter replaces it. Each setter builds the new object outside the lock and only swaps the
 * pointer under it.
 */
#include "foundation/NZCodecData.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <limits>

#include "foundation/AvCheck.h"

namespace {

// Saturates instead of wrapping. A bit_rate of 5,000,000,000 becomes 2,147,483,647, and anything
// below the int32 minimum becomes that minimum.
int32_t clampToInt32(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

std::shared_ptr<const AVCodecParameters> adoptParameters(AVCodecParameters* parameters) {
  // The const_cast is needed because avcodec_parameters_free takes a non-const pointer to pointer.
  return std::shared_ptr<const AVCodecParameters>(parameters, [](const AVCodecParameters* p) {
    auto* owned = const_cast<AVCodecParameters*>(p);
    avcodec_parameters_free(&owned);
  });
}

}  // namespace

NZCodecData::NZCodecData(const AVCodecContext* codec, const AVStream* stream) {
  if (codec != nullptr) {
    width_ = codec->width;
    height_ = codec->height;
    bitrate_ = clampToInt32(codec->bit_rate);
    audioSampleRate_ = codec->sample_rate;
    // Only the denominator is kept, so a time base of 1/30 stores 30.
    codecTimebase_ = codec->time_base.den;
    if (codec->extradata != nullptr && codec->extradata_size > 0) {
      setExtraData(std::vector<uint8_t>(codec->extradata, codec->extradata + codec->extradata_size));
    }
    AVCodecParameters* parameters = checkAvPtr(avcodec_parameters_alloc(), "avcodec_parameters_alloc");
    // Adopted at once, so the allocation is freed if the following copy throws.
    auto owned = adoptParameters(parameters);
    checkAv(avcodec_parameters_from_context(parameters, codec), "avcodec_parameters_from_context");
    // The lock covers only the pointer swap; the slow copy above ran without it.
    MutexLock lock(mutex_);
    codecParameters_ = std::move(owned);
  }
  if (stream != nullptr) streamTimebase_ = stream->time_base.den;
}

std::vector<uint8_t> NZCodecData::extraData() const {
  MutexLock lock(mutex_);
  return extraData_;
}

void NZCodecData::setExtraData(std::vector<uint8_t> bytes) {
  MutexLock lock(mutex_);
  extraData_ = std::move(bytes);
}

std::shared_ptr<const AVCodecParameters> NZCodecData::codecParameters() const {
  MutexLock lock(mutex_);
  return codecParameters_;
}

// A null argument leaves `copy` empty, so the assignment below clears the stored parameters.
void NZCodecData::setCodecParameters(const AVCodecParameters* parameters) {
  std::shared_ptr<const AVCodecParameters> copy;
  if (parameters != nullptr) {
    AVCodecParameters* fresh = checkAvPtr(avcodec_parameters_alloc(), "avcodec_parameters_alloc");
    copy = adoptParameters(fresh);
    // The copy happens before the lock is taken. If it throws, the parameters held so far stay in
    // place.
    checkAv(avcodec_parameters_copy(fresh, parameters), "avcodec_parameters_copy");
  }
  MutexLock lock(mutex_);
  codecParameters_ = std::move(copy);
}
