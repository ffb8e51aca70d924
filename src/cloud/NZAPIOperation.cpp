/*
 * Holds one request's outcome behind a single mutex: the transport writes it with finish, which
 * also wakes waitUntilFinished callers, and each getter returns a copy taken under the lock.
 */
#include "cloud/NZAPIOperation.h"

#include <algorithm>
#include <cctype>

namespace {
// Byte-wise lowercasing, applied both when header names are stored and when one is looked up, so
// lookups ignore case.
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}
}  // namespace

bool NZAPIOperation::isFinished() const {
  MutexLock lock(mutex_);
  return finished_;
}

bool NZAPIOperation::waitUntilFinished(std::chrono::milliseconds timeout) const {
  UniqueLock lock(mutex_);
  // The predicate returns at once if the operation has already finished and ignores spurious
  // wake-ups; the result is false only when the timeout passes first.
  return finishedCv_.wait_for(lock, timeout, [&]() REQUIRES(mutex_) { return finished_; });
}

long NZAPIOperation::statusCode() const {
  MutexLock lock(mutex_);
  return statusCode_;
}

std::string NZAPIOperation::responseData() const {
  MutexLock lock(mutex_);
  return data_;
}

nlohmann::json NZAPIOperation::responseObject() const {
  MutexLock lock(mutex_);
  return object_;
}

std::optional<NZAPIError> NZAPIOperation::error() const {
  MutexLock lock(mutex_);
  return error_;
}

std::optional<std::string> NZAPIOperation::responseHeader(std::string_view field) const {
  MutexLock lock(mutex_);
  // If a field is repeated, only one of its values is returned; responseHeaders gives them all.
  const auto it = headers_.find(lower(field));
  if (it == headers_.end()) return std::nullopt;
  return it->second;
}

std::multimap<std::string, std::string> NZAPIOperation::responseHeaders() const {
  MutexLock lock(mutex_);
  return headers_;
}

void NZAPIOperation::finish(long statusCode, std::string data,
                            std::multimap<std::string, std::string> headers, nlohmann::json object,
                            std::optional<NZAPIError> error) {
  {
    MutexLock lock(mutex_);
    statusCode_ = statusCode;
    data_ = std::move(data);
    headers_.clear();
    for (auto& [k, v] : headers) headers_.emplace(lower(k), std::move(v));
    object_ = std::move(object);
    error_ = std::move(error);
    finished_ = true;
  }
  // Notified after the lock is released, so woken waiters need not block on it again.
  finishedCv_.notify_all();
}
