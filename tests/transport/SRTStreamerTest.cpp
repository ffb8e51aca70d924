// The SRT output against a real srt-live-transmit listener on the loopback address
// (direct and relay mode, what arrives checked with ffprobe), the chunking and overflow
// rules of the send ring, the URL rules, and the relay's supervision.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "encoding/EncoderInfo.h"
#include "MPEGTSTestSupport.h"
#include "platform/Process.h"
#include "support/Eventually.h"
#include "transport/HXSRT.h"
#include "transport/HXStransmitUtils.h"
#include "transport/SRTStreamer.h"
#include "transport/TSPacketRing.h"

using namespace transport_test;

namespace {

// Built on the first call and kept in a function-local static, so every streaming test in the
// process reuses the same encoded media.
const EncodedMedia& media() {
  static const EncodedMedia m = encodeMedia(2.0, 300);
  return m;
}

// The encoder description comes from a one-rendition broadcast's max-bitrate profile, which is the
// form SRTStreamer::create takes.
std::shared_ptr<EncoderInfo> encoderInfo() {
  auto b = makeBroadcast("t", "srt://127.0.0.1:1", {"high"});
  return std::make_shared<EncoderInfo>(b->maxBitrateEncoderProfile());
}

// Only the segment buffer is set, to five seconds; every other muxer option keeps its default.
MPEGTSStreamer::Options options() {
  MPEGTSStreamer::Options o;
  o.muxer.segmentBufferLengthSec = 5;
  return o;
}

// Streams the media through `muxer`, stops it, and checks what the listener passed on.
void streamAndProbe(SRTStreamer& muxer, SrtListener& listener) {
  // Codec data for both tracks is handed over before writeMediaTo, so the saved stream can be
  // probed for one video and one audio stream below.
  muxer.setVideoCodecData(media().videoCodecData);
  muxer.setAudioCodecData(media().audioCodecData);
  const auto results = writeMediaTo(muxer, media());
  // Each write answers 0 on success; a nonzero result fails the test, but the stop and the probes
  // still run.
  EXPECT_TRUE(std::all_of(results.begin(), results.end(), [](int32_t r) { return r == 0; }));
  // The stream is written faster than real time; an SRT receiver drops what it still
  // holds for its latency when the sender leaves, so stop only once it has delivered.
  listener.sink().drain();
  muxer.stopWithError(false);

  const auto sizes = listener.sink().sizes();
  ASSERT_FALSE(sizes.empty());
  // Every datagram must hold only whole 188-byte TS packets and at most 1316 bytes (seven
  // packets), the limit TSPacketRing::chunkBytes keeps.
  EXPECT_TRUE(std::all_of(sizes.begin(), sizes.end(), [](size_t s) { return s % 188 == 0 && s <= 1316; }));
  TempDir dir;
  const std::string path = (dir.path() / "received.ts").string();
  // The received bytes are written to a temporary file so ffprobe can read them; the first video
  // stream must be H.264 and the first audio stream AAC.
  listener.sink().save(path);
  EXPECT_EQ(probeStream(path, "v:0")["codec_name"], "h264");
  EXPECT_EQ(probeStream(path, "a:0")["codec_name"], "aac");
}

}  // namespace

TEST(TSPacketRing, ChunksAreWholePacketsOfAtMostSeven) {
  // 187 bytes hold no whole packet, so 0; 684 is 3 × 188 + 120, giving 564; 1504 and 2000 both cap
  // at seven packets, 1316.
  const std::vector<std::pair<size_t, size_t>> cases = {{0, 0}, {187, 0}, {188, 188}, {2000, 1316}, {684, 564},
                                                        {1316, 1316}, {1504, 1316}};
  for (const auto& [available, chunk] : cases) EXPECT_EQ(TSPacketRing::chunkBytes(available), chunk) << available;
}

