/*
 * Thin helpers over OpenSSL and nlohmann::json: both md5 overloads share one hex encoder,
 * safeStringForKey falls back to the empty text, and the json moveObjectFromIndex follows the same
 * steps as the vector template in the header.
 */
#include "foundation/HXAdditions.h"

#include <openssl/evp.h>

#include <nlohmann/json.hpp>

#include <cstring>

namespace {

std::string md5Hex(const void* data, size_t size) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // Any digest failure answers the empty text rather than a partial string.
  if (EVP_Digest(data, size, digest, &length, EVP_md5(), nullptr) != 1) return {};
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xF]);
  }
  return out;
}

}  // namespace

std::string HXAdditions::md5(std::string_view text) {
  const size_t zero = text.find('\0');
  return md5Hex(text.data(), zero == std::string_view::npos ? text.size() : zero);
}

std::string HXAdditions::md5(const std::vector<uint8_t>& bytes) {
  return md5Hex(bytes.data(), bytes.size());
}

nlohmann::json HXAdditions::safeStringForKey(const nlohmann::json& dictionary, std::string_view key) {
  if (!dictionary.is_object()) return "";
  auto it = dictionary.find(std::string(key));
  if (it == dictionary.end() || it->is_null()) return "";
  return *it;
}

void HXAdditions::moveObjectFromIndex(nlohmann::json& array, size_t from, size_t to) {
  // A `to` past the end is allowed and appends, so moving index 0 of a three-element array to 9
  // leaves that element last.
  if (!array.is_array() || from == to || from >= array.size()) return;
  nlohmann::json element = std::move(array[from]);
  array.erase(from);
  if (to < array.size())
    array.insert(array.begin() + static_cast<std::ptrdiff_t>(to), std::move(element));
  else
    array.push_back(std::move(element));
}
