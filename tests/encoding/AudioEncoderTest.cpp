/*
 * Drives the FFmpeg-backed audio encoder with synthetic timed blocks and checks what its delegate
 * receives. The tests cover gap filling with silent blocks, dropping of repeated, misaligned or
 * short input, refusal of format changes, a bounded queue, and the flush at the finish. Each test
 * builds an encoder from an audio profile and feeds blocks through asyncEncodeAudio. It reads the
 * collected packets only after finishAndFlushEncoder, because that call delivers the queued blocks
 * and the tail. Captured log text is compared word for word, so changing the encoder's messages
 * breaks these tests.
 */
#include <gtest/gtest.h>

#include "EncoderTestSupport.h"
#include "encoding/AudioEncoder_FFMPEG.h"
#include "encoding/EncoderInfo.h"
#include "support/LogCapture.h"

using namespace enctest;

namespace {

// One started encoder wired to a packet collector. The collector is declared first, so it already
// exists when the constructor body installs it as the delegate.
struct AacRun {
  std::shared_ptr<PacketCollector> collector = std::make_shared<PacketCollector>();
  std::shared_ptr<AudioEncoder_FFMPEG> encoder;

  AacRun() {
    // The video size and video bitrate of this profile are never checked in this file. The audio
    // bitrate set next is what every packet reports as encodedBitrate (96000).
    auto config = makeProfile("audio", 320, 180, 500000);
    config->setAudioBitrate(96000);
    encoder = std::make_shared<AudioEncoder_FFMPEG>(std::make_shared<EncoderInfo>(config));
    encoder->setDelegate(collector);
    encoder->startEncoding();
  }
  // A refused block fails the test and prints the encoder's error text. Because this is EXPECT
  // rather than ASSERT, the test still goes on feeding.
  void feed(const std::shared_ptr<SampleData>& block) {
    EncoderError error;
    EXPECT_TRUE(encoder->asyncEncodeAudio(block, &error)) << error.description;
  }
};

// Matches the prefix anywhere in a message, not only at its start. That makes a false result a
// stronger proof that no such line was logged.
bool hasLinePrefix(const LogCapture& log, const std::string& prefix) {
  for (const auto& m : log.messages())
    if (m.find(prefix) != std::string::npos) return true;
  return false;
}

}  // namespace

TEST(AudioEncoderTest, GapFilledWithTwoSilentBlocksAndStreamIsAacLc48kStereo) {
  LogCapture log;
  AacRun run;
  run.feed(makeBlock(1024));
  run.feed(makeBlock(4096));  // 2048 and 3072 are missing
  // Five blocks from 5120 to 9216 bring the real blocks to seven: 1024, 4096 and these five.
  for (int64_t t = 5120; t <= 9216; t += 1024) run.feed(makeBlock(t));
  run.encoder->finishAndFlushEncoder();

  const auto packets = run.collector->packets();
  ASSERT_FALSE(packets.empty());
  const auto codecData = run.encoder->audioCodecData();
  ASSERT_TRUE(codecData);
  // The first packet carries the same codec data the encoder exposes, which writeMedia and
  // decodeAac use below.
  EXPECT_EQ(packets.front()->codecData(), codecData);
  EXPECT_EQ(codecData->streamTimebase(), 48000);
  EXPECT_EQ(codecData->audioSampleRate(), 48000);
  // Each packet is a key frame in 48 kHz ticks and carries the configured 96 kb/s audio bitrate.
  for (const auto& p : packets) {
    EXPECT_EQ(p->type(), NZPacket::kTypeAudio);
    EXPECT_TRUE(p->keyFrame());
    EXPECT_EQ(p->timescale(), 48000);
    EXPECT_EQ(p->encodedBitrate(), 96000.0f);
  }
  // Nine blocks went in (seven real, two silent); all of them come out, tail included:
  // the last packet covers the block at 9216.
  EXPECT_EQ(packets.size(), 10u);  // nine blocks and the encoder's priming block
  EXPECT_EQ(packets.back()->pts(), 9216);
  // The line counts two missing frames. It names 2048 as the first generated time and 1024 as the
  // last real time before the jump.
  EXPECT_TRUE(log.contains("Start Log: [Audio encoder logger]: Missing audio frames: [2] generate new sample: [2048] previous sample: [1024]"));

  // ffprobe: AAC LC, 48 kHz, stereo.
  TempDir dir;
  const std::string path = dir.file("audio.m4a");
  // Muxes the packets into an m4a file so ffprobe reports the stream as a player would see it.
  ASSERT_TRUE(writeMedia(path, *codecData, packets, true));
  const auto probe = ffprobe(path, {"-show_streams"});
  ASSERT_TRUE(probe.is_object());
  const auto& stream = probe["streams"][0];
  EXPECT_EQ(stream["codec_name"], "aac");
  EXPECT_EQ(stream["profile"], "LC");
  EXPECT_EQ(stream["sample_rate"], "48000");
  EXPECT_EQ(stream["channels"], 2);

  // Decoded back: the gap is silent, the sine around it is not.
  const auto decoded = decodeAac(*codecData, packets);
  // Twelve blocks of timeline cover times 0 to 12287, enough for the block at 9216 and its 1024
  // samples. The bound check below drops any sample that lands outside this range.
  std::vector<float> timeline(12 * 1024, 0.0f);
  for (const auto& [pts, samples] : decoded) {
    // Packet times are one block early (the encoder's priming delay): pts + 1024 is the
    // input time of the block a packet completes.
    for (size_t i = 0; i < samples.size(); ++i) {
      const int64_t at = pts + static_cast<int64_t>(i);
      if (at >= 0 && at < static_cast<int64_t>(timeline.size())) timeline[static_cast<size_t>(at)] = samples[i];
    }
  }
  // The tone window 6144 to 8191 lies inside the real blocks after the gap. The gap window starts
  // 256 samples into 2048 to 4095 and stops 256 before its end (2304 to 3839), so neither edge of
  // the transition is measured.
  const double tone = rms(&timeline[6144], 2048);
  const double gap = rms(&timeline[2048 + 256], 2048 - 512);
  EXPECT_GT(tone, 0.2);
  EXPECT_LT(gap, 0.02);
}

