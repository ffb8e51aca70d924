/*
 * Parses identity-provider settings from JSON. fromJSON needs three non-empty strings and derives
 * each missing endpoint from the domain. tableFromJSON keeps only the object entries, keyed by
 * platform host.
 */
#include "cloud/HXIdentityProvider.h"

#include <nlohmann/json.hpp>

namespace {

std::optional<std::string> text(const nlohmann::json& entry, const char* key) {
  const auto it = entry.find(key);
  // An empty string counts as absent, so an empty domain rejects the entry and an empty endpoint
  // falls back to the default.
  if (it == entry.end() || !it->is_string() || it->get<std::string>().empty()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::optional<HXIdentityProvider> HXIdentityProvider::fromJSON(const nlohmann::json& entry) {
  if (!entry.is_object()) return std::nullopt;
  const auto clientID = text(entry, "clientID");
  const auto domain = text(entry, "domain");
  const auto aud = text(entry, "aud");
  if (!clientID || !domain || !aud) return std::nullopt;
  HXIdentityProvider out;
  out.clientID = *clientID;
  out.domain = *domain;
  out.audience = *aud;
  const std::string base = "https://" + *domain;
  out.authorizationEndpoint = text(entry, "authorization_endpoint").value_or(base + "/authorize");
  out.tokenEndpoint = text(entry, "token_endpoint").value_or(base + "/oauth/token");
  out.userInfoEndpoint = text(entry, "userinfo_endpoint").value_or(base + "/userinfo");
  // An absent or empty scope keeps the default.
  if (const auto scope = text(entry, "scope")) out.scope = *scope;
  return out;
}

std::map<std::string, nlohmann::json> HXIdentityProvider::tableFromJSON(const nlohmann::json& table) {
  std::map<std::string, nlohmann::json> out;
  if (!table.is_object()) return out;
  for (const auto& [host, entry] : table.items())
    if (entry.is_object()) out[host] = entry;
  return out;
}
