/*
 * Tests VideoEncoder_Toolbox, which encodes frames with x264 and hands each packet to a delegate,
 * here a PacketCollector. Real encodes are checked through libavcodec, ffprobe, the avcC record
 * and the SPS reader of H264Bitstream. SyntheticOutput instead calls encoderDidEncodeSampleBuffer
 * directly with made-up samples. That lets exact times and sizes drive the bitrate and
 * key-frame-gap watches. Those watches raise needsReset and needsKeyFrame, and the next
 * asyncEncodeVideo acts on a pending reset.
 */
#include <gtest/gtest.h>

#include "EncoderTestSupport.h"
#include "encoding/EncoderInfo.h"
#include "encoding/H264Bitstream.h"
#include "encoding/VideoEncoder_Toolbox.h"
#include "support/LogCapture.h"

using namespace enctest;

namespace {

VideoToolboxEncoderOptions fastOptions() {
  VideoToolboxEncoderOptions options;
  options.x264Preset = "ultrafast";
  return options;
}

struct Encoded {
  NZPacketArray packets;
  std::shared_ptr<NZCodecData> codecData;
};

// Encodes `frames` frames of the profile's size and finishes the encoder.
Encoded encode(const std::shared_ptr<HXEncoderConfig>& config, int frames,
               VideoToolboxEncoderOptions options = fastOptions()) {
  auto collector = std::make_shared<PacketCollector>();
  auto info = std::make_shared<EncoderInfo>(config);
  info->setType(EncoderInfo::kTypeHardwareH264);
  auto encoder = std::make_shared<VideoEncoder_Toolbox>(info, options);
  encoder->setDelegate(collector);
  // Frame size and rate come from the profile, so every frame matches the session.
  const int w = static_cast<int>(HXEncoderConfig::integerValue(config->width()));
  const int h = static_cast<int>(HXEncoderConfig::integerValue(config->height()));
  const double fps = HXEncoderConfig::doubleValue(config->frameRate());
  for (int i = 0; i < frames; ++i) {
    EncoderError error;
    EXPECT_TRUE(encoder->asyncEncodeVideo(makeFrame(w, h, i, fps), &error)) << error.description;
  }
  encoder->finishAndFlushEncoder();
  // Finishing signals the delegate's stop exactly once.
  EXPECT_EQ(collector->stopped(), 1);
  return {collector->packets(), encoder->videoCodecData()};
}

std::vector<uint8_t> spsOf(const std::vector<uint8_t>& avcC) {
  // In the avcC record, bytes 6 and 7 hold the first SPS length big-endian, and the SPS starts at
  // byte 8.
  const size_t n = (size_t(avcC[6]) << 8) | avcC[7];
  return {avcC.begin() + 8, avcC.begin() + 8 + static_cast<long>(n)};
}

}  // namespace

