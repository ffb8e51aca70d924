/*
 * Checks AVUtils audio helpers against blocks built here. makeBlock encodes a different sine on
 * each channel into a SampleData of any PCM layout through encodeSample. normalizeAudioFormat is
 * expected to turn that block into two planar 32-bit float channels, which channel() reads back
 * for comparison with signal(). Further tests cover decibel metering, gain and mute, the fader
 * curve, buffer-list allocation and copying. A block's description must be filled before
 * AEAllocateAndInitAudioBufferList, because the list's buffer count and sizes are taken from it.
 */
#include "foundation/AVUtils.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "foundation/AudioBufferList.h"
#include "foundation/HXAudioDescription.h"
#include "foundation/SampleData.h"

namespace {

// The float, signed and non-interleaved bits come from HXAudioDescription; a layout with neither
// float nor signed set is encoded by encodeSample as unsigned integer.
constexpr int32_t kFloat = HXAudioDescription::kAudioFormatFlagIsFloat;
constexpr int32_t kSigned = HXAudioDescription::kAudioFormatFlagIsSignedInteger;
constexpr int32_t kNonInterleaved = HXAudioDescription::kAudioFormatFlagIsNonInterleaved;
constexpr int32_t kBigEndian = 0x2;
constexpr int32_t kPacked = 0x8;

// A test signal in -0.9..0.9, different on every channel.
float signal(int channel, int frame) { return 0.9f * std::sin(0.05f * static_cast<float>(frame) * (channel + 1) + channel); }

// One test layout: flags pick float or integer, signedness, planar storage and byte order,
// bytesPerSample sets the width from 1 to 8, and name only labels the SCOPED_TRACE.
struct InputFormat {
  const char* name;
  int32_t flags;
  int bytesPerSample;
  int channels;
};

// Encodes one sample into `p` the way `fmt` describes.
void encodeSample(const InputFormat& fmt, float value, uint8_t* p) {
  const int bytes = fmt.bytesPerSample;
  uint64_t bits = 0;
  if (fmt.flags & kFloat) {
    // Float layouts store the value's own bit pattern: 4 bytes as float, 8 bytes after widening to
    // double.
    bits = bytes == 4 ? std::bit_cast<uint32_t>(value) : std::bit_cast<uint64_t>(static_cast<double>(value));
  } else {
    // Integer full scale is 2^(bits-1)-1: 127 for 1 byte, 32767 for 2, 8388607 for 3, so 0.5 in
    // s16 becomes llround(16383.5) = 16384.
    const int64_t full = (int64_t{1} << (bytes * 8 - 1)) - 1;
    int64_t v = std::llround(static_cast<double>(value) * static_cast<double>(full));
    // Unsigned layouts shift by full+1 so that zero sits mid-range: u8 0.9 becomes 114 + 128 =
    // 242, and -0.9 becomes -114 + 128 = 14.
    if (!(fmt.flags & kSigned)) v += full + 1;
    bits = static_cast<uint64_t>(v);
  }
  for (int i = 0; i < bytes; ++i) {
    // Little-endian writes the low byte first and big-endian reverses the order, so the s16 value
    // 0x0102 lands as 02 01 or as 01 02.
    const int shift = (fmt.flags & kBigEndian) ? (bytes - 1 - i) * 8 : i * 8;
    // The shift drops the bytes above the width, which keeps two's-complement negatives right at
    // any size: -1 in s24 is written as three 0xFF bytes.
    p[i] = static_cast<uint8_t>(bits >> shift);
  }
}

// A block owning `frames` frames of the test signal in `fmt`.
std::unique_ptr<SampleData> makeBlock(const InputFormat& fmt, int frames) {
  auto block = std::make_unique<SampleData>();
  auto& d = *block->audioDescription();
  const bool planar = (fmt.flags & kNonInterleaved) != 0;
  d.setSampleRate(44100);
  d.setFormatID(HXAudioDescription::kAudioFormatLinearPCM);
  // kPacked is added to every block, so BlockWithoutChannelsIsLeftAlone expects exactly kSigned |
  // kPacked to survive.
  d.setFormatFlags(fmt.flags | kPacked);
  d.setChannelsPerFrame(fmt.channels);
  d.setBitsPerChannel(fmt.bytesPerSample * 8);
  // Planar layouts have one buffer per channel, so a frame in each buffer is a single sample;
  // interleaved frames hold every channel side by side.
  d.setBytesPerFrame(planar ? fmt.bytesPerSample : fmt.bytesPerSample * fmt.channels);
  d.setBytesPerPacket(d.bytesPerFrame());
  d.setFramesPerPacket(1);
  block->bufferList = AVUtils::AEAllocateAndInitAudioBufferList(d, frames);
  for (int c = 0; c < fmt.channels; ++c) {
    for (int f = 0; f < frames; ++f) {
      auto* base = static_cast<uint8_t*>(block->bufferList->buffers[planar ? c : 0].data);
      // Interleaved samples sit at frame × channels + channel: in stereo s16, frame 3's right
      // sample is sample 7, at byte 14.
      const size_t index = planar ? static_cast<size_t>(f) : static_cast<size_t>(f * fmt.channels + c);
      encodeSample(fmt, signal(c, f), base + index * static_cast<size_t>(fmt.bytesPerSample));
    }
  }
  // The frame count set here is what normalisation outputs; ShortOrMissingInputBecomesSilence
  // raises it past the frames actually written.
  block->setNumSamples(frames);
  return block;
}

// Reads the buffer as floats, with the count taken from dataByteSize / 4, so the block must
// already be normalised or built as float.
std::vector<float> channel(const SampleData& block, int index) {
  const AudioBuffer& b = block.bufferList->buffers[index];
  const auto* data = static_cast<const float*>(b.data);
  return std::vector<float>(data, data + b.dataByteSize / sizeof(float));
}

// The shape every normalised block must have, whether conversion succeeded or not: two mono
// buffers of frames × 4 bytes owned by the block, described as 2 planar float channels of 32 bits
// and 4 bytes per frame.
void expectNormalisedLayout(const SampleData& block, int frames) {
  // A failed ASSERT returns from this helper only; the calling test goes on unless it checks for
  // fatal failures itself.
  ASSERT_NE(block.bufferList, nullptr);
  ASSERT_EQ(block.bufferList->numberBuffers, 2u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(block.bufferList->buffers[i].numberChannels, 1u);
    EXPECT_EQ(block.bufferList->buffers[i].dataByteSize, static_cast<uint32_t>(frames) * 4);
  }
  EXPECT_TRUE(block.audioDisposable());
  const auto& d = *block.audioDescription();
  EXPECT_TRUE(d.isFloat());
  EXPECT_TRUE(d.isNonInterleaved());
  EXPECT_FALSE(d.isSignedInteger());
  EXPECT_EQ(d.channelsPerFrame(), 2);
  EXPECT_EQ(d.bytesPerFrame(), 4);
  EXPECT_EQ(d.bitsPerChannel(), 32);
}

}  // namespace