TEST(TSPacketRing, OverflowDropsTheOldestWholePackets) {
  struct Case {
    size_t queued, incoming, capacity, drop;
  };
  // Drops are whole packets from the old end: 1880 queued plus 200 incoming overshoots by 200,
  // rounded up to two packets, 376; 1692 plus 188 fits exactly, so 0; with 376 queued, at most
  // those 376 can go.
  const std::vector<Case> cases = {{0, 188, 1880, 0}, {1692, 188, 1880, 0}, {1880, 188, 1880, 188},
                                   {1880, 200, 1880, 376}, {376, 5000, 1880, 376}};
  for (const auto& c : cases)
    EXPECT_EQ(TSPacketRing::overflowDropBytes(c.queued, c.incoming, c.capacity), c.drop) << c.queued << "+" << c.incoming;

  TSPacketRing ring(1880);
  std::vector<uint8_t> bytes(2000);
  // Each byte holds the index of its 188-byte packet, so the first byte of a chunk shows which
  // part of the input came out first.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i / 188);
  ring.push(bytes.data(), bytes.size());
  EXPECT_EQ(ring.queuedBytes(), 1880u);
  // One push larger than the whole ring keeps only its last 1880 bytes, so 120 count as dropped
  // and the first chunk starts at bytes[120].
  EXPECT_EQ(ring.droppedBytes(), 120u);
  const auto first = ring.waitChunk();
  ASSERT_EQ(first.size(), 1316u);
  EXPECT_EQ(first.front(), bytes[120]);  // the newest bytes were kept
  // After close, waitChunk answers empty even though 564 bytes are still queued.
  ring.close();
  EXPECT_TRUE(ring.waitChunk().empty());

  // Finishing lets the whole packets still queued out, then ends.
  TSPacketRing tail(1880);
  // 400 bytes are two whole packets (376) and 24 bytes over; after finish the later push is
  // refused, the two packets leave as one chunk and the partial tail is never sent.
  tail.push(bytes.data(), 400);
  tail.finish();
  tail.push(bytes.data(), 188);  // refused
  EXPECT_EQ(tail.waitChunk().size(), 376u);
  EXPECT_TRUE(tail.waitChunk().empty());
}

TEST(HXSRT, ReadsHostPortAndLatencyFromTheUrl) {
  struct Case {
    std::string url;
    int32_t latency;
  };
  // Latency is 1000 when the query omits it, the key matches in any case, and a non-numeric value
  // gives 0.
  const std::vector<Case> cases = {{"srt://127.0.0.1:9000", 1000},
                                   {"srt://127.0.0.1:9000?latency=200", 200},
                                   {"srt://127.0.0.1:9000?mode=caller&LATENCY=300", 300},
                                   {"srt://127.0.0.1:9000?latency=abc", 0}};
  for (const auto& c : cases) {
    HXSRT srt(c.url);
    EXPECT_EQ(srt.host(), "127.0.0.1") << c.url;
    EXPECT_EQ(srt.port(), 9000) << c.url;
    EXPECT_EQ(srt.latency(), c.latency) << c.url;
    EXPECT_EQ(srt.optionsInfo(), nlohmann::json({{"latency", c.latency}})) << c.url;
    EXPECT_FALSE(srt.isConnected());
  }
}

TEST(HXSRT, AddressOfADottedOrNamedHostAndRefusalOfNone) {
  // A dotted and a named host give identical address bytes; bytes 2 and 3 are the port, 9000 being
  // 0x2328.
  const auto a = HXSRT::createAddrInet("127.0.0.1", 9000);
  const auto b = HXSRT::createAddrInet("localhost", 9000);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a[2], 0x23);  // 9000 in network byte order
  EXPECT_EQ(a[3], 0x28);
  try {
    // An empty hostname throws SRTException rather than answering an address.
    HXSRT::createAddrInet("", 9000);
    FAIL() << "no exception";
  } catch (const SRTException& e) {
    EXPECT_STREQ(e.what(), "Invalid hostname:  Could not connect to server.");
  }
}

TEST(HXSRT, WriteWithoutPeerLogsRestartFailureAndKeepsGoing) {
  LogWaiter log;
  // Nothing listens there: each write tries to connect and drops its bytes.
  HXSRT srt(fmt::format("srt://127.0.0.1:{}?latency=20", freeLoopbackPort(SOCK_DGRAM)));
  const std::vector<uint8_t> chunk(188, 0x47);
  srt.writeData(chunk);
  srt.writeData(chunk);
  EXPECT_EQ(log.count("SRT failed: trying to write to an invalid socket"), 2);
  EXPECT_EQ(log.count("SRT restart failed: could not connect"), 2);
  EXPECT_FALSE(srt.isConnected());
}

