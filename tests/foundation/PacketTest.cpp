/*
 * Unit tests for NZPacket and NZCodecData, which wrap FFmpeg packets and codec settings. Helpers
 * build a packet whose FFmpeg record owns a ref-counted payload with one side-data entry, and a
 * video codec context with padded extradata. The packet tests check that createByCopy carries the
 * plain fields and makes a record of its own that outlives the source, and that dispose lets go
 * exactly once. The codec-data tests check that values are copied out of a codec context and
 * stream, that either source may be null, and that the saved parameters can rebuild a decoder
 * context.
 */
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cstring>
#include <memory>
#include <vector>

#include "foundation/NZCodecData.h"
#include "foundation/NZPacket.h"

namespace {

// A ref-counted record holding `bytes`, with one side-data entry.
AVPacketPtr makeRecord(const std::vector<uint8_t>& bytes) {
  AVPacketPtr record(av_packet_alloc());
  // av_new_packet gives the record a ref-counted payload of exactly bytes.size() bytes, which is
  // the usual owned case the copy tests start from.
  EXPECT_EQ(av_new_packet(record.get(), static_cast<int>(bytes.size())), 0);
  std::memcpy(record->data, bytes.data(), bytes.size());
  // pts and the key flag are set on the FFmpeg record itself, apart from the NZPacket fields, so a
  // copy can be checked for carrying the record's own values.
  record->pts = 3003;
  record->flags = AV_PKT_FLAG_KEY;
  // The side-data entry lets CopyOutlivesDisposedSource check that side data survives in the copy
  // as well as the payload.
  uint8_t* side = av_packet_new_side_data(record.get(), AV_PKT_DATA_NEW_EXTRADATA, 4);
  std::memcpy(side, "\x01\x64\x00\x1f", 4);
  return record;
}

// Each field gets its own value (pts 3003, dts 1001, timescale 30000), so a copy that drops a
// field or swaps two of them fails a check.
std::shared_ptr<NZPacket> makePacket(const std::vector<uint8_t>& bytes) {
  auto packet = std::make_shared<NZPacket>();
  packet->setType(NZPacket::kTypeVideo);
  packet->setPts(3003);
  packet->setDts(1001);
  packet->setTimescale(30000);
  packet->setKeyFrame(true);
  packet->setEncodedBitrate(2.5e6f);
  packet->setSize(static_cast<int32_t>(bytes.size()));
  packet->setAvPacket(makeRecord(bytes));
  return packet;
}

// avcodec_free_context takes the address of the pointer, so a small functor adapts it for
// std::unique_ptr.
struct CodecContextDeleter {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FormatContextDeleter {
  void operator()(AVFormatContext* f) const { avformat_free_context(f); }
};

std::unique_ptr<AVCodecContext, CodecContextDeleter> makeVideoContext(const std::vector<uint8_t>& extra) {
  // A context allocated with no codec gets no codec-specific defaults, so every field later read
  // back is set explicitly here.
  std::unique_ptr<AVCodecContext, CodecContextDeleter> codec(avcodec_alloc_context3(nullptr));
  codec->codec_type = AVMEDIA_TYPE_VIDEO;
  codec->codec_id = AV_CODEC_ID_H264;
  codec->width = 1280;
  codec->height = 720;
  codec->bit_rate = 4'000'000;
  codec->sample_rate = 0;
  codec->time_base = AVRational{1, 60000};
  // The extradata buffer gets AV_INPUT_BUFFER_PADDING_SIZE zeroed bytes past the data, while
  // extradata_size keeps the unpadded length; avcodec_free_context releases the buffer with the
  // context.
  codec->extradata = static_cast<uint8_t*>(av_mallocz(extra.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  std::memcpy(codec->extradata, extra.data(), extra.size());
  codec->extradata_size = static_cast<int>(extra.size());
  return codec;
}

}  // namespace

TEST(NZPacket, StartsEmpty) {
  NZPacket packet;
  EXPECT_EQ(packet.avPacket(), nullptr);
  EXPECT_EQ(packet.codecData(), nullptr);
  EXPECT_EQ(packet.size(), 0);
  // No timescale has been set, and seconds() reports 0 instead of dividing by zero.
  EXPECT_EQ(packet.seconds(), 0.0f);
  packet.dispose();  // nothing held: nothing happens
}

TEST(NZPacket, SecondsIsDtsOverTimescale) {
  struct Case {
    int64_t dts;
    int32_t timescale;
    float seconds;
  };
  // Traced: 135000 / 90000 = 1.5; a negative dts keeps its sign (-48000 / 48000 = -1); a timescale
  // of 0 yields 0 whatever the dts.
  const Case cases[] = {{90000, 90000, 1.0f}, {135000, 90000, 1.5f}, {-48000, 48000, -1.0f}, {5, 0, 0.0f}};
  for (const auto& c : cases) {
    NZPacket packet;
    // pts is 1000 ticks away from dts, so a seconds() computed from pts would fail every case.
    packet.setPts(c.dts + 1000);
    packet.setDts(c.dts);
    packet.setTimescale(c.timescale);
    EXPECT_FLOAT_EQ(packet.seconds(), c.seconds) << c.dts << "/" << c.timescale;
  }
}

TEST(NZPacket, CopyOfNothingIsNothing) { EXPECT_EQ(NZPacket::createByCopy(nullptr), nullptr); }

TEST(NZPacket, CopyOfEmptyPacketHasNoRecord) {
  auto source = makePacket({1, 2, 3});
  // A size of 0 means no record is copied, even though the source still holds one.
  source->setSize(0);
  auto copy = NZPacket::createByCopy(source.get());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->avPacket(), nullptr);
  EXPECT_EQ(copy->size(), 0);

  // The opposite case: a non-zero size with no record still produces a copy without a record.
  NZPacket sizedWithoutRecord;
  sizedWithoutRecord.setSize(10);
  auto second = NZPacket::createByCopy(&sizedWithoutRecord);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->avPacket(), nullptr);
}

TEST(NZPacket, CopyCarriesFieldsButNotCodecData) {
  auto source = makePacket({9, 8, 7, 6});
  // Codec data is set on the source, so the null check below shows the copy leaves it out rather
  // than never having had any.
  source->setCodecData(std::make_shared<NZCodecData>());
  auto copy = NZPacket::createByCopy(source.get());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->type(), NZPacket::kTypeVideo);
  EXPECT_EQ(copy->pts(), 3003);
  EXPECT_EQ(copy->dts(), 1001);
  EXPECT_EQ(copy->timescale(), 30000);
  EXPECT_TRUE(copy->keyFrame());
  EXPECT_EQ(copy->encodedBitrate(), 2.5e6f);
  EXPECT_EQ(copy->size(), 4);
  EXPECT_EQ(copy->codecData(), nullptr);
  ASSERT_NE(copy->avPacket(), nullptr);
  // The copy holds a record of its own, not the source's pointer.
  EXPECT_NE(copy->avPacket(), source->avPacket());
  EXPECT_EQ(copy->avPacket()->pts, 3003);
  EXPECT_EQ(copy->avPacket()->flags & AV_PKT_FLAG_KEY, AV_PKT_FLAG_KEY);
}