TEST(AudioEncoderTest, EveryQueuedBlockAndTailDeliveredAtFinish) {
  AacRun run;
  // Consecutive 1024-sample steps leave no gap, so no silent block is added and the counts stay
  // exact.
  for (int i = 1; i <= 40; ++i) run.feed(makeBlock(i * 1024));
  run.encoder->finishAndFlushEncoder();  // immediately: most blocks are still queued
  const auto packets = run.collector->packets();
  // 40 blocks plus the encoder's priming block.
  EXPECT_EQ(packets.size(), 41u);
  EXPECT_EQ(packets.back()->pts(), 40 * 1024);
  // Once finished, the encoder reports hasFinished, is no longer ready, and refuses later blocks
  // with a log line instead of queuing them.
  EXPECT_TRUE(run.encoder->hasFinished());
  EXPECT_FALSE(run.encoder->readyForData());

  LogCapture log;
  // A null error pointer is accepted on refusal.
  EXPECT_FALSE(run.encoder->asyncEncodeAudio(makeBlock(50 * 1024), nullptr));
  EXPECT_TRUE(log.contains("Encoder has stopped"));
}

TEST(AudioEncoderTest, LateMisalignedShortAndOneChannelBlocks) {
  LogCapture log;
  AacRun run;
  run.feed(makeBlock(1024));
  run.feed(makeBlock(1024));          // same time: dropped
  run.feed(makeBlock(2524));          // 1500 later: misaligned, no fill
  run.feed(makeBlock(3548, 512));     // short: skipped, the loop goes on
  run.feed(makeBlock(3548, 1024, false));  // left channel only
  // Of the five blocks, the repeat and the short block are refused. The 1024, the misaligned 2524
  // and the one-channel 3548 are encoded.
  run.encoder->finishAndFlushEncoder();
  EXPECT_TRUE(log.contains("Out of order audio sample: 1024 < 1024"));
  EXPECT_TRUE(log.contains("Audio timestamps misaligned: [2524]/[48000] previous: [1024]/[48000]"));
  EXPECT_TRUE(log.contains("Audio encoder error: Invalid audio sample... [512] : [2]"));
  EXPECT_TRUE(log.contains("Falling back to left channel only for audio encode."));
  // A 1500-sample jump is not a whole number of blocks. The encoder therefore logs it as
  // misaligned and adds no silent fill.
  EXPECT_FALSE(hasLinePrefix(log, "Missing audio frames"));
  // Three blocks encoded, plus priming.
  EXPECT_EQ(run.collector->packets().size(), 4u);
}

// Each case alters one field of the standard float stereo 48 kHz description on the second block.
// The first block has already fixed the format, so the second is refused with a fixed domain, code
// 0 and a message naming the field.
TEST(AudioEncoderTest, FormatChangeRefused) {
  struct Case {
    std::function<void(HXAudioDescription&)> change;
    std::string text;
  };
  const Case cases[] = {
      {[](HXAudioDescription& d) { d.setFormatID(0x61616320); }, "Encoding Error: Audio format ID changed during stream"},
      {[](HXAudioDescription& d) { d.setFormatFlags(9); }, "Encoding Error: Audio format Flags changed during stream"},
      {[](HXAudioDescription& d) { d.setBytesPerFrame(8); },
       "Encoding Error: Audio bytes per frame changed during stream"},
  };
  for (const auto& c : cases) {
    AacRun run;
    run.feed(makeBlock(1024));
    // Ready once started and fed a block of the stream's format.
    EXPECT_TRUE(run.encoder->readyForData());
    auto block = makeBlock(2048);
    auto description = HXAudioDescription::makeFloatStereo48k();
    c.change(*description);
    block->setAudioDescription(description);
    EncoderError error;
    EXPECT_FALSE(run.encoder->asyncEncodeAudio(block, &error));
    EXPECT_EQ(error.domain, "com.corvanetech.strevio.audioencoder");
    EXPECT_EQ(error.code, 0);
    EXPECT_EQ(error.description, c.text);
    // Each case finishes its own encoder before the next case builds a fresh one.
    run.encoder->finishAndFlushEncoder();
  }
}

