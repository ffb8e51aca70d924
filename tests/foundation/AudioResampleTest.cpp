#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <vector>

#include "foundation/AudioBufferList.h"
#include "foundation/HXAudioResample.h"
#include "foundation/SampleData.h"
#include "support/LogCapture.h"

namespace {

constexpr double kToneHz = 1000.0;
constexpr double kLeftAmplitude = 0.5;
constexpr double kRightAmplitude = 0.25;

// A block of non-interleaved floats (one buffer per given channel) at `rate`.
std::unique_ptr<SampleData> makeBlock(double rate, const std::vector<std::vector<float>>& channels) {
  auto block = std::make_unique<SampleData>();
  const uint32_t frames = channels.empty() ? 0 : uint32_t(channels[0].size());
  block->bufferList = allocateAudioBufferListHeader(uint32_t(channels.size()));
  for (size_t c = 0; c < channels.size(); ++c) {
    void* bytes = std::malloc(std::max<size_t>(1, frames * sizeof(float)));
    std::memcpy(bytes, channels[c].data(), frames * sizeof(float));
    block->bufferList->buffers[c] = {1, uint32_t(frames * sizeof(float)), bytes};
  }
  block->setNumSamples(int32_t(frames));
  block->audioDescription()->setSampleRate(rate);
  block->audioDescription()->setChannelsPerFrame(int32_t(channels.size()));
  block->setIsValid(true);
  return block;
}

// A continuous tone fed in pieces; phase follows the input sample index.
struct ToneSource {
  double rate;
  int64_t position = 0;
  std::unique_ptr<SampleData> next(int32_t frames, bool mono = false) {
    std::vector<float> left(frames), right(frames);
    for (int32_t i = 0; i < frames; ++i) {
      const double t = double(position + i) / rate;
      left[i] = float(kLeftAmplitude * std::sin(2 * std::numbers::pi * kToneHz * t));
      right[i] = float(kRightAmplitude * std::cos(2 * std::numbers::pi * kToneHz * t));
    }
    position += frames;
    return mono ? makeBlock(rate, {left}) : makeBlock(rate, {left, right});
  }
};

const float* channel(const SampleData& block, int c) {
  return static_cast<const float*>(block.bufferList->buffers[c].data);
}

// Every sample of every block, per channel, in order.
struct Collected {
  std::vector<float> left, right;
  void add(const std::vector<std::shared_ptr<SampleData>>& blocks) {
    for (const auto& b : blocks) {
      left.insert(left.end(), channel(*b, 0), channel(*b, 0) + b->numSamples());
      right.insert(right.end(), channel(*b, 1), channel(*b, 1) + b->numSamples());
    }
  }
};

// Least-squares fit of a sine of `hz` at 48000 Hz over [from, to); answers the largest
// deviation and the fitted amplitude. A gap, a repeated or a stale sample anywhere
// (block joins included) shows as a deviation far above the converter's own error.
struct Fit {
  double amplitude;
  double maxError;
};
Fit fitTone(const std::vector<float>& y, size_t from, size_t to, double hz = kToneHz) {
  const double w = 2 * std::numbers::pi * hz / 48000.0;
  double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
  for (size_t k = from; k < to; ++k) {
    const double s = std::sin(w * double(k)), c = std::cos(w * double(k));
    ss += s * s, sc += s * c, cc += c * c, ys += y[k] * s, yc += y[k] * c;
  }
  const double det = ss * cc - sc * sc;
  const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
  double maxError = 0;
  for (size_t k = from; k < to; ++k) {
    const double e = y[k] - (a * std::sin(w * double(k)) + b * std::cos(w * double(k)));
    maxError = std::max(maxError, std::abs(e));
  }
  return {std::hypot(a, b), maxError};
}

// Output samples expected for `in` converted input samples, before the filter delay.
int64_t expectedOutput(int64_t in, int64_t rate) { return in * 48000 / rate; }

}  // namespace

TEST(HXAudioResample, GreatestCommonDivisorAndMinimumInputCount) {
  struct Case {
    int32_t source;
    int32_t gcd;
    int32_t minSource;
    int32_t count;
    int32_t toConvert;
  };
  for (const Case& c : {Case{44100, 300, 147, 512, 441}, Case{32000, 16000, 2, 513, 512},
                        Case{96000, 48000, 2, 7, 6}, Case{22050, 150, 147, 300, 294}}) {
    SCOPED_TRACE(c.source);
    HXAudioResample r;
    r.setOutputSampleRate(48000);
    r.setSourceSampleRate(c.source);
    EXPECT_EQ(HXAudioResample::greatestCommonDivisor(48000, c.source), c.gcd);
    EXPECT_EQ(r.calculateNumberOfSamplesToConvert(c.count), c.toConvert);
    EXPECT_EQ(r.minSourceSamples(), c.minSource);
  }
}

