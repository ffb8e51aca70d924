/*
 * Builds the cloud client's HTTP requests, sends them through NZAPITransport and routes each
 * outcome to the caller's handlers on the completion queue. A request goes through
 * requestWithMethod, which checks the URL and puts the parameters into the query or a JSON body.
 * enqueue or download then fails an unusable URL locally. Otherwise they wrap the handlers so that
 * the transport's completion first updates the shared reachability value and then hops to the
 * completion queue. The keep-alive ping is a chain that reschedules itself on the scheduler for as
 * long as an endpoint is stored. The one process-wide instance is built lazily, from a
 * configuration that may be set only before that first use.
 */
#include "cloud/NZAPI.h"

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <cmath>
#include <cstdlib>

#include "cloud/NZAPIOperation.h"
#include "cloud/NZAPIScheduler.h"
#include "cloud/NZAPITransport.h"
#include "cloud/NZAPIUtilities.h"
#include "cloud/NZErrorInfo.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"

namespace {

// State of the shared instance: once sharedManager has built it, gSharedCreated stays true and
// setSharedConfiguration refuses any later configuration.
Mutex gSharedMutex;
std::optional<NZAPI::Configuration> gSharedConfiguration;
bool gSharedCreated = false;

// An absolute http or https URL that libcurl can parse.
bool usableURL(const std::string& url) {
  // With flags 0 there is no default or guessed scheme, so a relative URL fails to parse; the
  // scheme check then turns away parsed URLs of any other scheme, such as ftp.
  CURLU* u = curl_url();
  bool ok = curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
  if (ok) {
    char* scheme = nullptr;
    ok = curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && scheme &&
         (std::string_view(scheme) == "http" || std::string_view(scheme) == "https");
    curl_free(scheme);
  }
  curl_url_cleanup(u);
  return ok;
}

}  // namespace

// The language runs this static initialiser once even with concurrent callers, so the
// configuration is read and gSharedCreated is set only once. The heap-held shared_ptr is never
// freed, so the instance always has an owner for weak_from_this in pingKeepAlive.
NZAPI& NZAPI::sharedManager() {
  // The holder itself stays reachable (a pointer to it only would read as a leak).
  static std::shared_ptr<NZAPI>* instance = [] {
    MutexLock lock(gSharedMutex);
    gSharedCreated = true;
    // An extraCAFile given explicitly wins; only an empty one falls back to the user default.
    Configuration config = gSharedConfiguration.value_or(Configuration{});
    if (config.extraCAFile.empty())
      config.extraCAFile = UserDefaults::standardUserDefaults().stringForKey(kExtraCAFileKey);
    // Lives for the whole process: keep-alive steps and queued handlers may still
    // reach it during shut-down.
    return new std::shared_ptr<NZAPI>(new NZAPI(std::move(config)));
  }();
  return **instance;
}

// Returns false once sharedManager has run, because the configuration has already been consumed;
// earlier calls overwrite each other, so the last one wins.
bool NZAPI::setSharedConfiguration(Configuration configuration) {
  MutexLock lock(gSharedMutex);
  if (gSharedCreated) return false;
  gSharedConfiguration = std::move(configuration);
  return true;
}

// Plain new because the constructor is private and make_shared cannot reach it; ownership by a
// shared_ptr is what lets the keep-alive chain use weak_from_this.
std::shared_ptr<NZAPI> NZAPI::create(Configuration configuration) {
  return std::shared_ptr<NZAPI>(new NZAPI(std::move(configuration)));
}

NZAPI::NZAPI(Configuration configuration) : configuration_(std::move(configuration)) {
  // The defaults are filled in before the transport is built, so every later enqueue and
  // keep-alive step can dereference the queue and the scheduler without checks.
  if (!configuration_.completionQueue) configuration_.completionQueue = DispatchQueue::main();
  if (!configuration_.scheduler) configuration_.scheduler = NZAPIScheduler::background();
  transport_ = std::make_unique<NZAPITransport>(NZAPITransport::Options{
      configuration_.extraCAFile, configuration_.defaultTimeoutSec, configuration_.userAgent,
      configuration_.maxAnswerBytes, configuration_.maxDownloadBytes});
}

NZAPI::~NZAPI() = default;

