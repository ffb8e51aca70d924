/*
 * Converts a SampleData block's audio, in any layout the description allows, into a fixed form:
 * two non-interleaved 32-bit float buffers. The block's volume scaler is applied as samples are
 * decoded. Thin wrappers expose the buffer-list allocation helpers. The level and volume routines
 * read each buffer directly as floats through channelSamples, so they expect a block already in
 * that form. multiplyVolumeLevel applies mute or gain in place and always resets the scaler to 1.
 * convertFaderTodBFloat maps a fader position to a linear gain.
 */
#include "foundation/AVUtils.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <span>

#include "foundation/AudioBufferList.h"
#include "foundation/HXAudioDescription.h"
#include "foundation/SampleData.h"

namespace {

// Format flag bits, read for the source byte order and cleared when building the normalised
// description.
constexpr int32_t kFormatFlagIsBigEndian = 0x2;
constexpr int32_t kFormatFlagIsPacked = 0x8;
constexpr int32_t kFormatFlagIsAlignedHigh = 0x10;
// Level reported after muting. kUnmeasuredDb is reported after rescaling, since an earlier
// measurement no longer holds.
constexpr float kSilenceDb = -70.0f;
constexpr float kUnmeasuredDb = -100.0f;

// The samples of channel `index` of a normalised block: at most numSamples floats,
// fewer when its buffer is short, none when it is missing.
std::span<float> channelSamples(SampleData& block, uint32_t index) {
  const AudioBufferList* list = block.bufferList;
  if (list == nullptr || index >= list->numberBuffers) return {};
  const AudioBuffer& buffer = list->buffers[index];
  if (buffer.data == nullptr) return {};
  // A negative sample count counts as 0. Example: numSamples 1024 with a 2048-byte buffer gives
  // 512 floats.
  const size_t count = std::min<size_t>(static_cast<size_t>(std::max(0, block.numSamples())),
                                        buffer.dataByteSize / sizeof(float));
  return {static_cast<float*>(buffer.data), count};
}

float powerDb(std::span<const float> samples) {
  // No samples gives −∞. All-zero samples also end at −∞, through log10(0).
  if (samples.empty()) return -std::numeric_limits<float>::infinity();
  double sum = 0.0;
  for (float s : samples) sum += static_cast<double>(s) * s;
  // Power is 10·log10 of the mean square. Samples all at 0.5 give a mean of 0.25, about −6.02 dB.
  return static_cast<float>(10.0 * std::log10(sum / static_cast<double>(samples.size())));
}

// How source samples are laid out and decoded.
struct SourceFormat {
  bool isFloat = false;
  bool isSigned = false;
  bool bigEndian = false;
  int bytesPerSample = 0;
};

bool isReadable(const SourceFormat& f) {
  // Floats must be 4 or 8 bytes and integers 1 to 4 bytes. Anything else leaves
  // normalizeAudioFormat producing silence.
  if (f.isFloat) return f.bytesPerSample == 4 || f.bytesPerSample == 8;
  return f.bytesPerSample >= 1 && f.bytesPerSample <= 4;
}

// Raw bits of one sample, host order.
inline uint64_t loadBits(const uint8_t* p, int bytes, bool bigEndian) {
  uint64_t v = 0;
  if (bigEndian) {
    // Bytes 0x12, 0x34 give 0x1234 when big-endian, and the little-endian branch turns the same
    // bytes into 0x3412.
    for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
  } else {
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  }
  return v;
}

// Writes `frames` samples starting at `src` with a stride of `strideBytes` into `dst`,
// times `gain`, using `decode(bytePointer)` for each sample.
template <typename Decode>
void convertRun(const uint8_t* src, size_t strideBytes, float* dst, size_t frames, Decode decode) {
  // Sample f is read at f·stride. For interleaved 16-bit stereo the stride is 4.
  for (size_t f = 0; f < frames; ++f) dst[f] = decode(src + f * strideBytes);
}

void convertChannel(const SourceFormat& f, const uint8_t* src, size_t strideBytes, float* dst, size_t frames,
                    float gain) {
  const int bytes = f.bytesPerSample;
  const bool native = !f.bigEndian;
  // Fast paths for the common formats read each sample with memcpy, so unaligned source data is
  // read without casting pointers. The remaining cases go through loadBits.
  if (f.isFloat && bytes == 4 && native) {
    convertRun(src, strideBytes, dst, frames, [gain](const uint8_t* p) {
      float v;
      std::memcpy(&v, p, sizeof v);
      return v * gain;
    });
  } else if (f.isFloat) {
    convertRun(src, strideBytes, dst, frames, [&f, gain](const uint8_t* p) {
      const uint64_t bits = loadBits(p, f.bytesPerSample, f.bigEndian);
      if (f.bytesPerSample == 4) return std::bit_cast<float>(static_cast<uint32_t>(bits)) * gain;
      return static_cast<float>(std::bit_cast<double>(bits)) * gain;
    });
  } else if (f.isSigned && bytes == 2 && native) {
    // 32767 maps to 1.0, and −32768 to about −1.00003.
    const float scale = (1.0f / 32767.0f) * gain;
    convertRun(src, strideBytes, dst, frames, [scale](const uint8_t* p) {
      int16_t v;
      std::memcpy(&v, p, sizeof v);
      return static_cast<float>(v) * scale;
    });
  } else if (f.isSigned && bytes == 4 && native) {
    // With 2^-31, INT32_MIN maps to exactly −1.0.
    const float scale = std::ldexp(1.0f, -31) * gain;
    convertRun(src, strideBytes, dst, frames, [scale](const uint8_t* p) {
      int32_t v;
      std::memcpy(&v, p, sizeof v);
      return static_cast<float>(v) * scale;
    });
  } else {
    // Any other integer: sign-extend (or centre an unsigned value on its midpoint) and
    // scale by 2^-(bits-1); 16 bits keep the 1/32767 scale of the common case.
    const int bits = bytes * 8;
    // This branch also handles big-endian and unsigned 16-bit. Example for 8-bit unsigned: the
    // midpoint is 128, so raw 255 gives 127/128 ≈ 0.992 and raw 0 gives −1.0. For 24-bit the scale
    // is 2^-23.
    const float scale = (bits == 16 ? 1.0f / 32767.0f : std::ldexp(1.0f, 1 - bits)) * gain;
    const int64_t midpoint = int64_t{1} << (bits - 1);
    convertRun(src, strideBytes, dst, frames, [&f, bits, midpoint, scale](const uint8_t* p) {
      const uint64_t raw = loadBits(p, f.bytesPerSample, f.bigEndian);
      int64_t value;
      if (f.isSigned) {
        // Shifting left then arithmetic-shifting right sign-extends. For 24 bits, raw 0xFFFFFF
        // becomes −1.
        value = static_cast<int64_t>(raw << (64 - bits)) >> (64 - bits);
      } else {
        value = static_cast<int64_t>(raw) - midpoint;
      }
      return static_cast<float>(value) * scale;
    });
  }
}

std::shared_ptr<HXAudioDescription> normalisedDescription(const HXAudioDescription& from) {
  auto d = std::make_shared<HXAudioDescription>();
  d->setSampleRate(from.sampleRate());
  d->setFormatID(from.formatID());
  d->setReserved(from.reserved());
  // Flags that do not describe the sample encoding are kept. Signed, big-endian and aligned-high
  // are dropped, and float, packed and non-interleaved are set.
  const int32_t kept = from.formatFlags() & ~(HXAudioDescription::kAudioFormatFlagIsSignedInteger |
                                              kFormatFlagIsBigEndian | kFormatFlagIsAlignedHigh);
  d->setFormatFlags(kept | HXAudioDescription::kAudioFormatFlagIsFloat | kFormatFlagIsPacked |
                    HXAudioDescription::kAudioFormatFlagIsNonInterleaved);
  // With non-interleaved buffers a frame is one channel's sample, so a frame and a packet are 4
  // bytes per buffer.
  d->setChannelsPerFrame(2);
  d->setBitsPerChannel(32);
  d->setBytesPerFrame(4);
  d->setBytesPerPacket(4);
  d->setFramesPerPacket(1);
  return d;
}

}  // namespace

