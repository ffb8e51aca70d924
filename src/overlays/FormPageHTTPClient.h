// Runs the HTTP requests a form page's script asks for ("httpRequest"): http and https
// only, bounded time-outs and answer sizes, its own cookie store (never the cloud
// session's). Answers are the four reply arguments (body, status, header fields, error)
// the page's callback receives. Any thread; replies run on the client's worker thread.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class NZAPITransport;

class FormPageHTTPClient {
 public:
  struct Options {
    double defaultTimeoutSec = 30;   // a request without its own time-out
    double maxTimeoutSec = 300;      // a page's longer time-out is cut to this
    size_t maxBodyBytes = 16u << 20;  // longer answers fail
  };
  using Reply = std::function<void(nlohmann::json arguments)>;

  static constexpr const char* kInvalidURL = "Invalid url either null or empty.";
  static constexpr const char* kInvalidHeaders = "Invalid headers.  Must be a JSON dictionary.";

  explicit FormPageHTTPClient(Options options);
  FormPageHTTPClient();
  // Running requests are cancelled; their replies are not called.
  ~FormPageHTTPClient();
  FormPageHTTPClient(const FormPageHTTPClient&) = delete;
  FormPageHTTPClient& operator=(const FormPageHTTPClient&) = delete;

  // The page's arguments as it gave them (none: left out). `reply` empty: the page gave
  // no callback. Refusals reply at once, on the calling thread, and send nothing.
  void httpRequest(const std::optional<std::string>& url, const std::optional<std::string>& method,
                   const std::optional<std::string>& headers, const std::optional<std::string>& body,
                   int64_t timeoutMs, Reply reply);

  // The time-out a request gets for the page's value (milliseconds; 0 or less: default).
  double timeoutSecFor(int64_t timeoutMs) const;

 private:
  Options options_;
  std::unique_ptr<NZAPITransport> transport_;
};
