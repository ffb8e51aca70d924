// The single client through which the application talks JSON over HTTPS to its cloud
// platform: GET and POST of absolute endpoint URLs, the shared failure rule
// responseError(), the keep-alive ping of a streaming cloud broadcast and the cookie
// store that carries the signed-in state. Any thread may issue requests; success and
// failure handlers run on the completion queue (the main queue unless configured).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cloud/NZAPIError.h"
#include "cloud/NZAPIRequest.h"
#include "platform/Mutex.h"

class DispatchQueue;
class NZAPIOperation;
class NZAPIScheduler;
class NZAPITransport;
class NZErrorInfo;

class NZAPI : public std::enable_shared_from_this<NZAPI> {
 public:
  struct Configuration {
    // PEM file of certificates trusted besides the system store (test platforms).
    // For the shared instance: the user default kExtraCAFileKey when set.
    std::string extraCAFile;
    // Time-out of requests that set none (GET; POST with a time-out of 0 or less).
    double defaultTimeoutSec = 60;
    double keepAliveTimeoutSec = 10;
    std::shared_ptr<DispatchQueue> completionQueue;  // DispatchQueue::main() when empty
    std::shared_ptr<NZAPIScheduler> scheduler;       // NZAPIScheduler::background() when empty
    std::string userAgent = "Strevio";
    size_t maxAnswerBytes = 32u << 20;  // longer answers fail
    uint64_t maxDownloadBytes = uint64_t(512) << 20;  // longer downloads to a file fail
  };

  static constexpr const char* kExtraCAFileKey = "hxSettingsKeyCloudExtraCAFile";
  static constexpr double kDefaultPostTimeoutSec = 5;

  using SuccessHandler = std::function<void(const NZAPIOperation&, const nlohmann::json&)>;
  using FailureHandler = std::function<void(const NZAPIOperation&, const NZAPIError&)>;
  // Bytes received and expected of a download.
  using ProgressHandler = std::function<void(int64_t received, int64_t expected)>;

  // The process-wide client, created on first use (thread-safe).
  static NZAPI& sharedManager();
  // Configuration for sharedManager(); only before its first use (false after).
  static bool setSharedConfiguration(Configuration configuration);
  // A separate client (tests, tools).
  static std::shared_ptr<NZAPI> create(Configuration configuration);

  ~NZAPI();
  NZAPI(const NZAPI&) = delete;
  NZAPI& operator=(const NZAPI&) = delete;

  // GET with the parameters percent-encoded into the query; the default time-out.
  std::shared_ptr<NZAPIOperation> GET(const std::string& endpoint, const nlohmann::json& parameters,
                                      SuccessHandler success, FailureHandler failure);
  // POST of the parameters as the JSON body, with a 5 s time-out.
  std::shared_ptr<NZAPIOperation> POST(const std::string& endpoint, const nlohmann::json& parameters,
                                       SuccessHandler success, FailureHandler failure);
  // The same with a time-out in seconds (0 or less: the default time-out).
  std::shared_ptr<NZAPIOperation> POST(const std::string& endpoint, double timeoutSec,
                                       const nlohmann::json& parameters, SuccessHandler success,
                                       FailureHandler failure);

  // Request serializer: a request for an absolute http(s) URL; GET/HEAD/DELETE put the
  // parameters in the query, other methods send them as a JSON body. None (and
  // `error` set) when the URL is not usable.
  std::optional<NZAPIRequest> requestWithMethod(const std::string& method, const std::string& url,
                                                const nlohmann::json& parameters,
                                                NZAPIError* error = nullptr) const;
  // Operation queue: sends a request the caller built (or amended) itself. A request
  // whose URL is unusable fails through `failure` without reaching the network.
  std::shared_ptr<NZAPIOperation> enqueue(NZAPIRequest request, SuccessHandler success,
                                          FailureHandler failure);

  // Sends a request the caller built and writes a 2xx answer's body to `filePath`
  // (created or truncated) as it arrives, up to maxDownloadBytes. `progress` runs on the
  // completion queue whenever the whole percentage of a known length grows, and at 100
  // once the body is complete: never per chunk. A failure (transport, status, length,
  // disk) removes the file; on success the file is flushed to disk and closed before
  // `success` runs. Writing to a temporary name and renaming it is the caller's part.
  std::shared_ptr<NZAPIOperation> download(NZAPIRequest request, std::string filePath,
                                           ProgressHandler progress, SuccessHandler success,
                                           FailureHandler failure);

  // The failure rule: none for a good answer, else the platform's error record.
  // `response` null stands for "no response".
  static std::shared_ptr<NZErrorInfo> responseError(const nlohmann::json& response);
  static std::shared_ptr<NZErrorInfo> responseError(const NZAPIError& error);

  // Keep-alive: the first ping at once, then one every `intervalSec` seconds until stopped.
  void startKeepAlivePingWithEndpoint(const std::string& endpoint, double intervalSec);
  // One keep-alive step: sends the ping (10 s time-out) and schedules the next step,
  // whatever the outcome. Answers the ping's operation, none when the chain ended.
  std::shared_ptr<NZAPIOperation> pingKeepAlive(double intervalSec);
  void stopKeepAlivePing();
  std::optional<std::string> keepAliveEndpoint() const;
  void setKeepAliveEndpoint(std::optional<std::string> endpoint);

  // The cookie store every request goes through; the login empties it first.
  void deleteAllCookies();
  // "domain<TAB>name" of each stored cookie (values are never exposed).
  std::vector<std::string> cookieNames() const;
  struct Cookie {
    std::string name;
    std::string value;
    std::string path;
    bool secure = false;
    bool httpOnly = false;
    int64_t expiresEpochSec = 0;  // 0: ends with the session
  };
  // The stored cookies a request to `host` would carry: how the signed-in state is
  // handed to a web view showing the platform's own pages. Never log the values.
  std::vector<Cookie> cookiesForHost(const std::string& host) const;

  const Configuration& configuration() const { return configuration_; }

  // What the requests' own outcomes say of the platform's reachability: -1 unknown (none
  // has finished yet), 0 not reachable (the last one got no answer: no route, refused,
  // timed out), 1 reachable (it got an answer, good or not).
  int32_t networkReachabilityStatus() const { return reachability_->load(); }

 private:
  explicit NZAPI(Configuration configuration);

  Configuration configuration_;
  // Shared with the transport's completion handlers, which may outlive a request's client.
  std::shared_ptr<std::atomic<int32_t>> reachability_ = std::make_shared<std::atomic<int32_t>>(-1);
  std::unique_ptr<NZAPITransport> transport_;
  mutable Mutex keepAliveMutex_;
  std::optional<std::string> keepAliveEndpoint_ GUARDED_BY(keepAliveMutex_);
};
