/*
 * Runs HTTP requests for the cloud client on one worker thread over libcurl's multi interface.
 * enqueue and enqueueDownload wrap each operation in a Transfer, push it on a locked pending queue
 * and wake the worker. run() moves pending transfers into the active map, configures their easy
 * handles through start(), and drives libcurl. complete() then turns each finished handle into a
 * status, body, headers, parsed JSON and optional error, hands them to the operation's finish and
 * then calls done. The body, header and progress callbacks write into the Transfer that owns the
 * handle, while cookies, DNS and TLS sessions live in one share object guarded by per-kind locks.
 */
#include "cloud/NZAPITransport.h"

#include <curl/curl.h>
#include <nlohmann/json.hpp>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include <unistd.h>

#include "cloud/NZAPIOperation.h"
#include "platform/JsonParse.h"
#include "platform/Log.h"
#include "platform/Mutex.h"

namespace {

// Makes curl_global_init run once per process, however many transports are built.
std::once_flag gCurlInit;

// The reason text of a status code, as shown in "Request failed: <reason> (<code>)".
std::string reasonPhrase(long status) {
  switch (status) {
    case 400: return "bad request";
    case 401: return "unauthorized";
    case 403: return "forbidden";
    case 404: return "not found";
    case 405: return "method not allowed";
    case 408: return "request timed out";
    case 409: return "conflict";
    case 429: return "too many requests";
    case 500: return "internal server error";
    case 502: return "bad gateway";
    case 503: return "service unavailable";
    case 504: return "gateway timed out";
    default: break;
  }
  // Codes without their own text fall back by range: for example, 418 gives "client error" and 302
  // gives "redirected".
  if (status >= 500) return "server error";
  if (status >= 400) return "client error";
  if (status >= 300) return "redirected";
  return "informational";
}

// Maps a libcurl failure code to the transport domain's codes with a fixed description. Any code
// not listed becomes a lost-connection error. Its text carries libcurl's error buffer when that
// holds something, else libcurl's generic text for the code.
NZAPIError transportError(CURLcode code, const char* detail) {
  NZAPIError e;
  e.domain = NZAPIError::kTransportDomain;
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      e.code = NZAPIError::kTimedOut;
      e.localizedDescription = "The request timed out.";
      return e;
    case CURLE_COULDNT_RESOLVE_HOST:
      e.code = NZAPIError::kCannotFindHost;
      e.localizedDescription = "A server with the specified hostname could not be found.";
      return e;
    case CURLE_COULDNT_CONNECT:
      e.code = NZAPIError::kCannotConnectToHost;
      e.localizedDescription = "Could not connect to the server.";
      return e;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      e.code = NZAPIError::kUnsupportedURL;
      e.localizedDescription = "unsupported URL";
      return e;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      e.code = NZAPIError::kServerCertificateUntrusted;
      e.localizedDescription = "The certificate for this server is invalid.";
      return e;
    case CURLE_SSL_CONNECT_ERROR:
      e.code = NZAPIError::kSecureConnectionFailed;
      e.localizedDescription = "A TLS error caused a secure connection to fail.";
      return e;
    default:
      e.code = NZAPIError::kNetworkConnectionLost;
      e.localizedDescription = std::string("The network connection was lost. (") +
                               (detail && *detail ? detail : curl_easy_strerror(code)) + ")";
      return e;
  }
}

