// The part the FTP and SFTP uploaders share: one kept client connection, replaced
// when older than 300 s or lost; attempts 3 s apart that stop at an abort; the frame
// of puts and batches; folder creation, file removal and disconnect. Transfers: one thread at a time
// (transferLock_ serialises them); setAbortUpload() and disconnect() from any thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "cloud/UploaderProtocol.h"
#include "platform/Mutex.h"

class HXRemoteFileClient;

class HXSessionUploader : public UploaderProtocol {
 public:
  ~HXSessionUploader() override;

  using UploaderProtocol::putFile;
  bool putFile(const std::string& localPath, const std::string& dest, int32_t attempts) override;
  bool uploadBatch(const nlohmann::json& items) override;
  bool checkProgress(const nlohmann::json&) override { return true; }
  void removeFile(const std::string& remotePath) override;
  // Up to five attempts, each on a refreshed connection, the later ones on a new one.
  bool createDirectory(const std::string& remotePath) override;
  void disconnect() override;

  // Logs in again with the kept credentials on a new client that then replaces the
  // current one.
  bool reconnect();
  // "/a/b/c" -> "/a/b/", "/a/b/" -> "/a/"; "" for a path without a parent.
  static std::string parentDir(const std::string& path);

 protected:
  // What one attempt came to: GaveUp ends the attempts at once.
  enum class Attempt { Succeeded, Failed, GaveUp };

  // `protocolName` ("FTP", "SFTP") opens the shared log lines; `closeReplacedClient`:
  // reconnect() disconnects the client it replaces rather than only dropping it.
  HXSessionUploader(std::shared_ptr<Clock> clock, std::string protocolName,
                    bool closeReplacedClient);

  // A new, unconnected client of the protocol.
  virtual std::shared_ptr<HXRemoteFileClient> newClient() const = 0;
  // Configures `client` (one made by newClient()), logs in, and on success calls
  // markConnected(); keeps the credentials through rememberCredentials().
  virtual bool login(HXRemoteFileClient& client, const std::string& host, const std::string& user,
                     const std::string& secret) = 0;
  // The put itself, with bytesUploaded already 0.
  virtual bool putFileLocked(const std::string& localPath, const std::string& dest, int32_t attempts)
      REQUIRES(transferLock_) = 0;
  // The batch itself: `items` is an array, and the operation is timed.
  virtual bool uploadBatchLocked(const nlohmann::json& items) REQUIRES(transferLock_) = 0;
  // Creates `remotePath` and its missing parents on the current connection.
  virtual bool createDirectoryLocked(const std::string& remotePath) REQUIRES(transferLock_) = 0;
  virtual bool removeRemoteFile(HXRemoteFileClient& client, const std::string& remotePath) = 0;

  std::shared_ptr<HXRemoteFileClient> currentClient() const;
  void setClient(std::shared_ptr<HXRemoteFileClient> client);
  void rememberCredentials(const std::string& host, const std::string& user, const std::string& secret);
  void markConnected();
  // login() on the current client; once more after 1 s when that failed.
  bool loginWithRetry(const std::string& host, const std::string& user, const std::string& secret);
  // Reconnects when the connection is older than 300 s or lost, or when
  // `forceReconnect`; logs `logLine` before reconnecting. False when that failed.
  bool refreshConnectionLocked(bool forceReconnect, const std::string& logLine) REQUIRES(transferLock_);
  // Up to `attempts` runs of `attempt`, 3 s apart, each on a refreshed connection
  // (a new one for every run but the first when `newConnectionPerRetry`). An abort
  // seen before a run ends them, logging `abortLine` unless empty. True when a run
  // succeeded.
  bool retryLocked(int32_t attempts, bool newConnectionPerRetry, const std::string& refreshLine,
                   const std::string& abortLine, const std::function<Attempt()>& attempt)
      REQUIRES(transferLock_);

  RecursiveMutex transferLock_;

 private:
  const std::string protocolName_;
  const bool closeReplacedClient_;
  std::string host_, user_, secret_;  // in memory only
  mutable Mutex clientMutex_;  // guards the client pointer and its date only
  std::shared_ptr<HXRemoteFileClient> client_ GUARDED_BY(clientMutex_);
  std::optional<Clock::TimePoint> connectionDate_ GUARDED_BY(clientMutex_);
};
