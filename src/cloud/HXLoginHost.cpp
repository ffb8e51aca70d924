/*
 * Splits operator-typed host text with one regex and rebuilds the API base address from the parts.
 */
#include "cloud/HXLoginHost.h"

#include <regex>

std::optional<HXLoginHost> HXLoginHost::parse(const std::string& text) {
  static const std::regex pattern(R"(^(https?://)?(([^/]+?)\.([^/]+?))(/[^/]*?)?$)");
  std::smatch match;
  if (!std::regex_match(text, match, pattern)) return std::nullopt;
  HXLoginHost out;
  out.scheme = match[1].matched ? match[1].str() : "https://";
  out.host = match[2].str();
  out.directory = match[5].matched ? match[5].str() : "";
  return out;
}

std::string HXLoginHost::baseAddress() const { return scheme + host + directory + "/api/"; }