// Judges a Content-Type by its media type alone. Parameters after ';' are dropped, whitespace is
// removed and case is folded, so "Application/JSON; charset=utf-8" becomes "application/json" and
// passes. An empty type matches none of the three.
bool acceptableJSONType(std::string_view contentType) {
  std::string type(contentType.substr(0, contentType.find(';')));
  type.erase(std::remove_if(type.begin(), type.end(), [](unsigned char c) { return std::isspace(c); }),
             type.end());
  std::transform(type.begin(), type.end(), type.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return type == "application/json" || type == "text/json" || type == "text/javascript";
}

// The state of one request in flight, owned first by the pending queue and then by the active map.
// Its address is the user pointer of every libcurl callback, so it must stay put while the easy
// handle lives; the unique_ptr keeps it at one address.
struct Transfer {
  std::shared_ptr<NZAPIOperation> operation;
  NZAPITransport::Done done;
  std::string body;
  // The memory cap for the body, copied from the options in start().
  size_t maxBody = 0;
  bool bodyTooLarge = false;
  // A multimap because a field may repeat, such as several Set-Cookie lines.
  std::multimap<std::string, std::string> headers;
  curl_slist* requestHeaders = nullptr;
  // libcurl writes its detailed failure text here; transportError reads it.
  std::array<char, CURL_ERROR_SIZE> errorBuffer{};
  CURL* easy = nullptr;
  // A download to a file: the 2xx body goes there, progress is reported.
  std::string filePath;
  FILE* file = nullptr;
  // Set when the file could not be opened or a write fell short; complete() reports it.
  bool fileFailed = false;
  uint64_t written = 0;
  uint64_t maxDownload = 0;
  NZAPITransport::Progress progress;
  // Starts at -1 so that a first report at 0% still counts as growth.
  int lastPercent = -1;
};

// True only for a 2xx status of the answer being received. During a redirect the status is the
// intermediate answer's, so that body stays out of the file.
bool goodAnswer(CURL* easy) {
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  return status >= 200 && status <= 299;
}

// libcurl's body callback. Returning fewer bytes than given makes libcurl stop the transfer with a
// write error. A download's 2xx body goes to the file, counted in written against maxDownload; any
// other body is appended to memory up to maxBody. Example with maxBody 10: after a 6-byte chunk, a
// 5-byte chunk would make 11, so bodyTooLarge is set and the transfer fails.
size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (!t->filePath.empty() && goodAnswer(t->easy)) {
    if (t->written + n > t->maxDownload) {
      t->bodyTooLarge = true;
      return 0;
    }
    // A file that never opened and a short write both fail the transfer with fileFailed set.
    if (!t->file || std::fwrite(data, 1, n, t->file) != n) {
      t->fileFailed = true;
      return 0;
    }
    t->written += n;
    return n;
  }
  if (t->body.size() + n > t->maxBody) {
    t->bodyTooLarge = true;
    return 0;  // fails the transfer
  }
  t->body.append(data, n);
  return n;
}

// Reports a download's progress when its whole percentage grows: a few reports per
// download, however the body is cut into chunks.
int onProgress(void* user, curl_off_t expected, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (!goodAnswer(t->easy)) return 0;
  // A nonzero return makes libcurl abort, so an announced length above the cap stops the transfer
  // before any body is written.
  if (expected > 0 && static_cast<uint64_t>(expected) > t->maxDownload) {
    t->bodyTooLarge = true;  // announced too long: not even started
    return 1;
  }
  // What is in the file counts, not what arrived.
  const auto received = static_cast<curl_off_t>(t->written);
  // Nothing is reported without a known length, without bytes in the file, or without a progress
  // callback.
  if (expected <= 0 || received <= 0 || !t->progress) return 0;
  // Example: 300 of 1200 bytes gives 25. The value is capped at 100 in case more arrives than was
  // announced.
  const int percent = static_cast<int>(std::min<curl_off_t>(100, received * 100 / expected));
  if (percent > t->lastPercent) {
    t->lastPercent = percent;
    t->progress(received, expected);
  }
  return 0;
}

// Collects the header fields of the final answer, since each status line clears what earlier
// answers left. For "Content-Type: text/json\r\n", the name is kept as sent and the value loses
// its leading blanks and its trailing CR, LF and spaces. Lines without a colon, such as the blank
// end line, are skipped, and every byte is accepted.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    t->headers.clear();  // a new answer (after a redirect or 100-continue)
    return size * count;
  }
  const auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
      value.remove_suffix(1);
    t->headers.emplace(std::string(line.substr(0, colon)), std::string(value));
  }
  return size * count;
}

}  // namespace

// All transport state. Only pending is shared with enqueuing threads; active is touched by the
// worker loop, and by cancelAll only after the worker has joined.
struct NZAPITransport::Impl {
  Options options;
  CURLM* multi = nullptr;
  CURLSH* share = nullptr;
  // One lock per kind of shared data, indexed by curl_lock_data, so cookie, DNS and TLS-session
  // access only wait on each other within a kind.
  std::array<Mutex, CURL_LOCK_DATA_LAST> shareLocks;
  std::vector<X509*> extraCAs;  // read-only after construction