TEST(VideoEncoderToolboxTest, OutputDecodesWithProfileSizeRateProfileAndLevel) {
  struct Case {
    std::string profile;
    std::string level;
    int bFrames;
    std::string ffprobeProfile;
    int ffprobeLevel;
  };
  // The profile's level never reaches the encoder: x264 picks 2.0 for 320x180@30.
  const Case cases[] = {{"main", "5.1", 0, "Main", 20}, {"high", "3.1", 2, "High", 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile);
    auto config = makeProfile("small", 320, 180, 600000, 30.0, 2.0, c.profile, c.level, c.bFrames);
    // x264 takes the profile as a ceiling: a preset with CABAC and 8x8 transforms reaches it.
    VideoToolboxEncoderOptions options = fastOptions();
    options.x264Preset = "veryfast";
    // 90 frames at 30 fps with a 2.0 s key frame interval, so key frames should be no more than 60
    // frames apart.
    const Encoded out = encode(config, 90, options);
    ASSERT_EQ(out.packets.size(), 90u);
    ASSERT_TRUE(out.codecData);

    // Decoded back with libavcodec.
    const DecodedVideo decoded = decodeH264(*out.codecData, out.packets);
    EXPECT_TRUE(decoded.ok);
    EXPECT_EQ(decoded.frames, 90);
    EXPECT_EQ(decoded.width, 320);
    EXPECT_EQ(decoded.height, 180);

    // And checked by ffprobe in an MP4.
    TempDir dir;
    const std::string path = dir.file("out.mp4");
    ASSERT_TRUE(writeMedia(path, *out.codecData, out.packets, false));
    const auto probe = ffprobe(path, {"-show_streams", "-show_packets"});
    ASSERT_TRUE(probe.is_object());
    const auto& stream = probe["streams"][0];
    EXPECT_EQ(stream["codec_name"], "h264");
    EXPECT_EQ(stream["width"], 320);
    EXPECT_EQ(stream["height"], 180);
    EXPECT_EQ(stream["r_frame_rate"], "30/1");
    EXPECT_EQ(stream["profile"], c.ffprobeProfile);
    EXPECT_EQ(stream["level"].get<int>(), c.ffprobeLevel);
    EXPECT_EQ(probe["packets"].size(), 90u);

    // Key frames at least every 60 frames; reordering only with B-frames.
    int lastKey = -1, maxGap = 0, reordered = 0;
    for (size_t i = 0; i < out.packets.size(); ++i) {
      if (out.packets[i]->keyFrame()) {
        if (lastKey >= 0) maxGap = std::max(maxGap, static_cast<int>(i) - lastKey);
        lastKey = static_cast<int>(i);
      }
      if (out.packets[i]->pts() != out.packets[i]->dts()) ++reordered;
    }
    EXPECT_TRUE(out.packets[0]->keyFrame());
    EXPECT_LE(maxGap, 60);
    // A last key frame at frame 60 or later shows that a key frame besides the first was made.
    EXPECT_GE(lastKey, 60);
    EXPECT_EQ(reordered > 0, c.bFrames != 0);
  }
}

TEST(VideoEncoderToolboxTest, CodecDataRecordAndCarriers) {
  auto config = makeProfile("small", 320, 180, 500000);
  const Encoded out = encode(config, 70);
  ASSERT_TRUE(out.codecData);
  const auto avcC = out.codecData->extraData();
  ASSERT_GT(avcC.size(), 11u);
  const auto sps = spsOf(avcC);
  ASSERT_GE(sps.size(), 4u);
  // Byte 0 is version 1, and bytes 1 to 3 repeat the SPS's profile, compatibility and level bytes.
  // 0xFF marks 4-byte length prefixes, and 0xE1 counts one SPS.
  EXPECT_EQ(avcC[0], 0x01);
  EXPECT_EQ(avcC[1], sps[1]);
  EXPECT_EQ(avcC[2], sps[2]);
  EXPECT_EQ(avcC[3], sps[3]);
  EXPECT_EQ(avcC[4], 0xFF);
  EXPECT_EQ(avcC[5], 0xE1);
  const size_t ppsAt = 8 + sps.size();
  EXPECT_EQ(avcC[ppsAt], 0x01);
  const size_t ppsLength = (size_t(avcC[ppsAt + 1]) << 8) | avcC[ppsAt + 2];
  // After the SPS come a PPS count, a 2-byte PPS length and the PPS. The total is 8 + SPS + 1 + 2
  // + PPS, hence the 11.
  EXPECT_EQ(avcC.size(), sps.size() + ppsLength + 11);
  EXPECT_EQ(out.codecData->width(), 320);
  EXPECT_EQ(out.codecData->height(), 180);
  EXPECT_EQ(out.codecData->codecTimebase(), 60000);
  EXPECT_EQ(out.codecData->bitrate(), 500000);

  // The SPS of the record carries no VUI timing.
  BitstreamContext* context = h264ContextNew();
  context->traceFile = nullptr;
  // The SPS from the record is parsed by the bitstream reader, which must answer a positive count,
  // before its VUI flag is read.
  ASSERT_GT(h264ReadNal(context, sps.data(), static_cast<int>(sps.size())), 0);
  EXPECT_EQ(context->sps.vui.timing_info_present_flag, 0);
  h264ContextFree(context);

  // Key frames carry the codec data, other packets none; payloads are length-prefixed.
  for (const auto& p : out.packets) {
    EXPECT_EQ(p->codecData() != nullptr, p->keyFrame());
    EXPECT_EQ(p->type(), NZPacket::kTypeVideo);
    EXPECT_EQ(p->timescale(), 60000);
    EXPECT_EQ(p->size(), p->avPacket()->size);
    const uint8_t* d = p->avPacket()->data;
    // Each payload starts with a 4-byte big-endian length of its first NAL unit, and that unit
    // must fit in the packet after the prefix.
    const size_t firstLength = (size_t(d[0]) << 24) | (size_t(d[1]) << 16) | (size_t(d[2]) << 8) | d[3];
    EXPECT_LE(firstLength + 4, static_cast<size_t>(p->size()));
    // Key frames point at the encoder's own codec data object.
    EXPECT_TRUE(!p->codecData() || p->codecData() == out.codecData);
  }
}