// The copy keeps payload and side data after the source has let go of its record,
// whether the source's payload was ref-counted or plain memory.
TEST(NZPacket, CopyOutlivesDisposedSource) {
  const std::vector<uint8_t> bytes = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x21};
  for (bool refCounted : {true, false}) {
    SCOPED_TRACE(refCounted ? "ref-counted payload" : "plain payload");
    std::vector<uint8_t> plain = bytes;
    auto source = makePacket(bytes);
    // In the plain case the record points straight into the vector with no buf, so nothing is
    // ref-counted.
    if (!refCounted) {
      AVPacketPtr record(av_packet_alloc());
      record->data = plain.data();
      record->size = static_cast<int>(plain.size());
      source->setAvPacket(std::move(record));
    }
    auto copy = NZPacket::createByCopy(source.get());
    source->dispose();
    EXPECT_EQ(source->avPacket(), nullptr);
    source.reset();
    // The source is gone and the plain memory is overwritten with 0xEE; if the copy still pointed
    // at it, the byte comparison below would fail.
    plain.assign(plain.size(), 0xEE);

    ASSERT_NE(copy->avPacket(), nullptr);
    ASSERT_EQ(copy->avPacket()->size, static_cast<int>(bytes.size()));
    EXPECT_EQ(std::vector<uint8_t>(copy->avPacket()->data, copy->avPacket()->data + bytes.size()), bytes);
    // A non-null buf in both cases shows the copy holds a ref-counted payload of its own, even
    // when the source's payload was plain memory.
    EXPECT_NE(copy->avPacket()->buf, nullptr);
    // Side data is checked only in the ref-counted case, because the replacement plain record
    // carries none.
    if (refCounted) {
      size_t sideSize = 0;
      const uint8_t* side = av_packet_get_side_data(copy->avPacket(), AV_PKT_DATA_NEW_EXTRADATA, &sideSize);
      ASSERT_NE(side, nullptr);
      EXPECT_EQ(std::vector<uint8_t>(side, side + sideSize), (std::vector<uint8_t>{0x01, 0x64, 0x00, 0x1f}));
    }
  }
}

