/*
 * Tests VideoEncoder_FFMPEG, a synchronous software encoder. startEncoding opens the codec,
 * encodeSample returns the packets that are ready after each frame, and finishEncoding drains the
 * rest. Each profile comes from infoFor with a 60000 timescale. The asynchronous calls of the
 * common interface only log that they are not implemented.
 */
#include <gtest/gtest.h>

#include "EncoderTestSupport.h"
#include "encoding/EncoderInfo.h"
#include "encoding/VideoEncoder_FFMPEG.h"
#include "support/LogCapture.h"

using namespace enctest;

namespace {

// The buffer count goes into the segment file name; the 60000 timescale sets the packet times
// checked below.
std::shared_ptr<EncoderInfo> infoFor(int width, int height, int64_t bitrate = 2500000, int bufferCount = 0) {
  auto info = std::make_shared<EncoderInfo>(makeProfile("sw", width, height, bitrate));
  info->setBufferCount(bufferCount);
  info->setVideoTimescale(60000);
  return info;
}

}  // namespace

TEST(VideoEncoderFFMPEGTest, SegmentFileName) {
  VideoEncoder_FFMPEG encoder(infoFor(320, 180, 2500000, 7));
  // 2500 is the bitrate in thousands (2500000 / 1000), and 0007 is the buffer count padded to four
  // digits. The constructor creates no file.
  EXPECT_EQ(std::filesystem::path(encoder.path()).filename(), "videoBuff2500_0007.mp4");
  EXPECT_FALSE(std::filesystem::exists(encoder.path()));
}

TEST(VideoEncoderFFMPEGTest, FinishWithoutFramesKeepsCodec) {
  VideoEncoder_FFMPEG encoder(infoFor(320, 180));
  EXPECT_FALSE(encoder.readyForData());
  encoder.startEncoding();
  EXPECT_TRUE(encoder.readyForData());
  // With no frames, finishing returns no packets and the encoder stays ready for data.
  EXPECT_TRUE(encoder.finishEncoding().empty());
  EXPECT_TRUE(encoder.readyForData());
}

TEST(VideoEncoderFFMPEGTest, IntraEverySixtyFramesAndDrainedTail) {
  VideoEncoder_FFMPEG encoder(infoFor(320, 180));
  encoder.startEncoding();
  EXPECT_EQ(encoder.gopSize(), 60);
  NZPacketArray packets;
  // 121 frames run from pts 0 to 120 × 2000 in the 60000 timescale, so 60-frame intra periods
  // start at frames 0, 60 and 120.
  for (int i = 0; i < 121; ++i) {
    EncoderError error;
    auto out = encoder.encodeSample(makeFrame(320, 180, i, 30.0, kPixelFormat2vuy), &error);
    ASSERT_TRUE(out) << error.description;
    packets.insert(packets.end(), out->begin(), out->end());
  }
  const auto tail = encoder.finishEncoding();
  packets.insert(packets.end(), tail.begin(), tail.end());
  ASSERT_EQ(packets.size(), 121u);
  EXPECT_EQ(encoder.numberGoodFrames(), 121);
  for (size_t i = 0; i < packets.size(); ++i) {
    // MPEG-2 output is in coding order: key frames are the intra pictures at 0, 60, 120.
    EXPECT_TRUE(!packets[i]->keyFrame() || packets[i]->pts() % (60 * 2000) == 0) << i;
    EXPECT_EQ(packets[i]->timescale(), 60000);
    EXPECT_EQ(packets[i]->encodedBitrate(), 2500000.0f);
  }
  int keys = 0;
  for (const auto& p : packets) keys += p->keyFrame() ? 1 : 0;
  EXPECT_EQ(keys, 3);
}

TEST(VideoEncoderFFMPEGTest, ProfileLargerThan1080pHasItsOwnBuffer) {
  VideoEncoder_FFMPEG encoder(infoFor(2560, 1440));
  // The buffer is sized for the profile's 4:2:0 frame, 2560 × 1440 × 3 / 2 = 5529600 bytes. A
  // smaller 1280×720 frame is still encoded.
  EXPECT_EQ(encoder.yuvDataBufferSize(), 2560u * 1440 * 3 / 2);
  encoder.startEncoding();
  EncoderError error;
  auto out = encoder.encodeSample(makeFrame(1280, 720, 0, 30.0, kPixelFormat2vuy), &error);
  ASSERT_TRUE(out) << error.description;
  encoder.finishEncoding();
}

TEST(VideoEncoderFFMPEGTest, ScalerFailureIsAnErrorNotAnExit) {
  LogCapture log;
  VideoEncoder_FFMPEG encoder(infoFor(320, 180));
  encoder.startEncoding();
  auto frame = makeFrame(320, 180, 0, 30.0, kPixelFormat2vuy);
  frame->setCvPixelFormat(0x41424344);  // no scaler for this format
  EncoderError error;
  EXPECT_FALSE(encoder.encodeSample(frame, &error));
  EXPECT_EQ(error.domain, "FFMPEGEncoderError");
  EXPECT_NE(error.description.find("Impossible to create scale context"), std::string::npos);
  // The encoder goes on with the next good frame.
  EXPECT_TRUE(encoder.encodeSample(makeFrame(320, 180, 1, 30.0, kPixelFormat2vuy), &error));
}

TEST(VideoEncoderFFMPEGTest, AsyncOperationsNotImplemented) {
  LogCapture log;
  VideoEncoder_FFMPEG encoder(infoFor(320, 180));
  EXPECT_FALSE(encoder.asyncEncodeVideo(makeFrame(16, 16, 0), nullptr));
  EXPECT_FALSE(encoder.asyncEncodeAudio(makeBlock(1024), nullptr));
  encoder.finishAndFlushEncoder();
  // One line each from asyncEncodeVideo, asyncEncodeAudio and finishAndFlushEncoder.
  EXPECT_EQ(log.count("Not implemented"), 3);
  // A 0×0 profile makes startEncoding throw.
  EXPECT_THROW(VideoEncoder_FFMPEG(infoFor(0, 0)).startEncoding(), std::runtime_error);
}
