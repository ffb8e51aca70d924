// The stream session end to end: real nginx-rtmp peers on loopback record what it
// publishes, its own FLV archive is read back, and reconnection runs on a stepped clock.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <thread>

#include "servers/nginx-rtmp/NginxRtmpServer.h"
#include "support/Eventually.h"
#include "transport/AMFSerializer.h"
#include "transport/Streamer.h"
#include "TransportTestSupport.h"

using namespace transport_test;
using nlohmann::json;

// The encoder manager posts through its destination interface; the selected service is
// also the encoders' stream-event channel.
static_assert(std::is_base_of_v<EncoderDestination, Streamer>);
static_assert(std::is_base_of_v<StreamEventChannel, StreamingServiceProtocol>);

namespace {

const EncodedMedia& media() {
  static const EncodedMedia m = encodeMedia(8.0);
  return m;
}

// Copies of the packets whose time lies in [fromSec, toSec).
PacketList between(const PacketList& packets, double fromSec, double toSec) {
  PacketList out;
  for (const auto& p : packets)
    if (p->seconds() >= fromSec && p->seconds() < toSec) {
      auto c = NZPacket::createByCopy(p.get());
      c->setCodecData(p->codecData());
      out.push_back(c);
    }
  return out;
}

int countOf(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) ++n;
  return n;
}

std::vector<std::filesystem::path> filesIn(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

class StreamerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(archiveDir());
    (void)media();
  }
  void TearDown() override {
    if (clock_) clock_->release();
    streamer_.reset();
  }

  std::filesystem::path archiveDir() const { return dir_.path() / "archive"; }

  void startStreamer(const std::string& url, int32_t serviceType = StreamingServiceProtocol::kTypeGenericRTMP,
                     bool manualClock = false) {
    service_ = std::make_shared<TestService>(serviceType, makeBroadcast("Game 1/2", url, {"high", "low"}));
    Streamer::Options o;
    o.streamingService = [s = service_] { return s; };
    o.archiveFolder = archiveDir().string();
    o.muxerOptions.segmentBufferLengthSec = 5;
    o.muxerOptions.ioTimeout = std::chrono::milliseconds(5000);
    o.dropEncodedFrames = [this](const std::string&) { return dropFrames_.load(); };
    if (manualClock) {
      clock_ = std::make_shared<ManualClock>();
      o.clock = clock_;
    }
    streamer_ = std::make_unique<Streamer>(std::move(o));
  }

  void post(double fromSec, double toSec, const std::string& stream = "high") {
    streamer_->postVideoFrames(between(media().video, fromSec, toSec), stream);
    streamer_->postAudioFrames(between(media().audio, fromSec, toSec), stream);
  }

  // Steps the clock until the worker idles (blocked in its half-second wait for packets).
  void stepUntilIdle() {
    for (int i = 0; i < 200; ++i) {
      const auto request = clock_->waitBlocked(std::chrono::seconds(30));
      ASSERT_TRUE(request.has_value()) << "worker never waited";
      if (*request == std::chrono::milliseconds(500)) return;
      clock_->advanceToNextWake(std::chrono::seconds(30));
    }
    FAIL() << "worker never idled";
  }

  // Steps the clock until `line` has been logged, recording when each line starting with
  // `watch` appeared (virtual seconds since `origin`; the clock stands still while the
  // worker runs, so the time read when the line is seen is the time it was written).
  void stepUntil(const std::string& line, std::chrono::milliseconds origin, const std::string& watch,
                 std::vector<int>& seen, const std::function<void(size_t)>& onSeen = nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    auto record = [&] {
      while (static_cast<int>(seen.size()) < log_.countContaining(watch)) {
        seen.push_back(static_cast<int>(
            std::chrono::duration_cast<std::chrono::seconds>(clock_->elapsed() - origin).count()));
        if (onSeen) onSeen(seen.size());
      }
    };
    while (std::chrono::steady_clock::now() < deadline) {
      const bool blocked = clock_->waitBlocked(std::chrono::milliseconds(100)).has_value();
      record();
      if (log_.count(line) > 0) return;
      if (blocked) clock_->advanceToNextWake(std::chrono::seconds(1));
    }
    FAIL() << "never logged \"" << line << "\"";
  }

  // Streams two seconds to `stream` on the running `nginx`, stops the server and queues
  // four more seconds; answers the time the outage began.
  std::chrono::milliseconds streamThenLoseServer(NginxRtmpServer& nginx, const std::string& stream) {
    startStreamer(nginx.url(stream), StreamingServiceProtocol::kTypeGenericRTMP, true);
    post(0, 2);
    stepUntilIdle();
    nginx.stop();
    post(2, 6);
    return clock_->elapsed();
  }

  void stepUntilStopped() {
    std::vector<int> ignored;
    stepUntil("Streamer:workerThread:Stopped", clock_->elapsed(), "\x01", ignored);
    ASSERT_TRUE(log_.waitFor("Streamer:workerThread:Stopped", std::chrono::seconds(30)));
  }

  std::filesystem::path archiveFile() {
    const auto files = filesIn(archiveDir());
    EXPECT_EQ(files.size(), 1u);
    return files.empty() ? std::filesystem::path() : files.front();
  }

  // `file` holds the video packets of `fed` exactly once, in order and at their times,
  // and every frame decodes.
  static void expectEveryVideoFrame(const std::filesystem::path& file, const PacketList& fed) {
    const auto times = probePacketTimes(file.string(), "v:0");
    ASSERT_EQ(times.size(), fed.size()) << file;
    for (size_t i = 0; i < fed.size(); ++i)
      ASSERT_NEAR(static_cast<double>(times[i] - times[0]), (fed[i]->pts() - fed[0]->pts()) / 60.0, 1.0)
          << file << " packet " << i;
    EXPECT_EQ(decodedFrameCount(file.string(), "v:0"), static_cast<int64_t>(fed.size())) << file;
    EXPECT_TRUE(decodesCleanly(file.string())) << file;
  }

  // The time stamp of the last video tag on disk, or -1.
  static int64_t lastVideoTagOnDisk(const std::filesystem::path& file) {
    int64_t last = -1;
    for (const auto& t : readFlvTags(file.string()))
      if (t.type == 9) last = std::max<int64_t>(last, t.timestamp);
    return last;
  }

  std::vector<StreamEvent> errorEvents() {
    std::vector<StreamEvent> out;
    for (const auto& e : service_->events())
      if (e.level == 0) out.push_back(e);
    return out;
  }

  TempDir dir_;
  LogWaiter log_;
  std::shared_ptr<TestService> service_;
  std::shared_ptr<ManualClock> clock_;
  std::atomic<bool> dropFrames_{false};
  std::unique_ptr<Streamer> streamer_;
};

}  // namespace

