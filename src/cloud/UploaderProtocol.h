// The one interface through which files go to a remote store (FTP, SFTP, cloud
// storage). An uploader is bound to a destination by connectWithCredentials() and
// then puts files with retries; every operation blocks its caller. Transfers are for
// one thread at a time (the owner's queue); setAbortUpload(), disconnect() and the
// property getters may be called from any thread.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/Clock.h"
#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"

class UploaderProtocol {
 public:
  explicit UploaderProtocol(std::shared_ptr<Clock> clock);
  virtual ~UploaderProtocol() = default;
  UploaderProtocol(const UploaderProtocol&) = delete;
  UploaderProtocol& operator=(const UploaderProtocol&) = delete;

  // Credentials: "host", "user", "password", "autoFeat" (FTP); "host", "user",
  // "keyPath" holding the private key text (SFTP); "bucket", "key", "secret",
  // "region" (cloud storage). Kept in memory only and never logged.
  virtual bool connectWithCredentials(const nlohmann::json& credentials) = 0;
  // With reconnectRetryAttempts() attempts.
  bool putFile(const std::string& localPath, const std::string& dest);
  virtual bool putFile(const std::string& localPath, const std::string& dest, int32_t attempts) = 0;
  // Items: {"source": local path (or text to append), "destination": remote path,
  // "append": any}. True only when every item was sent.
  virtual bool uploadBatch(const nlohmann::json& items) = 0;
  // `renamer` (may be null) is used only for the duration of the call.
  bool putFileViaRename(const std::string& localPath, const std::string& dest,
                        UploaderProtocol* renamer);
  virtual bool putFileViaRename(const std::string& localPath, const std::string& dest,
                                UploaderProtocol* renamer, int32_t attempts) = 0;
  virtual bool renameFile(const std::string& from, const std::string& to) = 0;
  virtual bool append(const std::string& text, const std::string& remotePath) = 0;
  virtual bool checkProgress(const nlohmann::json& list) = 0;
  virtual void removeFile(const std::string& remotePath) = 0;
  virtual bool createDirectory(const std::string& remotePath) = 0;
  virtual void cleanDirectory(const std::string& remotePath) = 0;
  virtual std::optional<std::string> retrieveFile(const std::string& name,
                                                  const std::string& directory) = 0;
  virtual void disconnect() = 0;
  void resetConnection() { disconnect(); }

  // Properties.
  bool abortUpload() const { return abortUpload_.load(); }
  // Setting it disconnects; every later put, append and batch refuses to start an
  // attempt until it is cleared.
  void setAbortUpload(bool abort);
  bool verboseLogging() const { return verboseLogging_.load(); }
  void setVerboseLogging(bool v) { verboseLogging_.store(v); }
  // True while a timed operation runs and no abort is requested.
  bool uploadInProgress() const;
  void setUploadInProgress(bool v) { uploadInProgressFlag_.store(v); }
  // Seconds since the running timed operation started, else the last one's duration.
  float uploadTime() const;
  void setUploadTime(float seconds);
  // Bytes sent by the last put (0 after a failed one).
  uint64_t bytesUploaded() const { return bytesUploaded_.load(); }
  void setBytesUploaded(uint64_t bytes) { bytesUploaded_.store(bytes); }
  int32_t reconnectRetryAttempts() const { return reconnectRetryAttempts_.load(); }
  void setReconnectRetryAttempts(int32_t attempts) { reconnectRetryAttempts_.store(attempts); }

 protected:
  static constexpr std::chrono::milliseconds kRetryPause{3000};
  static constexpr std::chrono::milliseconds kConnectRetryPause{1000};
  static constexpr std::chrono::seconds kConnectionMaxAge{300};

  // Start and end of a timed operation (batch; every put of the cloud uploader).
  void beginTimedOperation();
  void endTimedOperation();
  Clock& clock() const { return *clock_; }
  // The size of a file just sent (what the FTP and SFTP uploaders report as
  // bytesUploaded after a successful put); 0 when it cannot be read.
  static uint64_t sentBytes(const std::string& localPath);
  // "2026-12-16 19:44:00 +0000": a wall-clock time in UTC for the transfer logs.
  static std::string wallClockText(std::time_t when = std::time(nullptr));
  // The string value of `key`, or nothing when absent or not a string.
  static std::optional<std::string> stringValue(const nlohmann::json& dictionary, const char* key);

 private:
  std::shared_ptr<Clock> clock_;
  std::atomic<bool> abortUpload_{false};
  std::atomic<bool> verboseLogging_{false};
  std::atomic<bool> uploadInProgressFlag_{false};
  std::atomic<uint64_t> bytesUploaded_{0};
  std::atomic<int32_t> reconnectRetryAttempts_{1};
  mutable Mutex timeMutex_;
  std::optional<Clock::TimePoint> startDate_ GUARDED_BY(timeMutex_);
  float uploadTimeSec_ GUARDED_BY(timeMutex_) = 0;
};