TEST(VideoEncoderToolboxTest, FullQueueHoldsTheSubmitterBackInsteadOfDropping) {
  // With room for one waiting frame, a burst submitted faster than x264 encodes must
  // wait for the output thread rather than lose frames behind a successful answer.
  auto options = fastOptions();
  options.maxQueuedFrames = 1;
  // All 40 frames come out as packets.
  const Encoded out = encode(makeProfile("burst", 320, 180, 600000, 30.0, 2.0), 40, options);
  EXPECT_EQ(out.packets.size(), 40u);
}

TEST(VideoEncoderToolboxTest, IntervalZeroMakesEveryFrameKey) {
  // A key frame interval of 0.0 seconds.
  auto config = makeProfile("intra", 160, 90, 300000, 30.0, 0.0);
  const Encoded out = encode(config, 12);
  ASSERT_EQ(out.packets.size(), 12u);
  for (const auto& p : out.packets) EXPECT_TRUE(p->keyFrame());
}

TEST(VideoEncoderToolboxTest, HardwareLoggedTruthfullyAndFallsBack) {
  LogCapture log;
  VideoToolboxEncoderOptions options = fastOptions();
  // A render node path that does not exist, so the encoder builds without hardware and logs that
  // it is not using it.
  options.renderNode = "/nonexistent/renderD128";
  auto config = makeProfile("small", 320, 180, 500000);
  auto info = std::make_shared<EncoderInfo>(config);
  VideoEncoder_Toolbox encoder(info, options);
  EXPECT_FALSE(encoder.usingHardware());
  EXPECT_TRUE(log.contains("session [320] x [180] is using hardware = 0"));
}

TEST(VideoEncoderToolboxTest, ScaleFactorRebuildsSessionWithNewTarget) {
  auto config = makeProfile("scaled", 320, 180, 4000000);
  // 4000000 scaled by 0.5 is 2000000, below the 3000000 minimum, so the target clamps to 3000000.
  config->setMinBitrate(3000000);
  auto collector = std::make_shared<PacketCollector>();
  auto encoder = std::make_shared<VideoEncoder_Toolbox>(std::make_shared<EncoderInfo>(config), fastOptions());
  encoder->setDelegate(collector);
  LogCapture log;
  int index = 0;
  EXPECT_TRUE(encoder->asyncEncodeVideo(makeFrame(320, 180, index++), nullptr));
  encoder->updateBitrateScaler(0.5f);
  EXPECT_EQ(encoder->currentEncodedBitrate(), 3000000);
  // The scaler only marks a reset. The next asyncEncodeVideo rebuilds the session and clears the
  // flag.
  EXPECT_TRUE(encoder->needsReset());
  EXPECT_TRUE(encoder->asyncEncodeVideo(makeFrame(320, 180, index++), nullptr));
  EXPECT_FALSE(encoder->needsReset());
  EXPECT_TRUE(log.contains("Encoder reset complete, encode next frame with bitrate: 3000000"));
  EXPECT_EQ(collector->packets().size(), 2u);  // the reset flushed both frames

  // A factor giving the same target changes nothing.
  encoder->updateBitrateScaler(0.6f);  // 2400000 -> still the minimum
  EXPECT_FALSE(encoder->needsReset());
  EXPECT_TRUE(encoder->asyncEncodeVideo(makeFrame(320, 180, index++), nullptr));
  encoder->finishAndFlushEncoder();
  const auto packets = collector->packets();
  ASSERT_EQ(packets.size(), 3u);
  EXPECT_EQ(packets[2]->encodedBitrate(), 3000000.0f);
  EXPECT_TRUE(packets[2]->keyFrame());  // a rebuilt session starts with a key frame
  // The line appears once, so the second factor caused no reset.
  EXPECT_EQ(log.count("Encoder reset complete, encode next frame with bitrate: 3000000"), 1);
  // The first session's codec data is kept.
  EXPECT_EQ(packets[2]->codecData(), encoder->videoCodecData());
}