TEST_F(StreamerTest, PublishesTheSyncRenditionAndArchivesItWithDataPackets) {
  ASSERT_TRUE(NginxRtmpServer::available());
  NginxRtmpServer nginx(dir_.path());
  ASSERT_TRUE(nginx.start()) << nginx.errorLog();
  const json early = json::array({"onTessaryData", json{{"type", "start"}}});
  const json later = json::array({"onTessaryData", json{{"type", "countdown"}, {"offset", 3}}});

  startStreamer(nginx.url("secretkey42"));
  streamer_->insertDataPacket(early, MediaTime::make(30000, 60000));
  streamer_->insertDataPacket(json::array({"bad"}), MediaTime::make(1, 0));
  auto low = between(media().video, 0, 3);
  streamer_->postVideoFrames(low, "low");
  post(0, 3);
  streamer_->insertDataPacket(later, MediaTime::make(120000, 60000));
  // Draining is asked for once the session runs its loop (before that, nothing is written).
  ASSERT_TRUE(log_.waitFor("mux audioVideoSync rendition: [0]", std::chrono::seconds(30)));
  EXPECT_EQ(streamer_->waitForOutputOpen(std::chrono::seconds(30)), std::optional<bool>(true));
  streamer_->stopStream(false);
  ASSERT_TRUE(log_.waitFor("Streamer:workerThread:Stopped", std::chrono::seconds(60)));
  streamer_.reset();

  EXPECT_TRUE(errorEvents().empty());
  EXPECT_EQ(log_.count("Invalid PTS timescale for data packet: 0"), 1);
  EXPECT_EQ(log_.count("Successfully reconnected"), 0);

  // What the server recorded: H.264 and AAC from 0 in milliseconds.
  const auto records = filesIn(nginx.recordFolder());
  ASSERT_EQ(records.size(), 1u);
  auto video = probeStream(records[0].string(), "v:0");
  auto audio = probeStream(records[0].string(), "a:0");
  EXPECT_EQ(video["codec_name"], "h264");
  EXPECT_EQ(video["time_base"], "1/1000");
  EXPECT_EQ(video["start_time"], "0.000000");
  EXPECT_EQ(audio["codec_name"], "aac");
  EXPECT_EQ(audio["time_base"], "1/1000");
  EXPECT_EQ(audio["start_time"], "0.000000");

  // Our archive: the same content, every video packet, and the data messages in order.
  const auto archive = archiveFile();
  EXPECT_EQ(archive.filename().string().rfind("Game 1_2-", 0), 0u) << archive;
  EXPECT_EQ(archive.extension(), ".flv");
  const size_t videoPackets = between(media().video, 0, 3).size();
  EXPECT_EQ(probeStream(archive.string(), "v:0")["nb_read_packets"], std::to_string(videoPackets));
  EXPECT_EQ(probeStream(archive.string(), "a:0")["codec_name"], "aac");
  EXPECT_TRUE(decodesCleanly(archive.string()));
  std::vector<std::vector<uint8_t>> bodies;
  for (const auto& t : readFlvTags(archive.string()))
    if (t.type == 18) bodies.push_back(t.body);
  ASSERT_EQ(bodies.size(), 3u);  // the header's onMetaData, then ours
  EXPECT_EQ(bodies[1], AMFSerializer::writeAsAMFToBuffer(early));
  EXPECT_EQ(bodies[2], AMFSerializer::writeAsAMFToBuffer(later));

  // Only the sync rendition is muxed: the other one's packets were let go, not hoarded.
  for (const auto& p : low) EXPECT_EQ(p->avPacket(), nullptr);
  // The stream key never reached a log line.
  for (const auto& line : log_.lines()) EXPECT_EQ(line.find("secretkey42"), std::string::npos) << line;
}

