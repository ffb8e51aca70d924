/*
 * Runs libcurl transfers on one easy handle that each session reuses. perform serialises the
 * transfers under performMutex_ and sets every option again for each request, so the kept
 * connection carries over between requests. The results it records (error text, response code, FTP
 * entry path, TLS use, header log) sit under infoMutex_, so other threads can read them while a
 * transfer runs. close cancels through cancelRequested_, which progressCallback reads, and then
 * replaces the handle. Both callbacks receive `this` through their DATA options.
 */
#include "foundation/HXCurlSession.h"
#include "platform/Mutex.h"

#include <curl/curl.h>
#include <fmt/core.h>

#include <algorithm>
#include <cstring>

namespace {

// curl_global_init must run once in the process before any easy handle is made.
std::once_flag gCurlInit;

// `userData` holds the target string and its byte limit. Returning fewer bytes than were delivered
// makes libcurl fail the transfer with a write error. For example, with a limit of 1000, 900 bytes
// held and 200 arriving, it returns 0 and none of the 200 bytes are appended.
size_t writeText(char* data, size_t size, size_t count, void* userData) {
  auto* self = static_cast<std::pair<std::string*, size_t>*>(userData);
  const size_t bytes = size * count;
  if (self->first->size() + bytes > self->second) return 0;  // too large: fail the transfer
  self->first->append(data, bytes);
  return bytes;
}

// Errors after which the kept connection cannot be trusted any more.
bool connectionLost(CURLcode code) {
  // Only these codes clear connected_ in perform. Any other failure, such as an HTTP error under
  // FAILONERROR or the text limit being hit, leaves it set.
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_LOGIN_DENIED:
    case CURLE_SSH:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_GOT_NOTHING:
    case CURLE_ABORTED_BY_CALLBACK:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_FTP_ACCEPT_FAILED:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_USE_SSL_FAILED:
    case CURLE_PARTIAL_FILE:
      return true;
    default:
      return false;
  }
}

// Masks the argument of a password command in a protocol line.
std::string maskSecrets(std::string line) {
  // rfind with position 0 tests for a prefix, and the test is case-sensitive. A matching line is
  // replaced whole, and it keeps its newline so the log stays one entry per line.
  for (const char* command : {"PASS ", "AUTH PLAIN ", "AUTH LOGIN "}) {
    if (line.rfind(command, 0) == 0) return std::string(command) + "*******\n";
  }
  return line;
}

}  // namespace

HXCurlSession::HXCurlSession(Configure configure) : configure_(std::move(configure)) {
  std::call_once(gCurlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  MutexLock lock(performMutex_);
  // The handle may be null here, and perform tries curl_easy_init again.
  handle_ = curl_easy_init();
}

HXCurlSession::~HXCurlSession() {
  MutexLock lock(performMutex_);
  if (handle_) curl_easy_cleanup(static_cast<CURL*>(handle_));
}

std::string HXCurlSession::checkCurl(int code, const char* call) {
  return fmt::format("{} failed: {}", call, curl_easy_strerror(static_cast<CURLcode>(code)));
}

bool HXCurlSession::perform(const Request& request) {
  MutexLock lock(performMutex_);
  // Creates the handle again when an earlier curl_easy_init, in the constructor or in close,
  // returned nothing.
  if (!handle_) handle_ = curl_easy_init();
  CURL* curl = static_cast<CURL*>(handle_);
  if (!curl) {
    MutexLock info(infoMutex_);
    lastError_ = "curl_easy_init failed";
    return false;
  }
  // curl_easy_reset drops every option set before, including those from configure_. Each request
  // therefore starts from the defaults, and every option below must be set again.
  curl_easy_reset(curl);  // keeps the open connection
  // Clears any earlier cancellation so it does not abort this transfer.
  cancelRequested_.store(false);
  // Lets progressCallback reach this request's uploadProgress. It is cleared again before perform
  // returns.
  current_ = &request;
  char errorBuffer[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  // Progress calls must be enabled, because the transfer callback is the only place where a
  // cancellation is noticed.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &HXCurlSession::progressCallback);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, &HXCurlSession::debugCallback);
  curl_easy_setopt(curl, CURLOPT_DEBUGDATA, this);
  // Always on: the debug callback is where TLS on the connection can be seen (after the
  // transfer the connection is no longer attached); it records only when asked.
  curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
  tlsSeen_ = false;
  // Runs after the session defaults, so it can override them, and before the per-request options
  // below.
  if (configure_) configure_(curl);

  curl_slist* quote = nullptr;
  // The lists must outlive curl_easy_perform, so they are freed only after it returns.
  for (const auto& q : request.quote) quote = curl_slist_append(quote, q.c_str());
  if (quote) curl_easy_setopt(curl, CURLOPT_QUOTE, quote);
  curl_slist* headers = nullptr;
  for (const auto& h : request.headers) headers = curl_slist_append(headers, h.c_str());
  if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  if (request.nobody) curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  if (request.dirListOnly) curl_easy_setopt(curl, CURLOPT_DIRLISTONLY, 1L);
  if (request.failOnHttpError) curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  if (request.upload) {
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_READDATA, request.source);
    // A negative size means the size is unknown, and none is announced.
    if (request.sourceSize >= 0) {
      curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.sourceSize));
    }
    if (request.append) curl_easy_setopt(curl, CURLOPT_APPEND, 1L);
  }
  // This sink lives on the stack for the whole of curl_easy_perform.
  std::pair<std::string*, size_t> textSink{request.text, request.textLimit};
  if (request.text) {
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &writeText);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &textSink);
  } else if (request.sink) {
    // With no write function set, libcurl's default writes to this target as a FILE*.
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, request.sink);
  } else if (!request.nobody) {
    // Listings and other answers nobody asked for are dropped.
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION,
                     +[](char*, size_t size, size_t count, void*) { return size * count; });
  }

  const CURLcode code = curl_easy_perform(curl);
  // A transfer counts as cancelled only when the callback aborted it and a cancellation was
  // actually requested.
  lastCancelled_.store(code == CURLE_ABORTED_BY_CALLBACK && cancelRequested_.load());
  long response = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response);
  char* entry = nullptr;
  curl_easy_getinfo(curl, CURLINFO_FTP_ENTRY_PATH, &entry);
  const std::string entryPath = entry ? entry : "";
  // Read now, because the next perform resets the flag.
  const bool secured = tlsSeen_;
  current_ = nullptr;
  curl_slist_free_all(quote);
  curl_slist_free_all(headers);

  // The info lock is taken only after the transfer, so readers are not blocked while a transfer
  // runs.
  MutexLock info(infoMutex_);
  lastResponseCode_ = response;
  lastSecured_ = secured;
  // Kept only when reported, so a transfer that gives no entry path does not erase the one already
  // known.
  if (!entryPath.empty()) entryPath_ = entryPath;
  if (code != CURLE_OK) {
    // Prefers libcurl's detailed message, with the numeric code appended. Without one it uses the
    // generic text for the code.
    lastError_ = errorBuffer[0] ? fmt::format("{} ({})", errorBuffer, static_cast<int>(code))
                                : checkCurl(code, "curl_easy_perform");
    if (connectionLost(code)) connected_.store(false);
    return false;
  }
  lastError_.clear();
  connected_.store(true);
  return true;
}

