// Loopback peers for the network input tests: an ffmpeg feed serving FLV over HTTP,
// tiny HTTP servers that refuse (401) or never answer, free ports, and a controller
// delegate that records what it is given.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "capture/HXDeviceControllerDelegateProtocol.h"
#include "foundation/HXVideoFrame.h"
#include "foundation/SampleData.h"
#include "platform/Process.h"
#include "support/Eventually.h"
#include "support/FreePort.h"

namespace nettest {

// True once something listens on 127.0.0.1:`port` (read from /proc, so a one-shot
// listener is not used up by the check).
inline bool isListening(int port) {
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      const auto colon = local.rfind(':');
      if (colon == std::string::npos) continue;
      if (std::stoi(local.substr(colon + 1), nullptr, 16) == port && state == "0A") return true;
    }
  }
  return false;
}

// Lets go of `object` and waits until background work holding it has let go too.
template <class T>
bool releaseAndWait(std::shared_ptr<T>& object) {
  std::weak_ptr<T> weak = object;
  object.reset();
  return eventually([&] { return weak.expired(); }, std::chrono::seconds(60));
}

// ffmpeg pushing a 320x180 test pattern and a 48 kHz stereo tone, in real time, as FLV
// to one HTTP client on `port`.
class HttpFeed {
 public:
  explicit HttpFeed(int port, int seconds = 30) : port_(port) {
    Process::Options options;
    options.executable = "ffmpeg";
    options.arguments = {"-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                         "testsrc2=size=320x180:rate=30", "-f", "lavfi", "-i",
                         "sine=frequency=440:sample_rate=48000", "-t", std::to_string(seconds), "-c:v", "libx264",
                         "-preset", "ultrafast", "-tune", "zerolatency", "-g", "30", "-pix_fmt", "yuv420p", "-c:a",
                         "aac", "-ac", "2", "-f", "flv", "-listen", "1",
                         "http://127.0.0.1:" + std::to_string(port) + "/live.flv"};
    options.timeout = std::chrono::seconds(seconds + 30);
    process_ = Process::launch(options, [](const Process::Result&) {});
  }
  ~HttpFeed() { stop(); }
  bool waitListening() {
    return eventually([&] { return isListening(port_); }, std::chrono::seconds(20));
  }
  void stop() {
    if (process_ && process_->isRunning()) process_->terminate(9);
    if (process_) process_->waitUntilExit();
    process_.reset();
  }

 private:
  int port_;
  std::shared_ptr<Process> process_;
};

// Answers every connection with `response` (none: accepts and stays silent); with
// `keepOpen` the connection then stays open without another byte (a stalled feed).
class TinyHttpServer {
 public:
  TinyHttpServer(int port, std::string response, bool keepOpen = false)
      : response_(std::move(response)), keepOpen_(keepOpen) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    ::listen(fd_, 8);
    thread_ = std::thread([this] {
      while (!stop_) {
        const int client = ::accept(fd_, nullptr, nullptr);
        if (client < 0) break;
        char buffer[4096];
        const ssize_t n = ::recv(client, buffer, sizeof(buffer), 0);
        {
          std::lock_guard lock(mutex_);
          requests_.emplace_back(buffer, n > 0 ? static_cast<size_t>(n) : 0);
        }
        if (!response_.empty()) (void)::send(client, response_.data(), response_.size(), MSG_NOSIGNAL);
        if (!response_.empty() && !keepOpen_) {
          ::close(client);
        } else {
          std::lock_guard lock(mutex_);
          silent_.push_back(client);
        }
      }
    });
  }
  // Every request received so far (its first 4 KiB).
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  ~TinyHttpServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
    for (int c : silent_) ::close(c);
  }

 private:
  std::string response_;
  bool keepOpen_ = false;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<int> silent_;
  std::vector<std::string> requests_;
};

// Records what a controller hands to its device; any thread.
class RecordingControllerDelegate : public HXDeviceControllerDelegateProtocol {
 public:
  using Stamp = std::function<MediaTime()>;
  explicit RecordingControllerDelegate(Stamp clock = {}) : clock_(std::move(clock)) {}

  void receiveVideoFrame(const std::shared_ptr<HXVideoFrame>& frame) override {
    std::lock_guard lock(mutex_);
    frames.push_back(frame);
    if (clock_) frameArrivals.push_back(clock_());
    changed_.notify_all();
  }
  void receiveAudioData(const std::shared_ptr<SampleData>& block) override {
    std::lock_guard lock(mutex_);
    blocks.push_back(block);
    changed_.notify_all();
  }
  void notifyControllerUpdate(int32_t kind, const std::string& message) override {
    std::lock_guard lock(mutex_);
    updates.emplace_back(kind, message);
    changed_.notify_all();
  }
  // Waits (generously) until `done` holds under the record's lock.
  bool waitFor(const std::function<bool()>& done, std::chrono::seconds timeout = std::chrono::seconds(60)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, done);
  }
  int countUpdates(int32_t kind, const std::string& message) const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& [k, m] : updates) n += (k == kind && m == message);
    return n;
  }
  bool hasUpdateKind(int32_t kind) {
    for (const auto& u : updates)
      if (u.first == kind) return true;
    return false;
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::shared_ptr<HXVideoFrame>> frames;
  std::vector<MediaTime> frameArrivals;
  std::vector<std::shared_ptr<SampleData>> blocks;
  std::vector<std::pair<int32_t, std::string>> updates;

 private:
  Stamp clock_;
};

}  // namespace nettest