std::optional<NZAPIRequest> NZAPI::requestWithMethod(const std::string& method, const std::string& url,
                                                     const nlohmann::json& parameters,
                                                     NZAPIError* error) const {
  if (!usableURL(url)) {
    if (error)
      *error = {NZAPIError::kTransportDomain, NZAPIError::kUnsupportedURL, "unsupported URL"};
    return std::nullopt;
  }
  NZAPIRequest request;
  request.method = method;
  request.url = url;
  if (method == "GET" || method == "HEAD" || method == "DELETE") {
    const std::string query = NZAPIUtilities::queryString(parameters);
    if (!query.empty()) {
      // The fragment is cut off first and put back last, so the query lands before it and a '?'
      // inside the fragment does not count as an existing query; with no '#', substr(0, npos)
      // keeps the whole URL.
      const auto fragment = request.url.find('#');
      const std::string tail = fragment == std::string::npos ? "" : request.url.substr(fragment);
      request.url = request.url.substr(0, fragment);
      request.url += (request.url.find('?') == std::string::npos ? "?" : "&") + query + tail;
    }
  } else {
    request.setValueForHTTPHeaderField("application/json; charset=utf-8", "Content-Type");
    // Null parameters leave the body empty while the JSON Content-Type is still set.
    if (!parameters.is_null()) request.body = parameters.dump();
  }
  request.setValueForHTTPHeaderField("application/json, text/json, text/javascript", "Accept");
  return request;
}

namespace {

void noteOutcome(std::atomic<int32_t>& reachability, const NZAPIOperation& op) {
  // Any answer, an error status included, shows the platform can be reached.
  reachability = op.statusCode() > 0 ? 1 : 0;
}

NZAPITransport::Done deliverOn(std::shared_ptr<DispatchQueue> queue, NZAPI::SuccessHandler success,
                               NZAPI::FailureHandler failure) {
  return [queue = std::move(queue), success = std::move(success),
          failure = std::move(failure)](const std::shared_ptr<NZAPIOperation>& op) {
    // The queued task holds the operation's shared_ptr, so the operation lives until the handler
    // has run. An error selects failure, otherwise success gets the parsed JSON; a missing handler
    // simply drops that outcome.
    queue->async([op, success, failure] {
      if (const auto error = op->error()) {
        if (failure) failure(*op, *error);
      } else if (success) {
        success(*op, op->responseObject());
      }
    });
  };
}

// Fails an operation whose URL is unusable without reaching the network.
bool refuseUnusable(const std::shared_ptr<NZAPIOperation>& operation, const NZAPITransport::Done& deliver) {
  // The operation is finished with status 0 and delivered through the same completion-queue path
  // as a network failure. It skips noting, so reachability is left unchanged.
  if (usableURL(operation->request().url)) return false;
  operation->finish(0, {}, {}, nullptr,
                    NZAPIError{NZAPIError::kTransportDomain, NZAPIError::kUnsupportedURL, "unsupported URL"});
  deliver(operation);
  return true;
}

// Notes each outcome in `reachability` before handing it on.
NZAPITransport::Done noting(std::shared_ptr<std::atomic<int32_t>> reachability, NZAPITransport::Done deliver) {
  return [reachability = std::move(reachability), deliver = std::move(deliver)](
             const std::shared_ptr<NZAPIOperation>& op) {
    noteOutcome(*reachability, *op);
    deliver(op);
  };
}

}  // namespace

std::shared_ptr<NZAPIOperation> NZAPI::enqueue(NZAPIRequest request, SuccessHandler success,
                                               FailureHandler failure) {
  auto operation = std::make_shared<NZAPIOperation>(std::move(request));
  auto deliver = deliverOn(configuration_.completionQueue, std::move(success), std::move(failure));
  // GET and POST also end up here when requestWithMethod rejected their URL: the bare request they
  // build fails at this point and is reported through failure.
  if (refuseUnusable(operation, deliver)) return operation;
  // In the transport's completion, reachability is noted first and the handlers are queued after
  // it.
  transport_->enqueue(operation, noting(reachability_, std::move(deliver)));
  return operation;
}

