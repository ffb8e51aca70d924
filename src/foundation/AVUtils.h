// Operations on audio buffer lists and sample blocks: allocation, copy, sharing and
// release of lists; normalising captured audio to two non-interleaved float channels;
// levels in dB, the fader law, gain and mute. Class operations only, callable from any
// thread on a block or list that the caller owns at that moment.
#pragma once

#include <cstddef>
#include <cstdint>

class HXAudioDescription;
class SampleData;
struct AudioBufferList;

class AVUtils {
 public:
  AVUtils() = delete;

  // Header bytes of a list of `numberBuffers` buffers: 16 * n + 8.
  static size_t GetBufferSize(uint32_t numberBuffers);

  // A list for `frameCount` frames of `description`: one single-channel buffer per
  // channel when it is non-interleaved, else one buffer with every channel; each buffer
  // holds frameCount * bytesPerFrame zeroed bytes (none when that is not positive).
  // nullptr, with nothing leaked, when an allocation fails or the size does not fit.
  static AudioBufferList* AEAllocateAndInitAudioBufferList(const HXAudioDescription& description,
                                                           int32_t frameCount);
  // A deep copy; nullptr when `list` is null or an allocation fails.
  static AudioBufferList* AECopyAudioBufferList(const AudioBufferList* list);
  // A new header over the same bytes; nullptr when `list` is null or a buffer has no data.
  static AudioBufferList* AEAddRefAudioBufferList(const AudioBufferList* list);
  // Frees the bytes of every buffer when `freeData`, then the header.
  static void AEFreeAudioBufferList(AudioBufferList* list, bool freeData);

  // Converts `block` in place to the normalised layout: two buffers of numSamples
  // 32-bit floats (0 left, 1 right), owned by the block, with its volumeScaler applied.
  // A mono block's right channel repeats the left; channels past the second are dropped.
  // Reads signed and unsigned integers of 8, 16, 24 and 32 bits and floats of 32 and 64
  // bits, interleaved or not, in either byte order; samples missing from a short
  // buffer are silence. The block gets a new description of the normalised layout at
  // the same sample rate. Answers false when the samples could not be read: a block
  // without description or channels is left as it is; one without a list or in an
  // unreadable sample format becomes silence.
  static bool normalizeAudioFormat(SampleData& block);

  // leftDecibelLevel / rightDecibelLevel = 10 * log10(mean of squared samples) of buffer
  // 0 / 1 of a normalised block; minus infinity for silence or no samples.
  static void calculatedBLevel(SampleData& block);

  // Applies volumeScaler g to a normalised block: muted (when `applyMute`) or g below
  // 0.0004 silences it with levels -70 dB; g outside 0.99..1.01 scales both channels
  // with levels -100 dB (to be measured again); near unity leaves the samples. Then
  // volumeScaler is 1.0, so the gain is applied once.
  static void multiplyVolumeLevel(SampleData& block, bool applyMute);

  // Linear gain of a fader position: e^(8.059 x) / 3162.255, -70 dB at 0, about 0 dB at 1.
  static float convertFaderTodBFloat(float position);
};
