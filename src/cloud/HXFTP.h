// Uploader over FTP: one kept control connection, refreshed after 300 s or when
// lost, puts with retries 3 s apart, temporary-name puts renamed into place,
// appends, sequential batches and directory creation. Transfers: one thread at a time
// (ftpLock_ serialises them); setAbortUpload() and disconnect() from any thread.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "cloud/UploaderProtocol.h"
#include "platform/ThreadAnnotations.h"

class HXFTPClient;

class HXFTP : public UploaderProtocol {
 public:
  explicit HXFTP(std::shared_ptr<UploaderClock> clock = nullptr);
  ~HXFTP() override;

  bool connectWithCredentials(const nlohmann::json& credentials) override;
  using UploaderProtocol::putFile;
  bool putFile(const std::string& localPath, const std::string& dest, int32_t attempts) override;
  bool uploadBatch(const nlohmann::json& items) override;
  using UploaderProtocol::putFileViaRename;
  bool putFileViaRename(const std::string& localPath, const std::string& dest,
                        UploaderProtocol* renamer, int32_t attempts) override;
  bool renameFile(const std::string& from, const std::string& to) override;
  bool append(const std::string& text, const std::string& remotePath) override;
  bool checkProgress(const nlohmann::json&) override { return true; }
  void removeFile(const std::string& remotePath) override;
  bool createDirectory(const std::string& remotePath) override;
  void cleanDirectory(const std::string& remotePath) override;
  std::optional<std::string> retrieveFile(const std::string& name,
                                          const std::string& directory) override;
  void disconnect() override;

  bool connect(HXFTPClient& client, const std::string& host, const std::string& user,
               const std::string& password);
  bool reconnect();
  bool recursiveCreateDir(const std::string& path);
  // "/a/b/c" -> "/a/b/", "/a/b/" -> "/a/"; "" for a path without a parent.
  static std::string parentDir(const std::string& path);

  bool ftpAutoFeatures() const { return ftpAutoFeatures_; }
  // The remote folder the connection is in (after createDirectory()).
  std::string currentRemoteDir() const;
  // The scratch file appends are sent from.
  std::string appendScratchPath() const;

 private:
  std::shared_ptr<HXFTPClient> client() const;
  // Reconnects when the connection is older than 300 s or lost; false when that failed.
  bool refreshConnectionLocked(const std::string& logLine) REQUIRES(ftpLock_);
  bool appendTextLocked(const std::string& text, const std::string& remotePath) REQUIRES(ftpLock_);

  std::recursive_mutex ftpLock_;
  bool ftpAutoFeatures_ = true;
  std::string host_, user_, password_;  // in memory only
  mutable std::mutex clientMutex_;  // guards the client pointer and its date only
  std::shared_ptr<HXFTPClient> ftp_ GUARDED_BY(clientMutex_);
  std::optional<UploaderClock::TimePoint> connectionDate_ GUARDED_BY(clientMutex_);
  std::string scratchName_;
};