TEST_F(StreamerTest, ReconnectsOnScheduleAfterTheServerReturnsAndTheArchiveLosesNothing) {
  ASSERT_TRUE(NginxRtmpServer::available());
  NginxRtmpServer nginx(dir_.path());
  ASSERT_TRUE(nginx.start()) << nginx.errorLog();
  const auto outage = streamThenLoseServer(nginx, "live1");
  std::vector<int> failures;
  std::vector<int> successes;
  // After the fourth failed attempt the server comes back.
  stepUntil("Successfully reconnected", outage, "Streamer Reconnect Failed. Sleep for: ", failures, [&](size_t n) {
    if (n == 4) {
      ASSERT_TRUE(nginx.start()) << nginx.errorLog();
    }
  });
  ASSERT_EQ(log_.count("Successfully reconnected"), 1);
  const int reconnectedAt =
      static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(clock_->elapsed() - outage).count());
  EXPECT_EQ(failures, std::vector<int>({5, 10, 15, 25}));
  EXPECT_EQ(reconnectedAt, 35);
  EXPECT_EQ(streamer_->streamerState(), Streamer::kRunning);

  post(6, 8);
  streamer_->stopStream(false);
  stepUntilStopped();
  streamer_.reset();
  EXPECT_TRUE(errorEvents().empty());

  // The archive went on through the outage: every video packet once, and it decodes.
  const auto archive = archiveFile();
  EXPECT_EQ(probeStream(archive.string(), "v:0")["nb_read_packets"], std::to_string(media().video.size()));
  EXPECT_GE(std::stoul(probeStream(archive.string(), "a:0")["nb_read_packets"]), media().audio.size() - 3);
  EXPECT_TRUE(decodesCleanly(archive.string()));
  // The server took a publisher before and after the outage (its record names have
  // one-second resolution, so the second recording may replace the first).
  EXPECT_EQ(countOf(nginx.errorLog(), "publish: name='live1'"), 2);
  const auto records = filesIn(nginx.recordFolder());
  ASSERT_GE(records.size(), 1u);
  for (const auto& r : records) EXPECT_EQ(probeStream(r.string(), "v:0")["codec_name"], "h264") << r;
}

