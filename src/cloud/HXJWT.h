// Reads the claims of a JSON Web Token without verifying its signature (the web
// sign-in only takes the subject and e-mail from the token it was just given over
// TLS). Class operations only; any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

class HXJWT {
 public:
  HXJWT() = delete;

  // The claims object of a "header.payload.signature" token; none (with `error` set)
  // when the text is no JWT.
  static std::optional<nlohmann::json> decode(std::string_view token, std::string* error = nullptr);
  // A text claim; none when absent or not text.
  static std::optional<std::string> stringClaim(const nlohmann::json& claims, const std::string& name);
  // Base64url without padding (RFC 7515).
  static std::string base64UrlEncode(std::string_view bytes);
  static std::optional<std::string> base64UrlDecode(std::string_view text);
};