TEST(HXStransmitUtils, OutputGetsTheLatencyQueryItemOfAtMostOneSecond) {
  LogWaiter log;
  // A slash is added before the query and latency is appended; above 1000 it is clamped to 1000
  // and the clamp is logged once.
  EXPECT_EQ(HXStransmitUtils::outputWithLatency("srt://10.1.2.3:9000", 500), "srt://10.1.2.3:9000/?latency=500");
  EXPECT_EQ(HXStransmitUtils::outputWithLatency("srt://10.1.2.3:9000?mode=caller", 1500),
            "srt://10.1.2.3:9000/?mode=caller&latency=1000");
  EXPECT_EQ(log.count("[stransmit] latency option too high [1500]"), 1);
}

TEST(HXStransmitUtils, LocalInputIsALoopbackPortFrom7000To7999) {
  // All 2000 generated URIs must be loopback UDP with a port in 7000..7999 inclusive.
  for (int i = 0; i < 2000; ++i) {
    const std::string uri = HXStransmitUtils::createLocalUDPUri();
    ASSERT_EQ(uri.rfind("udp://127.0.0.1:", 0), 0u) << uri;
    const int port = std::stoi(uri.substr(uri.rfind(':') + 1));
    ASSERT_GE(port, 7000);
    ASSERT_LE(port, 7999);
  }
}

TEST(HXStransmitUtils, MissingProgramCompletesAtOnceWithoutChild) {
  LogWaiter log;
  // When the program cannot be found, run returns no process and calls the completion before
  // returning, logging the missing binary once.
  HXStransmitUtils relay("strevio-no-such-relay", {});
  bool completed = false;
  EXPECT_EQ(relay.run({"a", "b"}, [&] { completed = true; }), nullptr);
  EXPECT_TRUE(completed);
  EXPECT_EQ(log.count("[stransmit] start failed, missing binary"), 1);
}

TEST(SRTStreamer, ModeFollowsTheWordStransmitInAnyCase) {
  // Relay mode follows the word stransmit in any case, whether in the query or in the host name.
  EXPECT_TRUE(SRTStreamer::isRelayUrl("srt://h:1?STRANSMIT=1"));
  EXPECT_TRUE(SRTStreamer::isRelayUrl("srt://stransmit.example:1"));
  EXPECT_FALSE(SRTStreamer::isRelayUrl("srt://h:1?latency=200"));
}

TEST(SRTStreamer, DirectModeDeliversTransportStreamToAListener) {
  SrtListener listener;
  // Connecting only after the listener prints its media path means the muxer's first connection
  // finds it ready.
  ASSERT_TRUE(listener.waitForOutput("Media path"));
  auto muxer = SRTStreamer::create(fmt::format("srt://127.0.0.1:{}?latency=200", listener.port()), encoderInfo(),
                                   options());
  // Direct mode sends through libsrt in-process with no helper; the stop inside streamAndProbe
  // ends libsrt.
  EXPECT_TRUE(muxer->libsrtRunning());
  EXPECT_FALSE(muxer->stransmitRunning());
  streamAndProbe(*muxer, listener);
  EXPECT_FALSE(muxer->libsrtRunning());
}

TEST(SRTStreamer, RelayModeRunsTheHelperOnLoopbackAndEndsItAtStop) {
  LogWaiter log;
  SrtListener listener;
  ASSERT_TRUE(listener.waitForOutput("Media path"));
  auto muxer = SRTStreamer::create(fmt::format("srt://127.0.0.1:{}?Stransmit=1", listener.port()), encoderInfo(),
                                   options());
  EXPECT_TRUE(muxer->stransmitRunning());
  // In relay mode the helper connects to the target itself; its log line is awaited before any
  // media is written.
  ASSERT_TRUE(log.waitForContaining("SRT target connected", 60s));
  const auto child = muxer->relayProcess();
  ASSERT_NE(child, nullptr);

  // The relay's input is bound to the loopback address only.
  const int port = std::stoi(muxer->localUri().substr(muxer->localUri().rfind(':') + 1));
  // /proc/net/udp lists local addresses as hex address:port, loopback appearing as 0100007F; the
  // last line with the relay's port decides loopbackOnly.
  std::ifstream udp("/proc/net/udp");
  std::string line;
  bool loopbackOnly = false;
  while (std::getline(udp, line))
    if (line.find(fmt::format(":{:04X} ", port)) != std::string::npos)
      loopbackOnly = line.find(fmt::format("0100007F:{:04X}", port)) != std::string::npos;
  EXPECT_TRUE(loopbackOnly);

  streamAndProbe(*muxer, listener);
  // Stopping the muxer ends the helper process, and its exit is logged exactly once.
  EXPECT_FALSE(child->isRunning());
  EXPECT_EQ(log.count("[stransmit] Done running"), 1);
}

