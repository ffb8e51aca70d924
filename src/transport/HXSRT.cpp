/*
 * Wraps one libsrt caller socket. The constructor only parses the URL's host, port and query
 * items. open() creates, configures and connects the socket, and write() sends one message per
 * call. Library startup runs once per process before the first socket is created. A socket_ of -1
 * means no connection; every failure path in open() closes the socket before throwing, so outside
 * open() socket_ is either -1 or a connected socket. Consecutive send failures are counted, and
 * reaching the limit makes write() reconnect through restart().
 */
#include "transport/HXSRT.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <srt/srt.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "foundation/HXUrl.h"
#include "platform/Log.h"

namespace {

// std::call_once makes srt_startup run a single time, even when several streams open sockets
// concurrently.
void startupOnce() {
  static std::once_flag once;
  std::call_once(once, [] { srt_startup(); });
}

}  // namespace

HXSRT::HXSRT(const std::string& url) {
  const HXUrl parsed(url);
  host_ = parsed.host().value_or("");
  port_ = parsed.port().value_or(0);
  const auto latency = HXUrl::urlStringFindKey(url, "latency");
  // atoi gives 0 for text that is not a number, so "latency=abc" yields 0 ms rather than the 1000
  // ms default.
  latency_ = latency ? std::atoi(latency->c_str()) : kDefaultLatencyMs;
  passphrase_ = HXUrl::urlStringFindKey(url, "passphrase").value_or("");
  const auto keyLength = HXUrl::urlStringFindKey(url, "pbkeylen");
  keyLength_ = keyLength ? std::atoi(keyLength->c_str()) : 0;
  // Only the latency goes into optionsInfo_, so the passphrase never appears there.
  optionsInfo_ = {{"latency", latency_}};
}

HXSRT::~HXSRT() { close(); }

void HXSRT::close() {
  // Closing twice does nothing, so the destructor can call close() after an explicit close().
  if (socket_ == -1) return;
  HXLogInfo("SRT closing socket");
  srt_close(socket_);
  socket_ = -1;
}

int HXSRT::applyPreOptions(int socket) {
  HXLogInfo("SRT applying pre options");
  const int32_t yes = 1;
  // These options are set before srt_connect. Any refusal makes open() close the socket and throw.
  if (srt_setsockopt(socket, 0, SRTO_SENDER, &yes, sizeof yes) == SRT_ERROR) return -1;
  const int32_t latency = latency_;
  if (srt_setsockopt(socket, 0, SRTO_LATENCY, &latency, sizeof latency) == SRT_ERROR) return -1;
  if (!passphrase_.empty()) {
    if (srt_setsockopt(socket, 0, SRTO_PASSPHRASE, passphrase_.data(), static_cast<int>(passphrase_.size())) ==
        SRT_ERROR) {
      HXLogError("SRT passphrase refused: {}", srt_getlasterror_str());
      return -1;
    }
    const int32_t keyLength = keyLength_;
    // The key length is applied only together with a passphrase, and 0 leaves libsrt's default.
    if (keyLength != 0 && srt_setsockopt(socket, 0, SRTO_PBKEYLEN, &keyLength, sizeof keyLength) == SRT_ERROR)
      return -1;
  }
  return 0;
}

int HXSRT::applyPostOptions(int socket) {
  (void)socket;
  HXLogInfo("SRT applying post options");
  return 0;
}

std::array<uint8_t, 16> HXSRT::createAddrInet(const std::string& host, int32_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  if (host.empty() || inet_pton(AF_INET, host.c_str(), &sa.sin_addr) != 1) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* result = nullptr;
    if (host.empty() || getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || !result)
      throw SRTException("Invalid hostname:  Could not connect to server.");
    sa.sin_addr = reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr;
    freeaddrinfo(result);
  }
  std::array<uint8_t, 16> out{};
  // The result is returned as raw bytes, and this assert stops the build if sockaddr_in is not 16
  // bytes.
  static_assert(sizeof sa == 16);
  std::memcpy(out.data(), &sa, sizeof sa);
  return out;
}

void HXSRT::open() {
  // Closing first means a re-open never leaves the previous socket open.
  close();
  startupOnce();
  const SRTSOCKET s = srt_create_socket();
  if (s == SRT_INVALID_SOCK) throw SRTException("could not create socket");
  socket_ = s;
  if (applyPreOptions(s) == -1) {
    close();
    throw SRTException("error applying pre options");
  }
  HXLogInfo("SRT connecting to {}:{} ... ", host_, port_);
  std::array<uint8_t, 16> addr{};
  try {
    addr = createAddrInet(host_, port_);
  } catch (const SRTException&) {
    // No half-made socket: the next write tries the whole connection again.
    close();
    throw;
  }
  if (srt_connect(s, reinterpret_cast<const sockaddr*>(addr.data()), static_cast<int>(addr.size())) == SRT_ERROR) {
    HXLogError("SRT connect: {}", srt_getlasterror_str());
    close();
    throw SRTException("could not connect");
  }
  HXLogInfo("SRT connected.");
  if (applyPostOptions(s) == -1) {
    close();
    throw SRTException("error applying post options");
  }
}

void HXSRT::restart() {
  HXLogInfo("SRT attempting to restart");
  try {
    open();
  } catch (const std::exception& e) {
    HXLogError("SRT restart failed: {}", e.what());
  }
}

// With no socket, this chunk is dropped and a full reconnect is attempted. The chunk is not sent
// again afterwards.
void HXSRT::write(const uint8_t* data, int32_t size) {
  if (socket_ == -1) {
    HXLogError("SRT failed: trying to write to an invalid socket");
    restart();
    return;
  }
  if (srt_sendmsg2(socket_, reinterpret_cast<const char*>(data), size, nullptr) == SRT_ERROR) {
    // Example: with the limit of 30, failures 1 to 29 only log and the 30th restarts. restart()
    // leaves the counter as it is, so each further failure restarts again until a send succeeds.
    if (++concurrentFailures_ < kFailuresBeforeRestart) {
      HXLogError("SRT failed: could not send message: {}", size);
    } else {
      HXLogError("SRT failed: too many send message failures");
      restart();
    }
    return;
  }
  // A successful send resets the count, so only failures in a row add up.
  concurrentFailures_ = 0;
}

bool HXSRT::peerLost() const {
  if (socket_ == -1) return false;
  const SRT_SOCKSTATUS state = srt_getsockstate(socket_);
  return state == SRTS_BROKEN || state == SRTS_CLOSING || state == SRTS_CLOSED || state == SRTS_NONEXIST;
}

bool HXSRT::perfMon(bool clear, CBytePerfMon& out) const {
  if (socket_ == -1) return false;
  // Passing clear as 1 asks libsrt to reset the interval counters after reading them.
  return srt_bstats(socket_, &out, clear ? 1 : 0) != SRT_ERROR;
}
