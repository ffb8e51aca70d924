// The network camera device: addresses and URLs of each family, credentials that
// survive any character and never reach the plain settings, stored settings, and a
// whole connection through nginx-rtmp fed by ffmpeg.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "DeviceTestSupport.h"
#include "NetworkTestSupport.h"
#include "capture/Demuxer.h"
#include "capture/HXJVCDevice.h"
#include "capture/HXRemoteDevice.h"
#include "capture/HXZektDevice.h"
#include "foundation/FramePoolSizer.h"
#include "foundation/FrameBuffer.h"
#include "foundation/HXCacheUtils.h"
#include "foundation/HXMasterClockSource.h"
#include "servers/nginx-rtmp/NginxRtmpServer.h"
#include "support/LogCapture.h"

namespace {

struct NetworkDeviceEnv : DeviceTestEnv {
  HXRemoteDevice::Environment environment() {
    HXRemoteDevice::Environment env;
    env.base = deviceEnvironment();
    env.controller.clock = clock;
    env.credentialStore = defaults.get();
    env.credentialKey = [] { return std::string("test-credential-key-0123456789abcdef"); };
    return env;
  }
  std::string storeText() const {
    std::ifstream in(folder.path() / "UserDefaults.json");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

std::string base64Decode(const std::string& text) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  int bits = 0;
  uint32_t value = 0;
  for (char c : text) {
    const auto index = alphabet.find(c);
    if (index == std::string::npos) break;
    value = (value << 6) | static_cast<uint32_t>(index);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((value >> bits) & 0xff);
    }
  }
  return out;
}

}  // namespace

TEST(NetworkCameraDevice, AddressesAndUrlsOfEachFamily) {
  struct Case {
    const char* kind;
    std::string host, protocol, port, user, password;
    std::string wantProtocol, wantHost, wantPort, wantPath, wantUrl, wantDescription;
  };
  const Case cases[] = {
      {"generic", "10.0.0.8", "", "", "", "", "rtmp", "10.0.0.8", "", "", "rtmp://10.0.0.8", "Network Device: 10.0.0.8"},
      {"generic", "10.0.0.8", "rtsp", "554", "", "", "rtsp", "10.0.0.8", "554", "", "rtsp://10.0.0.8:554",
       "Network Device: 10.0.0.8:554"},
      {"generic", "rtsp://10.0.0.9:8554/live?x=1", "http", "1", "", "", "rtsp", "10.0.0.9", "8554", "/live?x=1",
       "rtsp://10.0.0.9:8554/live?x=1", "Network Device: 10.0.0.9:8554/live?x=1"},
      {"generic", "10.0.0.8:554/stream", "rtsp", "", "admin", "", "rtsp", "10.0.0.8", "554", "/stream",
       "rtsp://10.0.0.8:554/stream", "Network Device: 10.0.0.8:554/stream"},
      {"generic", "10.0.0.8/stream", "rtsp", "554", "", "secret", "rtsp", "10.0.0.8", "554", "/stream",
       "rtsp://10.0.0.8:554/stream", "Network Device: 10.0.0.8:554/stream"},
      // Reserved characters in credentials are encoded, so they cannot move the host.
      {"generic", "10.0.0.8/stream", "rtsp", "554", "ad@min", "p@ss:w/rd", "rtsp", "10.0.0.8", "554", "/stream",
       "rtsp://ad%40min:p%40ss%3Aw%2Frd@10.0.0.8:554/stream", "Network Device: 10.0.0.8:554/stream"},
      {"jvc", "10.0.0.7", "http", "8000", "", "", "rtsp", "10.0.0.7", "554", "/stream", "rtsp://10.0.0.7:554/stream",
       "JVC Pro Cam: 10.0.0.7:554"},
      {"zekt", "10.0.0.6", "", "", "u", "p", "rtsp", "10.0.0.6", "8554", "/live", "rtsp://u:p@10.0.0.6:8554/live",
       "Automated Strevio: 10.0.0.6:8554"},
  };
  NetworkDeviceEnv env;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wantUrl);
    const std::string name = "cam " + std::to_string(n++);
    std::shared_ptr<HXRemoteDevice> device;
    if (std::string(c.kind) == "jvc") {
      device = HXJVCDevice::create(name, c.host, c.protocol, c.port, "", c.user, c.password, env.environment());
    } else if (std::string(c.kind) == "zekt") {
      device = HXZektDevice::create(name, c.host, c.protocol, c.port, "", c.user, c.password, env.environment());
    } else {
      device = HXRemoteDevice::create(name, c.host, c.protocol, c.port, "", c.user, c.password, env.environment());
    }
    EXPECT_EQ(device->protocolString(), c.wantProtocol);
    EXPECT_EQ(device->hostString(), c.wantHost);
    EXPECT_EQ(device->portString(), c.wantPort);
    EXPECT_EQ(device->pathString(), c.wantPath);
    EXPECT_EQ(device->connectionUrlString(), c.wantUrl);
    EXPECT_EQ(device->description(), c.wantDescription);
    EXPECT_TRUE(device->isRTMP());
    EXPECT_EQ(device->inputAvCapabilities(), 3);
  }
  auto jvc = HXJVCDevice::create("jvc", "10.0.0.7", "", "", "", "", "", env.environment());
  EXPECT_EQ(jvc->width(), 1280);
  EXPECT_EQ(jvc->height(), 720);
  EXPECT_FALSE(HXZektDevice::create("z", "10.0.0.6", "", "", "", "", "", env.environment())
                   ->supportsAdvancedConfigurationView());
  EXPECT_TRUE(HXRemoteDevice::create("p", "rtmp://h/live/panoramic", "", "", "", "", "", env.environment())->isPellam());
  EXPECT_FALSE(HXRemoteDevice::create("q", "rtmp://h/live/other", "", "", "", "", "", env.environment())->isPellam());
}