std::shared_ptr<NZAPIOperation> NZAPI::download(NZAPIRequest request, std::string filePath,
                                                ProgressHandler progress, SuccessHandler success,
                                                FailureHandler failure) {
  // Data kind, so the body is kept as bytes rather than parsed as JSON.
  request.responseKind = NZAPIRequest::ResponseKind::Data;
  auto operation = std::make_shared<NZAPIOperation>(std::move(request));
  auto deliver = deliverOn(configuration_.completionQueue, std::move(success), std::move(failure));
  if (refuseUnusable(operation, deliver)) return operation;
  NZAPITransport::Progress report;
  // Each transport report is posted to the completion queue as a task of its own; without a
  // progress handler the transport gets an empty Progress.
  if (progress)
    report = [queue = configuration_.completionQueue, progress = std::move(progress)](int64_t received,
                                                                                       int64_t expected) {
      queue->async([progress, received, expected] { progress(received, expected); });
    };
  transport_->enqueueDownload(operation, std::move(filePath), std::move(report),
                              noting(reachability_, std::move(deliver)));
  return operation;
}

std::shared_ptr<NZAPIOperation> NZAPI::GET(const std::string& endpoint, const nlohmann::json& parameters,
                                           SuccessHandler success, FailureHandler failure) {
  NZAPIError error;
  auto request = requestWithMethod("GET", endpoint, parameters, &error);
  // The serializer's error is dropped on purpose. The bare request keeps the unusable URL, so
  // enqueue fails it through the caller's failure handler; the parameters are dropped because this
  // request never reaches the network.
  if (!request) request = NZAPIRequest{"GET", endpoint, {}, {}, 0, NZAPIRequest::ResponseKind::JSON};
  return enqueue(std::move(*request), std::move(success), std::move(failure));
}

std::shared_ptr<NZAPIOperation> NZAPI::POST(const std::string& endpoint, const nlohmann::json& parameters,
                                            SuccessHandler success, FailureHandler failure) {
  return POST(endpoint, kDefaultPostTimeoutSec, parameters, std::move(success), std::move(failure));
}

std::shared_ptr<NZAPIOperation> NZAPI::POST(const std::string& endpoint, double timeoutSec,
                                            const nlohmann::json& parameters, SuccessHandler success,
                                            FailureHandler failure) {
  NZAPIError error;
  auto request = requestWithMethod("POST", endpoint, parameters, &error);
  if (!request) request = NZAPIRequest{"POST", endpoint, {}, {}, 0, NZAPIRequest::ResponseKind::JSON};
  // A time-out of 0 or less keeps the request's 0, which stands for the client's default (60 s
  // unless configured); the two-argument POST passes 5.
  if (timeoutSec > 0) request->timeoutSec = timeoutSec;
  return enqueue(std::move(*request), std::move(success), std::move(failure));
}

// For example, {"success":false,"error":{"code":7}} yields a record built from that error object,
// and {"success":false} yields code -1 "Unknown Error Response". An array, or an object without
// "success", counts as good and yields none.
std::shared_ptr<NZErrorInfo> NZAPI::responseError(const nlohmann::json& response) {
  if (response.is_null())
    return NZErrorInfo::create(nlohmann::json{{"code", -1}, {"message", "No response"}});
  if (!response.is_object()) return nullptr;
  const auto success = response.find("success");
  if (success == response.end()) return nullptr;
  if (NZBaseDictionary::boolValue(*success)) return nullptr;
  const auto error = response.find("error");
  if (error != response.end() && error->is_object()) return NZErrorInfo::create(*error);
  return NZErrorInfo::create(nlohmann::json{{"code", -1}, {"message", "Unknown Error Response"}});
}

std::shared_ptr<NZErrorInfo> NZAPI::responseError(const NZAPIError& error) {
  // Gives transport and response errors the same record shape as platform errors, with the code
  // and text carried over.
  return NZErrorInfo::create(nlohmann::json{{"code", error.code}, {"message", error.localizedDescription}});
}

void NZAPI::startKeepAlivePingWithEndpoint(const std::string& endpoint, double intervalSec) {
  // NaN and infinities fail isfinite, and zero or negative values fail the second test. The stored
  // endpoint is left as it was, so a chain already running goes on.
  if (!std::isfinite(intervalSec) || intervalSec <= 0) {
    // A zero interval from the platform would turn the ping into a request storm.
    HXLogError("Invalid keep alive interval: {}", intervalSec);
    return;
  }
  // The endpoint is stored before the first step because pingKeepAlive reads it back.
  setKeepAliveEndpoint(endpoint);
  pingKeepAlive(intervalSec);
}