TEST_F(StreamerTest, GivesUpAfterFiveMinutesWithALevelZeroStreamEvent) {
  ASSERT_TRUE(NginxRtmpServer::available());
  NginxRtmpServer nginx(dir_.path());
  ASSERT_TRUE(nginx.start()) << nginx.errorLog();
  const auto outage = streamThenLoseServer(nginx, "live2");
  std::vector<int> failures;
  stepUntil("Streamer:workerThread:Stopped", outage, "Streamer Reconnect Failed. Sleep for: ", failures);
  ASSERT_TRUE(log_.waitFor("Streamer:workerThread:Stopped", std::chrono::seconds(30)));

  std::vector<int> expected = {5, 10, 15, 25, 35};
  for (int s = 65; s <= 305; s += 30) expected.push_back(s);
  EXPECT_EQ(failures, expected);
  EXPECT_EQ(streamer_->streamerState(), Streamer::kFailed);
  // The stops of the encoders and the recorder that follow never hide the failure.
  streamer_->stopStream(false);
  streamer_->stopStream(true);
  EXPECT_EQ(streamer_->streamerState(), Streamer::kFailed);
  EXPECT_EQ(log_.count("Streamer::Already Failed"), 2);
  EXPECT_EQ(log_.countContaining("refused lifecycle step"), 0);
  const auto events = errorEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].title, "Stream Error: Stopped");
  EXPECT_EQ(events[0].description, "Streamer reconnect failed for 5 minutes.");
  EXPECT_FALSE(streamer_->isActive());
  // Everything encoded during the five minutes reached the archive.
  streamer_.reset();
  const auto archive = archiveFile();
  expectEveryVideoFrame(archive, between(media().video, 0, 6));
  EXPECT_EQ(probeStream(archive.string(), "a:0")["nb_read_packets"],
            std::to_string(between(media().audio, 0, 6).size()));
}

TEST_F(StreamerTest, AnOutageEndedByAStopLosesNothingFromTheArchive) {
  ASSERT_TRUE(NginxRtmpServer::available());
  NginxRtmpServer nginx(dir_.path());
  ASSERT_TRUE(nginx.start()) << nginx.errorLog();
  const auto outage = streamThenLoseServer(nginx, "live5");
  // While the network muxer waits to reconnect, the archive on disk keeps up with the
  // program (posted up to 6 s) to within about a second.
  const auto file = archiveFile();
  EXPECT_TRUE(eventually([&] { return lastVideoTagOnDisk(file) >= 5000; }));

  std::vector<int> failures;
  stepUntil("Streamer Reconnect Failed. Sleep for: [5.000000]", outage, "Streamer Reconnect Failed", failures);
  post(6, 8);
  streamer_->stopStream(false);
  stepUntilStopped();
  streamer_.reset();
  EXPECT_TRUE(errorEvents().empty());
  expectEveryVideoFrame(file, between(media().video, 0, 8));
  EXPECT_EQ(probeStream(file.string(), "a:0")["nb_read_packets"], std::to_string(between(media().audio, 0, 8).size()));
}

TEST_F(StreamerTest, ANormalStopKeepsTheLastVideoFrameAndTheArchiveDeclaresItsTrueLength) {
  ASSERT_TRUE(NginxRtmpServer::available());
  NginxRtmpServer nginx(dir_.path());
  ASSERT_TRUE(nginx.start()) << nginx.errorLog();
  startStreamer(nginx.url("live6"));
  // The last video frame comes after the last audio packet.
  const double lastVideo = media().video.back()->seconds();
  streamer_->postVideoFrames(between(media().video, 0, 8), "high");
  streamer_->postAudioFrames(between(media().audio, 0, lastVideo), "high");
  ASSERT_TRUE(log_.waitFor("mux audioVideoSync rendition: [0]", std::chrono::seconds(30)));
  streamer_->stopStream(false);
  ASSERT_TRUE(log_.waitFor("Streamer:workerThread:Stopped", std::chrono::seconds(60)));
  streamer_.reset();
  EXPECT_TRUE(errorEvents().empty());

  const auto fed = between(media().video, 0, 8);
  const auto archive = archiveFile();
  expectEveryVideoFrame(archive, fed);
  const auto records = filesIn(nginx.recordFolder());
  ASSERT_EQ(records.size(), 1u);
  expectEveryVideoFrame(records[0], fed);

  // Declared: the last time stamp plus that packet's length (a frame at 30/s, 1024
  // samples at 48 kHz).
  const auto video = probePacketTimes(archive.string(), "v:0");
  const auto audio = probePacketTimes(archive.string(), "a:0");
  ASSERT_FALSE(video.empty());
  ASSERT_FALSE(audio.empty());
  const double end = std::max(video.back() + 1000.0 / 30, audio.back() + 1024 * 1000.0 / 48000) / 1000;
  EXPECT_NEAR(flvDeclaredDuration(archive.string()), end, 0.001);
}

