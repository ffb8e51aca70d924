// Uploader to S3-compatible cloud storage: each put is one SigV4-signed PUT of a
// world-readable object (libcurl), with retries 3 s apart and a progress tracker per
// file name. Puts: one at a time per object (the owner's queue); disconnect(),
// setAbortUpload() and checkProgress() from any thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "cloud/HXAWSCredentialsProvider.h"
#include "cloud/ProgressTracker.h"
#include "cloud/UploaderProtocol.h"
#include "platform/Mutex.h"

class HXCurlSession;

class HXAWS : public UploaderProtocol {
 public:
  explicit HXAWS(std::shared_ptr<Clock> clock = nullptr);
  ~HXAWS() override;

  // Besides "bucket", "key", "secret" and "region": "endpoint" (an S3-compatible
  // service's base URL, addressed path-style; default: the regional AWS endpoint)
  // and "sessionToken" (temporary credentials).
  bool connectWithCredentials(const nlohmann::json& credentials) override;
  using UploaderProtocol::putFile;
  bool putFile(const std::string& localPath, const std::string& dest, int32_t attempts) override;
  bool uploadBatch(const nlohmann::json& items) override;
  using UploaderProtocol::putFileViaRename;
  bool putFileViaRename(const std::string& localPath, const std::string& dest,
                        UploaderProtocol* renamer, int32_t attempts) override;
  bool renameFile(const std::string& from, const std::string& to) override;
  bool append(const std::string& text, const std::string& remotePath) override;
  // False for no trackers, or when a stream segment ("ts") has sent nothing or has
  // stalled below its total since the previous check.
  bool checkProgress(const nlohmann::json& list) override;
  void removeFile(const std::string& remotePath) override;
  bool createDirectory(const std::string&) override { return true; }
  void cleanDirectory(const std::string& remotePath) override;
  std::optional<std::string> retrieveFile(const std::string&, const std::string&) override {
    return std::nullopt;
  }
  // Cancels the running upload.
  void disconnect() override;

  void addTrackerObject(const std::string& localPath);
  void updateTrackerObject(const std::string& localPath, int64_t sent, int64_t total);
  std::optional<ProgressTracker> retrieveTrackerObject(const std::string& localPath) const;

  // The content type of later puts; empty: the one of the file's extension. Owner
  // thread, between puts.
  void setContentType(std::string contentType) { contentType_ = std::move(contentType); }
  // Told the bytes sent and the total as a put goes, on the putting thread. Owner
  // thread, between puts.
  void setProgressHandler(std::function<void(int64_t sent, int64_t total)> handler) {
    progressHandler_ = std::move(handler);
  }

  std::string region() const;
  // The URL an object key is put to.
  std::string objectURL(const std::string& objectKey) const;

 private:
  std::shared_ptr<HXCurlSession> transfer() const;
  enum class Outcome { Completed, Failed, Cancelled, NotStarted };
  Outcome uploadOnce(const std::string& localPath, const std::string& objectKey, std::string& error);

  // Connection settings; written by connectWithCredentials() on the owner thread.
  std::string bucketName_, accessKey_, secretKey_, sessionToken_, endpoint_;
  std::string region_ = "unknown";
  std::string contentType_;
  std::function<void(int64_t, int64_t)> progressHandler_;
  std::shared_ptr<HXAWSCredentialsProvider> credentials_;
  mutable Mutex transferMutex_;
  std::shared_ptr<HXCurlSession> transferUtility_ GUARDED_BY(transferMutex_);
  mutable Mutex s3Lock_;
  std::map<std::string, ProgressTracker> progressTrackerList_ GUARDED_BY(s3Lock_);
};