// An encrypted output never runs the relay helper (its arguments are public): libsrt sends
// it in-process, and a listener that demands the passphrase receives the stream.
TEST(SRTStreamer, PassphraseKeepsTheOutputOffTheRelaysCommandLine) {
  LogWaiter log;
  SrtListener listener("&passphrase=relay-s3cret-phrase");
  ASSERT_TRUE(listener.waitForOutput("Media path"));
  auto muxer = SRTStreamer::create(
      fmt::format("srt://127.0.0.1:{}?stransmit=1&latency=200&passphrase=relay-s3cret-phrase", listener.port()),
      encoderInfo(), options());
  // A passphrase overrides stransmit=1: libsrt runs, no relay process exists, and the phrase
  // appears in no log line.
  EXPECT_FALSE(muxer->stransmitRunning());
  EXPECT_TRUE(muxer->libsrtRunning());
  EXPECT_EQ(muxer->relayProcess(), nullptr);
  streamAndProbe(*muxer, listener);
  EXPECT_EQ(log.countContaining("relay-s3cret-phrase"), 0);

  // Asked directly, the helper refuses such an output without starting.
  bool completed = false;
  // Called directly, the shared manager refuses a passphrase output: it returns null and completes
  // at once.
  EXPECT_EQ(HXStransmitUtils::sharedManager().stream("udp://127.0.0.1:7000", "srt://h:1?passphrase=x", 200,
                                                     [&] { completed = true; }),
            nullptr);
  EXPECT_TRUE(completed);
}

TEST(SRTStreamer, MissingRelayBacksOffAndStops) {
  LogWaiter log;
  HXStransmitUtils relay("strevio-no-such-relay", {});
  // With the relay program missing, the muxer logs the failure and schedules a retry in five
  // seconds; stopping before it leaves one start attempt in the log.
  auto muxer = SRTStreamer::create("srt://127.0.0.1:9?stransmit", encoderInfo(), options(), &relay);
  ASSERT_TRUE(log.waitForContaining("[stransmit] exited at once; next start in 5 s", 60s));
  muxer->stopWithError(false);
  EXPECT_EQ(log.count("[stransmit] start failed, missing binary"), 1);
  EXPECT_FALSE(muxer->stransmitRunning());
}

TEST(HXSRT, TwentyNineSendFailuresOnlyLogTheThirtiethReconnects) {
  LogWaiter log;
  auto listener = std::make_unique<SrtListener>();
  ASSERT_TRUE(listener->waitForOutput("Media path"));
  HXSRT srt(fmt::format("srt://127.0.0.1:{}?latency=20", listener->port()));
  const std::vector<uint8_t> chunk(188, 0x47);
  srt.writeData(chunk);  // connects
  ASSERT_TRUE(srt.isConnected());
  // Destroying the listener removes the peer, but libsrt keeps accepting sends until it notices.
  listener.reset();
  // Sends go on succeeding until libsrt notices the peer has gone; the next one fails.
  ASSERT_TRUE(eventually([&] { return srt.peerLost(); }));
  // Losing the peer alone counts no failure; only a write that fails does.
  EXPECT_EQ(srt.concurrentFailures(), 0);
  srt.writeData(chunk);
  ASSERT_EQ(srt.concurrentFailures(), 1);
  // Writes 2 through 29 each fail and log the send error, and no reconnect happens before the
  // thirtieth.
  for (int i = 2; i <= 29; ++i) srt.writeData(chunk);
  EXPECT_EQ(log.count("SRT failed: could not send message: 188"), 29);
  EXPECT_EQ(log.count("SRT failed: too many send message failures"), 0);
  // The thirtieth consecutive failure logs too many failures and tries a restart, the second
  // restart line after the first write's connection.
  srt.writeData(chunk);
  EXPECT_EQ(log.count("SRT failed: too many send message failures"), 1);
  EXPECT_EQ(log.count("SRT attempting to restart"), 2);  // the first write's connection, then this
}
