// nginx with the RTMP module as a test peer: its own prefix in a temporary folder, a free
// loopback port, recording of every published stream into <prefix>/record. Started and
// stopped by the test that owns it (one thread).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "platform/Process.h"
#include "support/FreePort.h"

class NginxRtmpServer {
 public:
  // Creates the prefix under `root` and picks a port; start() runs the server.
  explicit NginxRtmpServer(const std::filesystem::path& root) : prefix_(root / "nginx-rtmp") {
    std::filesystem::create_directories(prefix_ / "record");
    std::filesystem::create_directories(prefix_ / "logs");
    port_ = freeLoopbackPort();
    std::ifstream in(std::filesystem::path(STREVIO_SOURCE_DIR) / "tests/servers/nginx-rtmp/nginx.conf.in");
    std::stringstream text;
    text << in.rdbuf();
    std::string conf = text.str();
    replaceAll(conf, "@PREFIX@", prefix_.string());
    replaceAll(conf, "@PORT@", std::to_string(port_));
    // Run as root, nginx's workers would drop to a user that cannot write the records.
    replaceAll(conf, "@USER_LINE@", geteuid() == 0 ? "user root;" : "");
    std::ofstream(prefix_ / "nginx.conf") << conf;
  }
  ~NginxRtmpServer() { stop(); }
  NginxRtmpServer(const NginxRtmpServer&) = delete;
  NginxRtmpServer& operator=(const NginxRtmpServer&) = delete;

  static bool available() { return std::filesystem::exists("/usr/lib/nginx/modules/ngx_rtmp_module.so"); }

  // Starts nginx and waits until it accepts connections; false when it did not.
  bool start() {
    Process::Options o;
    o.executable = std::filesystem::exists("/usr/sbin/nginx") ? "/usr/sbin/nginx" : "nginx";
    o.arguments = {"-p", prefix_.string() + "/", "-c", (prefix_ / "nginx.conf").string()};
    o.mergeStderr = true;
    process_ = Process::launch(o, [](const Process::Result&) {});
    if (!process_) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
      if (accepts()) return true;
      if (!process_->isRunning()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // Fast shutdown: open connections are closed at once.
  void stop() {
    if (!process_) return;
    process_->terminate(15);
    process_->waitUntilExit();
    process_.reset();
  }

  int port() const { return port_; }
  std::string url(const std::string& streamKey) const {
    return "rtmp://127.0.0.1:" + std::to_string(port_) + "/live/" + streamKey;
  }
  std::filesystem::path recordFolder() const { return prefix_ / "record"; }
  std::string errorLog() const {
    std::ifstream in(prefix_ / "error.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  static void replaceAll(std::string& s, const std::string& from, const std::string& to) {
    for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size()) s.replace(pos, from.size(), to);
  }

  bool accepts() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
  }

  std::filesystem::path prefix_;
  int port_ = 0;
  std::shared_ptr<Process> process_;
};
