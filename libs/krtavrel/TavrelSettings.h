// Where the library's HTTPS requests go and what they carry. A plain value the application
// fills from its own settings; the defaults are the production ones, except the game-state
// host and key, which come only from the application's configuration.
#pragma once

#include <cstdint>
#include <string>

namespace KRN::Tavrel {

struct TavrelSettings {
  // "{region}" in a host stands for the region name (one host label).
  std::string identityHost = "cognito-identity.{region}.amazonaws.com";
  std::string identityPoolId = "us-east-1:3b7d05c1-9e2a-4c68-b1f4-7a02e9c6d35f";
  std::string gameStateApiHost;
  // Sent as a request header only; never printed.
  std::string gameStateApiKey;
  std::uint16_t port = 443;
  // A CA file trusted besides the system's store (empty: the system's store alone).
  std::string extraCAFile;
  // Connect, send and receive time-out of each request.
  int timeoutSec = 15;
};

}  // namespace KRN::Tavrel
