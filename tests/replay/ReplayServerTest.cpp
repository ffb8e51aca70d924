/*
 * Tests the nginx-based replay server wrapper HXNginXUtils against a real nginx with the RTMP
 * module, and each test is skipped when none is installed. LocalServer builds one in its own temp
 * folder, with its own defaults, notification centre and extras manager, on two free loopback
 * ports. accepts tells whether a loopback port takes a TCP connection. The tests cover installing
 * through setupAndUpdate and its ready notification, updating from a local helper host, a checked
 * start and a stop that leaves another nginx running, and a replay channel served as HLS with its
 * statistics page and status file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "ReplayTestSupport.h"
#include "foundation/HXCurlSession.h"
#include "foundation/HXExtrasManager.h"
#include "servers/nginx-rtmp/NginxRtmpServer.h"
#include "support/FreePort.h"
#include "support/LogCapture.h"
#include "support/StaticWebServer.h"

using namespace replaytest;
namespace fs = std::filesystem;

namespace {

// Members are built in declaration order: dir comes before the defaults file inside it, the ports
// come before the constructor body stores them, and extras comes before the server that is given a
// pointer to it.
struct LocalServer {
  TempDir dir;
  UserDefaults defaults{dir.path() / "server-defaults.json"};
  NotificationCenter center;
  std::unique_ptr<HXExtrasManager> extras;
  std::shared_ptr<HXNginXUtils> server;
  int rtmpPort = freeLoopbackPort();
  int httpPort = freeLoopbackPort();

  // `helperHost`: where the extras manager reads the versions file (plain http here).
  explicit LocalServer(std::string helperHost = {}) {
    defaults.setObject(HXNginXUtils::kRtmpPortKey, rtmpPort);
    defaults.setObject(HXNginXUtils::kHttpPortKey, httpPort);
    HXExtrasManager::Options extrasOptions;
    extrasOptions.defaults = &defaults;
    extrasOptions.extrasFolder = (dir.path() / "extras").string();
    extrasOptions.tempFolder = (dir.path() / "tmp").string();
    if (!helperHost.empty()) {
      extrasOptions.host = helperHost;
      // Plain http is allowed so the local StaticWebServer can act as the helper host.
      extrasOptions.allowedSchemes = {"http"};
    }
    extras = HXExtrasManager::create(extrasOptions);
    HXNginXUtils::Options options;
    options.extras = extras.get();
    options.serverRoot = (dir.path() / "ovr").string();
    options.defaults = &defaults;
    options.center = &center;
    server = HXNginXUtils::create(options);
  }
  // The server is stopped only when an intact program is installed.
  ~LocalServer() {
    if (server->binaryExists()) server->stopServer();
  }
};

bool accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  // A successful connect means something is listening on that loopback port.
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

TEST(ReplayServerTest, SetupInstallsTheStartStopProgramAndAnnouncesIt) {
  if (!NginxRtmpServer::available()) GTEST_SKIP() << "nginx with the RTMP module is not installed";
  LocalServer s;
  int ready = 0;
  ScopedObserver observer(s.center, s.center.addObserver(HXNginXUtils::kReadyNotification, nullptr,
                                                         [&](const Notification&) { ++ready; }));
  LogCapture log;
  // Before any set-up there is no program, so the start fails and logs why.
  EXPECT_FALSE(s.server->startServer());  // nothing installed yet
  EXPECT_TRUE(log.contains("startServer failed, missing binary"));
  s.server->setupAndUpdate(std::nullopt);
  EXPECT_TRUE(s.server->ready());
  EXPECT_EQ(ready, 1);
  EXPECT_EQ(s.server->launchPath(), (s.dir.path() / "extras/stv-nginx/nginx-portable").string());
  EXPECT_TRUE(s.server->binaryExists());
  // A changed program is not run: it is installed afresh at the next set-up.
  std::ofstream(s.server->launchPath(), std::ios::app) << "echo changed\n";
  // Appending to the program turns binaryExists false, so the check looks at more than whether the
  // file is present.
  EXPECT_FALSE(s.server->binaryExists());
  EXPECT_FALSE(s.server->startServer());
  s.server->setupAndUpdate(std::nullopt);
  EXPECT_TRUE(s.server->binaryExists());
}

// The launch's helper check with the replay server registered: a new version on the
// helper host replaces the installed program and the server is ready afterwards.
TEST(ReplayServerTest, HelperCheckBringsTheRegisteredReplayServerUpToDate) {
  if (!NginxRtmpServer::available()) GTEST_SKIP() << "nginx with the RTMP module is not installed";
  TempDir host;
  fs::create_directories(host.path() / "Extras/OSX");
  // The helper host's versions file lists nginx-portable at 1.2.3.
  std::ofstream(host.path() / HXExtrasManager::kVersionsPath)
      << nlohmann::json{{"nginx-portable", {{"version", "1.2.3"}, {"path", "Extras/OSX/nginx-portable.zip"}}}}.dump();
  StaticWebServer web(host.path());
  ASSERT_TRUE(web.ready());
  LocalServer s(web.url(""));
  int ready = 0;
  ScopedObserver observer(s.center, s.center.addObserver(HXNginXUtils::kReadyNotification, nullptr,
                                                         [&](const Notification&) { ++ready; }));
  s.server->setupAndUpdate(std::nullopt);  // an earlier launch's install
  ASSERT_TRUE(s.server->binaryExists());
  // The first install reports version 0.0.0.
  EXPECT_EQ(s.server->version(), "0.0.0");

  // Registering the server makes the next version check update it.
  s.extras->registerHelper(s.server);
  std::atomic<bool> done{false};
  s.extras->versionCheck([&] { done = true; });
  ASSERT_TRUE(eventually([&] { return done.load(); }));
  EXPECT_EQ(s.extras->version(HXNginXUtils::kExecutable), "1.2.3");
  EXPECT_EQ(s.server->version(), "1.2.3");
  EXPECT_TRUE(s.server->binaryExists());
  EXPECT_TRUE(s.server->ready());
  // Two ready notifications: one after the first install and one after the update.
  EXPECT_EQ(ready, 2);

  // Up to date at the next check: the program stays as it is.
  done = false;
  s.extras->versionCheck([&] { done = true; });
  ASSERT_TRUE(eventually([&] { return done.load(); }));
  EXPECT_EQ(s.server->version(), "1.2.3");
  EXPECT_TRUE(s.server->binaryExists());
}

TEST(ReplayServerTest, StartIsCheckedAndStopEndsOnlyOurServer) {
  if (!NginxRtmpServer::available()) GTEST_SKIP() << "nginx with the RTMP module is not installed";
  TempDir otherRoot;
  NginxRtmpServer other(otherRoot.path());
  ASSERT_TRUE(other.start());
  LocalServer s;
  s.server->setupAndUpdate(std::nullopt);

  // A port taken by someone else: the start fails and says so.
  s.defaults.setObject(HXNginXUtils::kHttpPortKey, other.port());
  LogCapture log;
  EXPECT_FALSE(s.server->startServer());
  EXPECT_FALSE(s.server->isRunning());
  // The free port is restored for the real start.
  s.defaults.setObject(HXNginXUtils::kHttpPortKey, s.httpPort);

  ASSERT_TRUE(s.server->startServer());
  EXPECT_TRUE(accepts(s.httpPort));
  // A second start returns true without launching again and logs that nginx is already running.
  EXPECT_TRUE(s.server->startServer());  // already running
  EXPECT_TRUE(log.contains("NginX already running"));
  EXPECT_TRUE(fs::exists(s.server->pidFile()));

  s.server->stopServer();
  EXPECT_FALSE(s.server->isRunning());
  EXPECT_FALSE(accepts(s.httpPort));
  // Stopping ends our server, while the other nginx keeps accepting connections.
  EXPECT_TRUE(accepts(other.port()));  // the other nginx runs on
}

TEST(ReplayServerTest, RealtimeChannelIsServedAsHls) {
  if (!NginxRtmpServer::available()) GTEST_SKIP() << "nginx with the RTMP module is not installed";
  LocalServer s;
  ReplayHarness h(/*realtime=*/false, 16 * kGiB, s.server);
  // The first use installs the start/stop program.
  h.manager->setEnableReplayServer(true);  // installs the start/stop program on first use
  EXPECT_TRUE(s.server->isRunning());
  EXPECT_TRUE(h.manager->enableRealtimeEncoding());  // the server always runs with it

  auto& channel = *h.manager->replay1();
  channel.setReplayEnabled(true);
  EXPECT_TRUE(channel.recordToReplayServer());
  int64_t sample = 480000;
  // 180 frames at 30 fps make 6 s.
  feedSource(*h.manager, channel, 0, 180, sample);  // 6 s
  ASSERT_TRUE(eventually([&] { return channel.replayServerEnabled(); }));

  const std::string url = channel.replayServerURL();
  // The path from "/hls/" on is reused on our own loopback port and as the playlist's file name.
  const auto path = url.substr(url.find("/hls/"));
  EXPECT_EQ(path.rfind("/hls/Camera1-", 0), 0u) << url;
  const std::string local = "http://127.0.0.1:" + std::to_string(s.httpPort) + path;
  const std::string playlist = (fs::path(s.server->hlsFolder()) / fs::path(path).filename()).string();
  ASSERT_TRUE(eventually([&] { return fs::exists(playlist); })) << local;
  // ffprobe reads the HLS stream over http from the running server.
  const auto probe = enctest::ffprobe(local, {"-show_streams"});
  ASSERT_TRUE(probe.is_object()) << local;
  std::set<std::string> codecs;
  for (const auto& st : probe["streams"]) codecs.insert(st.value("codec_name", ""));
  EXPECT_EQ(codecs, (std::set<std::string>{"h264", "aac"}));

  // The statistics page names the stream; the status file, served beside the playlists,
  // says where it is.
  const auto get = [&](const std::string& pathPart) {
    HXCurlSession session([](void*) {});
    std::string text;
    HXCurlSession::Request request;
    request.url = "http://127.0.0.1:" + std::to_string(s.httpPort) + pathPart;
    request.text = &text;
    // With failOnHttpError set, an error status such as 404 makes perform return false.
    request.failOnHttpError = true;
    EXPECT_TRUE(session.perform(request)) << request.url << ": " << session.lastError();
    return text;
  };
  // The statistics page must name the stream by the playlist's stem.
  EXPECT_NE(get("/stat").find(fs::path(path).stem().string()), std::string::npos);
  const auto status = nlohmann::json::parse(get("/hls/replayStatus.json"), nullptr, false);
  ASSERT_TRUE(status.is_object());
  // Now that the server is on, ReplayBusObject reads 1.
  EXPECT_EQ(status["ReplayBusObject"], 1);
  EXPECT_EQ(status["/Replay1"]["ReplayStatusURLPath"], path);
  EXPECT_EQ(status["/Replay1"]["ReplayStatusURLPort"], s.httpPort);

  channel.setReplayEnabled(false);
  channel.waitForReplayQueue();
  EXPECT_FALSE(channel.replayServerEnabled());
  h.manager->setEnableReplayServer(false);
  // Turning the replay server off stops the nginx process.
  EXPECT_FALSE(s.server->isRunning());
}