namespace {

// Drives the output path directly with synthetic samples.
struct SyntheticOutput {
  // The collector is the delegate, so packets built from the synthetic samples land there.
  explicit SyntheticOutput(std::shared_ptr<HXEncoderConfig> config)
      : collector(std::make_shared<PacketCollector>()),
        encoder(std::make_shared<VideoEncoder_Toolbox>(std::make_shared<EncoderInfo>(config), fastOptions())) {
    encoder->setDelegate(collector);
  }
  void sample(int64_t dts, int bytes, bool key) {
    EncodedSampleBuffer s;
    s.packet.reset(av_packet_alloc());
    av_new_packet(s.packet.get(), bytes);
    // The payload is zeroed bytes of the asked size, so the byte count sets the rate the monitor
    // measures.
    std::memset(s.packet->data, 0, static_cast<size_t>(bytes));
    // Times are in a 60000 timescale with pts equal to dts. Each sample lasts 2000 ticks, one
    // frame at 30 fps.
    s.presentationTime = MediaTime::make(dts, 60000);
    s.decodingTime = MediaTime::make(dts, 60000);
    s.duration = MediaTime::make(2000, 60000);
    // A sample is marked not-sync unless it is to count as a key frame.
    s.notSync = !key;
    // Fixed parameter sets; KeyFrameGapWatch checks the avcC built from them.
    s.sequenceParameterSet = {0x67, 0x4D, 0x40, 0x1E};
    s.pictureParameterSet = {0x68, 0xEE, 0x3C, 0x80};
    // Hands the sample to the output callback, the same path encoded samples take, without
    // encoding anything.
    encoder->encoderDidEncodeSampleBuffer(*encoder->toolboxEncoder(), s);
  }
  std::shared_ptr<PacketCollector> collector;
  std::shared_ptr<VideoEncoder_Toolbox> encoder;
};

}  // namespace

TEST(VideoEncoderToolboxTest, BitrateMonitorWindow) {
  struct Case {
    double measuredMbps;
    bool reset;
  };
  // Against a 4 Mbps target, 6.0 and 1.8 Mbps ask for a reset and 3.0 does not.
  const Case cases[] = {{6.0, true}, {1.8, true}, {3.0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.measuredMbps);
    auto config = makeProfile("watched", 320, 180, 4000000, 30.0, 0.0);
    SyntheticOutput out(config);
    // 30 packets a second over 5 s, sized for the measured rate; then one past the window.
    const int perPacket = static_cast<int>(c.measuredMbps * 1e6 / 8 / 30);
    // 151 samples from 600000 to 900000 span exactly 5 s, and no reset is asked yet.
    for (int i = 0; i <= 150; ++i) out.sample(600000 + i * 2000, perPacket, i == 0);
    EXPECT_FALSE(out.encoder->needsReset());
    // The first sample past 5 s is the one after which needsReset reflects the measured rate.
    out.sample(600000 + 151 * 2000, perPacket, false);
    EXPECT_EQ(out.encoder->needsReset(), c.reset);
  }
}

TEST(VideoEncoderToolboxTest, KeyFrameGapWatch) {
  auto config = makeProfile("gaps", 320, 180, 4000000, 30.0, 2.0);
  // The bitrate monitor is off, so only the gap watch can ask for a reset.
  config->setShouldMonitorBitrate(false);
  SyntheticOutput out(config);
  LogCapture log;
  int64_t t = 600000;
  out.sample(t, 100, true);
  // After 60 samples t is 720000, exactly 2.0 s after the key frame.
  for (int i = 0; i < 60; ++i) out.sample(t += 2000, 100, false);  // 2.0 s
  EXPECT_FALSE(out.encoder->needsKeyFrame());
  // 91 samples after the key frame: 182000 ticks, about 3.03 s.
  for (int i = 0; i < 31; ++i) out.sample(t += 2000, 100, false);  // past 2 s
  EXPECT_TRUE(out.encoder->needsKeyFrame());
  EXPECT_FALSE(out.encoder->needsReset());
  // 191 samples: 382000 ticks, about 6.37 s.
  for (int i = 0; i < 100; ++i) out.sample(t += 2000, 100, false);  // past 5 s
  EXPECT_TRUE(out.encoder->needsReset());
  bool forced = false, reset = false;
  for (const auto& m : log.messages()) {
    // rfind with position 0 tests whether a line starts with the prefix.
    forced |= m.rfind("Request KeyFrame due to KeyFrame Gap: ", 0) == 0;
    reset |= m.rfind("Request Reset due to KeyFrame Gap: ", 0) == 0;
  }
  EXPECT_TRUE(forced);
  EXPECT_TRUE(reset);
  // Only the key frame carried the codec data, built from the encoder's SPS when the
  // rewrite cannot read it.
  const auto packets = out.collector->packets();
  EXPECT_TRUE(packets[0]->codecData());
  EXPECT_FALSE(packets[1]->codecData());
  const auto avcC = packets[0]->codecData()->extraData();
  // Bytes 1 to 3 of the record are bytes 1 to 3 of the synthetic SPS.
  EXPECT_EQ(std::vector<uint8_t>(avcC.begin(), avcC.begin() + 6),
            (std::vector<uint8_t>{0x01, 0x4D, 0x40, 0x1E, 0xFF, 0xE1}));
}

