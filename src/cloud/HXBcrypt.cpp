#include "cloud/HXBcrypt.h"

#include <crypt.h>
#include <openssl/crypto.h>

#include <cstring>
#include <memory>

std::string HXBcrypt::generateSalt(int cost) {
  char buffer[CRYPT_GENSALT_OUTPUT_SIZE] = {};
  // A null random source makes libxcrypt take its bytes from the system's generator.
  if (!crypt_gensalt_rn("$2b$", static_cast<unsigned long>(cost), nullptr, 0, buffer, sizeof buffer))
    return {};
  return buffer;
}

std::string HXBcrypt::hash(std::string_view password, const std::string& salt) {
  if (salt.empty() || password.find('\0') != std::string_view::npos) return {};
  auto data = std::make_unique<crypt_data>();
  const std::string phrase(password);
  const char* out = crypt_r(phrase.c_str(), salt.c_str(), data.get());
  // Failures come back as "*0" / "*1" (or null), never as a hash.
  if (!out || out[0] == '*' || std::strncmp(out, "$2", 2) != 0) return {};
  return out;
}

bool HXBcrypt::verify(std::string_view password, const std::string& expectedHash, const std::string& salt) {
  if (password.empty() || expectedHash.empty()) return false;
  const std::string actual = hash(password, salt);
  if (actual.empty() || actual.size() != expectedHash.size()) return false;
  return CRYPTO_memcmp(actual.data(), expectedHash.data(), actual.size()) == 0;
}
