// Pieces of the MPEG-TS, UDP and SRT tests: writing encoded media through a muxer as
// the session does, a UDP sink on the loopback address, and a free loopback port.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TransportTestSupport.h"
#include "platform/Process.h"
#include "support/FreePort.h"
#include "transport/StreamerProtocol.h"

namespace transport_test {

// Rescales and writes copies of `media` in decoding order, starting with the first
// video packet; answers the write results.
inline std::vector<int32_t> writeMediaTo(StreamerProtocol& muxer, const EncodedMedia& m) {
  auto video = copies(m.video);
  PacketList audio;
  for (auto& a : copies(m.audio))
    if (a->seconds() >= m.video.front()->seconds()) audio.push_back(a);
  std::vector<int32_t> results;
  size_t vi = 0, ai = 0;
  while (vi < video.size() || ai < audio.size()) {
    const bool takeVideo =
        ai >= audio.size() || (vi < video.size() && video[vi]->seconds() <= audio[ai]->seconds());
    auto& p = takeVideo ? video[vi++] : audio[ai++];
    if (muxer.rescalePacketTiming(*p)) results.push_back(muxer.writePacketCommon(*p));
    p->dispose();
  }
  return results;
}

// Receives datagrams on 127.0.0.1 on its own thread, keeping their sizes and bytes.
class UdpSink {
 public:
  UdpSink() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    int buf = 8 << 20;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~UdpSink() {
    stop_.store(true);
    thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }
  // Waits for a first datagram, then until none has come for a while (the sender, or the
  // SRT peer delivering after its latency, has finished).
  void drain() {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, 30s, [&] { return !sizes_.empty(); });
    size_t seen = SIZE_MAX;
    while (seen != sizes_.size()) {
      seen = sizes_.size();
      cv_.wait_for(lock, 500ms, [&] { return sizes_.size() != seen; });
    }
  }
  std::vector<size_t> sizes() {
    std::lock_guard lock(mutex_);
    return sizes_;
  }
  void save(const std::string& path) {
    std::lock_guard lock(mutex_);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes_.data()),
                                                static_cast<std::streamsize>(bytes_.size()));
  }

 private:
  void run() {
    std::vector<uint8_t> buf(65536);
    while (!stop_.load()) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
      if (n <= 0) continue;
      {
        std::lock_guard lock(mutex_);
        sizes_.push_back(static_cast<size_t>(n));
        bytes_.insert(bytes_.end(), buf.begin(), buf.begin() + n);
      }
      cv_.notify_all();
    }
  }
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<size_t> sizes_;
  std::vector<uint8_t> bytes_;
  std::thread thread_;
};

// srt-live-transmit listening for SRT on 127.0.0.1 and passing each message on as one
// datagram to a UdpSink.
class SrtListener {
 public:
  // `extraQuery`: more listener options ("&passphrase=...").
  explicit SrtListener(const std::string& extraQuery = "") : port_(freeLoopbackPort(SOCK_DGRAM)) {
    Process::Options o;
    o.executable = "srt-live-transmit";
    o.arguments = {fmt::format("srt://127.0.0.1:{}?mode=listener{}", port_, extraQuery),
                   fmt::format("udp://127.0.0.1:{}", sink_.port())};
    o.mergeStderr = true;
    process_ = Process::launch(o, nullptr, [this](const std::string& chunk) {
      {
        std::lock_guard lock(mutex_);
        output_ += chunk;
      }
      cv_.notify_all();
    });
  }
  ~SrtListener() {
    if (process_) {
      process_->terminate();
      process_->waitUntilExit();
    }
  }
  bool waitForOutput(const std::string& part, std::chrono::seconds timeout = 30s) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return output_.find(part) != std::string::npos; });
  }
  int port() const { return port_; }
  UdpSink& sink() { return sink_; }

 private:
  UdpSink sink_;
  int port_;
  std::shared_ptr<Process> process_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::string output_;
};

}  // namespace transport_test
