// Password-based encryption of texts for the encrypted caches. Any thread: stateless.
//
// Stored form (version 1), as standard Base64 text with "=" padding:
//   0x01 | PBKDF2 iterations (uint32, big-endian) | salt (16) | IV (12) | cipher | tag (16)
// The key is PBKDF2-HMAC-SHA256 of the password's UTF-8 bytes with the random salt;
// the cipher is AES-256-GCM with a random IV, and the header bytes are authenticated
// with the cipher text, so a wrong password or any changed byte is refused.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class HXAESTextCrypt {
 public:
  HXAESTextCrypt() = delete;

  static constexpr uint8_t kFormatVersion = 1;
  static constexpr uint32_t kIterations = 600000;
  // Iteration counts accepted when reading, so that a damaged header cannot stall us.
  static constexpr uint32_t kMinIterations = 100000;
  static constexpr uint32_t kMaxIterations = 5000000;

  // Nothing for an empty password or when the cipher fails.
  static std::optional<std::string> encrypt(std::string_view plaintext, std::string_view password);
  // Nothing for an empty password, text that is not this format, a wrong password,
  // changed bytes or a result that is not UTF-8.
  static std::optional<std::string> decrypt(std::string_view encrypted, std::string_view password);

  static std::string base64Encode(const std::vector<uint8_t>& bytes);
  // Strict: standard alphabet, "=" padding, no line breaks.
  static std::optional<std::vector<uint8_t>> base64Decode(std::string_view text);
  static bool isValidUTF8(std::string_view text);
};
