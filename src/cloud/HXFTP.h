// Uploader over FTP: one kept control connection, refreshed after 300 s or when
// lost, puts with retries 3 s apart, temporary-name puts renamed into place,
// appends, sequential batches and directory creation. Transfers: one thread at a time
// (transferLock_ serialises them); setAbortUpload() and disconnect() from any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "cloud/HXSessionUploader.h"
#include "platform/ThreadAnnotations.h"

class HXFTPClient;

class HXFTP : public HXSessionUploader {
 public:
  explicit HXFTP(std::shared_ptr<Clock> clock = nullptr);
  ~HXFTP() override;

  bool connectWithCredentials(const nlohmann::json& credentials) override;
  using UploaderProtocol::putFileViaRename;
  bool putFileViaRename(const std::string& localPath, const std::string& dest,
                        UploaderProtocol* renamer, int32_t attempts) override;
  bool renameFile(const std::string& from, const std::string& to) override;
  bool append(const std::string& text, const std::string& remotePath) override;
  void cleanDirectory(const std::string& remotePath) override;
  std::optional<std::string> retrieveFile(const std::string& name,
                                          const std::string& directory) override;

  bool connect(HXFTPClient& client, const std::string& host, const std::string& user,
               const std::string& password);
  bool recursiveCreateDir(const std::string& path);

  bool ftpAutoFeatures() const { return ftpAutoFeatures_; }
  // Certificates trusted besides the system store for explicit FTPS. Before the first
  // connection only.
  void setCAFile(std::string path) { caFile_ = std::move(path); }
  // The remote folder the connection is in (after createDirectory()).
  std::string currentRemoteDir() const;
  // The scratch file appends are sent from.
  std::string appendScratchPath() const;

 protected:
  bool putFileLocked(const std::string& localPath, const std::string& dest, int32_t attempts) override
      REQUIRES(transferLock_);
  bool uploadBatchLocked(const nlohmann::json& items) override REQUIRES(transferLock_);
  std::shared_ptr<HXRemoteFileClient> newClient() const override;
  bool login(HXRemoteFileClient& client, const std::string& host, const std::string& user,
             const std::string& password) override;
  bool createDirectoryLocked(const std::string& remotePath) override REQUIRES(transferLock_);
  bool removeRemoteFile(HXRemoteFileClient& client, const std::string& remotePath) override;

 private:
  std::shared_ptr<HXFTPClient> client() const;
  bool appendTextLocked(const std::string& text, const std::string& remotePath) REQUIRES(transferLock_);

  bool ftpAutoFeatures_ = true;
  std::string caFile_;
  std::string scratchName_;
};
