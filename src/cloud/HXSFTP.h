// Uploader over SSH file transfer with public-key login: the key text stays in
// memory, the server's host key is checked against a known-hosts file, and every
// retry runs on a fresh connection. Transfers: one thread at a time (ftpLock_);
// setAbortUpload() and disconnect() from any thread.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "cloud/UploaderProtocol.h"
#include "platform/ThreadAnnotations.h"

class HXSFTPClient;

class HXSFTP : public UploaderProtocol {
 public:
  static constexpr const char* kKnownHostsFileKey = "SFTPKnownHostsFile";
  static constexpr int kDefaultPort = 22;

  // `knownHostsPath` empty: the user-defaults entry "SFTPKnownHostsFile", else
  // "known_hosts" in the application-support folder.
  explicit HXSFTP(std::shared_ptr<UploaderClock> clock = nullptr, std::string knownHostsPath = {});
  ~HXSFTP() override;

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

  bool connect(HXSFTPClient& client, const std::string& host, const std::string& user,
               const std::string& privateKey);
  bool reconnect();
  bool testCreateDir(const std::string& path);
  static std::string parentDir(const std::string& path);
  // An owner-only file holding the key text in the application-support folder.
  static std::string writeKeyToFile(const std::string& keyText, const std::string& user);
  static void deleteKeyFile(const std::string& path);

  const std::string& knownHostsPath() const { return knownHostsPath_; }

 private:
  std::shared_ptr<HXSFTPClient> client() const;
  std::shared_ptr<HXSFTPClient> newClient() const;
  // Reconnects when the connection is old or lost, or for every attempt but the first.
  bool refreshConnectionLocked(bool laterAttempt, const std::string& logLine) REQUIRES(ftpLock_);

  std::recursive_mutex ftpLock_;
  std::string host_, user_, privateKey_;  // in memory only
  std::string knownHostsPath_;
  mutable std::mutex clientMutex_;  // guards the client pointer and its date only
  std::shared_ptr<HXSFTPClient> sftp_ GUARDED_BY(clientMutex_);
  std::optional<UploaderClock::TimePoint> connectionDate_ GUARDED_BY(clientMutex_);
};