size_t AVUtils::GetBufferSize(uint32_t numberBuffers) { return audioBufferListSize(numberBuffers); }

AudioBufferList* AVUtils::AEAllocateAndInitAudioBufferList(const HXAudioDescription& description,
                                                           int32_t frameCount) {
  // A negative channel count becomes 0, which gives no buffers when non-interleaved.
  const int32_t channels = std::max(0, description.channelsPerFrame());
  const bool nonInterleaved = description.isNonInterleaved();
  const uint32_t bufferCount = nonInterleaved ? static_cast<uint32_t>(channels) : 1;
  // The product is taken in 64 bits so large requests do not wrap. Anything over the 32-bit
  // dataByteSize is refused. Example: 1024 frames × 4 bytes is 4096 bytes per buffer.
  const int64_t bytes = int64_t{frameCount} * description.bytesPerFrame();
  if (bytes > std::numeric_limits<uint32_t>::max()) return nullptr;

  AudioBufferList* list = allocateAudioBufferListHeader(bufferCount);
  if (list == nullptr) return nullptr;
  for (uint32_t i = 0; i < bufferCount; ++i) {
    AudioBuffer& buffer = list->buffers[i];
    buffer.numberChannels = nonInterleaved ? 1 : static_cast<uint32_t>(channels);
    // With zero or negative bytes the buffers get no data, but the header is still returned.
    if (bytes <= 0) continue;
    // calloc zero-fills, so samples that are never written stay silent.
    buffer.data = std::calloc(1, static_cast<size_t>(bytes));
    if (buffer.data == nullptr) {
      // Passing true also frees the data of buffers already allocated in earlier iterations.
      freeAudioBufferList(list, true);
      return nullptr;
    }
    buffer.dataByteSize = static_cast<uint32_t>(bytes);
  }
  return list;
}