// Credentials with "@", ":" and "/" arrive whole at the host of the address.
TEST(NetworkCameraDevice, EncodedCredentialsReachTheRightHostIntact) {
  NetworkDeviceEnv env;
  const int port = freeLoopbackPort();
  nettest::TinyHttpServer server(port, "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"cam\"\r\n"
                                       "Content-Length: 0\r\nConnection: close\r\n\r\n");
  auto device = HXRemoteDevice::create("auth cam", "http://127.0.0.1:" + std::to_string(port) + "/live.flv", "", "",
                                       "", "us@er", "pa:s/s@x", env.environment());
  EXPECT_THROW(Demuxer demuxer(device->connectionUrlString()), DemuxerError);
  std::string credentials;
  for (const auto& request : server.requests()) {
    const auto at = request.find("Authorization: Basic ");
    if (at == std::string::npos) continue;
    const auto begin = at + std::string("Authorization: Basic ").size();
    credentials = base64Decode(request.substr(begin, request.find('\r', begin) - begin));
  }
  EXPECT_EQ(credentials, "us@er:pa:s/s@x");
}

TEST(NetworkCameraDevice, PasswordLivesOnlyInTheEncryptedStore) {
  NetworkDeviceEnv env;
  const std::string password = "Pl41n-Pa55word";
  {
    auto device = HXRemoteDevice::create("Door Cam", "10.0.0.8", "rtsp", "554", "", "admin", password, env.environment());
    device->setLatency(1500);
    const auto settings = device->generateSettingsDictionary();
    EXPECT_FALSE(settings.contains("password"));
    EXPECT_EQ(settings["user"], "admin");
    EXPECT_EQ(settings["type"], "HXRemoteDevice");
    EXPECT_EQ(settings["autoload"], "yes");
    EXPECT_EQ(settings["latency"], 1500);
    env.settings->saveSettingsForDevice("Door Cam", settings);
  }
  EXPECT_EQ(env.storeText().find(password), std::string::npos);
  auto restored = HXRemoteDevice::initFromSettings(env.settings->retrieveSettingsForDevice("Door Cam"), env.environment());
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->password(), password);
  EXPECT_EQ(restored->latency(), 1500);
  EXPECT_EQ(restored->connectionUrlString(), "rtsp://admin:" + password + "@10.0.0.8:554");

  // An old dictionary with the password in it is accepted and moved at the next save.
  nlohmann::json legacy = {{"name", "Old Cam"}, {"hostString", "10.0.0.5"}, {"protocolString", "rtsp"},
                           {"user", "admin"},   {"password", "legacy-secret"}};
  auto old = HXRemoteDevice::initFromSettings(legacy, env.environment());
  EXPECT_EQ(old->password(), "legacy-secret");
  EXPECT_FALSE(old->generateSettingsDictionary().contains("password"));
  EXPECT_EQ(HXCacheUtils::loadStringFromEncryptedCache(*env.defaults, "hxNetworkDeviceCredential.Old Cam",
                                                       "test-credential-key-0123456789abcdef"),
            "legacy-secret");
}

