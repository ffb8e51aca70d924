// The identity service of one cloud platform host, as configured in the settings:
// client id, identity host and audience, and the OpenID Connect endpoints (by default
// "https://<domain>/authorize", "/oauth/token" and "/userinfo"). A plain value.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <map>
#include <optional>
#include <string>

struct HXIdentityProvider {
  std::string clientID;
  std::string domain;  // identity host, optionally with port and path
  std::string audience;
  std::string authorizationEndpoint;
  std::string tokenEndpoint;
  std::string userInfoEndpoint;
  std::string scope = "openid profile email";

  // From {"clientID", "domain", "aud"} and optional "authorization_endpoint",
  // "token_endpoint", "userinfo_endpoint", "scope"; none when one of the first three
  // is missing or not text.
  static std::optional<HXIdentityProvider> fromJSON(const nlohmann::json& entry);
  // The settings' table: platform host → entry. Entries that are not objects are left
  // out; incomplete ones are kept as empty so that the sign-in can say which is wrong.
  static std::map<std::string, nlohmann::json> tableFromJSON(const nlohmann::json& table);
};