  Mutex queueMutex;
  std::deque<std::unique_ptr<Transfer>> pending GUARDED_BY(queueMutex);
  // Checked by the worker at the top of each round and set by the destructor before it wakes the
  // worker.
  std::atomic<bool> stopping{false};
  std::map<CURL*, std::unique_ptr<Transfer>> active;  // worker thread only
  std::thread worker;

  // libcurl takes and gives back a share lock in two calls, out of the analysis's sight.
  static void lockShare(CURL*, curl_lock_data data, curl_lock_access, void* user) NO_THREAD_SAFETY_ANALYSIS {
    static_cast<Impl*>(user)->shareLocks[data].lock();
  }
  static void unlockShare(CURL*, curl_lock_data data, void* user) NO_THREAD_SAFETY_ANALYSIS {
    static_cast<Impl*>(user)->shareLocks[data].unlock();
  }

  // libcurl calls this for each new TLS context, and it adds the extra CAs to that context's store
  // beside the defaults. OpenSSL's error queue is cleared so the additions leave no error behind
  // for later TLS calls on this thread.
  static CURLcode onSslContext(CURL*, void* sslContext, void* user) {
    auto* self = static_cast<Impl*>(user);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
    for (X509* cert : self->extraCAs) X509_STORE_add_cert(store, cert);  // repeats are harmless
    ERR_clear_error();
    return CURLE_OK;
  }