// Every row is encoded, normalised and compared with the signal frame by frame; rows with 4 or 6
// channels must keep only channels 0 and 1.
TEST(AVUtils, NormalisesEveryInputLayoutToTwoFloatChannels) {
  const InputFormat formats[] = {
      {"s16 interleaved stereo", kSigned, 2, 2},
      {"s16 planar stereo", kSigned | kNonInterleaved, 2, 2},
      {"s32 interleaved stereo", kSigned, 4, 2},
      {"s32 planar stereo", kSigned | kNonInterleaved, 4, 2},
      {"float interleaved stereo", kFloat, 4, 2},
      {"float planar stereo", kFloat | kNonInterleaved, 4, 2},
      {"s16 mono", kSigned, 2, 1},
      {"float planar mono", kFloat | kNonInterleaved, 4, 1},
      {"s16 interleaved 6 channels", kSigned, 2, 6},
      {"float planar 6 channels", kFloat | kNonInterleaved, 4, 6},
      {"s32 interleaved 4 channels", kSigned, 4, 4},
      {"u8 interleaved stereo", 0, 1, 2},
      {"u16 planar stereo", kNonInterleaved, 2, 2},
      {"s24 interleaved stereo", kSigned, 3, 2},
      {"s16 big-endian interleaved stereo", kSigned | kBigEndian, 2, 2},
      {"float64 planar stereo", kFloat | kNonInterleaved, 8, 2},
  };
  constexpr int kFrames = 1024;
  for (const auto& fmt : formats) {
    SCOPED_TRACE(fmt.name);
    auto block = makeBlock(fmt, kFrames);
    // Held before normalising so that the old description can still be checked after the block has
    // been given a new one.
    auto original = block->audioDescription();
    const int32_t originalFlags = original->formatFlags();
    ASSERT_TRUE(AVUtils::normalizeAudioFormat(*block));
    expectNormalisedLayout(*block, kFrames);
    EXPECT_EQ(block->audioDescription()->sampleRate(), 44100);
    // A description other blocks may share is not rewritten.
    EXPECT_EQ(original->formatFlags(), originalFlags);

    // 8-bit integer steps are 1/127, about 0.008, so u8 rounding needs a wider bound than the
    // 16-bit and wider rows.
    const float tolerance = fmt.bytesPerSample == 1 ? 0.02f : 1e-4f;
    const auto left = channel(*block, 0);
    const auto right = channel(*block, 1);
    for (int f = 0; f < kFrames; ++f) {
      ASSERT_NEAR(left[f], signal(0, f), tolerance) << "frame " << f;
      // A mono block repeats its only channel on the right.
      ASSERT_NEAR(right[f], signal(fmt.channels == 1 ? 0 : 1, f), tolerance) << "frame " << f;
    }
  }
}

