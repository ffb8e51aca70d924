// The cloud host as the operator entered it, split by the login's host pattern
// "^(https?://)?(([^/]+?)\.([^/]+?))(/[^/]*?)?$" into scheme, host and at most one
// directory level. A plain value; any thread.
#pragma once

#include <optional>
#include <string>

struct HXLoginHost {
  std::string scheme;     // "https://" when none was typed
  std::string host;       // bare host (with port when typed)
  std::string directory;  // "/dir" or empty text

  // None when the text does not match the pattern.
  static std::optional<HXLoginHost> parse(const std::string& text);
  // scheme + host + directory + "/api/"
  std::string baseAddress() const;
  bool isSecure() const { return scheme == "https://"; }
};