  // Reads PEM certificates until PEM_read_X509 fails, which is also how end of file shows, so the
  // error queue is cleared afterwards. A missing file or one without certificates only logs;
  // start() then installs no TLS-context callback.
  void loadExtraCAs() {
    if (options.extraCAFile.empty()) return;
    FILE* f = std::fopen(options.extraCAFile.c_str(), "r");
    if (!f) {
      HXLogError("NZAPI: cannot read the extra CA file {}", options.extraCAFile);
      return;
    }
    while (X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr)) extraCAs.push_back(cert);
    ERR_clear_error();
    std::fclose(f);
    if (extraCAs.empty()) HXLogError("NZAPI: no certificate in the extra CA file {}", options.extraCAFile);
  }

  // Every handle joins the share object, so requests and the cookie helpers all see one cookie
  // store, DNS cache and TLS session cache.
  CURL* newEasy() const {
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_SHARE, share);
    curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");  // cookie engine on, nothing read from disk
    return easy;
  }

  // Configures a new easy handle from the operation's request and binds the Transfer to it:
  // callbacks, caps, error buffer, and for a download the file and progress hook. The header list
  // is kept in the Transfer because it must outlive the handle; complete() or cancelAll() frees
  // it.
  CURL* start(Transfer& t) {
    const NZAPIRequest& r = t.operation->request();
    CURL* easy = newEasy();
    curl_easy_setopt(easy, CURLOPT_URL, r.url.c_str());
    // Limits the first request to http and https.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // A secure request never follows a redirect to plain http: the body (a password on
    // login) would be re-sent in clear on 307 and 308.
    const bool secure = r.url.size() >= 8 && std::equal(r.url.begin(), r.url.begin() + 8, "https://",
                                                         [](char a, char b) {
                                                           return std::tolower(static_cast<unsigned char>(a)) == b;
                                                         });
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    // With redirects followed, at most five hops, the status and headers reported are those of the
    // last answer.
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 5L);
    // Keeps libcurl from using signals for its time-outs on this worker thread.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!extraCAs.empty()) {
      curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &Impl::onSslContext);
      curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, this);
    }
    curl_easy_setopt(easy, CURLOPT_USERAGENT, options.userAgent.c_str());
    // An empty text makes libcurl offer every encoding it supports and decode the answer, so
    // onBody sees plain bytes.
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    const double timeoutSec = r.timeoutSec > 0 ? r.timeoutSec : options.defaultTimeoutSec;
    // Example: with timeoutSec 0 and a default of 60 this gives 60000 ms, and 2.5 gives 2500. The
    // limit covers the whole transfer, including a long download.
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(std::llround(timeoutSec * 1000)));
    if (r.method == "GET") {
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (r.method == "HEAD") {
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else {
      // Every method other than GET and HEAD sends the body. POST is libcurl's default with post
      // fields, so only the other methods are named.
      if (r.method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, r.method.c_str());
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
      // The size is set first so libcurl copies exactly that many bytes, embedded zero bytes
      // included; the request's text is not needed afterwards.
      curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, r.body.c_str());
    }
    // An empty Expect header keeps libcurl from sending "Expect: 100-continue" and waiting before
    // larger bodies.
    t.requestHeaders = curl_slist_append(t.requestHeaders, "Expect:");
    for (const auto& [field, value] : r.headers)
      t.requestHeaders = curl_slist_append(t.requestHeaders, (field + ": " + value).c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t.requestHeaders);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
    t.maxBody = options.maxBodyBytes;
    t.easy = easy;
    // Only downloads turn progress reporting on. A file that cannot be opened is not fatal here;
    // the flag makes the first 2xx body chunk fail the transfer.
    if (!t.filePath.empty()) {
      t.maxDownload = options.maxDownloadBytes;
      t.file = std::fopen(t.filePath.c_str(), "wb");
      if (!t.file) t.fileFailed = true;
      curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
      curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &onProgress);
      curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t);
    }
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t.errorBuffer.data());
    return easy;
  }

  // Detaches a finished handle and reads its status and content type before cleaning it up. It
  // then picks one error in a fixed order: size cap, file failure, libcurl failure, non-2xx
  // status, wrong content type, unparsable JSON. The operation gets status, body, headers, JSON
  // and error, and done runs last.
  void complete(CURL* easy, CURLcode code) {
    // extract takes the Transfer out of the map; the node destroys it when complete returns, after
    // done.
    auto node = active.extract(easy);
    curl_multi_remove_handle(multi, easy);
    Transfer& t = *node.mapped();
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    const char* typeText = nullptr;
    curl_easy_getinfo(easy, CURLINFO_CONTENT_TYPE, &typeText);
    // Copied because the pointer belongs to the handle freed next.
    const std::string contentType = typeText ? typeText : "";
    curl_easy_cleanup(easy);
    curl_slist_free_all(t.requestHeaders);

    std::optional<NZAPIError> error;
    nlohmann::json object;
    const bool wantsJSON = t.operation->request().responseKind == NZAPIRequest::ResponseKind::JSON;
    // JSON is parsed only when asked for, when the body is non-empty and when the type is
    // accepted; otherwise parsed stays discarded.
    const bool jsonBody = wantsJSON && !t.body.empty() && acceptableJSONType(contentType);
    nlohmann::json parsed = jsonBody ? JsonParse::parse(t.body)
                                     : nlohmann::json(nlohmann::json::value_t::discarded);
    const bool toFile = !t.filePath.empty();
    // A cap hit by a download's 2xx answer is a download-size error; any other cap hit is the
    // memory cap. Both drop the partial body.
    if (t.bodyTooLarge && toFile && status >= 200 && status <= 299) {
      error = NZAPIError{NZAPIError::kResponseDomain, NZAPIError::kDataLengthExceedsMaximum,
                         "The download is larger than " + std::to_string(t.maxDownload) + " bytes."};
      t.body.clear();
    } else if (t.bodyTooLarge) {
      error = NZAPIError{NZAPIError::kResponseDomain, NZAPIError::kCannotParseJSON,
                         "The answer is larger than " + std::to_string(t.maxBody) + " bytes."};
      t.body.clear();
    } else if (t.fileFailed) {
      error = NZAPIError{NZAPIError::kResponseDomain, NZAPIError::kCannotWriteFile,
                         "The download could not be written to " + t.filePath + "."};
    } else if (code != CURLE_OK) {
      // Reached only when no cap or file flag explains the failure, so the aborts those flags
      // caused are not reported as transport errors.
      error = transportError(code, t.errorBuffer.data());
    } else if (status < 200 || status > 299) {
      error = NZAPIError{NZAPIError::kResponseDomain, NZAPIError::kBadServerResponse,
                         "Request failed: " + reasonPhrase(status) + " (" + std::to_string(status) + ")"};
      if (!parsed.is_discarded()) object = std::move(parsed);  // the platform's error record
    } else if (wantsJSON && !t.body.empty() && !acceptableJSONType(contentType)) {
      error = NZAPIError{NZAPIError::kResponseDomain, NZAPIError::kUnacceptableContentType,
                         "Request failed: unacceptable content-type: " + contentType};
    } else if (jsonBody && parsed.is_discarded()) {
      error = NZAPIError{NZAPIError::kResponseDomain, NZAPIError::kCannotParseJSON,
                         "The data couldn't be read because it isn't in the correct format."};
    } else if (jsonBody) {
      object = std::move(parsed);
    }
    // Runs before finish, so a good download is already on disk, or a failed one removed, by the
    // time anyone learns of it. It may still turn a success into a write error.
    if (toFile) finishFile(t, error);
    t.operation->finish(status, std::move(t.body), std::move(t.headers), std::move(object), error);
    if (t.done) t.done(t.operation);
  }

  // A good download is on disk before it is reported; any other leaves no file.
  static void finishFile(Transfer& t, std::optional<NZAPIError>& error) {
    // A success is confirmed by flushing the stdio buffer, calling fsync and closing cleanly; any
    // failure among these becomes a write error.
    if (!error && t.file) {
      const bool flushed = std::fflush(t.file) == 0 && ::fsync(::fileno(t.file)) == 0;
      const bool closed = std::fclose(t.file) == 0;
      t.file = nullptr;
      if (!flushed || !closed)
        error = NZAPIError{NZAPIError::kResponseDomain, NZAPIError::kCannotWriteFile,
                           "The download could not be written to " + t.filePath + "."};
    }
    // After an earlier error the file is still open; it is closed without checks before removal.
    if (t.file) {
      std::fclose(t.file);
      t.file = nullptr;
    }
    if (error) {
      std::remove(t.filePath.c_str());
      return;
    }
    // Sends the closing 100% report when the length was unknown or the last report fell short,
    // with the written total as both numbers.
    if (t.progress && t.lastPercent < 100) {
      const auto total = static_cast<int64_t>(t.written);
      t.progress(total, total);
    }
  }

  // The worker loop. Each round takes all pending transfers under the lock, starts them, lets
  // libcurl advance every transfer and completes the finished ones. It then waits up to one
  // second, or until curl_multi_wakeup. Callbacks and done run on this thread, so a slow done
  // delays every other request.
  void run() {
    while (!stopping.load()) {
      std::deque<std::unique_ptr<Transfer>> incoming;
      {
        MutexLock lock(queueMutex);
        // Swapping keeps the lock brief, since start and the libcurl work happen outside it.
        incoming.swap(pending);
      }
      for (auto& t : incoming) {
        CURL* easy = start(*t);
        active.emplace(easy, std::move(t));
        curl_multi_add_handle(multi, easy);
      }
      int running = 0;
      curl_multi_perform(multi, &running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg == CURLMSG_DONE) complete(msg->easy_handle, msg->data.result);
      }
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
  }

  // Runs after the worker has joined, so only one thread touches active. Every active and pending
  // operation finishes with status 0, no body and error -999 in the transport domain. done is not
  // called, and a partial download file is removed.
  void cancelAll() {
    const NZAPIError cancelled{NZAPIError::kTransportDomain, -999, "cancelled"};
    for (auto& [easy, t] : active) {
      curl_multi_remove_handle(multi, easy);
      curl_easy_cleanup(easy);
      curl_slist_free_all(t->requestHeaders);
      std::optional<NZAPIError> error = cancelled;
      if (!t->filePath.empty()) finishFile(*t, error);
      t->operation->finish(0, {}, {}, nullptr, cancelled);
    }
    active.clear();
    MutexLock lock(queueMutex);
    // Pending transfers never got a handle or a file, so finishing them is all they need.
    for (auto& t : pending) t->operation->finish(0, {}, {}, nullptr, cancelled);
    pending.clear();
  }
};

