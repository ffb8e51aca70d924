// One queued request of the cloud client and, once finished, its answer: status,
// headers, body, the parsed JSON (kept also for failed answers whose body was JSON)
// and the error. Any thread: the answer is written once by the transport and read
// after isFinished(); handlers get the operation after it finished.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "cloud/NZAPIError.h"
#include "cloud/NZAPIRequest.h"
#include "platform/Mutex.h"

class NZAPIOperation {
 public:
  explicit NZAPIOperation(NZAPIRequest request) : request_(std::move(request)) {}

  const NZAPIRequest& request() const { return request_; }

  bool isFinished() const;
  // Waits until the transfer has finished (not for the handlers); false on time-out.
  bool waitUntilFinished(std::chrono::milliseconds timeout) const;

  // Valid once finished.
  long statusCode() const;                    // 0 without an answer
  std::string responseData() const;           // the body as received
  nlohmann::json responseObject() const;      // parsed JSON, or null
  std::optional<NZAPIError> error() const;    // none on success
  // Response header value, field name compared without case; none when absent.
  std::optional<std::string> responseHeader(std::string_view field) const;
  // Every response header field, names in lower case.
  std::multimap<std::string, std::string> responseHeaders() const;

  // Transport side: stores the answer and wakes waiters. Called once.
  void finish(long statusCode, std::string data, std::multimap<std::string, std::string> headers,
              nlohmann::json object, std::optional<NZAPIError> error);

 private:
  const NZAPIRequest request_;
  mutable Mutex mutex_;
  mutable std::condition_variable_any finishedCv_;
  bool finished_ GUARDED_BY(mutex_) = false;
  long statusCode_ GUARDED_BY(mutex_) = 0;
  std::string data_ GUARDED_BY(mutex_);
  std::multimap<std::string, std::string> headers_ GUARDED_BY(mutex_);  // lower-case names
  nlohmann::json object_ GUARDED_BY(mutex_);
  std::optional<NZAPIError> error_ GUARDED_BY(mutex_);
};