TEST(NetworkCameraDevice, StoredSettingsAreCheckedOnLoad) {
  NetworkDeviceEnv env;
  const std::pair<nlohmann::json, int32_t> latencies[] = {{100, 2000}, {6000, 2000}, {200, 200}, {5000, 5000},
                                                          {"700", 700}};
  for (const auto& [stored, expected] : latencies) {
    auto device = HXRemoteDevice::initFromSettings({{"name", "L"}, {"hostString", "h"}, {"latency", stored}},
                                                   env.environment());
    EXPECT_EQ(device->latency(), expected) << stored;
  }
  env.settings->saveSettingsForDevice("Moved", {{"name", "Moved"}, {"hostString", "10.0.0.1"}, {"type", "HXRemoteDevice"}});
  LogCapture logs;
  auto moved = HXRemoteDevice::create("Moved", "10.0.0.2", "rtsp", "", "", "", "", env.environment());
  EXPECT_EQ(moved->hostString(), "10.0.0.2");
  EXPECT_TRUE(logs.contains("Moved: URL has changed for device.  10.0.0.1 != 10.0.0.2"));
}

TEST(NetworkCameraDevice, FailedStartReportsTheErrorAndKeepsNoController) {
  NetworkDeviceEnv env;
  auto device = HXRemoteDevice::create("Refused", "127.0.0.1", "http", std::to_string(freeLoopbackPort()), "", "", "",
                                       env.environment());
  auto slot = std::make_shared<RecordingDelegate>("slot");
  device->addVideoDelegate(slot);
  EXPECT_TRUE(device->startVideoCapture());
  ASSERT_TRUE(eventually([&] { return !slot->events().empty(); }, std::chrono::seconds(60)));
  EXPECT_EQ(slot->events().front(), "slot error");
  EXPECT_EQ(device->lastErrorText(), HXRtmpDeviceController::kUnableToConnectText);
  EXPECT_FALSE(device->controller());
  // No frame, no pool: only the largest frame size is fixed before the stream delivers.
  EXPECT_FALSE(device->videoFrameBuffer());
  ASSERT_TRUE(device->videoPoolSizer());
  EXPECT_EQ(device->videoPoolSizer()->maxFrameSize(), HXRemoteDevice::kDefaultFrameBytes);
}

namespace {

// Counts the frames it is handed and lets them go at once, as a slot that keeps up.
class CountingDelegate : public HXCaptureDeviceDelegateProtocol {
 public:
  void captureVideoFrame(const std::shared_ptr<HXVideoFrame>& frame) override {
    if (frame) ++frames;
  }
  void captureAudioData(const std::shared_ptr<SampleData>&) override {}
  void deviceStopping(const std::shared_ptr<HXBaseDevice>&) override {}
  void deviceError(const std::shared_ptr<HXBaseDevice>&) override {}
  void deviceUpdate(const std::shared_ptr<HXBaseDevice>&) override {}
  void lockDevice(bool) override {}
  std::atomic<int> frames{0};
};

}  // namespace

// A stream of unknown size used to fill a pool of 4K buffers; its pool now holds
// buffers of the frames it delivers, reused frame after frame.
TEST(NetworkCameraDevice, PoolIsSizedFromTheDeliveredFrames) {
  const int port = freeLoopbackPort();
  nettest::HttpFeed feed(port);
  ASSERT_TRUE(feed.waitListening());
  NetworkDeviceEnv env;
  auto environment = env.environment();
  environment.base.clock = HXAVClockReference::initOnce(HXMasterClockSource::createMonotonic());
  environment.controller.clock = environment.base.clock;
  std::mutex mutex;
  std::vector<size_t> lengths;
  environment.framePoolFactory = [&](const std::string& name, int32_t size, int32_t count) {
    return FrameBuffer::create(name, size, count, [&](size_t length) -> void* {
      {
        std::lock_guard lock(mutex);
        lengths.push_back(length);
      }
      void* block = nullptr;
      return posix_memalign(&block, 4096, length) == 0 ? block : nullptr;
    });
  };
  auto device = HXRemoteDevice::create("Feed", "127.0.0.1:" + std::to_string(port) + "/live.flv", "http", "", "",
                                       "", "", environment);
  device->setLatency(HXRemoteDevice::kLatencyMinMs);
  device->setVideoFrameQueueLength(30);
  auto slot = std::make_shared<CountingDelegate>();
  device->addVideoDelegate(slot);
  ASSERT_TRUE(device->connectStream(false, true)) << device->lastErrorText();
  ASSERT_TRUE(device->controller()->startVideoCapture());
  ASSERT_TRUE(eventually([&] { return slot->frames.load() >= 120; }, std::chrono::seconds(60)));

  const auto pool = device->videoFrameBuffer();
  ASSERT_TRUE(pool);
  EXPECT_EQ(pool, device->videoPoolSizer()->pool());
  EXPECT_EQ(pool->maxFrameSize(), 320 * 180 * 4);
  EXPECT_EQ(pool->maxQueueDepth(), 30);
  {
    std::lock_guard lock(mutex);
    // Far fewer buffers than frames, each the size of one 320 x 180 frame.
    EXPECT_LT(lengths.size(), 60u);
    for (size_t length : lengths) EXPECT_EQ(length, size_t(320 * 180 * 4) / 4096 * 4096 + 3 * 4096);
  }
  auto controller = device->controller();
  device->disconnect();
  EXPECT_TRUE(nettest::releaseAndWait(controller));
}

