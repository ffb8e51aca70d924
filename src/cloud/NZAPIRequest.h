// One HTTP request of the cloud client, as built by its request serializer and
// optionally amended by the caller (a header, a time-out). A plain value.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct NZAPIRequest {
  enum class ResponseKind { JSON, Data };

  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Seconds; 0 or less: the client's default time-out.
  double timeoutSec = 0;
  // JSON: the answer must be JSON of an accepted content type; Data: raw bytes.
  ResponseKind responseKind = ResponseKind::JSON;

  void setValueForHTTPHeaderField(std::string value, std::string field) {
    for (auto& h : headers)
      if (h.first == field) {
        h.second = std::move(value);
        return;
      }
    headers.emplace_back(std::move(field), std::move(value));
  }
};