std::shared_ptr<NZAPIOperation> NZAPI::pingKeepAlive(double intervalSec) {
  const auto endpoint = keepAliveEndpoint();
  // With no endpoint stored, for instance after stopKeepAlivePing, the chain ends here: nothing is
  // sent and no next step is scheduled.
  if (!endpoint) return nullptr;
  auto request = requestWithMethod("GET", *endpoint, nullptr);
  // A URL rejected by the serializer also ends the chain, since the return comes before the next
  // step is scheduled.
  if (!request) {
    HXLogError("Failed to construct keep alive URL");
    return nullptr;
  }
  // Uses the keep-alive time-out (10 s by default) instead of the default request time-out.
  request->timeoutSec = configuration_.keepAliveTimeoutSec;
  auto operation = std::make_shared<NZAPIOperation>(std::move(*request));
  // Only logged: handled on the transport thread, it needs nothing of the main queue.
  transport_->enqueue(operation, [reachability = reachability_](const std::shared_ptr<NZAPIOperation>& op) {
    noteOutcome(*reachability, *op);
    if (op->error()) HXLogError("keep alive failure: {}", op->statusCode());
  });
  // The next step is scheduled whatever the outcome, without waiting for the answer, so a slow
  // ping does not delay the following one. The weak pointer ends the chain once the client is
  // destroyed.
  configuration_.scheduler->schedule(intervalSec, [weak = weak_from_this(), intervalSec] {
    if (const auto self = weak.lock()) self->pingKeepAlive(intervalSec);
  });
  return operation;
}

// Takes effect at the next scheduled step, which finds no endpoint; a ping already sent still
// completes and still updates reachability.
void NZAPI::stopKeepAlivePing() { setKeepAliveEndpoint(std::nullopt); }

std::optional<std::string> NZAPI::keepAliveEndpoint() const {
  MutexLock lock(keepAliveMutex_);
  return keepAliveEndpoint_;
}

void NZAPI::setKeepAliveEndpoint(std::optional<std::string> endpoint) {
  MutexLock lock(keepAliveMutex_);
  keepAliveEndpoint_ = std::move(endpoint);
}

void NZAPI::deleteAllCookies() { transport_->deleteAllCookies(); }

std::vector<std::string> NZAPI::cookieNames() const { return transport_->cookieNames(); }

std::vector<NZAPI::Cookie> NZAPI::cookiesForHost(const std::string& host) const {
  auto lower = [](std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  const std::string target = lower(host);
  std::vector<Cookie> out;
  // An empty host matches no cookie.
  if (target.empty()) return out;
  // Each entry holds the fields of libcurl's Netscape cookie format: domain, subdomain flag, path,
  // secure flag, expiry, name, value.
  for (const auto& parts : transport_->cookieLines()) {
    std::string domain = parts[0];
    Cookie cookie;
    // libcurl marks HttpOnly cookies by prefixing the domain field with "#HttpOnly_", which is ten
    // characters and is stripped before comparing.
    if (domain.rfind("#HttpOnly_", 0) == 0) {
      domain.erase(0, 10);
      cookie.httpOnly = true;
    }
    domain = lower(domain);
    const bool tailMatch = parts[1] == "TRUE";
    if (!domain.empty() && domain.front() == '.') domain.erase(0, 1);
    // For example, host "api.host.test" matches a cookie for ".host.test" whose flag is TRUE,
    // because it ends in "host.test" preceded by '.'. "myhost.test" does not match, because the
    // preceding character is 'y'. With the flag FALSE only an exact host match counts.
    const bool matches = domain == target || (tailMatch && target.size() > domain.size() &&
                                              target.compare(target.size() - domain.size(), domain.size(), domain) == 0 &&
                                              target[target.size() - domain.size() - 1] == '.');
    if (!matches) continue;
    cookie.path = parts[2];
    cookie.secure = parts[3] == "TRUE";
    // Expiry text that does not parse gives 0, which reads as a session cookie.
    cookie.expiresEpochSec = std::strtoll(parts[4].c_str(), nullptr, 10);
    cookie.name = parts[5];
    cookie.value = parts[6];
    out.push_back(std::move(cookie));
  }
  return out;
}
