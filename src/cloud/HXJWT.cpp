/*
 * Converts between bytes and unpadded base64url text, and reads the claims object out of a token
 * made of three dot-separated parts. decode splits the token at its two dots. It runs the first
 * two parts through base64UrlDecode and the JSON parser and returns the payload object; the third
 * part is only counted, never decoded. stringClaim then picks text claims out of that object.
 * Everything is stateless, and kAlphabet and valueOf are the one mapping used in both directions.
 */
#include "cloud/HXJWT.h"

#include <array>

#include "platform/JsonParse.h"

namespace {

// Index i is the character for the 6-bit value i; valueOf must stay its exact inverse.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int valueOf(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

}  // namespace

std::string HXJWT::base64UrlEncode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  // Each whole 3-byte group becomes 4 characters: "Man" (0x4D 0x61 0x6E) packs to 0x4D616E, whose
  // 6-bit indices 19, 22, 5, 46 give "TWFu".
  for (; i + 2 < bytes.size(); i += 3) {
    const uint32_t n = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out += kAlphabet[(n >> shift) & 63];
  }
  // One leftover byte gives 2 characters and two give 3, with no '=' appended, so "M" alone
  // becomes "TQ".
  if (i + 1 == bytes.size()) {
    const uint32_t n = uint8_t(bytes[i]) << 16;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
  } else if (i + 2 == bytes.size()) {
    const uint32_t n = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
  }
  return out;
}

std::optional<std::string> HXJWT::base64UrlDecode(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // A single trailing character carries only 6 bits, less than one byte, so no encoding ends that
  // way.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    const int v = valueOf(c);
    if (v < 0) return std::nullopt;
    // Bits pile up 6 at a time and each complete byte is taken from the top of the pending bits;
    // fewer than 8 left over at the end are discarded.
    buffer = (buffer << 6) | uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += char((buffer >> bits) & 0xFF);
    }
  }
  return out;
}

std::optional<nlohmann::json> HXJWT::decode(std::string_view token, std::string* error) {
  const auto fail = [&](const char* why) -> std::optional<nlohmann::json> {
    if (error) *error = why;
    return std::nullopt;
  };
  // Exactly two dots are required. A missing first or second dot, or a third one, fails with the
  // same message.
  const size_t first = token.find('.');
  if (first == std::string_view::npos) return fail("malformed token: not three parts");
  const size_t second = token.find('.', first + 1);
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos)
    return fail("malformed token: not three parts");
  const auto header = base64UrlDecode(token.substr(0, first));
  const auto payload = base64UrlDecode(token.substr(first + 1, second - first - 1));
  if (!header || !payload) return fail("malformed token: invalid base64url");
  // The header is parsed only to check that it is a JSON object; none of its fields are read.
  const auto headerJson = JsonParse::parse(*header);
  auto claims = JsonParse::parse(*payload);
  // A payload that parses as an array or a number is still rejected.
  if (!headerJson.is_object() || !claims.is_object()) return fail("malformed token: invalid JSON");
  return claims;
}

std::optional<std::string> HXJWT::stringClaim(const nlohmann::json& claims, const std::string& name) {
  const auto it = claims.find(name);
  // A claim of another type, such as a numeric "sub", gives none rather than its text form.
  if (it == claims.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}