TEST(HXAudioResample, RatePairWithoutMinimumRaises) {
  LogCapture log;
  HXAudioResample r;
  r.setOutputSampleRate(48000);
  EXPECT_THROW(r.calculateNumberOfSamplesToConvert(512), AudioResampleError);
  EXPECT_TRUE(log.contains("Invalid sample rate conversion from 0 to 48000"));
  SwrContext* context = nullptr;
  EXPECT_FALSE(r.initSwrContext(&context));
  EXPECT_EQ(context, nullptr);
  EXPECT_TRUE(log.contains("initSwrContext: Must set valid source and convert sample rate. input: [0] output: [48000]"));
}

TEST(HXAudioResample, BlocksAtTheOutputRateAreOnlyCut) {
  HXAudioResample r;
  r.setOutputSampleRate(48000);
  std::vector<float> left(512), right(512);
  for (int i = 0; i < 512; ++i) left[i] = float(i), right[i] = -float(i);
  auto first = makeBlock(48000, {left, right});
  EXPECT_TRUE(r.resampleForAACEncoder(first.get()).empty());

  for (int i = 0; i < 512; ++i) left[i] = float(512 + i), right[i] = -float(512 + i);
  auto second = makeBlock(48000, {left, right});
  second->setVolumeScaler(0.25f);
  second->setIsMuted(true);
  second->setSourceID(14);
  second->setFrameTimeStamp(MediaTime::make(96000, 48000));
  auto blocks = r.resampleForAACEncoder(second.get());
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_FALSE(r.contextInitialized());

  const SampleData& b = *blocks[0];
  EXPECT_EQ(b.numSamples(), 1024);
  const auto& d = *b.audioDescription();
  EXPECT_EQ(d.sampleRate(), 48000.0);
  EXPECT_EQ(d.formatID(), HXAudioDescription::kAudioFormatLinearPCM);
  EXPECT_EQ(d.formatFlags(), 41);
  EXPECT_EQ(d.bitsPerChannel(), 32);
  EXPECT_EQ(d.bytesPerFrame(), 4);
  EXPECT_EQ(d.bytesPerPacket(), 4);
  EXPECT_EQ(d.framesPerPacket(), 1);
  EXPECT_EQ(d.channelsPerFrame(), 2);
  ASSERT_EQ(b.bufferList->numberBuffers, 2u);
  for (int i = 0; i < 1024; ++i) {
    ASSERT_EQ(channel(b, 0)[i], float(i));
    ASSERT_EQ(channel(b, 1)[i], -float(i));
  }
  EXPECT_EQ(b.volumeScaler(), 0.25f);
  EXPECT_TRUE(b.isMuted());
  EXPECT_EQ(b.sourceID(), 14);
  EXPECT_EQ(b.frameTimeStamp(), MediaTime::make(96000, 48000));
  EXPECT_TRUE(b.isValid());
}

TEST(HXAudioResample, FirstBlockAt44100WaitsForAWholeMinimum) {
  HXAudioResample r;
  r.setOutputSampleRate(48000);
  ToneSource tone{44100};
  auto block = tone.next(512);
  EXPECT_TRUE(r.resampleForAACEncoder(block.get()).empty());
  EXPECT_TRUE(r.contextInitialized());
  EXPECT_EQ(r.sourceSampleRate(), 44100);
  EXPECT_EQ(r.minSourceSamples(), 147);
  EXPECT_EQ(r.queuedInputSamples(), 71);  // 441 converted
  // 441 in give 480 out less the converter's delay, which comes out later.
  EXPECT_LE(r.queuedOutputSamples(), 480);
  EXPECT_GT(r.queuedOutputSamples(), 400);
}

// Tone in at several rates and buffer sizes (one larger than the input ring, one odd
// rate whose minimum input count exceeds it): out come 1024-sample blocks at 48000 Hz
// of the same tone, of the right length, with no glitch anywhere, block joins included.
TEST(HXAudioResample, ToneKeepsFrequencyLengthAndContinuity) {
  struct Case {
    double rate;
    int32_t bufferFrames;
  };
  for (const Case& c : {Case{44100, 512}, Case{44100, 441}, Case{44100, 40000}, Case{32000, 1000},
                        Case{96000, 4096}, Case{22050, 333}, Case{44099, 1024}}) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz in buffers of " << c.bufferFrames);
    HXAudioResample r;
    r.setOutputSampleRate(48000);
    ToneSource tone{c.rate};
    Collected out;
    while (tone.position < int64_t(c.rate * 2)) {
      auto block = tone.next(c.bufferFrames);
      auto blocks = r.resampleForAACEncoder(block.get());
      for (const auto& b : blocks) ASSERT_EQ(b->numSamples(), 1024);
      out.add(blocks);
    }
    const int64_t converted = tone.position - r.queuedInputSamples();
    const int64_t produced = int64_t(out.left.size()) + r.queuedOutputSamples();
    const int64_t expected = expectedOutput(converted, int64_t(c.rate));
    EXPECT_LE(produced, expected + 1);
    EXPECT_GE(produced, expected - 128);  // the converter's delay only

    ASSERT_GT(out.left.size(), 48000u);
    const size_t settle = 256;
    Fit left = fitTone(out.left, settle, out.left.size());
    Fit right = fitTone(out.right, settle, out.right.size());
    EXPECT_NEAR(left.amplitude, kLeftAmplitude, 0.01);
    EXPECT_NEAR(right.amplitude, kRightAmplitude, 0.005);
    EXPECT_LT(left.maxError, 0.005);
    EXPECT_LT(right.maxError, 0.0025);
  }
}

