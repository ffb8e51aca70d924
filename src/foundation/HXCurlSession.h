// One libcurl easy handle and the connection it keeps open between transfers, shared
// by the FTP, SFTP and cloud-storage clients and the splash-image download. One
// transfer at a time (callers serialise them); close() and cancel() may come from any
// thread and make a running transfer fail within about a second.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Mutex.h"

class HXCurlSession {
 public:
  struct Request {
    std::string url;
    bool nobody = false;
    bool upload = false;
    bool append = false;
    FILE* source = nullptr;  // upload body
    int64_t sourceSize = -1;
    std::string* text = nullptr;  // download into memory, at most textLimit bytes
    size_t textLimit = 16 * 1024 * 1024;
    FILE* sink = nullptr;  // download into a file
    std::vector<std::string> quote;  // protocol commands sent before the transfer
    std::vector<std::string> headers;
    bool dirListOnly = false;
    bool failOnHttpError = false;  // an HTTP status of 400 or more fails the request
    std::function<void(int64_t sent, int64_t total)> uploadProgress;
  };
  // Options applied to the handle before every request (credentials, time-outs,
  // TLS, host keys). It receives the raw CURL handle.
  using Configure = std::function<void(void* curl)>;

  explicit HXCurlSession(Configure configure);
  ~HXCurlSession();
  HXCurlSession(const HXCurlSession&) = delete;
  HXCurlSession& operator=(const HXCurlSession&) = delete;

  // Runs the request on the kept connection (opening one when needed). False with
  // lastError() set on failure.
  bool perform(const Request& request);
  std::string lastError() const;
  long lastResponseCode() const;
  // Whether the last request's connection ran over TLS.
  bool lastSecured() const;
  // The login folder the server reported (FTP, SFTP), empty when unknown.
  std::string entryPath() const;
  // True after a successful transfer until close() or a failure of the connection.
  bool hasConnection() const { return connected_.load(); }
  // Closes the connection; a transfer running on another thread is cancelled first.
  void close();
  // Makes the running transfer (if any) fail without closing the connection.
  void cancel() { cancelRequested_.store(true); }
  // The last transfer ended through cancel() or close().
  bool lastCancelled() const { return lastCancelled_.load(); }

  // The protocol exchange (commands and replies) recorded while switched on;
  // passwords are masked.
  void setRecordExchange(bool on);
  std::string exchangeLog() const;
  void clearExchangeLog();

  // Percent-encodes each segment of a path, keeping "/".
  static std::string escapePath(const std::string& path);
  // The failure text of a libcurl code: "<call> failed: <text>".
  static std::string checkCurl(int code, const char* call);

 private:
  static int progressCallback(void* self, int64_t dlTotal, int64_t dlNow, int64_t ulTotal,
                              int64_t ulNow);
  static int debugCallback(void* handle, int type, char* data, size_t size, void* self);
  void appendExchange(const char* prefix, const char* data, size_t size);

  Configure configure_;
  Mutex performMutex_;  // held for a whole transfer; close() waits on it
  void* handle_ GUARDED_BY(performMutex_) = nullptr;
  std::atomic<bool> connected_{false};
  std::atomic<bool> cancelRequested_{false};
  std::atomic<bool> recordExchange_{false};
  std::atomic<bool> lastCancelled_{false};
  const Request* current_ = nullptr;  // the running request, transfer thread only
  size_t received_ = 0;
  bool tlsSeen_ = false;  // an answer arrived over TLS in the running request; transfer thread only
  mutable Mutex infoMutex_;
  std::string lastError_ GUARDED_BY(infoMutex_);
  long lastResponseCode_ GUARDED_BY(infoMutex_) = 0;
  bool lastSecured_ GUARDED_BY(infoMutex_) = false;
  std::string exchange_ GUARDED_BY(infoMutex_);
  std::string entryPath_ GUARDED_BY(infoMutex_);
};
