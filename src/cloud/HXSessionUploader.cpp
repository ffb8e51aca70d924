/*
 * Keeps one shared client behind clientMutex_ and runs transfers and folder commands under
 * transferLock_. The public operations hand off to the protocol's *Locked hooks, which can use
 * retryLocked() and refreshConnectionLocked(). Those decide from connectionDate_ (set by
 * markConnected() after a login) and from isConnected() whether reconnect() must build, log in and
 * swap in a new client, using the credentials kept by rememberCredentials().
 */
#include "cloud/HXSessionUploader.h"

#include <nlohmann/json.hpp>

#include "cloud/HXRemoteFileClient.h"
#include "platform/Log.h"

HXSessionUploader::HXSessionUploader(std::shared_ptr<Clock> clock, std::string protocolName,
                                     bool closeReplacedClient)
    : UploaderProtocol(std::move(clock)),
      protocolName_(std::move(protocolName)),
      closeReplacedClient_(closeReplacedClient) {}

HXSessionUploader::~HXSessionUploader() = default;

std::shared_ptr<HXRemoteFileClient> HXSessionUploader::currentClient() const {
  MutexLock lock(clientMutex_);
  return client_;
}

void HXSessionUploader::setClient(std::shared_ptr<HXRemoteFileClient> client) {
  MutexLock lock(clientMutex_);
  client_ = std::move(client);
}

void HXSessionUploader::rememberCredentials(const std::string& host, const std::string& user,
                                            const std::string& secret) {
  host_ = host;
  user_ = user;
  secret_ = secret;
}

void HXSessionUploader::markConnected() {
  MutexLock lock(clientMutex_);
  connectionDate_ = clock().now();
}

bool HXSessionUploader::loginWithRetry(const std::string& host, const std::string& user,
                                       const std::string& secret) {
  auto current = currentClient();
  if (login(*current, host, user, secret)) return true;
  clock().sleepFor(kConnectRetryPause);
  return login(*current, host, user, secret);
}

bool HXSessionUploader::reconnect() {
  auto fresh = newClient();
  // The new client logs in before anything is swapped, so a failed reconnect leaves the current
  // client in place.
  if (!login(*fresh, host_, user_, secret_)) {
    HXLogError("{} reconnect failed.", protocolName_);
    return false;
  }
  std::shared_ptr<HXRemoteFileClient> old;
  {
    MutexLock lock(clientMutex_);
    old = std::move(client_);
    client_ = std::move(fresh);
  }
  // The old client is disconnected after clientMutex_ is released, so a slow disconnect does not
  // hold up callers of currentClient().
  if (closeReplacedClient_) old->disconnect();
  old.reset();
  HXLogInfo("{} reconnect succeeded.", protocolName_);
  return true;
}

bool HXSessionUploader::refreshConnectionLocked(bool forceReconnect, const std::string& logLine) {
  bool stale;
  {
    MutexLock lock(clientMutex_);
    // A connection that markConnected() never marked counts as stale.
    stale = !connectionDate_ || clock().now() - *connectionDate_ > kConnectionMaxAge;
  }
  // currentClient() takes clientMutex_ itself, so the connected check sits outside the locked
  // block.
  if (!stale && !forceReconnect && currentClient()->isConnected()) return true;
  HXLogInfo("{}", logLine);
  return reconnect();
}

bool HXSessionUploader::retryLocked(int32_t attempts, bool newConnectionPerRetry,
                                    const std::string& refreshLine, const std::string& abortLine,
                                    const std::function<Attempt()>& attempt) {
  // Example with attempts 3 and newConnectionPerRetry: run 0 reuses a connection that is recent
  // enough, while runs 1 and 2 each wait the pause and force a new one. A failed refresh uses up
  // its run without calling `attempt`.
  for (int32_t n = 0; n < attempts; ++n) {
    if (abortUpload()) {
      if (!abortLine.empty()) HXLogError("{}", abortLine);
      return false;
    }
    if (n > 0) clock().sleepFor(kRetryPause);
    if (!refreshConnectionLocked(newConnectionPerRetry && n > 0, refreshLine)) continue;
    switch (attempt()) {
      case Attempt::Succeeded:
        return true;
      case Attempt::GaveUp:
        return false;
      case Attempt::Failed:
        break;
    }
  }
  return false;
}

bool HXSessionUploader::putFile(const std::string& localPath, const std::string& dest, int32_t attempts) {
  MutexLock lock(transferLock_);
  // The progress counter starts at 0 for every put, as putFileLocked expects.
  setBytesUploaded(0);
  return putFileLocked(localPath, dest, attempts);
}

bool HXSessionUploader::uploadBatch(const nlohmann::json& items) {
  MutexLock lock(transferLock_);
  // Anything but an array is refused before the timed operation begins, so the begin and end calls
  // stay paired.
  if (!items.is_array()) {
    HXLogError("Invalid upload details: {}", items.dump());
    return false;
  }
  beginTimedOperation();
  const bool done = uploadBatchLocked(items);
  endTimedOperation();
  return done;
}

bool HXSessionUploader::createDirectory(const std::string& remotePath) {
  MutexLock lock(transferLock_);
  const std::string refreshLine =
      fmt::format("{} Connection Refresh on createDir: [{}]", protocolName_, remotePath);
  // These five tries have no pause and no abort check between them.
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (!refreshConnectionLocked(attempt > 0, refreshLine)) continue;
    if (createDirectoryLocked(remotePath)) return true;
  }
  return false;
}

// Trailing slashes are dropped before the last slash is found: "/a/b/" becomes "/a/b" and gives
// "/a/"; "/a" gives "/"; "a", "/" and "" give "".
std::string HXSessionUploader::parentDir(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  if (trimmed == "/" || trimmed.empty()) return "";
  const size_t slash = trimmed.rfind('/');
  if (slash == std::string::npos) return "";
  return trimmed.substr(0, slash + 1);
}

void HXSessionUploader::removeFile(const std::string& remotePath) {
  MutexLock lock(transferLock_);
  auto client = currentClient();
  // No reconnect happens here: with a lost connection the removal is skipped without a message,
  // and a failed removal is only logged.
  if (!client->isConnected()) return;
  if (!removeRemoteFile(*client, remotePath)) {
    HXLogError("Failed to delete remote file {}: {}", remotePath, client->lastErrorText());
  }
}

void HXSessionUploader::disconnect() {
  // Takes no transferLock_, so another thread can cut the connection while a transfer holds that
  // lock.
  auto client = currentClient();
  if (client->isConnected()) client->disconnect();
}