TEST(HXAudioResample, MonoBlocksGiveTwoEqualChannels) {
  HXAudioResample r;
  r.setOutputSampleRate(48000);
  ToneSource tone{44100};
  Collected out;
  for (int i = 0; i < 20; ++i) {
    auto block = tone.next(512, true);
    out.add(r.resampleForAACEncoder(block.get()));
  }
  ASSERT_GE(out.left.size(), 9u * 1024);
  EXPECT_EQ(out.left, out.right);
  EXPECT_NEAR(fitTone(out.left, 256, out.left.size()).amplitude, kLeftAmplitude, 0.01);
}

TEST(HXAudioResample, NearlyOutputRateStillConverts) {
  HXAudioResample r;
  r.setOutputSampleRate(48000);
  std::vector<float> zeros(512, 0.0f);
  auto block = makeBlock(47999.6, {zeros, zeros});
  r.resampleForAACEncoder(block.get());
  EXPECT_EQ(r.sourceSampleRate(), 48000);
  EXPECT_TRUE(r.contextInitialized());
}

// A rate change rebuilds the converters and the minimum input count at the new rate;
// the old converters' tail goes out first, so the tone runs on with the right length.
TEST(HXAudioResample, RateChangeMidStream) {
  HXAudioResample r;
  r.setOutputSampleRate(48000);
  ToneSource first{44100};
  Collected out;
  while (first.position < 44100) {
    auto block = first.next(512);
    out.add(r.resampleForAACEncoder(block.get()));
  }
  const size_t beforeSwitch = out.left.size() + size_t(r.queuedOutputSamples());
  const int64_t leftOver = r.queuedInputSamples();
  EXPECT_EQ(r.minSourceSamples(), 147);

  // The same tone continues at 32000 Hz from where the first part ended in time.
  ToneSource second{32000};
  second.position = first.position * 32000 / 44100;
  const int64_t secondStart = second.position;
  while (second.position < 64000) {
    auto block = second.next(500);
    out.add(r.resampleForAACEncoder(block.get()));
    EXPECT_EQ(r.sourceSampleRate(), 32000);
    EXPECT_EQ(r.minSourceSamples(), 2);
  }
  EXPECT_LT(leftOver, 147);
  // All of the first part (its tail drained at the switch) and the converted second part.
  const int64_t produced = int64_t(out.left.size()) + r.queuedOutputSamples();
  const int64_t expected = expectedOutput(first.position, 44100) +
                           expectedOutput(second.position - secondStart - r.queuedInputSamples(), 32000);
  EXPECT_NEAR(double(produced), double(expected), 160.0);

  // Clean tone before the switch, and again shortly after it.
  EXPECT_LT(fitTone(out.left, 256, beforeSwitch - 256).maxError, 0.005);
  EXPECT_LT(fitTone(out.left, beforeSwitch + 256, out.left.size()).maxError, 0.005);
}

TEST(HXAudioResample, BadBlocksAreRefusedWithoutHarm) {
  LogCapture log;
  HXAudioResample r;
  r.setOutputSampleRate(48000);
  EXPECT_TRUE(r.resampleForAACEncoder(nullptr).empty());
  EXPECT_TRUE(log.contains("nil audio sample sent to resampler"));

  // A block that claims more samples than its buffers hold.
  std::vector<float> samples(100, 0.1f);
  auto shortBlock = makeBlock(44100, {samples, samples});
  shortBlock->setNumSamples(5000);
  EXPECT_TRUE(r.resampleForAACEncoder(shortBlock.get()).empty());

  auto noRate = makeBlock(0, {samples});
  EXPECT_TRUE(r.resampleForAACEncoder(noRate.get()).empty());
  auto noBuffers = std::make_unique<SampleData>();
  noBuffers->audioDescription()->setSampleRate(44100);
  noBuffers->setNumSamples(512);
  EXPECT_TRUE(r.resampleForAACEncoder(noBuffers.get()).empty());
  EXPECT_EQ(r.queuedInputSamples(), 0);
  EXPECT_EQ(r.queuedOutputSamples(), 0);
}

TEST(HXAudioResample, MissingOutputRateFailsAndRetries) {
  LogCapture log;
  HXAudioResample r;
  ToneSource tone{44100};
  auto block = tone.next(512);
  EXPECT_TRUE(r.resampleForAACEncoder(block.get()).empty());
  EXPECT_FALSE(r.contextInitialized());
  EXPECT_TRUE(log.contains("initSwrContext: Must set valid source and convert sample rate. input: [44100] output: [0]"));
  r.setOutputSampleRate(48000);
  for (int i = 0; i < 4; ++i) {
    block = tone.next(512);
    r.resampleForAACEncoder(block.get());
  }
  EXPECT_TRUE(r.contextInitialized());
  EXPECT_GT(r.queuedOutputSamples(), 0);
}
