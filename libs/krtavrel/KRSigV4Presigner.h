// Signs the broker's WebSocket address with AWS Signature Version 4 in its query (the form
// the broker accepts from browsers and devices). Pure functions; any thread. The result
// carries the session token: it must never reach a log.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace KRN::Tavrel {

class KRSigV4Presigner {
 public:
  KRSigV4Presigner() = delete;

  // "wss://<host>[:<port>]/mqtt?X-Amz-...&X-Amz-Signature=...[&X-Amz-Security-Token=...]".
  // The signed host is the bare host name (the address names the port only when not 443).
  static std::string webSocketAddress(const std::string& host, std::uint16_t port, const std::string& region,
                                      const std::string& accessKeyId, const std::string& secretKey,
                                      const std::string& sessionToken, std::chrono::system_clock::time_point now);

  static std::string uriEncode(const std::string& text);
  static std::string sha256Hex(const std::string& data);
};

}  // namespace KRN::Tavrel