// Released once: explicitly, then not again at destruction (the sanitiser run would
// report a double free).
TEST(NZPacket, DisposeReleasesOnce) {
  auto packet = makePacket({1, 2, 3, 4});
  // The copy is taken before dispose, so it must hold its own reference for its destruction later
  // to stay balanced.
  auto copy = NZPacket::createByCopy(packet.get());
  packet->dispose();
  EXPECT_EQ(packet->avPacket(), nullptr);
  // A second dispose on an already emptied packet must do nothing.
  packet->dispose();
  packet.reset();
  copy.reset();  // releases its own reference at destruction
}

TEST(NZCodecData, FromCodecContextAndStream) {
  const std::vector<uint8_t> extra = {0x01, 0x64, 0x00, 0x1f, 0xff, 0xe1};
  auto codec = makeVideoContext(extra);
  std::unique_ptr<AVFormatContext, FormatContextDeleter> format(avformat_alloc_context());
  AVStream* stream = avformat_new_stream(format.get(), nullptr);
  ASSERT_NE(stream, nullptr);
  // With stream time base 1/90000 and codec time base 1/60000, the timebase getters below report
  // the denominators 90000 and 60000.
  stream->time_base = AVRational{1, 90000};

  NZCodecData data(codec.get(), stream);
  // The context is freed before any getter runs, so every value must have been copied out at
  // construction.
  codec.reset();  // everything kept is a copy
  EXPECT_EQ(data.width(), 1280);
  EXPECT_EQ(data.height(), 720);
  EXPECT_EQ(data.bitrate(), 4'000'000);
  EXPECT_EQ(data.audioSampleRate(), 0);
  EXPECT_EQ(data.codecTimebase(), 60000);
  EXPECT_EQ(data.streamTimebase(), 90000);
  EXPECT_EQ(data.extraData(), extra);

  // A decoder context rebuilt from the saved parameters.
  auto parameters = data.codecParameters();
  ASSERT_NE(parameters, nullptr);
  std::unique_ptr<AVCodecContext, CodecContextDeleter> rebuilt(avcodec_alloc_context3(nullptr));
  // avcodec_parameters_to_context returns a negative value on failure.
  ASSERT_GE(avcodec_parameters_to_context(rebuilt.get(), parameters.get()), 0);
  EXPECT_EQ(rebuilt->codec_id, AV_CODEC_ID_H264);
  EXPECT_EQ(rebuilt->width, 1280);
  EXPECT_EQ(rebuilt->height, 720);
  ASSERT_EQ(rebuilt->extradata_size, static_cast<int>(extra.size()));
  EXPECT_EQ(std::vector<uint8_t>(rebuilt->extradata, rebuilt->extradata + extra.size()), extra);
}

TEST(NZCodecData, MissingContextOrStreamIsSkipped) {
  auto codec = makeVideoContext({0x12, 0x10});
  // With no stream, streamTimebase stays 0, while the context's values and parameters are still
  // taken.
  NZCodecData contextOnly(codec.get(), nullptr);
  EXPECT_EQ(contextOnly.streamTimebase(), 0);
  EXPECT_EQ(contextOnly.width(), 1280);
  EXPECT_NE(contextOnly.codecParameters(), nullptr);

  std::unique_ptr<AVFormatContext, FormatContextDeleter> format(avformat_alloc_context());
  AVStream* stream = avformat_new_stream(format.get(), nullptr);
  ASSERT_NE(stream, nullptr);
  stream->time_base = AVRational{1, 1000};
  // With no context, every codec-derived value is 0 or empty and no parameters are kept.
  NZCodecData streamOnly(nullptr, stream);
  EXPECT_EQ(streamOnly.streamTimebase(), 1000);
  EXPECT_EQ(streamOnly.width(), 0);
  EXPECT_EQ(streamOnly.height(), 0);
  EXPECT_EQ(streamOnly.bitrate(), 0);
  EXPECT_EQ(streamOnly.codecTimebase(), 0);
  EXPECT_TRUE(streamOnly.extraData().empty());
  EXPECT_EQ(streamOnly.codecParameters(), nullptr);
}

TEST(NZCodecData, ParametersSnapshotSurvivesReplacement) {
  auto codec = makeVideoContext({0x01});
  NZCodecData data(codec.get(), nullptr);
  auto before = data.codecParameters();
  // Resetting to null must not invalidate the snapshot already handed out, so before stays
  // readable.
  data.setCodecParameters(nullptr);
  EXPECT_EQ(data.codecParameters(), nullptr);
  ASSERT_NE(before, nullptr);
  EXPECT_EQ(before->width, 1280);

  // Setting from a raw pointer stores a fresh copy, so after is a different object that holds the
  // same values.
  data.setCodecParameters(before.get());
  auto after = data.codecParameters();
  ASSERT_NE(after, nullptr);
  EXPECT_NE(after, before);
  EXPECT_EQ(after->height, 720);
}