// Order matters: the options come before loadExtraCAs, the share handle and its locks before any
// easy handle, and the multi handle before the worker thread that uses them.
NZAPITransport::NZAPITransport(Options options) : impl_(std::make_unique<Impl>()) {
  std::call_once(gCurlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  impl_->options = std::move(options);
  impl_->loadExtraCAs();
  impl_->share = curl_share_init();
  curl_share_setopt(impl_->share, CURLSHOPT_LOCKFUNC, &Impl::lockShare);
  curl_share_setopt(impl_->share, CURLSHOPT_UNLOCKFUNC, &Impl::unlockShare);
  // The Impl is the lock functions' user pointer; impl_ owns it, so it keeps one address.
  curl_share_setopt(impl_->share, CURLSHOPT_USERDATA, impl_.get());
  curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  impl_->multi = curl_multi_init();
  impl_->worker = std::thread([impl = impl_.get()] { impl->run(); });
}

NZAPITransport::~NZAPITransport() {
  // The flag is set before the wakeup, so the worker sees it when its poll returns.
  impl_->stopping = true;
  curl_multi_wakeup(impl_->multi);
  impl_->worker.join();  // never from the worker: `done` callbacks hold no client
  impl_->cancelAll();
  curl_multi_cleanup(impl_->multi);
  curl_share_cleanup(impl_->share);
  // The certificates are freed last, when no handle can call onSslContext any more.
  for (X509* cert : impl_->extraCAs) X509_free(cert);
}

// Callable from any thread. The transfer joins pending under the lock, and the wakeup makes the
// worker's poll return, so the request starts without waiting out the one-second poll.
void NZAPITransport::enqueue(std::shared_ptr<NZAPIOperation> operation, Done done) {
  auto t = std::make_unique<Transfer>();
  t->operation = std::move(operation);
  t->done = std::move(done);
  {
    MutexLock lock(impl_->queueMutex);
    impl_->pending.push_back(std::move(t));
  }
  curl_multi_wakeup(impl_->multi);
}

// Takes the same path as enqueue, adding the file path and progress hook that start() opens and
// wires up.
void NZAPITransport::enqueueDownload(std::shared_ptr<NZAPIOperation> operation, std::string filePath,
                                     Progress progress, Done done) {
  auto t = std::make_unique<Transfer>();
  t->operation = std::move(operation);
  t->done = std::move(done);
  t->filePath = std::move(filePath);
  t->progress = std::move(progress);
  {
    MutexLock lock(impl_->queueMutex);
    impl_->pending.push_back(std::move(t));
  }
  curl_multi_wakeup(impl_->multi);
}

// A short-lived handle on the share reaches the common store, where "ALL" erases every cookie held
// in memory.
void NZAPITransport::deleteAllCookies() {
  CURL* easy = impl_->newEasy();
  curl_easy_setopt(easy, CURLOPT_COOKIELIST, "ALL");
  curl_easy_cleanup(easy);
}

// Reads the shared store through a short-lived handle and splits each Netscape-format line at its
// tabs. Lines with fewer than seven fields are skipped, and the result is empty if libcurl cannot
// list the cookies.
std::vector<std::vector<std::string>> NZAPITransport::cookieLines() const {
  std::vector<std::vector<std::string>> out;
  CURL* easy = impl_->newEasy();
  curl_slist* list = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_COOKIELIST, &list) == CURLE_OK) {
    for (curl_slist* l = list; l; l = l->next) {
      std::string_view line(l->data);
      std::vector<std::string> parts;
      size_t start = 0;
      for (size_t tab; (tab = line.find('\t', start)) != std::string_view::npos; start = tab + 1)
        parts.emplace_back(line.substr(start, tab - start));
      parts.emplace_back(line.substr(start));
      // Example: ".host\tTRUE\t/\tFALSE\t0\tsid\tv" gives seven parts.
      if (parts.size() >= 7) out.push_back(std::move(parts));
    }
    curl_slist_free_all(list);
  }
  curl_easy_cleanup(easy);
  return out;
}

// Built from the same lines: the HttpOnly marker is dropped from the domain and the value (field
// 6) is left out. Example: "#HttpOnly_.host" with name "sid" gives ".host\tsid".
std::vector<std::string> NZAPITransport::cookieNames() const {
  std::vector<std::string> out;
  for (const auto& parts : cookieLines()) {
    std::string_view domain = parts[0];
    if (domain.rfind("#HttpOnly_", 0) == 0) domain.remove_prefix(10);
    out.push_back(std::string(domain) + "\t" + parts[5]);
  }
  return out;
}