TEST(AudioEncoderTest, SilentBlockShape) {
  // The silent block is always one block long, at the requested time.
  auto block = AudioEncoder_FFMPEG::generateAudioSampleForTimestamp(MediaTime::make(2048, 48000));
  ASSERT_TRUE(block);
  EXPECT_EQ(block->numSamples(), 1024);
  EXPECT_EQ(block->frameTimeStamp(), MediaTime::make(2048, 48000));
  // Two non-interleaved channel buffers, each holding 1024 floats of 4 bytes, which is 4096 bytes.
  ASSERT_EQ(block->bufferList->numberBuffers, 2u);
  for (uint32_t i = 0; i < 2; ++i) {
    EXPECT_EQ(block->bufferList->buffers[i].dataByteSize, 4096u);
    const auto* s = static_cast<const float*>(block->bufferList->buffers[i].data);
    EXPECT_EQ(rms(s, 1024), 0.0);
  }
  const auto& d = *block->audioDescription();
  EXPECT_EQ(d.formatFlags(), 41);
  EXPECT_EQ(d.formatID(), HXAudioDescription::kAudioFormatLinearPCM);
  EXPECT_EQ(d.sampleRate(), 48000.0);
  EXPECT_EQ(d.channelsPerFrame(), 2);
}

// An encoder that is never started: video is refused as not implemented and readyForData stays
// false, yet audio is still accepted into the queue.
TEST(AudioEncoderTest, VideoRefusedAndFinishWithoutThread) {
  LogCapture log;
  auto config = makeProfile("audio", 320, 180, 500000);
  auto collector = std::make_shared<PacketCollector>();
  AudioEncoder_FFMPEG encoder(std::make_shared<EncoderInfo>(config));
  encoder.setDelegate(collector);
  EXPECT_FALSE(encoder.asyncEncodeVideo(makeFrame(16, 16, 0), nullptr));
  EXPECT_TRUE(log.contains("asyncEncodeVideo: Not Implemented"));
  EXPECT_FALSE(encoder.readyForData());
  // Never started: the queued blocks are still encoded and delivered at the finish.
  EXPECT_TRUE(encoder.asyncEncodeAudio(makeBlock(1024), nullptr));
  EXPECT_TRUE(encoder.asyncEncodeAudio(makeBlock(2048), nullptr));
  encoder.finishAndFlushEncoder();
  // The two queued blocks plus the priming block make three packets.
  EXPECT_EQ(collector->packets().size(), 3u);
}

// With no loop thread taking blocks, the queue keeps its bound by dropping the oldest:
// the finish encodes exactly the newest kQueueCapacity blocks.
TEST(AudioEncoderTest, AFullQueueDropsTheOldestBlocksAndCountsThem) {
  LogCapture log;
  auto collector = std::make_shared<PacketCollector>();
  AudioEncoder_FFMPEG encoder(std::make_shared<EncoderInfo>(makeProfile("audio", 320, 180, 500000)));
  encoder.setDelegate(collector);
  constexpr int64_t kExtra = 3;
  // Pushes kExtra blocks past the capacity, so exactly three of the oldest must go.
  const int64_t total = static_cast<int64_t>(AudioEncoder_FFMPEG::kQueueCapacity) + kExtra;
  for (int64_t i = 1; i <= total; ++i) ASSERT_TRUE(encoder.asyncEncodeAudio(makeBlock(i * 1024), nullptr));
  EXPECT_EQ(encoder.queuedBlocks(), AudioEncoder_FFMPEG::kQueueCapacity);
  EXPECT_EQ(encoder.droppedBlocks(), static_cast<uint64_t>(kExtra));
  // The queue-full line is logged at the first drop ([1]) and not again at the second. The total
  // [3] is reported when the encoder finishes.
  EXPECT_TRUE(log.contains("Audio encoder queue full: [1] blocks dropped"));
  EXPECT_FALSE(log.contains("Audio encoder queue full: [2] blocks dropped"));

  encoder.finishAndFlushEncoder();
  const auto packets = collector->packets();
  // The kept blocks plus the encoder's priming block, ending with the newest.
  EXPECT_EQ(packets.size(), AudioEncoder_FFMPEG::kQueueCapacity + 1);
  ASSERT_FALSE(packets.empty());
  // The last packet is the newest block, at total × 1024, which shows that the dropped blocks were
  // the oldest.
  EXPECT_EQ(packets.back()->pts(), total * 1024);
  EXPECT_TRUE(log.contains("Audio encoder queue dropped [3] blocks in all"));
}
