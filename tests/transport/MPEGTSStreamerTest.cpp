// The MPEG-TS muxer: datagrams to a UDP sink checked with ffprobe, the pkt_size rule,
// and re-opening a broken output in place on a stepped clock (stop request, give-up).
#include <gtest/gtest.h>

#include <future>

#include "encoding/EncoderInfo.h"
#include "MPEGTSTestSupport.h"
#include "transport/MPEGTSStreamer.h"
#include "transport/StreamingError.h"
#include "transport/UDPStreamer.h"

using namespace transport_test;
namespace fs = std::filesystem;

namespace {

// Starts 30 s into the master clock, so output times that began at 0 would show.
const EncodedMedia& media() {
  static const EncodedMedia m = encodeMedia(2.0, 900);
  return m;
}

std::shared_ptr<EncoderInfo> encoderInfo() {
  auto b = makeBroadcast("t", "udp://127.0.0.1:1", {"high"});
  return std::make_shared<EncoderInfo>(b->maxBitrateEncoderProfile());
}

MPEGTSStreamer::Options options(std::shared_ptr<Clock> clock = nullptr) {
  MPEGTSStreamer::Options o;
  o.muxer.segmentBufferLengthSec = 5;
  o.muxer.clock = std::move(clock);
  return o;
}

void attachCodecData(StreamerProtocol& muxer) {
  muxer.setVideoCodecData(media().videoCodecData);
  muxer.setAudioCodecData(media().audioCodecData);
}

}  // namespace

TEST(UDPStreamer, DatagramUrlAddsPacketSizeUnlessPresent) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"udp://127.0.0.1:5000", "udp://127.0.0.1:5000/?pkt_size=1316"},
      {"udp://127.0.0.1:5000?ttl=2", "udp://127.0.0.1:5000/?ttl=2&pkt_size=1316"},
      {"udp://127.0.0.1:5000?PKT_SIZE=188", "udp://127.0.0.1:5000?PKT_SIZE=188"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(UDPStreamer::datagramUrl(in), out) << in;
}

TEST(UDPStreamer, SendsH264AndAacInWholeDatagramsWithMasterClockTimes) {
  UdpSink sink;
  auto muxer = UDPStreamer::create("udp://127.0.0.1:" + std::to_string(sink.port()), encoderInfo(), options());
  attachCodecData(*muxer);
  const auto results = writeMediaTo(*muxer, media());
  EXPECT_TRUE(std::all_of(results.begin(), results.end(), [](int32_t r) { return r == 0; }));
  muxer->stopWithError(false);
  sink.drain();

  const auto sizes = sink.sizes();
  ASSERT_FALSE(sizes.empty());
  // Seven transport packets a datagram; the trailer's flush may send fewer.
  EXPECT_TRUE(std::all_of(sizes.begin(), sizes.end() - 1, [](size_t s) { return s == 1316; }));
  EXPECT_EQ(sizes.back() % 188, 0u);
  TempDir dir;
  const std::string path = (dir.path() / "received.ts").string();
  sink.save(path);
  const auto v = probeStream(path, "v:0");
  const auto a = probeStream(path, "a:0");
  EXPECT_EQ(v.at("codec_name"), "h264");
  EXPECT_EQ(v.at("time_base"), "1/90000");
  EXPECT_EQ(a.at("codec_name"), "aac");
  EXPECT_NEAR(std::stod(v.at("start_time")), 30.0, 0.1);
  EXPECT_TRUE(decodesCleanly(path));
}

// A file destination reached through a symbolic link that the test points at /dev/full
// (writes fail), at nothing (re-open fails) or at a real file (re-open succeeds).
class MPEGTSReopen : public ::testing::Test {
 protected:
  void SetUp() override { pointAt("/dev/full"); }
  void TearDown() override { clock->release(); }

  void pointAt(const fs::path& target) {
    fs::remove(link);
    fs::create_symlink(target, link);
  }
  // Writes the media on another thread; its answers come through the future.
  std::future<std::vector<int32_t>> writeAsync(std::shared_ptr<MPEGTSStreamer> muxer) {
    return std::async(std::launch::async, [muxer] { return writeMediaTo(*muxer, media()); });
  }
  // Steps the clock through one 20 s re-open wait.
  void passReopenDelay() {
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(clock->advanceToNextWake(30s));
  }

  TempDir dir;
  fs::path link = dir.path() / "out.ts";
  fs::path real = dir.path() / "real.ts";
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  LogWaiter log;
};

TEST_F(MPEGTSReopen, TwentyFailuresOnlyCountTheTwentyFirstReopensAfterTwentySeconds) {
  auto muxer = MPEGTSStreamer::create(link.string(), encoderInfo(), options(clock));
  attachCodecData(*muxer);
  auto writing = writeAsync(muxer);

  ASSERT_EQ(clock->waitBlocked(60s), std::chrono::milliseconds(1000));
  EXPECT_EQ(log.countContaining("failed writing frame: "), 21);
  EXPECT_EQ(log.count("Streamer::Couldn't write frames - Possible Network/Server Timeout"), 1);

  pointAt(dir.path() / "missing" / "x.ts");
  passReopenDelay();
  ASSERT_TRUE(log.waitFor("Could not reconnect.  Try again.  " + link.string(), 30s));
  EXPECT_EQ(clock->elapsed(), 20s);

  pointAt(real);
  passReopenDelay();
  const auto results = writing.get();
  EXPECT_TRUE(std::all_of(results.begin(), results.end(), [](int32_t r) { return r == 0; }));
  EXPECT_EQ(clock->elapsed(), 40s);
  muxer->stopWithError(false);

  // The first packet after the re-open wrote a new header before itself.
  EXPECT_EQ(probeStream(real.string(), "v:0").at("codec_name"), "h264");
  EXPECT_EQ(probeStream(real.string(), "a:0").at("codec_name"), "aac");
  EXPECT_GT(std::stoi(probeStream(real.string(), "v:0").at("nb_read_packets")), 0);
}

TEST_F(MPEGTSReopen, StopRequestEndsTheReopenLoop) {
  std::atomic<bool> stop{false};
  auto o = options(clock);
  o.stopRequested = [&stop] { return stop.load(); };
  auto muxer = MPEGTSStreamer::create(link.string(), encoderInfo(), o);
  attachCodecData(*muxer);
  pointAt(dir.path() / "missing" / "x.ts");
  auto writing = writeAsync(muxer);
  ASSERT_TRUE(clock->waitBlocked(60s));
  stop.store(true);
  ASSERT_TRUE(clock->advanceToNextWake(30s));
  writing.get();
  EXPECT_EQ(log.countContaining("Could not reconnect."), 0);
  EXPECT_LE(clock->elapsed(), 2s);
}

TEST_F(MPEGTSReopen, GivesUpAfterFiveMinutesOfFailedReopens) {
  auto muxer = MPEGTSStreamer::create(link.string(), encoderInfo(), options(clock));
  attachCodecData(*muxer);
  pointAt(dir.path() / "missing" / "x.ts");
  auto writing = writeAsync(muxer);
  while (writing.wait_for(0s) != std::future_status::ready) clock->advanceToNextWake(200ms);
  try {
    writing.get();
    FAIL() << "no error";
  } catch (const StreamingError& e) {
    EXPECT_EQ(std::string(e.what()), "Could not connect to stream '" + link.string() + "'");
  }
  EXPECT_EQ(log.countContaining("Could not reconnect.  Try again."), 16);
  EXPECT_EQ(clock->elapsed(), 320s);
}
