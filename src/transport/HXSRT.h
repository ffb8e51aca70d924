// The SRT caller socket of the SRT output's direct mode (libsrt): connects on the first
// send, sends one message per chunk and reconnects after repeated send failures. Owner
// thread: the send loop; close() only after that loop has ended.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

struct CBytePerfMon;

// Raised by open(): name "SRT Exception", the reason as what().
class SRTException : public std::runtime_error {
 public:
  static constexpr const char* kName = "SRT Exception";
  explicit SRTException(const std::string& reason) : std::runtime_error(reason) {}
};

class HXSRT {
 public:
  static constexpr int32_t kDefaultLatencyMs = 1000;
  static constexpr int32_t kFailuresBeforeRestart = 30;

  // Host, port and the "latency" query item (any case; 1000 without it, 0 when not a number).
  explicit HXSRT(const std::string& url);
  ~HXSRT();
  HXSRT(const HXSRT&) = delete;
  HXSRT& operator=(const HXSRT&) = delete;

  // Connects; throws SRTException.
  void open();
  void close();
  // open() with its failure logged.
  void restart();
  // Sends one message; a failure drops the bytes (see the failure counting).
  void write(const uint8_t* data, int32_t size);
  void writeData(const std::vector<uint8_t>& data) { write(data.data(), static_cast<int32_t>(data.size())); }
  // libsrt's statistics of the socket; false when there is no socket.
  bool perfMon(bool clear, CBytePerfMon& out) const;
  // A 16-byte IPv4 socket address; throws SRTException for a host without IPv4 address.
  static std::array<uint8_t, 16> createAddrInet(const std::string& host, int32_t port);

  const std::string& host() const { return host_; }
  int32_t port() const { return port_; }
  int32_t latency() const { return latency_; }
  bool encrypted() const { return !passphrase_.empty(); }
  const nlohmann::json& optionsInfo() const { return optionsInfo_; }
  bool isConnected() const { return socket_ != -1; }
  int32_t concurrentFailures() const { return concurrentFailures_; }
  // True once libsrt has found the connection broken or closed: the next send fails.
  bool peerLost() const;

 private:
  int applyPreOptions(int socket);
  int applyPostOptions(int socket);

  int socket_ = -1;
  int32_t latency_ = kDefaultLatencyMs;
  int32_t concurrentFailures_ = 0;
  int32_t port_ = 0;
  std::string host_;
  std::string passphrase_;  // the "passphrase" query item; never logged
  int32_t keyLength_ = 0;   // the "pbkeylen" query item; 0: libsrt's default
  nlohmann::json optionsInfo_;
};