TEST(VideoEncoderToolboxTest, RefusalsAndFinishedSession) {
  LogCapture log;
  auto config = makeProfile("small", 320, 180, 500000);
  auto info = std::make_shared<EncoderInfo>(config);
  auto collector = std::make_shared<PacketCollector>();
  VideoEncoder_Toolbox encoder(info, fastOptions());
  encoder.setDelegate(collector);

  auto empty = std::make_shared<HXVideoFrame>();
  EncoderError error;
  // A frame with no pixel data is refused, and the error domain carries the message.
  EXPECT_FALSE(encoder.asyncEncodeVideo(empty, &error));
  EXPECT_EQ(error.domain, "Failed to create pixel buffer");
  EXPECT_FALSE(encoder.asyncEncodeAudio(makeBlock(1024), nullptr));
  EXPECT_TRUE(log.contains("Audio encode not supported."));

  // A frame held in a pixel buffer.
  auto frame = makeFrame(320, 180, 0);
  // A frame held in a BGRA pixel buffer is accepted and yields one packet.
  frame->pixelBufferRef = PixelBuffer::create(320, 180, kPixelFormatBGRA);
  EXPECT_TRUE(encoder.asyncEncodeVideo(frame, nullptr));
  encoder.finishAndFlushEncoder();
  EXPECT_EQ(collector->packets().size(), 1u);

  // A frame the finished session refuses is reported, not only logged.
  error = {};
  // After finishAndFlushEncoder the session is gone, so a new frame is refused and the error
  // carries both the domain and the logged message.
  EXPECT_FALSE(encoder.asyncEncodeVideo(makeFrame(320, 180, 1), &error));
  EXPECT_TRUE(log.contains("encodeSampleBuffer: Invalid compression session"));
  EXPECT_TRUE(log.contains("Failed to encode video data: [320] x [180] for encoder [small]:[500000]"));
  EXPECT_EQ(error.domain, VideoEncoder_Toolbox::kErrorDomain);
  EXPECT_EQ(error.description, "Failed to encode video data: [320] x [180] for encoder [small]:[500000]");

  // audio-only is set on the shared info after construction, and the next calls see it.
  info->setAudioOnly(true);
  EXPECT_FALSE(encoder.asyncEncodeVideo(makeFrame(320, 180, 2), nullptr));
  encoder.finishAndFlushEncoder();
  EXPECT_TRUE(log.contains("Trying to stop video encoder for audio only configuration... what?"));
  // The second finish does not signal stop again, so the collector still counts one.
  EXPECT_EQ(collector->stopped(), 1);
}

TEST(VideoEncoderToolboxTest, UnusableProfileFailsWithoutCrash) {
  LogCapture log;
  // A 0×0 profile fails to make a session. Construction does not throw; encoding logs the invalid
  // session and answers false, and finish still runs.
  auto config = makeProfile("bad", 0, 0, 500000);
  VideoEncoder_Toolbox encoder(std::make_shared<EncoderInfo>(config), fastOptions());
  EXPECT_FALSE(encoder.asyncEncodeVideo(makeFrame(320, 180, 0), nullptr));
  EXPECT_TRUE(log.contains("encodeSampleBuffer: Invalid compression session"));
  encoder.finishAndFlushEncoder();
}
