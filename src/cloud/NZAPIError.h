// An error of the cloud client: domain, code and the text shown to the operator.
// A plain value, copied freely between threads.
#pragma once

#include <cstdint>
#include <string>

struct NZAPIError {
  std::string domain;
  int64_t code = 0;
  std::string localizedDescription;

  // Transport failures (no usable answer): time-outs, refused connections, TLS.
  static constexpr const char* kTransportDomain = "NZAPITransport";
  // Answers that arrived but are not acceptable (status, content type, JSON).
  static constexpr const char* kResponseDomain = "NZAPIResponse";
  // The platform client's own errors (NZAPIUtilities).
  static constexpr const char* kAPIDomain = "com.nz.api";

  static constexpr int64_t kTimedOut = -1001;
  static constexpr int64_t kUnsupportedURL = -1002;
  static constexpr int64_t kCannotFindHost = -1003;
  static constexpr int64_t kCannotConnectToHost = -1004;
  static constexpr int64_t kNetworkConnectionLost = -1005;
  static constexpr int64_t kBadServerResponse = -1011;
  static constexpr int64_t kDataLengthExceedsMaximum = -1103;
  static constexpr int64_t kCannotWriteFile = -3003;
  static constexpr int64_t kUnacceptableContentType = -1016;
  static constexpr int64_t kSecureConnectionFailed = -1200;
  static constexpr int64_t kServerCertificateUntrusted = -1202;
  static constexpr int64_t kCannotParseJSON = 3840;
};
