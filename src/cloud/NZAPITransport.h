// The cloud client's HTTP engine: one worker thread driving libcurl's multi interface,
// with kept-alive connections, one in-memory cookie store shared by every request and
// verified TLS (system store plus an optional extra CA file). Any thread may enqueue;
// `done` runs on the worker thread after the operation has its answer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class NZAPIOperation;

class NZAPITransport {
 public:
  struct Options {
    std::string extraCAFile;         // PEM certificates trusted besides the system store
    double defaultTimeoutSec = 60;   // for requests without their own time-out
    std::string userAgent = "Strevio";
    size_t maxBodyBytes = 32u << 20;  // longer answers fail instead of filling memory
    uint64_t maxDownloadBytes = uint64_t(512) << 20;  // longer downloads to a file fail
  };
  using Done = std::function<void(const std::shared_ptr<NZAPIOperation>&)>;
  // Bytes received and expected (0 while unknown) of a download to a file.
  using Progress = std::function<void(int64_t received, int64_t expected)>;

  explicit NZAPITransport(Options options);
  // Stops the worker; unfinished operations finish with a cancellation error and
  // their `done` is not called.
  ~NZAPITransport();
  NZAPITransport(const NZAPITransport&) = delete;
  NZAPITransport& operator=(const NZAPITransport&) = delete;

  void enqueue(std::shared_ptr<NZAPIOperation> operation, Done done);
  // The same with a 2xx answer's body written to `filePath` (created or truncated)
  // instead of memory; other answers' bodies stay in memory for their error record.
  // `progress` runs on the worker thread whenever the whole percentage of a known
  // length grows, and once at 100 when the body arrived whole. A failed download
  // removes the file; a good one is flushed to disk and closed before `done`.
  void enqueueDownload(std::shared_ptr<NZAPIOperation> operation, std::string filePath,
                       Progress progress, Done done);

  // The shared cookie store.
  void deleteAllCookies();
  // "domain\tname" per stored cookie; values are never handed out.
  std::vector<std::string> cookieNames() const;
  // Each stored cookie in the Netscape fields: domain ("#HttpOnly_" prefixed when so),
  // tail match, path, secure, expiry, name, value. For handing the session on only.
  std::vector<std::vector<std::string>> cookieLines() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
