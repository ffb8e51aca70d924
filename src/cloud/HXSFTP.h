// Uploader over SSH file transfer with public-key login: the key text stays in
// memory, the server's host key is checked against a known-hosts file, and every
// retry runs on a fresh connection. Transfers: one thread at a time (transferLock_);
// setAbortUpload() and disconnect() from any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "cloud/HXSessionUploader.h"
#include "platform/ThreadAnnotations.h"

class HXSFTPClient;

class HXSFTP : public HXSessionUploader {
 public:
  static constexpr const char* kKnownHostsFileKey = "SFTPKnownHostsFile";
  static constexpr int kDefaultPort = 22;

  // `knownHostsPath` empty: the user-defaults entry "SFTPKnownHostsFile", else
  // "known_hosts" in the application-support folder.
  explicit HXSFTP(std::shared_ptr<Clock> clock = nullptr, std::string knownHostsPath = {});
  ~HXSFTP() override;

  bool connectWithCredentials(const nlohmann::json& credentials) override;
  using UploaderProtocol::putFileViaRename;
  bool putFileViaRename(const std::string& localPath, const std::string& dest,
                        UploaderProtocol* renamer, int32_t attempts) override;
  bool renameFile(const std::string& from, const std::string& to) override;
  bool append(const std::string& text, const std::string& remotePath) override;
  void cleanDirectory(const std::string& remotePath) override;
  std::optional<std::string> retrieveFile(const std::string& name,
                                          const std::string& directory) override;

  bool connect(HXSFTPClient& client, const std::string& host, const std::string& user,
               const std::string& privateKey);
  bool testCreateDir(const std::string& path);
  // An owner-only file holding the key text in the application-support folder.
  static std::string writeKeyToFile(const std::string& keyText, const std::string& user);
  static void deleteKeyFile(const std::string& path);

  const std::string& knownHostsPath() const { return knownHostsPath_; }

 protected:
  bool putFileLocked(const std::string& localPath, const std::string& dest, int32_t attempts) override
      REQUIRES(transferLock_);
  bool uploadBatchLocked(const nlohmann::json& items) override REQUIRES(transferLock_);
  std::shared_ptr<HXRemoteFileClient> newClient() const override;
  bool login(HXRemoteFileClient& client, const std::string& host, const std::string& user,
             const std::string& privateKey) override;
  bool createDirectoryLocked(const std::string& remotePath) override REQUIRES(transferLock_);
  bool removeRemoteFile(HXRemoteFileClient& client, const std::string& remotePath) override;

 private:
  std::shared_ptr<HXSFTPClient> client() const;

  std::string knownHostsPath_;
};