TEST_F(StreamerTest, StopDuringReconnectEndsWithinASecondWithoutAnotherAttempt) {
  ASSERT_TRUE(NginxRtmpServer::available());
  NginxRtmpServer nginx(dir_.path());
  ASSERT_TRUE(nginx.start()) << nginx.errorLog();
  const auto outage = streamThenLoseServer(nginx, "live3");
  std::vector<int> failures;
  stepUntil("Streamer Reconnect Failed. Sleep for: [5.000000]", outage, "Streamer Reconnect Failed", failures);
  ASSERT_EQ(failures, std::vector<int>({5}));
  const int attempts = log_.countContaining("Streamer::Starting:");
  const auto stopAt = clock_->elapsed();
  streamer_->stopStream(true);
  stepUntilStopped();
  EXPECT_LE(clock_->elapsed() - stopAt, std::chrono::seconds(1));
  EXPECT_EQ(log_.countContaining("Streamer::Starting:"), attempts);
  EXPECT_TRUE(errorEvents().empty());
}

TEST_F(StreamerTest, AFailedArchiveEndsTheStreamAndClosesTheConnectionItOpened) {
  ASSERT_TRUE(NginxRtmpServer::available());
  NginxRtmpServer nginx(dir_.path());
  ASSERT_TRUE(nginx.start()) << nginx.errorLog();
  std::filesystem::remove_all(archiveDir());  // nowhere to write the archive
  startStreamer(nginx.url("live4"));
  ASSERT_TRUE(log_.waitFor("Streamer:workerThread:Stopped", std::chrono::seconds(30)));
  // Connected, but the session failed: the destination never says it streams.
  EXPECT_EQ(streamer_->waitForOutputOpen(std::chrono::milliseconds(0)), std::optional<bool>(false));
  const auto events = errorEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].title, "Stream Error: Stopped");
  EXPECT_EQ(events[0].description, "Failed to configure local recording: Game 1/2");
  EXPECT_EQ(log_.count("Streamer::Closing stream '" + nginx.url("****") + "'"), 1);
}

TEST_F(StreamerTest, ConnectionFailureTextDependsOnTheService) {
  struct Case {
    int32_t type;
    const char* text;
  };
  const Case cases[] = {
      {StreamingServiceProtocol::kTypeGenericRTMP,
       "The stream was unable to connect, verify that the RTMP information is correct and your network does not "
       "block connection to your streaming provider."},
      {StreamingServiceProtocol::kTypeCloud,
       "Failed to Start Livestream due to network issues. Under the Network tab of Strevio’s Preferences enable the "
       "RTMP Port 80 option and try again or please use a different network connection."},
  };
  for (const auto& c : cases) {
    LogWaiter log;
    startStreamer("rtmp://127.0.0.1:1/live/nothing-listens", c.type);
    ASSERT_TRUE(log.waitFor("Streamer:workerThread:Stopped", std::chrono::seconds(30)));
    EXPECT_EQ(streamer_->waitForOutputOpen(std::chrono::milliseconds(0)), std::optional<bool>(false));
    const auto events = errorEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].description, c.text);
    EXPECT_EQ(log.count("Invalid Streamer: Failed to initialize streamer"), 1);
    streamer_.reset();
    EXPECT_TRUE(filesIn(archiveDir()).empty()) << "a failed go-live leaves no archive";
    std::filesystem::remove_all(archiveDir());
    std::filesystem::create_directories(archiveDir());
  }
}

TEST_F(StreamerTest, OfflineRecordingWritesADatedFileWithoutArchiveAndDropsAsAsked) {
  const auto target = dir_.path() / "offline.flv";
  dropFrames_ = true;  // only key frames go out
  startStreamer("file://" + target.string(), StreamingServiceProtocol::kTypeRecordToFile);
  post(0, 3);
  ASSERT_TRUE(log_.waitFor("mux audioVideoSync rendition: [0]", std::chrono::seconds(30)));
  streamer_->stopStream(false);
  ASSERT_TRUE(log_.waitFor("Streamer:workerThread:Stopped", std::chrono::seconds(60)));
  streamer_.reset();
  EXPECT_TRUE(filesIn(archiveDir()).empty());
  std::vector<std::filesystem::path> written;
  for (const auto& f : filesIn(dir_.path()))
    if (f.filename().string().rfind("offline-", 0) == 0) written.push_back(f);
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].extension(), ".flv");
  size_t keyFrames = 0;
  for (const auto& p : between(media().video, 0, 3)) keyFrames += p->keyFrame() ? 1 : 0;
  EXPECT_EQ(probeStream(written[0].string(), "v:0")["nb_read_packets"], std::to_string(keyFrames));
  EXPECT_EQ(log_.countContaining("Streamer dropped frame conditions = 0 : 1 : "), 1);
}

