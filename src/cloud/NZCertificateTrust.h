// Whether a server's certificate chain is trusted for a host by the certificates the
// cloud client trusts besides the system store (a test platform's own CA). Lets a web
// view showing the platform's pages accept exactly what the client accepts, nothing
// more. Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class NZCertificateTrust {
 public:
  // `chainDer`: the server's certificates in DER, its own first. False when `caFile`
  // holds no certificate, the chain does not lead to one of them, or it is not for `host`
  // (a name or an IP address).
  static bool chainTrustedForHost(const std::vector<std::vector<uint8_t>>& chainDer, const std::string& host,
                                  const std::string& caFile);
};
