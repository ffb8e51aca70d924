// Small helpers of the cloud client: its two error constructors and the escaping of
// query texts. Class operations only; any thread.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>

#include "cloud/NZAPIError.h"

class NZAPIUtilities {
 public:
  NZAPIUtilities() = delete;

  // Code 999, "Unknown Endpoint URL. Are you sure you are logged in?".
  static NZAPIError unknownEndpointURLError();
  // Code = integer value of "code", description = "message" (domain "com.nz.api").
  static NZAPIError nzErrorWithDictionary(const nlohmann::json& dictionary);

  // RFC 3986 percent-encoding: everything but letters, digits and "-._~" is escaped.
  static std::string percentEncode(std::string_view text);
  // "k1=v1&k2=v2" from an object (keys sorted, values escaped; nested lists give
  // "k[]=v", nested objects "k[sub]=v"); "" for anything else.
  static std::string queryString(const nlohmann::json& parameters);
};
