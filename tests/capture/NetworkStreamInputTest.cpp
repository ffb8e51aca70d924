// The network stream input against loopback peers: an ffmpeg HTTP feed, a refused port,
// a server answering 401 and one that never answers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "NetworkTestSupport.h"
#include "capture/HXRtmpDeviceController.h"
#include "foundation/FrameBuffer.h"
#include "foundation/HXAVClockReference.h"
#include "foundation/HXAudioDescription.h"
#include "foundation/HXMasterClockSource.h"
#include "foundation/NZPacket.h"
#include "platform/PixelBuffer.h"
#include "support/LogCapture.h"
#include "support/GatedTcpProxy.h"
#include "support/ManualClock.h"

using nettest::RecordingControllerDelegate;
using Kind = HXDeviceControllerDelegateProtocol;

namespace {

constexpr int32_t kFrameBytes = 320 * 180 * 4;

std::shared_ptr<HXRtmpDeviceController> makeController(const std::string& url,
                                                      std::shared_ptr<HXAVClockReference> clock,
                                                      const std::shared_ptr<RecordingControllerDelegate>& delegate) {
  HXRtmpDeviceController::Environment env;
  env.clock = std::move(clock);
  auto controller = HXRtmpDeviceController::create(url, env);
  controller->setDelegate(delegate);
  controller->setVideoAllocator(FrameBuffer::create("net-test", kFrameBytes, 90));
  return controller;
}

// `read` under the record's lock, while the controller's threads may still deliver.
template <class Read>
bool underLock(RecordingControllerDelegate& delegate, Read read) {
  std::lock_guard lock(delegate.mutex_);
  return read();
}

std::shared_ptr<HXAVClockReference> realClock() {
  return HXAVClockReference::initOnce(HXMasterClockSource::createMonotonic());
}

}  // namespace

TEST(NetworkStreamInput, ErrorTextsMapToTheUserFacingTexts) {
  const std::pair<std::string, std::string> cases[] = {
      {"", HXRtmpDeviceController::kUnableToConnectText},
      {"x", HXRtmpDeviceController::kUnableToConnectText},
      {"Connection Failed: Connection refused", HXRtmpDeviceController::kUnableToConnectText},
      {"Connection Failed: Input/output error", HXRtmpDeviceController::kUnableToConnectText},
      {"Connection Failed: Server returned 401 Unauthorized (authorization failed)",
       "Connection Failed: Server returned 401 Unauthorized (authorization failed)\n\nPlease check user and "
       "password configuration."},
      {"No video stream found", "No video stream found"},
  };
  for (const auto& [text, mapped] : cases) EXPECT_EQ(HXRtmpDeviceController::mapConnectionErrorText(text), mapped);
}

