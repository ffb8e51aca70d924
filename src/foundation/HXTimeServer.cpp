/*
 * Runs one SNTP exchange over UDP and turns the server's transmit time into seconds since 1970.
 * findTime starts query on a worker thread with a copy of the settings, and hands the result to
 * the callback only on success. The destructor joins that thread.
 */
#include "foundation/HXTimeServer.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "platform/Log.h"

namespace {

constexpr int64_t kNtpToUnixSeconds = 2208988800LL;  // 1900 -> 1970

// Example: bytes 01 02 03 04 read as 0x01020304.
uint32_t readBigEndian32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// Closes the descriptor on every early return from query.
struct Socket {
  int fd = -1;
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

HXTimeServer::HXTimeServer(Environment environment) : env_(std::move(environment)) {}

HXTimeServer::~HXTimeServer() {
  if (thread_.joinable()) thread_.join();
}

void HXTimeServer::findTime(std::function<void(double)> found) {
  // The thread stays joinable until the destructor joins it, so every later call is ignored, even
  // after the first lookup has finished.
  if (thread_.joinable()) return;  // one lookup per object
  thread_ = std::thread([env = env_, found = std::move(found)] {
    double seconds = 0;
    if (query(env, seconds) && found) found(seconds);
  });
}

bool HXTimeServer::query(const Environment& env, double& secondsSince1970) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (const int rc = ::getaddrinfo(env.host.c_str(), env.port.c_str(), &hints, &found); rc != 0 || !found) {
    HXLogError("Network time: cannot resolve {}: {}", env.host, ::gai_strerror(rc));
    return false;
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, ::freeaddrinfo);
  Socket s;
  // Only the first resolved address is tried. Connecting the UDP socket fixes the peer, so send
  // and recv need no address and only that peer's datagrams are received.
  s.fd = ::socket(found->ai_family, found->ai_socktype, found->ai_protocol);
  if (s.fd < 0 || ::connect(s.fd, found->ai_addr, found->ai_addrlen) != 0) {
    HXLogError("Network time: cannot reach {}: {}", env.host, std::strerror(errno));
    return false;
  }
  std::array<uint8_t, 48> request{};
  request[0] = 0x23;  // no leap warning, version 4, client
  if (::send(s.fd, request.data(), request.size(), 0) != static_cast<ssize_t>(request.size())) {
    HXLogError("Network time: request to {} failed: {}", env.host, std::strerror(errno));
    return false;
  }
  pollfd p{s.fd, POLLIN, 0};
  // poll gives 0 on time-out and -1 on error; only 1, a readable socket, goes on.
  if (::poll(&p, 1, static_cast<int>(env.timeout.count())) != 1) {
    HXLogError("Network time: no answer from {} within {} ms", env.host, env.timeout.count());
    return false;
  }
  std::array<uint8_t, 64> answer{};
  const ssize_t n = ::recv(s.fd, answer.data(), answer.size(), 0);
  const int mode = answer[0] & 0x07;
  const uint32_t transmitSeconds = n >= 48 ? readBigEndian32(&answer[40]) : 0;
  // A server answer (mode 4) with a stratum and a transmit time; anything else is refused.
  if (n < 48 || mode != 4 || answer[1] == 0 || transmitSeconds == 0) {
    HXLogError("Network time: unusable answer from {}", env.host);
    return false;
  }
  // Divides by 2^32 to turn the 32-bit fraction into part of a second. Example: transmit seconds
  // 2208988810 and fraction 0x80000000 give 10.5.
  const double fraction = static_cast<double>(readBigEndian32(&answer[44])) / 4294967296.0;
  secondsSince1970 = static_cast<double>(static_cast<int64_t>(transmitSeconds) - kNtpToUnixSeconds) + fraction;
  return true;
}
