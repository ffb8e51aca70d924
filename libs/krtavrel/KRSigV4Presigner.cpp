/*
 * Builds the presigned WebSocket address for the MQTT broker. It forms the canonical request for a
 * GET of /mqtt, with host as the only signed header, and hashes it into the string to sign. It
 * then derives the signing key through a chain of HMAC-SHA256 steps over date, region and service.
 * Finally it appends the hex signature and then the session token to the query.
 */
#include "krtavrel/KRSigV4Presigner.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <ctime>

namespace KRN::Tavrel {

namespace {

constexpr const char* kService = "iotdevicegateway";
constexpr const char* kAlgorithm = "AWS4-HMAC-SHA256";

// Writes lower-case hex, high nibble first: byte 0x3A gives "3a".
std::string hex(const unsigned char* data, size_t size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    out += kHex[data[i] >> 4];
    out += kHex[data[i] & 0xF];
  }
  return out;
}

std::string hmac(const std::string& key, const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), digest, &size);
  // Returns the raw digest bytes, not hex, so the result can key the next HMAC in the chain.
  return std::string(reinterpret_cast<const char*>(digest), size);
}

std::string utcText(std::chrono::system_clock::time_point now, const char* format) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  // The buffer has room for the longest format used: sixteen characters for the date and time,
  // plus the terminator.
  char text[32];
  std::strftime(text, sizeof text, format, &utc);
  return text;
}

}  // namespace

std::string KRSigV4Presigner::uriEncode(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : text) {
    // Only the unreserved characters pass through; every other byte becomes %XX in upper-case hex,
    // so "a/b c" becomes "a%2Fb%20c".
    const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                            c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::string KRSigV4Presigner::sha256Hex(const std::string& data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  return hex(digest, sizeof digest);
}

std::string KRSigV4Presigner::webSocketAddress(const std::string& host, std::uint16_t port, const std::string& region,
                                               const std::string& accessKeyId, const std::string& secretKey,
                                               const std::string& sessionToken,
                                               std::chrono::system_clock::time_point now) {
  const std::string date = utcText(now, "%Y%m%d");
  // Both texts come from the same now, so the date and the time never disagree across midnight.
  const std::string dateTime = utcText(now, "%Y%m%dT%H%M%SZ");
  const std::string scope = date + "/" + region + "/" + kService + "/aws4_request";
  // The parameters are written in sorted order because this string is the canonical query that
  // gets signed.
  std::string query = std::string("X-Amz-Algorithm=") + kAlgorithm +
                      "&X-Amz-Credential=" + uriEncode(accessKeyId + "/" + scope) + "&X-Amz-Date=" + dateTime +
                      "&X-Amz-SignedHeaders=host";
  const std::string canonicalRequest =
      "GET\n/mqtt\n" + query + "\nhost:" + host + "\n\nhost\n" + sha256Hex("");
  const std::string stringToSign =
      std::string(kAlgorithm) + "\n" + dateTime + "\n" + scope + "\n" + sha256Hex(canonicalRequest);
  const std::string signingKey =
      hmac(hmac(hmac(hmac("AWS4" + secretKey, date), region), kService), "aws4_request");
  const std::string signature = hmac(signingKey, stringToSign);
  // The signature is appended after signing, so it is not part of what it signs.
  query += "&X-Amz-Signature=" + hex(reinterpret_cast<const unsigned char*>(signature.data()), signature.size());
  // The broker takes the token unsigned, after the signature.
  if (!sessionToken.empty()) query += "&X-Amz-Security-Token=" + uriEncode(sessionToken);
  const std::string authority = port == 443 ? host : host + ":" + std::to_string(port);
  return "wss://" + authority + "/mqtt?" + query;
}

}  // namespace KRN::Tavrel
