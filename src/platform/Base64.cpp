/*
 * Encodes and decodes Base64 through OpenSSL's block functions. decode checks the alphabet and
 * padding itself first, then removes the bytes OpenSSL decodes for the padding.
 */
#include "platform/Base64.h"

#include <openssl/evp.h>

#include <climits>

std::string Base64::encode(const std::vector<uint8_t>& bytes) {
  // Four characters per started group of three bytes: 5 bytes give 4 * 2 = 8.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  // Empty input gives the empty string without calling OpenSSL.
  if (bytes.empty()) return out;
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                static_cast<int>(bytes.size()));
  out.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return out;
}

std::optional<std::vector<uint8_t>> Base64::decode(std::string_view text) {
  if (text.empty()) return std::vector<uint8_t>();
  // The size is checked before the cast to the int that OpenSSL takes.
  if (text.size() % 4 != 0 || text.size() > INT_MAX) return std::nullopt;
  size_t padding = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                          c == '+' || c == '/';
    if (c == '=') {
      // An "=" may stand only in the last two places, and nothing but "=" may follow one.
      if (i + 2 < text.size()) return std::nullopt;
      ++padding;
    } else if (!alphabet || padding > 0) {
      return std::nullopt;
    }
  }
  std::vector<uint8_t> out(text.size() / 4 * 3);
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  // OpenSSL counts padded places as zero bytes: "AAA=" decodes to 3, and one padding less gives 2.
  if (n < 0 || static_cast<size_t>(n) < padding) return std::nullopt;
  out.resize(static_cast<size_t>(n) - padding);
  return out;
}
