// A static web server on the loopback address (python3's http.server) serving a folder,
// for code that reads web addresses. Ready once it accepts connections.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/Process.h"
#include "support/Eventually.h"
#include "support/FreePort.h"

class StaticWebServer {
 public:
  explicit StaticWebServer(const std::filesystem::path& folder) : port_(freeLoopbackPort()) {
    Process::Options o;
    o.executable = "python3";
    o.arguments = {"-m", "http.server", std::to_string(port_), "--bind", "127.0.0.1", "--directory", folder.string()};
    process_ = Process::launch(o, [](const Process::Result&) {});
    // ready_ stays false if the launch returned no process; otherwise eventually() retries
    // accepts() until a connection to the port succeeds.
    ready_ = process_ && eventually([&] { return accepts(); });
  }
  ~StaticWebServer() {
    if (process_) {
      process_->terminate();
      process_->waitUntilExit();
    }
  }
  StaticWebServer(const StaticWebServer&) = delete;
  StaticWebServer& operator=(const StaticWebServer&) = delete;

  bool ready() const { return ready_; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  // Each probe opens a fresh TCP socket and closes it whatever the result; connect() succeeds only
  // once the server listens on port_.
  bool accepts() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
  }

  // port_ is declared before process_, so it is chosen before the constructor body launches the
  // server on it.
  int port_;
  std::shared_ptr<Process> process_;
  bool ready_ = false;
};