TEST_F(StreamerTest, NegativeBacklogBelowOneSecondRaisesAWarningEvent) {
  struct Case {
    double firstSec, lastSec;
    bool warns;
  };
  const Case cases[] = {{2.0, 0.5, true}, {1.0, 0.0, false}, {0.0, 1.5, false}};
  for (const auto& c : cases) {
    LogWaiter log;
    // Offline recording to a file, parked waiting for audio codec data that never comes.
    startStreamer("file://" + (dir_.path() / "backlog.flv").string(), StreamingServiceProtocol::kTypeRecordToFile, true);
    PacketList packets;
    for (double t : {c.firstSec, c.lastSec}) {
      auto p = std::make_shared<NZPacket>();
      p->setTimescale(60000);
      p->setDts(static_cast<int64_t>(t * 60000));
      p->setCodecData(media().videoCodecData);
      packets.push_back(p);
    }
    streamer_->postVideoFrames(packets, "high");
    const float expected = static_cast<float>(c.lastSec - c.firstSec);
    EXPECT_FLOAT_EQ(streamer_->backlogForStream("high"), expected);
    const std::string text = fmt::format("Negative backlog:[{:f}] stream:[high] first:[{}] last:[{}] total:[2]", expected,
                                         packets[0]->dts(), packets[1]->dts());
    std::vector<StreamEvent> warnings;
    for (const auto& e : service_->events())
      if (e.level == 1) warnings.push_back(e);
    if (c.warns) {
      // Once for the post, once for the query.
      ASSERT_EQ(warnings.size(), 2u);
      EXPECT_EQ(warnings[0].title, "Negative backlog");
      EXPECT_EQ(warnings[0].description, text);
    } else {
      EXPECT_TRUE(warnings.empty());
    }
    streamer_->stopStream(true);
    clock_->release();
    ASSERT_TRUE(log.waitFor("Streamer:workerThread:Stopped", std::chrono::seconds(30)));
    streamer_.reset();
    clock_.reset();
  }
}

TEST_F(StreamerTest, DroppedFramesAreLoggedOncePerSixHundred) {
  dropFrames_ = true;
  startStreamer("file://" + (dir_.path() / "drops.flv").string(), StreamingServiceProtocol::kTypeRecordToFile);
  // One key frame, then 601 frames that are not (their payload never reaches the file).
  auto retimed = [](const std::shared_ptr<NZPacket>& p, int64_t dts) {
    auto c = NZPacket::createByCopy(p.get());
    c->setCodecData(p->codecData());
    c->setPts(dts);
    c->setDts(dts);
    return c;
  };
  const auto& v = media().video;
  const auto delta = std::find_if(v.begin(), v.end(), [](const auto& p) { return !p->keyFrame(); });
  ASSERT_NE(delta, v.end());
  PacketList video{retimed(v.front(), 0)};
  for (int n = 1; n <= 601; ++n) video.push_back(retimed(*delta, n * 2000));
  PacketList audio;
  for (int64_t n = 0; n * 1024 < 603 * 1600; ++n) audio.push_back(retimed(media().audio[1], n * 1024));
  streamer_->postVideoFrames(video, "high");
  streamer_->postAudioFrames(audio, "high");
  ASSERT_TRUE(log_.waitFor("mux audioVideoSync rendition: [0]", std::chrono::seconds(30)));
  streamer_->stopStream(false);
  ASSERT_TRUE(log_.waitFor("Streamer:workerThread:Stopped", std::chrono::seconds(60)));
  EXPECT_EQ(log_.count("Streamer dropped frame conditions = 0 : 1 : 0") +
                log_.count("Streamer dropped frame conditions = 0 : 1 : 1"),
            2);
}