TEST(NetworkStreamInput, FailedConnectionsGiveTheirTexts) {
  const int refused = freeLoopbackPort();
  const int unauthorized = freeLoopbackPort();
  const int silent = freeLoopbackPort();
  nettest::TinyHttpServer server401(unauthorized,
                                    "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"cam\"\r\n"
                                    "Content-Length: 0\r\nConnection: close\r\n\r\n");
  nettest::TinyHttpServer serverSilent(silent, "");
  struct Case {
    int port;
    std::string text;
    bool healthy;
  };
  const Case cases[] = {
      {refused, HXRtmpDeviceController::kUnableToConnectText, true},
      {unauthorized,
       "Connection Failed: Server returned 401 Unauthorized (authorization failed)\n\nPlease check user and password "
       "configuration.",
       true},
      // An open that hangs gives up after retryTimeout seconds, unhealthy until the next attempt.
      {silent, HXRtmpDeviceController::kUnableToConnectText, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    LogCapture logs;
    auto delegate = std::make_shared<RecordingControllerDelegate>();
    const std::string url = "http://admin:pa%3Ass%40x@127.0.0.1:" + std::to_string(c.port) + "/live.flv";
    auto controller = makeController(url, realClock(), delegate);
    controller->setRetryTimeout(2);
    EXPECT_FALSE(controller->connectStream(true, true));
    EXPECT_EQ(controller->controllerErrorText(), c.text);
    EXPECT_EQ(controller->isHealthy(), c.healthy);
    EXPECT_FALSE(controller->isConnected());
    controller->shutdown();
    for (const auto& line : logs.messages()) EXPECT_EQ(line.find("pa%3Ass"), std::string::npos) << line;
    EXPECT_TRUE(logs.contains("Connecting to http://****@127.0.0.1:" + std::to_string(c.port) + "/live.flv"));
  }
}

TEST(NetworkStreamInput, WithoutFramePoolRefusesToConnect) {
  LogCapture logs;
  auto controller = HXRtmpDeviceController::create("rtmp://127.0.0.1:1/live/x");
  EXPECT_FALSE(controller->connectStream(true, true));
  EXPECT_TRUE(logs.contains("Must set video frame allocator"));
}

// The reader's packet queues, with no decoder draining them: each keeps its bound by
// dropping the oldest packets and counts them.
TEST(NetworkStreamInput, FullPacketQueuesDropTheOldestAndCountThem) {
  auto controller = HXRtmpDeviceController::create("rtmp://127.0.0.1:1/live/x");
  using Ctl = HXRtmpDeviceController;
  struct Queue {
    const char* name;
    int32_t type;
    void (Ctl::*push)(std::shared_ptr<NZPacket>);
    std::size_t (Ctl::*count)() const;
    uint64_t (Ctl::*dropped)() const;
  };
  const Queue queues[] = {
      {"video packets", NZPacket::kTypeVideo, &Ctl::asyncVideoDecode, &Ctl::inputVideoCount,
       &Ctl::droppedInputVideoPackets},
      {"audio packets", NZPacket::kTypeAudio, &Ctl::asyncAudioDecode, &Ctl::inputAudioCount,
       &Ctl::droppedInputAudioPackets},
  };
  constexpr int kExtra = 7;
  for (const auto& q : queues) {
    SCOPED_TRACE(q.name);
    for (int i = 0; i < static_cast<int>(Ctl::kInputPacketCapacity) + kExtra; ++i) {
      auto packet = std::make_shared<NZPacket>();
      packet->setType(q.type);
      packet->setDts(i);
      ((*controller).*q.push)(std::move(packet));
    }
    EXPECT_EQ(((*controller).*q.count)(), Ctl::kInputPacketCapacity);
    EXPECT_EQ(((*controller).*q.dropped)(), static_cast<uint64_t>(kExtra));
  }
  controller->resetInputOutputQueues();  // emptying is not dropping
  EXPECT_EQ(controller->inputVideoCount(), 0u);
  EXPECT_EQ(controller->droppedInputVideoPackets(), static_cast<uint64_t>(kExtra));
  EXPECT_EQ(controller->droppedOutputVideoFrames() + controller->droppedOutputAudioBlocks(), 0u);
}

// Connects, decodes, delivers video and 48 kHz stereo audio; the feed ending starts a
// reconnect run whose failure is reported with the URL masked.
TEST(NetworkStreamInput, DeliversThenReconnectsAndReportsTheFailure) {
  const int port = freeLoopbackPort();
  nettest::HttpFeed feed(port);
  ASSERT_TRUE(feed.waitListening());
  LogCapture logs;
  auto delegate = std::make_shared<RecordingControllerDelegate>();
  const std::string url = "http://user:s%2Fcr%40t@127.0.0.1:" + std::to_string(port) + "/live.flv";
  auto controller = makeController(url, realClock(), delegate);
  ASSERT_TRUE(controller->connectStream(true, true)) << controller->controllerErrorText();
  EXPECT_TRUE(controller->hasVideo());
  EXPECT_TRUE(controller->hasAudio());
  ASSERT_TRUE(controller->startVideoCapture());
  ASSERT_TRUE(controller->startAudioCapture());
  ASSERT_TRUE(delegate->waitFor([&] { return delegate->frames.size() >= 10 && delegate->blocks.size() >= 10; }));
  {
    std::lock_guard lock(delegate->mutex_);
    const auto& frame = *delegate->frames.front();
    EXPECT_EQ(frame.cvPixelFormat(), kPixelFormat2vuy);
    EXPECT_EQ(frame.width(), 320);
    EXPECT_EQ(frame.height(), 180);
    EXPECT_EQ(frame.sampleTimeScale(), 60000);
    EXPECT_GT(frame.sampleDuration(), 0);
    const auto& block = *delegate->blocks.front();
    EXPECT_EQ(block.audioDescription()->sampleRate(), 48000.0);
    EXPECT_EQ(block.audioDescription()->channelsPerFrame(), 2);
    EXPECT_EQ(block.numSamples(), 1024);
  }
  EXPECT_GT(controller->audioPostedSampleCount(), 0);

  controller->setRetryCount(2);
  feed.stop();
  const std::string failure = "Remote stream failed: http://****@127.0.0.1:" + std::to_string(port) + "/live.flv";
  ASSERT_TRUE(delegate->waitFor([&] {
    for (const auto& [k, m] : delegate->updates)
      if (k == Kind::kUpdateError && m == failure) return true;
    return false;
  })) << "no final failure";
  EXPECT_EQ(delegate->countUpdates(Kind::kUpdateStatus, "Failed to connect, trying again"), 2);
  EXPECT_TRUE(eventually([&] { return !controller->asyncReconnectActive(); }, std::chrono::seconds(30)));
  EXPECT_EQ(controller->retryCount(), HXRtmpDeviceController::kRetryCount);
  EXPECT_FALSE(controller->isConnected());
  EXPECT_EQ(controller->connectionState(), HXRtmpConnectionState::Idle);
  EXPECT_TRUE(logs.contains("Remote stream failed to restart: [http://****@127.0.0.1:" + std::to_string(port) +
                            "/live.flv]"));
  EXPECT_TRUE(nettest::releaseAndWait(controller));
  for (const auto& line : logs.messages()) EXPECT_EQ(line.find("s%2Fcr"), std::string::npos) << line;
}

// With 2000 ms of latency the sync frame is stamped 2 s after the sync point on the
// master clock and handed over once the master clock reaches that stamp.
TEST(NetworkStreamInput, LatencyHoldsTheSyncFrameTwoSeconds) {
  const int port = freeLoopbackPort();
  nettest::HttpFeed feed(port);
  ASSERT_TRUE(feed.waitListening());
  auto clock = realClock();
  auto delegate = std::make_shared<RecordingControllerDelegate>(
      [clock] { return clock->getMasterClockRefForTimescale(60000); });
  auto controller = makeController("http://127.0.0.1:" + std::to_string(port) + "/live.flv", clock, delegate);
  controller->updateBufferSize(2000.0f);
  ASSERT_TRUE(controller->connectStream(false, true)) << controller->controllerErrorText();
  ASSERT_TRUE(controller->startVideoCapture());
  ASSERT_TRUE(delegate->waitFor([&] { return !delegate->frames.empty(); }));
  const MediaTime syncPoint = controller->masterClockStartTime();
  ASSERT_EQ(syncPoint.timescale, 60000);
  std::shared_ptr<HXVideoFrame> first;
  MediaTime arrival;
  {
    std::lock_guard lock(delegate->mutex_);
    first = delegate->frames.front();
    arrival = delegate->frameArrivals.front();
  }
  EXPECT_EQ((first->frameTimeStamp() - syncPoint).convertScale(60000).value, 120000);
  EXPECT_GE(MediaTime::compare(arrival, first->frameTimeStamp()), 0);
  EXPECT_GE((arrival - syncPoint).seconds(), 2.0);
  controller->shutdown();
}

// A feed that stops sending but keeps its connection: the display waits 5 s four times
// (on a fast clock), then gives the controller up and disconnects it.
TEST(NetworkStreamInput, StalledFeedTimesOutOnTheFourthEmptyWait) {
  const std::string file = (std::filesystem::temp_directory_path() / ("strevio-stall-" + std::to_string(getpid()) + ".flv")).string();
  Process::Options make;
  make.executable = "ffmpeg";
  make.arguments = {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30:duration=8",
                    "-c:v", "libx264", "-preset", "ultrafast", "-g", "30", "-pix_fmt", "yuv420p", "-f", "flv", file};
  ASSERT_TRUE(Process::run(make).succeeded());
  std::ifstream in(file, std::ios::binary);
  const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(file);
  const int port = freeLoopbackPort();
  nettest::TinyHttpServer server(port, "HTTP/1.1 200 OK\r\nContent-Type: video/x-flv\r\n\r\n" + body, true);

  LogCapture logs;
  auto time = std::make_shared<ManualClock>();
  HXRtmpDeviceController::Environment env;
  env.clock = realClock();
  env.steadyClock = time;
  auto delegate = std::make_shared<RecordingControllerDelegate>();
  auto controller = HXRtmpDeviceController::create("http://127.0.0.1:" + std::to_string(port) + "/live.flv", env);
  // The controller's waits pass at once, but its time stands still until it has connected.
  std::atomic<bool> connected{false};
  auto driver = std::make_unique<ManualClockDriver>(time, [&] {
    if (!connected) connected = controller->isConnected();
    return connected.load();
  });
  controller->setDelegate(delegate);
  controller->setVideoAllocator(FrameBuffer::create("stall-test", kFrameBytes, 90));
  controller->setRetryTimeout(200);
  ASSERT_TRUE(controller->connectStream(false, true)) << controller->controllerErrorText();
  ASSERT_TRUE(controller->startVideoCapture());
  ASSERT_TRUE(delegate->waitFor([&] {
    return delegate->hasUpdateKind(Kind::kUpdateError) && delegate->hasUpdateKind(Kind::kUpdateStopping);
  }));
  EXPECT_EQ(delegate->countUpdates(Kind::kUpdateError, "Device timed out with no new frames.  Check network."), 1);
  EXPECT_EQ(delegate->countUpdates(Kind::kUpdateStopping, "Network device disconnect"), 1);
  EXPECT_EQ(logs.count("HXRtmpDeviceController::displayLoop: display time out"), 4);
  EXPECT_FALSE(controller->isHealthy());
  EXPECT_TRUE(eventually([&] { return !controller->isConnected(); }, std::chrono::seconds(30)));
  EXPECT_TRUE(controller->remoteURL().empty());
  driver.reset();
  time->release();
  EXPECT_TRUE(nettest::releaseAndWait(controller));
  // Connect, starve, disconnect and shut down: every step was a legal one.
  for (const auto& line : logs.messages()) EXPECT_EQ(line.find("refused lifecycle step"), std::string::npos) << line;
}

// A reconnect request with the current address during a run changes nothing; another
// address replaces the one the run tries next.
TEST(NetworkStreamInput, ReconnectRequestsDuringARunOnlyReplaceTheAddress) {
  const std::string first = "rtmp://127.0.0.1:" + std::to_string(freeLoopbackPort()) + "/live/a";
  const std::string second = "rtmp://127.0.0.1:" + std::to_string(freeLoopbackPort()) + "/live/b";
  LogCapture logs;
  auto time = std::make_shared<ManualClock>();
  HXRtmpDeviceController::Environment env;
  env.clock = realClock();
  env.steadyClock = time;
  auto delegate = std::make_shared<RecordingControllerDelegate>();
  auto controller = HXRtmpDeviceController::create(first, env);
  controller->setDelegate(delegate);
  controller->setVideoAllocator(FrameBuffer::create("reconnect-test", kFrameBytes, 4));
  controller->setRetryCount(4);
  controller->reconnectWithURLString(first);
  ASSERT_TRUE(controller->asyncReconnectActive());
  controller->reconnectWithURLString(first);
  controller->reconnectWithURLString(second);
  EXPECT_EQ(controller->remoteURL(), second);
  // Time stood still so far: the run is still at its first address. Now its waits pass.
  auto driver = std::make_unique<ManualClockDriver>(time);
  ASSERT_TRUE(delegate->waitFor([&] { return delegate->hasUpdateKind(Kind::kUpdateError); }));
  EXPECT_EQ(delegate->countUpdates(Kind::kUpdateError, "Remote stream failed: " + second), 1);
  EXPECT_EQ(logs.count("Updating url: " + first), 1);
  EXPECT_EQ(logs.count("Updating url: " + second), 1);
  driver.reset();
  time->release();
  EXPECT_TRUE(nettest::releaseAndWait(controller));
}

// A connection that timed out leaves the controller unhealthy; the next attempt (here a
// reconnect run to a live feed) starts healthy again, connects and delivers.
TEST(NetworkStreamInput, AfterAConnectTimeOutTheNextConnectionStillComes) {
  const int silent = freeLoopbackPort();
  nettest::TinyHttpServer serverSilent(silent, "");
  const int port = freeLoopbackPort();
  nettest::HttpFeed feed(port);
  ASSERT_TRUE(feed.waitListening());
  auto delegate = std::make_shared<RecordingControllerDelegate>();
  auto controller = makeController("http://127.0.0.1:" + std::to_string(silent) + "/live.flv", realClock(), delegate);
  controller->setRetryTimeout(1);
  ASSERT_FALSE(controller->connectStream(true, true));
  ASSERT_FALSE(controller->isHealthy());

  controller->setRetryTimeout(HXRtmpDeviceController::kRetryTimeoutSec);
  controller->setRetryCount(2);
  controller->reconnectWithURLString("http://127.0.0.1:" + std::to_string(port) + "/live.flv");
  ASSERT_TRUE(eventually([&] { return !controller->asyncReconnectActive(); }, std::chrono::seconds(120)));
  EXPECT_FALSE(underLock(*delegate, [&] { return delegate->hasUpdateKind(Kind::kUpdateError); }));
  EXPECT_TRUE(controller->isHealthy());
  ASSERT_TRUE(controller->isConnected());
  ASSERT_TRUE(controller->startVideoCapture());
  EXPECT_TRUE(delegate->waitFor([&] { return !delegate->frames.empty(); }));
  controller->shutdown();
  EXPECT_TRUE(nettest::releaseAndWait(controller));
}

// A disconnect while a reconnect run waits for its connection ends the run: the stream
// does not come back, and no failure is reported for it.
TEST(NetworkStreamInput, ADisconnectDuringAReconnectsConnectPhaseEndsTheRun) {
  const int port = freeLoopbackPort();
  nettest::HttpFeed feed(port);
  ASSERT_TRUE(feed.waitListening());
  GatedTcpProxy gate(port);  // holds the run's connection until the test opens it
  ASSERT_NE(gate.port(), 0);
  LogCapture logs;
  auto delegate = std::make_shared<RecordingControllerDelegate>();
  const std::string url = "http://127.0.0.1:" + std::to_string(gate.port()) + "/live.flv";
  auto controller = makeController(url, realClock(), delegate);
  controller->reconnectWithURLString(url);
  ASSERT_TRUE(eventually([&] { return gate.accepted() >= 1; }, std::chrono::seconds(30)));
  ASSERT_TRUE(controller->asyncReconnectActive());
  ASSERT_FALSE(controller->isConnected());

  controller->disconnect();
  EXPECT_FALSE(controller->asyncReconnectActive());  // the run ended before disconnect returned
  EXPECT_TRUE(controller->remoteURL().empty());
  gate.open();  // whatever the held connection does now, nobody reads it
  EXPECT_FALSE(controller->isConnected());
  EXPECT_EQ(delegate->countUpdates(Kind::kUpdateStopping, "Network device disconnect"), 1);
  EXPECT_FALSE(underLock(*delegate, [&] { return delegate->hasUpdateKind(Kind::kUpdateError); }));
  EXPECT_TRUE(logs.contains("Reconnect ended by a disconnect"));
  EXPECT_TRUE(underLock(*delegate, [&] { return delegate->frames.empty(); }));
  EXPECT_TRUE(nettest::releaseAndWait(controller));
}
