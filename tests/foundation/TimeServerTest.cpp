// The network time lookup against a local SNTP responder on loopback.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <thread>

#include "foundation/HXTimeServer.h"
#include "support/LogCapture.h"

namespace {

// Answers one request with `reply` (built from the request by the test), or not at all.
class SntpResponder {
 public:
  using Reply = std::function<std::array<uint8_t, 48>()>;
  explicit SntpResponder(Reply reply) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this, reply] {
      std::array<uint8_t, 48> request{};
      sockaddr_in from{};
      socklen_t fromLen = sizeof from;
      if (::recvfrom(fd_, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLen) != 48) return;
      requestFirstByte_ = request[0];
      if (!reply) return;
      const auto answer = reply();
      ::sendto(fd_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLen);
    });
  }
  ~SntpResponder() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string port() const { return std::to_string(port_); }
  uint8_t requestFirstByte() const { return requestFirstByte_.load(); }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<uint8_t> requestFirstByte_{0};
  std::thread thread_;
};

std::array<uint8_t, 48> serverAnswer(uint32_t ntpSeconds, uint32_t fraction, uint8_t mode = 4, uint8_t stratum = 2) {
  std::array<uint8_t, 48> a{};
  a[0] = static_cast<uint8_t>(0x20 | mode);
  a[1] = stratum;
  for (int i = 0; i < 4; ++i) {
    a[40 + i] = static_cast<uint8_t>(ntpSeconds >> (24 - 8 * i));
    a[44 + i] = static_cast<uint8_t>(fraction >> (24 - 8 * i));
  }
  return a;
}

}  // namespace

TEST(TimeServer, ReadsTheServersTransmitTimeOnce) {
  // 2026-12-17 00:00:00 UTC = 1797465600 since 1970; plus half a second.
  SntpResponder server([] { return serverAnswer(1797465600u + 2208988800u, 0x80000000u); });
  HXTimeServer::Environment env;
  env.host = "127.0.0.1";
  env.port = server.port();
  std::atomic<int> calls{0};
  std::atomic<double> seconds{0};
  {
    HXTimeServer time(env);
    time.findTime([&](double s) {
      seconds.store(s);
      ++calls;
    });
  }  // waits for the lookup
  EXPECT_EQ(calls.load(), 1);
  EXPECT_DOUBLE_EQ(seconds.load(), 1797465600.5);
  EXPECT_EQ(server.requestFirstByte(), 0x23);  // version 4, client
}

TEST(TimeServer, NoAnswerOrAnUnusableOneGivesNoTime) {
  struct Case {
    const char* label;
    SntpResponder::Reply reply;
  };
  const Case cases[] = {
      {"silent", nullptr},
      {"client mode", [] { return serverAnswer(3000000000u, 0, 3); }},
      {"unsynchronised", [] { return serverAnswer(3000000000u, 0, 4, 0); }},
      {"no transmit time", [] { return serverAnswer(0, 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    LogCapture log;
    SntpResponder server(c.reply);
    HXTimeServer::Environment env;
    env.host = "127.0.0.1";
    env.port = server.port();
    env.timeout = std::chrono::milliseconds(300);
    double seconds = 0;
    EXPECT_FALSE(HXTimeServer::query(env, seconds));
    EXPECT_FALSE(log.messages().empty());
  }
}
