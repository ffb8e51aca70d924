/*
 * Sends the mixed program from the audio mixer into the FFmpeg AAC encoder and checks it by
 * decoding. The encoder is started first, and its packets go to a collector. The mixer's
 * processAudioSampleData hook hands every produced block to asyncEncodeAudio. Slots 13 and 14 are
 * enabled, the main input 12 is made active, and forty pairs of sine blocks are captured and
 * cycled. The encoder is then flushed, its packets decoded and the RMS compared with that of the
 * sum.
 */
#include <gtest/gtest.h>

#include "AudioTestSupport.h"
#include "audio/HXAudioObject.h"
#include "encoding/AudioEncoder_FFMPEG.h"
#include "encoding/EncoderInfo.h"
#include "encoding/EncoderTestSupport.h"

namespace {

// While recording, each program block goes to the shared AAC encoder: decoded back,
// the stream holds the two inputs' sum.
TEST(AacHandOffTest, MixedProgramReachesTheSharedAacEncoder) {
  auto collector = std::make_shared<enctest::PacketCollector>();
  auto config = enctest::makeProfile("audio", 320, 180, 500000);
  config->setAudioBitrate(128000);
  auto encoder = std::make_shared<AudioEncoder_FFMPEG>(std::make_shared<EncoderInfo>(config));
  encoder->setDelegate(collector);
  encoder->startEncoding();

  HXAudioMixer::Environment env;
  // Every block the mixer produces is encoded here; a failure reports the encoder's description.
  env.processAudioSampleData = [encoder](const std::shared_ptr<SampleData>& block) {
    EncoderError error;
    EXPECT_TRUE(encoder->asyncEncodeAudio(block, &error)) << error.description;
  };
  audiotest::MixerHarness h(env);
  auto& mixer = *h.mixer;
  // IDs 13 and 14 sit at array positions 0 and 1.
  for (int id : {13, 14}) {
    auto slot = mixer.avObjectsArray()[static_cast<size_t>(id - 13)];
    slot->setIsActiveSource(true);
    slot->audioConfiguration()->setAudioEnabled(true);
  }
  h.settle();
  mixer.audioControlUpdate();
  // Input 12 is the main mix, so both enabled slots are summed.
  mixer.setActiveInput(12);

  auto sine = [](double amplitude, double hz, int64_t offset) {
    return [=](int i) { return amplitude * std::sin(2 * audiotest::kPi * hz * double(offset + i) / 48000.0); };
  };
  // t0 is 100 s at 48 kHz, 4,800,000 samples. Blocks are 1024 samples each, and the offset keeps
  // each sine's phase running across blocks.
  const int64_t t0 = 48000 * 100;
  const int blocks = 40;
  int mixed = 0;
  for (int k = 0; k < blocks; ++k) {
    const int64_t at = t0 + 1024 * k;
    mixer.avObjectsArray()[0]->captureAudioData(audiotest::makeBlock(at, sine(0.4, 440, 1024 * k), sine(0.4, 440, 1024 * k)));
    mixer.avObjectsArray()[1]->captureAudioData(audiotest::makeBlock(at, sine(0.2, 1000, 1024 * k), sine(0.2, 1000, 1024 * k)));
    // No cycle runs after the first capture, so forty blocks give thirty-nine passes.
    if (k >= 1 && mixer.runCycle() == HXAudioMixer::Cycle::Pass) ++mixed;
  }
  encoder->finishAndFlushEncoder();
  EXPECT_EQ(mixed, blocks - 1);

  const auto codecData = encoder->audioCodecData();
  ASSERT_TRUE(codecData);
  const auto decoded = enctest::decodeAac(*codecData, collector->packets());
  ASSERT_GE(decoded.size(), 30u);
  std::vector<float> samples;
  for (const auto& [pts, s] : decoded) samples.insert(samples.end(), s.begin(), s.end());
  // Away from the encoder's start and end: the RMS of 0.4 and 0.2 sines together.
  const double expected = std::sqrt(0.4 * 0.4 / 2 + 0.2 * 0.2 / 2);
  // The window skips the first 4096 samples and covers 20,480.
  const double measured = enctest::rms(samples.data() + 4096, 20 * 1024);
  // 0.08 + 0.02 = 0.1, so the expected value is about 0.316, with a 5 % tolerance.
  EXPECT_NEAR(measured, expected, expected * 0.05);
}

}  // namespace