std::string HXCurlSession::lastError() const {
  MutexLock info(infoMutex_);
  return lastError_;
}

std::string HXCurlSession::entryPath() const {
  MutexLock info(infoMutex_);
  return entryPath_;
}

bool HXCurlSession::lastSecured() const {
  MutexLock info(infoMutex_);
  return lastSecured_;
}

long HXCurlSession::lastResponseCode() const {
  MutexLock info(infoMutex_);
  return lastResponseCode_;
}

void HXCurlSession::close() {
  // Set before taking the lock, so a running transfer's progress callback aborts it and releases
  // performMutex_; otherwise close would wait for the whole transfer to end.
  cancelRequested_.store(true);
  MutexLock lock(performMutex_);
  if (handle_) curl_easy_cleanup(static_cast<CURL*>(handle_));
  // A new handle starts with none of the old connections.
  handle_ = curl_easy_init();
  connected_.store(false);
  cancelRequested_.store(false);
}

void HXCurlSession::setRecordExchange(bool on) { recordExchange_.store(on); }

std::string HXCurlSession::exchangeLog() const {
  MutexLock info(infoMutex_);
  return exchange_;
}

void HXCurlSession::clearExchangeLog() {
  MutexLock info(infoMutex_);
  exchange_.clear();
}

// Escapes each path segment on its own and keeps the slashes, so "/a b/c" becomes "/a%20b/c".
// Empty segments, from leading, doubled or trailing slashes, add nothing, but their slashes stay.
std::string HXCurlSession::escapePath(const std::string& path) {
  std::string out;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t slash = path.find('/', start);
    const std::string segment = path.substr(start, slash == std::string::npos ? std::string::npos
                                                                               : slash - start);
    if (!segment.empty()) {
      char* escaped = curl_easy_escape(nullptr, segment.c_str(), static_cast<int>(segment.size()));
      // A segment that cannot be escaped is left out.
      if (escaped) {
        out += escaped;
        curl_free(escaped);
      }
    }
    if (slash == std::string::npos) break;
    out += '/';
    start = slash + 1;
  }
  return out;
}

// Download counts are ignored. A non-zero answer makes libcurl abort the transfer with
// CURLE_ABORTED_BY_CALLBACK.
int HXCurlSession::progressCallback(void* self, int64_t, int64_t, int64_t ulTotal, int64_t ulNow) {
  auto* session = static_cast<HXCurlSession*>(self);
  if (session->current_ && session->current_->uploadProgress) {
    session->current_->uploadProgress(ulNow, ulTotal);
  }
  return session->cancelRequested_.load() ? 1 : 0;
}

int HXCurlSession::debugCallback(void* handle, int type, char* data, size_t size, void* self) {
  auto* session = static_cast<HXCurlSession*>(self);
  // TLS is checked once, at the first incoming header, while the connection is still attached to
  // the handle.
  if (type == CURLINFO_HEADER_IN && !session->tlsSeen_) {
    curl_tlssessioninfo* tls = nullptr;
    curl_easy_getinfo(static_cast<CURL*>(handle), CURLINFO_TLS_SSL_PTR, &tls);
    session->tlsSeen_ = tls && tls->backend != CURLSSLBACKEND_NONE && tls->internals;
  }
  // Only header traffic is logged, and only while recording is on. Data bodies never are.
  if (!session->recordExchange_.load()) return 0;
  if (type == CURLINFO_HEADER_OUT) session->appendExchange("> ", data, size);
  if (type == CURLINFO_HEADER_IN) session->appendExchange("< ", data, size);
  return 0;
}

// Splits the data into lines so that each line gets the prefix and is masked. For example, "PASS
// x\r\n" with "> " becomes "> PASS *******\n".
void HXCurlSession::appendExchange(const char* prefix, const char* data, size_t size) {
  std::string text(data, size);
  std::string masked;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // With no newline left, the rest of the data forms the last line, and a newline is added to it
    // below.
    if (end == std::string::npos) end = text.size() - 1;
    std::string line = text.substr(start, end - start + 1);
    if (line.back() != '\n') line += '\n';
    masked += prefix + maskSecrets(line);
    start = end + 1;
  }
  MutexLock info(infoMutex_);
  exchange_ += masked;
}