// Pins the integer scales at the extremes. s16 divides by 32767, so -32768 lands slightly below -1
// and is not clipped. s32 divides by 2^31, so INT32_MIN is exactly -1 and 1 << 30 is 0.5.
TEST(AVUtils, FullScaleSixteenAndThirtyTwoBitSamples) {
  struct Case {
    InputFormat fmt;
    std::vector<int32_t> samples;
    std::vector<float> expected;
  };
  const Case cases[] = {
      {{"s16", kSigned, 2, 2}, {32767, -32767, 0, -32768}, {1.0f, -1.0f, 0.0f, -32768.0f / 32767.0f}},
      {{"s32", kSigned, 4, 2}, {std::numeric_limits<int32_t>::min(), 1 << 30, 0, -(1 << 30)}, {-1.0f, 0.5f, 0.0f, -0.5f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fmt.name);
    auto block = makeBlock(c.fmt, 2);
    // Two stereo frames are overwritten with raw samples in native byte order and interleaved:
    // samples 0 and 1 are frame 0 left and right, samples 2 and 3 are frame 1.
    auto* data = static_cast<uint8_t*>(block->bufferList->buffers[0].data);
    for (size_t i = 0; i < c.samples.size(); ++i) {
      if (c.fmt.bytesPerSample == 2) {
        const int16_t v = static_cast<int16_t>(c.samples[i]);
        std::memcpy(data + i * 2, &v, 2);
      } else {
        std::memcpy(data + i * 4, &c.samples[i], 4);
      }
    }
    ASSERT_TRUE(AVUtils::normalizeAudioFormat(*block));
    const auto left = channel(*block, 0);
    const auto right = channel(*block, 1);
    // Frame 0 must match exactly; frame 1 only within float precision.
    EXPECT_EQ(left[0], c.expected[0]);
    EXPECT_EQ(right[0], c.expected[1]);
    EXPECT_FLOAT_EQ(left[1], c.expected[2]);
    EXPECT_FLOAT_EQ(right[1], c.expected[3]);
  }
}

// Normalisation must multiply by the block's volume scaler, for float input and for converted
// integers alike.
TEST(AVUtils, NormalisationAppliesTheVolumeScaler) {
  for (const InputFormat& fmt : {InputFormat{"float", kFloat, 4, 2}, InputFormat{"s16", kSigned, 2, 2}}) {
    SCOPED_TRACE(fmt.name);
    auto block = makeBlock(fmt, 64);
    block->setVolumeScaler(0.5f);
    ASSERT_TRUE(AVUtils::normalizeAudioFormat(*block));
    const auto left = channel(*block, 0);
    for (int f = 0; f < 64; ++f) ASSERT_NEAR(left[f], 0.5f * signal(0, f), 1e-4f);
  }
}

// The block borrows an interleaved s16 list over a local vector and is marked not disposable;
// normalisation must give it new float buffers it owns instead of converting in place.
TEST(AVUtils, NormalisationLeavesCallerMemoryAlone) {
  // The block does not own the capture bytes: they are neither freed nor changed.
  std::vector<int16_t> capture = {1000, -1000, 2000, -2000};
  const auto before = capture;
  SampleData block;
  auto& d = *block.audioDescription();
  d.setFormatFlags(kSigned);
  d.setChannelsPerFrame(2);
  d.setBytesPerFrame(4);
  // Only the list header is allocated; its one buffer points at the vector's 8 bytes.
  block.bufferList = allocateAudioBufferListHeader(1);
  block.bufferList->buffers[0] = {2, static_cast<uint32_t>(capture.size() * 2), capture.data()};
  block.setAudioDisposable(false);
  block.setNumSamples(2);
  ASSERT_TRUE(AVUtils::normalizeAudioFormat(block));
  expectNormalisedLayout(block, 2);
  EXPECT_EQ(capture, before);
  // The capture is interleaved, so the right sample of frame 1 is -2000, divided by 32767.
  EXPECT_FLOAT_EQ(channel(block, 1)[1], -2000.0f / 32767.0f);
}

TEST(AVUtils, ShortOrMissingInputBecomesSilence) {
  // Eight frames promised, four present: the tail is silent, nothing is read past the end.
  auto block = makeBlock({"s16", kSigned, 2, 2}, 4);
  block->setNumSamples(8);
  ASSERT_TRUE(AVUtils::normalizeAudioFormat(*block));
  expectNormalisedLayout(*block, 8);
  auto left = channel(*block, 0);
  for (int f = 0; f < 4; ++f) EXPECT_NEAR(left[f], signal(0, f), 1e-4f);
  for (int f = 4; f < 8; ++f) EXPECT_EQ(left[f], 0.0f);

  // Planar stereo with only one buffer: the right channel is silent.
  auto planar = makeBlock({"float planar", kFloat | kNonInterleaved, 4, 1}, 16);
  // Only one buffer exists, but the description now claims two channels.
  planar->audioDescription()->setChannelsPerFrame(2);
  ASSERT_TRUE(AVUtils::normalizeAudioFormat(*planar));
  EXPECT_EQ(channel(*planar, 1), std::vector<float>(16, 0.0f));

  // No list at all, or a sample format that cannot be read (16-bit float).
  SampleData empty;
  // No bufferList is set: 32 frames are claimed with nothing to read, so the call fails yet must
  // still leave a silent normalised layout.
  empty.audioDescription()->setFormatFlags(kFloat);
  empty.audioDescription()->setChannelsPerFrame(2);
  empty.audioDescription()->setBytesPerFrame(8);
  empty.setNumSamples(32);
  EXPECT_FALSE(AVUtils::normalizeAudioFormat(empty));
  expectNormalisedLayout(empty, 32);
  EXPECT_EQ(channel(empty, 0), std::vector<float>(32, 0.0f));

  auto half = makeBlock({"s16", kSigned, 2, 2}, 32);
  // The s16 bytes are relabelled as float with 2 bytes per sample, a float width the conversion
  // refuses; it fails and still outputs silence.
  half->audioDescription()->setFormatFlags(kFloat);
  EXPECT_FALSE(AVUtils::normalizeAudioFormat(*half));
  expectNormalisedLayout(*half, 32);
  EXPECT_EQ(channel(*half, 1), std::vector<float>(32, 0.0f));
}

// With zero channels the call fails and must neither replace the list nor rewrite the description.
TEST(AVUtils, BlockWithoutChannelsIsLeftAlone) {
  auto block = makeBlock({"s16", kSigned, 2, 2}, 16);
  AudioBufferList* list = block->bufferList;
  block->audioDescription()->setChannelsPerFrame(0);
  EXPECT_FALSE(AVUtils::normalizeAudioFormat(*block));
  EXPECT_EQ(block->bufferList, list);
  EXPECT_EQ(block->audioDescription()->formatFlags(), kSigned | kPacked);
}

// The level is 10 · log10 of the mean square: ±1 gives 0 dB, ±0.5 gives 10 · log10(0.25) ≈
// -6.0206, and a constant 0.1 gives -20.
TEST(AVUtils, LevelIsMeanPowerInDecibels) {
  struct Case {
    const char* name;
    std::vector<float> samples;
    float db;
  };
  const Case cases[] = {
      {"full-scale square", {1, -1, 1, -1, 1, -1, 1, -1}, 0.0f},
      {"half amplitude", {0.5f, -0.5f, 0.5f, -0.5f}, -6.0206f},
      {"a tenth", {0.1f, 0.1f}, -20.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SampleData block;
    // A local description only sizes the list: two planar buffers of n × 4 bytes, with the samples
    // copied into the left one.
    HXAudioDescription d;
    d.setFormatFlags(kFloat | kNonInterleaved);
    d.setChannelsPerFrame(2);
    d.setBytesPerFrame(4);
    const int n = static_cast<int>(c.samples.size());
    block.bufferList = AVUtils::AEAllocateAndInitAudioBufferList(d, n);
    block.setNumSamples(n);
    std::memcpy(block.bufferList->buffers[0].data, c.samples.data(), c.samples.size() * 4);
    AVUtils::calculatedBLevel(block);
    EXPECT_NEAR(block.leftDecibelLevel(), c.db, 1e-3f);
    // The right channel was left silent.
    EXPECT_EQ(block.rightDecibelLevel(), -std::numeric_limits<float>::infinity());
  }
}

// multiplyVolumeLevel treats a gain close to 1 as unity. A tiny gain, or a mute that is applied,
// silences the block, and any other gain scales the samples. The scaler always ends at 1.
TEST(AVUtils, GainAndMute) {
  struct Case {
    const char* name;
    float gain;
    bool muted;
    bool applyMute;
    float factor;  // expected samples = factor * input
    float db;      // expected levels; NaN: left as they were
  };
  // NaN marks rows whose levels must stay at the -3 and -4 set below; it is detected with isnan
  // because NaN never compares equal.
  const float kept = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {"near unity", 1.005f, false, true, 1.0f, kept},
      {"unity, muted, mutes ignored", 1.0f, true, false, 1.0f, kept},
      {"below the floor", 0.0003f, false, true, 0.0f, -70.0f},
      {"muted", 1.0f, true, true, 0.0f, -70.0f},
      {"boost", 2.0f, false, true, 2.0f, -100.0f},
      {"cut", 0.5f, false, false, 0.5f, -100.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto block = makeBlock({"float planar", kFloat | kNonInterleaved, 4, 2}, 32);
    block->setVolumeScaler(c.gain);
    block->setIsMuted(c.muted);
    block->setLeftDecibelLevel(-3.0f);
    block->setRightDecibelLevel(-4.0f);
    AVUtils::multiplyVolumeLevel(*block, c.applyMute);
    EXPECT_EQ(block->volumeScaler(), 1.0f);
    for (int ch = 0; ch < 2; ++ch) {
      const auto samples = channel(*block, ch);
      for (int f = 0; f < 32; ++f) ASSERT_FLOAT_EQ(samples[f], c.factor * signal(ch, f));
    }
    // Silenced rows set both levels to -70 and scaled rows set them to -100.
    EXPECT_EQ(block->leftDecibelLevel(), std::isnan(c.db) ? -3.0f : c.db);
    EXPECT_EQ(block->rightDecibelLevel(), std::isnan(c.db) ? -4.0f : c.db);
  }
}

// The rows fit a curve that is linear in decibels, dB = 70 × (position - 1). Position 0 gives -70
// dB (gain 1/3162.255), 0.5 gives -35, 1 gives 0, and 1.143 gives about +10 dB, above unity.
TEST(AVUtils, FaderLaw) {
  struct Case {
    float position;
    float gain;
    float decibels;
  };
  const Case cases[] = {
      {0.0f, 1.0f / 3162.255f, -70.0f},
      {0.5f, 0.0178f, -35.0f},
      {1.0f, 1.0f, 0.0f},
      {1.143f, 3.16f, 10.0f},
  };
  for (const auto& c : cases) {
    const float gain = AVUtils::convertFaderTodBFloat(c.position);
    // The gain is checked within 1% of itself, so the small low-end gains get a proportionally
    // small bound.
    EXPECT_NEAR(gain, c.gain, c.gain * 0.01f) << c.position;
    EXPECT_NEAR(20.0f * std::log10(gain), c.decibels, 0.01f) << c.position;
  }
}

// Non-interleaved descriptions get one mono buffer per channel, interleaved ones a single buffer
// carrying every channel. Each buffer holds bytesPerFrame × frames bytes, and zero or negative
// frame counts give empty buffers with null data.
TEST(AVUtils, AllocatesOneBufferPerChannelWhenNonInterleaved) {
  struct Case {
    int32_t flags;
    int32_t channels;
    int32_t bytesPerFrame;
    int32_t frames;
    uint32_t buffers;
    uint32_t channelsPerBuffer;
    uint32_t bytes;
  };
  const Case cases[] = {
      {kFloat | kNonInterleaved, 2, 4, 1024, 2, 1, 4096},
      {kSigned, 2, 4, 1024, 1, 2, 4096},
      {kFloat | kNonInterleaved, 6, 4, 10, 6, 1, 40},
      {kFloat | kNonInterleaved, 2, 4, 0, 2, 1, 0},
      {kSigned, 2, 4, -5, 1, 2, 0},
  };
  for (const auto& c : cases) {
    HXAudioDescription d;
    d.setFormatFlags(c.flags);
    d.setChannelsPerFrame(c.channels);
    d.setBytesPerFrame(c.bytesPerFrame);
    AudioBufferList* list = AVUtils::AEAllocateAndInitAudioBufferList(d, c.frames);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->numberBuffers, c.buffers);
    for (uint32_t i = 0; i < list->numberBuffers; ++i) {
      EXPECT_EQ(list->buffers[i].numberChannels, c.channelsPerBuffer);
      EXPECT_EQ(list->buffers[i].dataByteSize, c.bytes);
      EXPECT_EQ(list->buffers[i].data == nullptr, c.bytes == 0);
    }
    AVUtils::AEFreeAudioBufferList(list, true);
  }
  EXPECT_EQ(AVUtils::GetBufferSize(2), 40u);

  // 1 << 20 bytes per frame times 8192 frames is 2^33 bytes, beyond the 32-bit dataByteSize, so
  // allocation must return nullptr.
  HXAudioDescription huge;
  huge.setChannelsPerFrame(1);
  huge.setBytesPerFrame(1 << 20);
  EXPECT_EQ(AVUtils::AEAllocateAndInitAudioBufferList(huge, 1 << 13), nullptr);
}

// The copy gets its own bytes, while the added reference points at the block's: a write through
// the block shows in the share and not in the copy.
TEST(AVUtils, CopySharesOrDuplicatesBytes) {
  auto block = makeBlock({"float planar", kFloat | kNonInterleaved, 4, 2}, 8);
  AudioBufferList* copy = AVUtils::AECopyAudioBufferList(block->bufferList);
  AudioBufferList* shared = AVUtils::AEAddRefAudioBufferList(block->bufferList);
  ASSERT_NE(copy, nullptr);
  ASSERT_NE(shared, nullptr);
  static_cast<float*>(block->bufferList->buffers[0].data)[0] = 0.25f;
  EXPECT_EQ(static_cast<float*>(shared->buffers[0].data)[0], 0.25f);
  EXPECT_EQ(static_cast<float*>(copy->buffers[0].data)[0], signal(0, 0));
  AVUtils::AEFreeAudioBufferList(shared, false);
  AVUtils::AEFreeAudioBufferList(copy, true);
}
