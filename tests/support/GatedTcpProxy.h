// A TCP relay on a free loopback port that holds every connection it accepts until the
// test opens the gate (then relays both ways to a loopback target port) or shuts it
// (then closes them). It runs a thread of its own; the other calls come from the test's
// thread.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <utility>
#include <vector>

class GatedTcpProxy {
 public:
  explicit GatedTcpProxy(int targetPort) : targetPort_(targetPort) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = loopback(0);
    socklen_t len = sizeof addr;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 8) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      return;
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~GatedTcpProxy() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    for (const int fd : held_) ::close(fd);
    for (const auto& [a, b] : pairs_) {
      ::close(a);
      ::close(b);
    }
    if (listener_ >= 0) ::close(listener_);
  }
  GatedTcpProxy(const GatedTcpProxy&) = delete;
  GatedTcpProxy& operator=(const GatedTcpProxy&) = delete;

  // 0 when the listener could not be set up.
  int port() const { return port_; }
  // Connections accepted so far.
  int accepted() const { return accepted_.load(); }
  // Held and later connections are relayed to the target.
  void open() { gate_.store(kOpen); }
  // Held and later connections are closed.
  void shut() { gate_.store(kShut); }

 private:
  enum Gate { kHold, kOpen, kShut };

  static sockaddr_in loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    return addr;
  }

  static bool writeAll(int fd, const char* data, ssize_t size) {
    while (size > 0) {
      const ssize_t n = ::send(fd, data, static_cast<size_t>(size), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data += n;
      size -= n;
    }
    return true;
  }

  // Moves what `from` has to `to`; false at its end or on an error.
  static bool relay(int from, int to) {
    char buffer[65536];
    const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) return true;
    return n > 0 && writeAll(to, buffer, n);
  }

  void applyGate() {
    const int gate = gate_.load();
    if (gate == kHold) return;
    for (const int fd : held_) {
      if (gate == kShut) {
        ::close(fd);
        continue;
      }
      const int target = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const sockaddr_in addr = loopback(targetPort_);
      if (target < 0 || ::connect(target, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        if (target >= 0) ::close(target);
        ::close(fd);
        continue;
      }
      pairs_.emplace_back(fd, target);
    }
    held_.clear();
  }

  void run() {
    while (!stop_.load()) {
      applyGate();
      std::vector<pollfd> fds{{listener_, POLLIN, 0}};
      for (const auto& [a, b] : pairs_) {
        fds.push_back({a, POLLIN, 0});
        fds.push_back({b, POLLIN, 0});
      }
      if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
          held_.push_back(fd);
          accepted_.fetch_add(1);
        }
      }
      std::vector<std::pair<int, int>> alive;
      for (size_t i = 0; i < pairs_.size(); ++i) {
        const auto [a, b] = pairs_[i];
        const short ra = fds[1 + 2 * i].revents;
        const short rb = fds[2 + 2 * i].revents;
        const bool ok = (!ra || relay(a, b)) && (!rb || relay(b, a));
        if (ok) {
          alive.emplace_back(a, b);
        } else {
          ::close(a);
          ::close(b);
        }
      }
      pairs_ = std::move(alive);
    }
  }

  const int targetPort_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<int> gate_{kHold};
  std::atomic<int> accepted_{0};
  std::atomic<bool> stop_{false};
  std::vector<int> held_;                  // proxy thread
  std::vector<std::pair<int, int>> pairs_;  // proxy thread: client, target
  std::thread thread_;
};
