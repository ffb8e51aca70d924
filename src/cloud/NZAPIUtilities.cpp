/*
 * Builds the cloud API's error values and encodes request parameters as query text. percentEncode
 * escapes single bytes, and queryString walks a JSON object, with appendPairs flattening nested
 * objects and arrays into bracketed keys.
 */
#include "cloud/NZAPIUtilities.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cstdio>

#include "cloud/NZBaseDictionary.h"

NZAPIError NZAPIUtilities::unknownEndpointURLError() {
  return {NZAPIError::kAPIDomain, 999, "Unknown Endpoint URL. Are you sure you are logged in?"};
}

NZAPIError NZAPIUtilities::nzErrorWithDictionary(const nlohmann::json& dictionary) {
  NZAPIError e{NZAPIError::kAPIDomain, 0, ""};
  if (!dictionary.is_object()) return e;
  // A missing code or message is read as null, which gives code 0 and the description "(null)".
  e.code = NZBaseDictionary::integerValue(dictionary.value("code", nlohmann::json()));
  e.localizedDescription = NZBaseDictionary::describe(dictionary.value("message", nlohmann::json()));
  return e;
}

std::string NZAPIUtilities::percentEncode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      char buf[4];
      // Each byte is escaped on its own, so a two-byte UTF-8 letter "é" becomes "%C3%A9".
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

namespace {
// Example: key "a" with {"x":[2,false]} appends "a%5Bx%5D%5B%5D=2&a%5Bx%5D%5B%5D=0". The brackets
// are escaped with the rest of the key, booleans become 1 or 0, and an empty object or array
// appends nothing.
void appendPairs(std::string& out, const std::string& key, const nlohmann::json& value) {
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it)  // nlohmann keeps keys sorted
      appendPairs(out, key + "[" + it.key() + "]", it.value());
    return;
  }
  if (value.is_array()) {
    for (const auto& v : value) appendPairs(out, key + "[]", v);
    return;
  }
  // The separator goes before every pair except the first of the whole output.
  if (!out.empty()) out.push_back('&');
  out += NZAPIUtilities::percentEncode(key);
  out.push_back('=');
  out += NZAPIUtilities::percentEncode(value.is_boolean() ? (value.get<bool>() ? "1" : "0")
                                                          : NZBaseDictionary::describe(value));
}
}  // namespace

std::string NZAPIUtilities::queryString(const nlohmann::json& parameters) {
  std::string out;
  if (!parameters.is_object()) return out;
  for (auto it = parameters.begin(); it != parameters.end(); ++it) appendPairs(out, it.key(), it.value());
  return out;
}