AudioBufferList* AVUtils::AECopyAudioBufferList(const AudioBufferList* list) { return copyAudioBufferList(list); }

AudioBufferList* AVUtils::AEAddRefAudioBufferList(const AudioBufferList* list) {
  return addRefAudioBufferList(list);
}

void AVUtils::AEFreeAudioBufferList(AudioBufferList* list, bool freeData) { freeAudioBufferList(list, freeData); }

bool AVUtils::normalizeAudioFormat(SampleData& block) {
  const std::shared_ptr<HXAudioDescription> description = block.audioDescription();
  if (!description) return false;
  const int32_t channels = description->channelsPerFrame();
  if (channels <= 0) return false;

  const bool nonInterleaved = description->isNonInterleaved();
  SourceFormat format;
  format.isFloat = description->isFloat();
  format.isSigned = description->isSignedInteger();
  format.bigEndian = (description->formatFlags() & kFormatFlagIsBigEndian) != 0;
  // A non-interleaved description gives the frame size of one channel's buffer.
  format.bytesPerSample = nonInterleaved ? description->bytesPerFrame() : description->bytesPerFrame() / channels;
  const bool readable = isReadable(format);

  const size_t frames = static_cast<size_t>(std::max(0, block.numSamples()));
  auto out = normalisedDescription(*description);
  // Output is allocated even when the source is unreadable or missing, so the block still ends up
  // with zeroed stereo buffers and the call returns false. Only an allocation failure leaves the
  // block untouched.
  AudioBufferList* list = AEAllocateAndInitAudioBufferList(*out, static_cast<int32_t>(frames));
  if (list == nullptr) return false;

  // Channels past the second are dropped.
  const uint32_t usedChannels = static_cast<uint32_t>(std::min(channels, 2));
  const AudioBufferList* source = block.bufferList;
  for (uint32_t i = 0; readable && source != nullptr && i < usedChannels; ++i) {
    const uint32_t bufferIndex = nonInterleaved ? i : 0;
    // A missing source buffer leaves that output channel silent without failing the call.
    if (bufferIndex >= source->numberBuffers) continue;
    const AudioBuffer& in = source->buffers[bufferIndex];
    if (in.data == nullptr) continue;
    const size_t bytesPerSample = static_cast<size_t>(format.bytesPerSample);
    const size_t stride = nonInterleaved ? bytesPerSample : bytesPerSample * static_cast<size_t>(channels);
    // Whole frames only; a short buffer leaves the tail silent.
    const size_t available = in.dataByteSize / stride;
    // In interleaved data, offsetting by i samples selects channel i within each frame.
    const auto* start = static_cast<const uint8_t*>(in.data) + (nonInterleaved ? 0 : i * bytesPerSample);
    convertChannel(format, start, stride, static_cast<float*>(list->buffers[i].data), std::min(frames, available),
                   block.volumeScaler());
  }
  // A mono source is copied into the right channel.
  if (usedChannels == 1 && frames > 0) {
    std::memcpy(list->buffers[1].data, list->buffers[0].data, frames * sizeof(float));
  }

  // The old data is freed only when the block owned it. The new list is always owned by the block.
  freeAudioBufferList(block.bufferList, block.audioDisposable());
  block.bufferList = list;
  block.setAudioDisposable(true);
  block.setAudioDescription(std::move(out));
  return readable && source != nullptr;
}

void AVUtils::calculatedBLevel(SampleData& block) {
  block.setLeftDecibelLevel(powerDb(channelSamples(block, 0)));
  block.setRightDecibelLevel(powerDb(channelSamples(block, 1)));
}

void AVUtils::multiplyVolumeLevel(SampleData& block, bool applyMute) {
  const float gain = block.volumeScaler();
  // A muted block, or a gain below 0.0004, zeroes both channels instead of scaling them.
  if ((applyMute && block.isMuted()) || gain < 0.0004f) {
    for (uint32_t i = 0; i < 2; ++i) {
      auto samples = channelSamples(block, i);
      std::fill(samples.begin(), samples.end(), 0.0f);
    }
    block.setLeftDecibelLevel(kSilenceDb);
    block.setRightDecibelLevel(kSilenceDb);
  } else if (gain > 1.01f || gain < 0.99f) {
    for (uint32_t i = 0; i < 2; ++i) {
      for (float& s : channelSamples(block, i)) s *= gain;
    }
    block.setLeftDecibelLevel(kUnmeasuredDb);
    block.setRightDecibelLevel(kUnmeasuredDb);
  }
  // The scaler is reset on every path, so the same gain is not applied twice by a later call.
  block.setVolumeScaler(1.0f);
}

float AVUtils::convertFaderTodBFloat(float position) {
  // Product in double rounded to float, exponential in float, division in double.
  const float exponent = static_cast<float>(8.059 * static_cast<double>(position));
  const float e = std::exp(exponent);
  // Position 0 gives 1/3162.255 ≈ 0.000316, about −70 dB as amplitude. Position 1 gives
  // exp(8.059)/3162.255 ≈ 1.0.
  return static_cast<float>(static_cast<double>(e) / 3162.255);
}
