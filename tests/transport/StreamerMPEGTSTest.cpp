// The stream session with MPEG-TS outputs: a UDP broadcast reaches a UDP sink and an
// SRT broadcast reaches an srt-live-transmit listener, both read back with ffprobe.
#include <gtest/gtest.h>

#include "MPEGTSTestSupport.h"
#include "platform/Process.h"
#include "transport/Streamer.h"

using namespace transport_test;

namespace {

// Three seconds of media are encoded on first use and shared by both tests.
const EncodedMedia& media() {
  static const EncodedMedia m = encodeMedia(3.0);
  return m;
}

// Broadcast whose protocol() returns the value given at construction, letting each test choose UDP
// or SRT output.
class ProtocolBroadcast : public HXBaseBroadcast {
 public:
  explicit ProtocolBroadcast(int32_t protocol) : protocol_(protocol) {}
  int32_t protocol() const override { return protocol_; }

 private:
  int32_t protocol_;
};

// Title, URL and the "high" profile data are copied from a model built by makeBroadcast.
std::shared_ptr<HXBaseBroadcast> broadcast(int32_t protocol, const std::string& url) {
  auto b = std::make_shared<ProtocolBroadcast>(protocol);
  const auto model = makeBroadcast("Game", url, {"high"});
  b->setTitle("Game");
  b->setUrl(HXUrl(url));
  b->setProfileDictionary(model->profileDictionary());
  b->setMaxBitrateEncoderProfile(model->maxBitrateEncoderProfile());
  b->setMaxBitrateProfileName("high");
  return b;
}

// Streams the media through a session for `b` and waits for its worker to stop.
// `beforeStop` runs once the session writes.
void runSession(const std::shared_ptr<HXBaseBroadcast>& b, const TempDir& dir,
                const std::function<void()>& beforeStop = nullptr) {
  LogWaiter log;
  // The service keeps the generic RTMP type; the transport comes from the broadcast's protocol
  // value.
  auto service = std::make_shared<TestService>(StreamingServiceProtocol::kTypeGenericRTMP, b);
  Streamer::Options o;
  o.streamingService = [service] { return service; };
  o.archiveFolder = dir.path().string();
  o.muxerOptions.segmentBufferLengthSec = 5;
  auto streamer = std::make_unique<Streamer>(std::move(o));
  streamer->postVideoFrames(copies(media().video), "high");
  streamer->postAudioFrames(copies(media().audio), "high");
  // beforeStop runs only after this mux line, so it sees data already flowing.
  ASSERT_TRUE(log.waitFor("mux audioVideoSync rendition: [0]", 30s));
  if (beforeStop) beforeStop();
  streamer->stopStream(false);
  // The worker must log its stop before the streamer is destroyed.
  ASSERT_TRUE(log.waitFor("Streamer:workerThread:Stopped", 60s));
  streamer.reset();
  // Level 0 marks an error event, so any such event fails the test.
  for (const auto& e : service->events()) EXPECT_NE(e.level, 0u) << e.title << ": " << e.description;
}

void expectTransportStream(UdpSink& sink) {
  // Draining first collects all datagrams still in flight before they are saved to a file.
  sink.drain();
  TempDir out;
  const std::string path = (out.path() / "received.ts").string();
  sink.save(path);
  EXPECT_EQ(probeStream(path, "v:0")["codec_name"], "h264");
  EXPECT_EQ(probeStream(path, "a:0")["codec_name"], "aac");
}

}  // namespace

TEST(StreamerMPEGTS, UdpBroadcastSendsTransportStream) {
  UdpSink sink;
  TempDir dir;
  runSession(broadcast(HXBaseBroadcast::kProtocolUDP, "udp://127.0.0.1:" + std::to_string(sink.port())), dir);
  const auto sizes = sink.sizes();
  ASSERT_FALSE(sizes.empty());
  // Each datagram except the last must be 1316 bytes, seven 188-byte transport packets; the last
  // may be shorter.
  EXPECT_TRUE(std::all_of(sizes.begin(), sizes.end() - 1, [](size_t s) { return s == 1316; }));
  expectTransportStream(sink);
}

TEST(StreamerMPEGTS, SrtBroadcastReachesAListener) {
  SrtListener listener;
  // The listener must print this line before the session connects, so the connection finds it
  // listening.
  ASSERT_TRUE(listener.waitForOutput("Media path"));
  TempDir dir;
  runSession(broadcast(HXBaseBroadcast::kProtocolSRT, fmt::format("srt://127.0.0.1:{}?latency=200", listener.port())), dir,
             [&] { listener.sink().drain(); });
  expectTransportStream(listener.sink());
}