// The whole way: ffmpeg publishes to nginx-rtmp, the device plays it back to its slot.
TEST(NetworkCameraDevice, PlaysAnRtmpStreamFromNginx) {
  if (!NginxRtmpServer::available()) GTEST_SKIP() << "nginx RTMP module not installed";
  NetworkDeviceEnv env;
  NginxRtmpServer nginx(env.folder.path());
  ASSERT_TRUE(nginx.start()) << nginx.errorLog();
  Process::Options feed;
  feed.executable = "ffmpeg";
  feed.arguments = {"-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30",
                    "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "40", "-c:v", "libx264",
                    "-preset", "ultrafast", "-tune", "zerolatency", "-g", "30", "-pix_fmt", "yuv420p", "-c:a", "aac",
                    "-ac", "2", "-f", "flv", nginx.url("cam")};
  feed.timeout = std::chrono::seconds(90);
  auto pusher = Process::launch(feed, [](const Process::Result&) {});
  ASSERT_TRUE(pusher);

  // Playback paces itself on the master clock: here a running one.
  auto environment = env.environment();
  environment.base.clock = HXAVClockReference::initOnce(HXMasterClockSource::createMonotonic());
  environment.controller.clock = environment.base.clock;
  auto device = HXRemoteDevice::create("Nginx Cam", nginx.url("cam"), "", "", "", "", "", environment);
  device->setLatency(500);
  auto slot = std::make_shared<RecordingDelegate>("slot");
  device->addVideoDelegate(slot);
  device->addAudioDelegate(slot);
  // nginx has the stream once ffmpeg has published its first packets.
  bool started = false;
  for (int attempt = 0; attempt < 10 && !started; ++attempt) {
    started = device->connectStream(true, true);
    if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  ASSERT_TRUE(started) << device->lastErrorText();
  ASSERT_TRUE(device->controller()->startVideoCapture());
  ASSERT_TRUE(device->controller()->startAudioCapture());
  device->HXBaseDevice::startAudioCapture();
  ASSERT_TRUE(eventually([&] { return slot->videoFrames().size() >= 5 && slot->audioBlocks().size() >= 5; },
                                 std::chrono::seconds(60)));
  const auto frame = slot->videoFrames().front();
  EXPECT_EQ(frame->width(), 320);
  EXPECT_EQ(frame->height(), 180);
  const auto block = slot->audioBlocks().front();
  EXPECT_EQ(block->numSamples(), 1024);
  EXPECT_EQ(block->audioDescription()->sampleRate(), 48000.0);

  // The feed goes away: the reconnect run fails and the slot hears of it, address masked.
  auto controller = device->controller();
  controller->setRetryCount(2);
  pusher->terminate(9);
  pusher->waitUntilExit();
  nginx.stop();
  ASSERT_TRUE(eventually(
      [&] {
        const auto events = slot->events();
        return std::find(events.begin(), events.end(), "slot error") != events.end();
      },
      std::chrono::seconds(90)));
  EXPECT_EQ(device->lastErrorText(), "Remote stream failed: " + nginx.url("cam"));
  EXPECT_TRUE(device->deviceErrorOccurred());
  // The run ends with a last shutdown of its controller: wait for it to let go.
  device->disconnect();
  EXPECT_TRUE(nettest::releaseAndWait(controller));
}
