// The local replay server: nginx with its RTMP module, run from the "stv-nginx" folder of
// the extras folder through our own "nginx-portable" start/stop program. Replay channels
// publish to its RTMP ingest on the loopback address; it serves each stream as HLS, the
// status file and a statistics page over HTTP. The RTMP and HTTP ports are settings.
// The program counts as present only while it is verified (HXExtraUtil). Any thread;
// start and stop are serialised.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "foundation/HXExtraUtil.h"
#include "platform/Mutex.h"

class HXExtrasManager;
class NotificationCenter;
class Process;
class UserDefaults;

class HXNginXUtils : public HXExtraUtil {
 public:
  static constexpr const char* kExecutable = "nginx-portable";
  static constexpr const char* kFolder = "stv-nginx";
  static constexpr const char* kReadyNotification = "com.corvanetech.strevio.nginx";
  static constexpr const char* kRtmpPortKey = "com.corvanetech.Strevio.ReplayServer.RTMPPort";
  static constexpr const char* kHttpPortKey = "com.corvanetech.Strevio.ReplayServer.HTTPPort";
  static constexpr int kDefaultRtmpPort = 1935;
  static constexpr int kDefaultHttpPort = 8080;

  struct Options {
    HXExtrasManager* extras = nullptr;  // HXExtrasManager::sharedManager()
    std::string serverRoot;    // HXUtils::defaultReplayServerRootPath() ("ovr")
    UserDefaults* defaults = nullptr;
    NotificationCenter* center = nullptr;
    std::string nginxProgram = "/usr/sbin/nginx";
    std::string rtmpModule = "/usr/lib/nginx/modules/ngx_rtmp_module.so";
    // Longest wait for the "start" and "stop" commands.
    std::chrono::milliseconds commandTimeout{15000};
  };

  static HXNginXUtils& sharedManager();
  static std::unique_ptr<HXNginXUtils> create(Options options);
  ~HXNginXUtils() override;
  HXNginXUtils(const HXNginXUtils&) = delete;
  HXNginXUtils& operator=(const HXNginXUtils&) = delete;

  // Installs our start/stop program when the system's nginx with the RTMP module is
  // present, else downloads the helper package; announces readiness when it is there.
  void setupAndUpdate(const std::optional<std::string>& version) override;
  // Starts the server and checks that it runs; true when it already ran or now runs.
  bool startServer();
  // Stops our own server (by its pid file in the server root) and nothing else.
  void stopServer();
  bool isRunning() const { return isRunning_.load(); }
  bool ready() const { return ready_.load(); }
  void setReady(bool v) { ready_.store(v); }

  std::string launchPath() const { return launchURL(); }
  std::string serverRoot() const;
  std::string hlsFolder() const;
  std::string recordFolder() const;
  std::string pidFile() const;
  int rtmpPort() const;
  int httpPort() const;
  // "rtmp://<loopback>:<port>/live/<stream>".
  std::string rtmpIngestURL(const std::string& stream) const;
  // "http://<host>:<port>/hls/<stream>.m3u8".
  std::string hlsURL(const std::string& host, const std::string& stream) const;
  // "http://<host>:<port>/stat".
  std::string statURL(const std::string& host) const;
  // The server configuration written before every start.
  std::string configurationText() const;

 private:
  explicit HXNginXUtils(Options options);
  bool systemServerPresent() const;
  bool installProgram() const;
  std::string programText() const;

  Options options_;
  std::atomic<bool> isRunning_{false};
  std::atomic<bool> ready_{false};
  Mutex controlMutex_;
};
