// The one checking helper for FFmpeg calls: a negative answer becomes an AvError that
// names the call and carries FFmpeg's text for the code. Any thread.
#pragma once

#include <cerrno>
#include <stdexcept>
#include <string>

class AvError : public std::runtime_error {
 public:
  AvError(int code, std::string call);
  int code() const { return code_; }
  const std::string& call() const { return call_; }

 private:
  int code_;
  std::string call_;
};

// FFmpeg's text for an error code ("Invalid argument").
std::string avErrorText(int code);

// Answers `ret` when it is not negative; otherwise throws AvError("<call>: <text> (<ret>)").
int checkAv(int ret, const char* call);

// For callers that handle a failure on the spot: logs checkAv's error text (call, text,
// code) and answers false when `ret` is negative; true otherwise.
bool checkAvLogged(int ret, const char* call);

// For calls that answer a pointer: throws AvError(AVERROR(ENOMEM)) naming the call when null.
template <typename T>
T* checkAvPtr(T* ptr, const char* call) {
  if (!ptr) [[unlikely]]
    throw AvError(-ENOMEM, call);  // AVERROR(ENOMEM)
  return ptr;
}
