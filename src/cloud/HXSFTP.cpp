#include "cloud/HXSFTP.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cloud/HXSFTPClient.h"
#include "cloud/UploaderError.h"
#include "foundation/HXUtils.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"

namespace fs = std::filesystem;

namespace {

std::string defaultKnownHostsPath() {
  const std::string configured =
      UserDefaults::standardUserDefaults().stringForKey(HXSFTP::kKnownHostsFileKey);
  if (!configured.empty()) return configured;
  return (fs::path(HXUtils::applicationSupportPath()) / "known_hosts").string();
}

std::string joinPath(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

}  // namespace

HXSFTP::HXSFTP(std::shared_ptr<UploaderClock> clock, std::string knownHostsPath)
    : UploaderProtocol(std::move(clock)),
      knownHostsPath_(knownHostsPath.empty() ? defaultKnownHostsPath() : std::move(knownHostsPath)) {
  sftp_ = newClient();
}

HXSFTP::~HXSFTP() = default;

std::shared_ptr<HXSFTPClient> HXSFTP::newClient() const {
  return std::make_shared<HXSFTPClient>(knownHostsPath_);
}

std::shared_ptr<HXSFTPClient> HXSFTP::client() const {
  std::lock_guard lock(clientMutex_);
  return sftp_;
}

bool HXSFTP::connectWithCredentials(const nlohmann::json& credentials) {
  const auto host = stringValue(credentials, "host");
  const auto user = stringValue(credentials, "user");
  const auto key = stringValue(credentials, "keyPath");  // the key text itself
  if (!host || !user || !key) return false;
  auto current = client();
  if (connect(*current, *host, *user, *key)) return true;
  clock().sleepFor(kConnectRetryPause);
  return connect(*current, *host, *user, *key);
}

bool HXSFTP::connect(HXSFTPClient& client, const std::string& host, const std::string& user,
                     const std::string& privateKey) {
  host_ = host;
  user_ = user;
  privateKey_ = privateKey;
  client.setKeepSessionLog(true);
  client.setConnectTimeoutMs(5000);
  client.setIdleTimeoutMs(15000);
  const bool ok = client.connect(host, kDefaultPort, user, privateKey);
  if (ok) {
    std::lock_guard lock(clientMutex_);
    connectionDate_ = clock().now();
  } else {
    HXLogError("SFTP Connection Error: {}\n withSessionLog: {}", client.lastErrorText(),
               client.sessionLog());
  }
  client.setKeepSessionLog(false);
  return ok;
}

bool HXSFTP::reconnect() {
  auto fresh = newClient();
  if (!connect(*fresh, host_, user_, privateKey_)) {
    HXLogError("SFTP reconnect failed.");
    return false;
  }
  std::shared_ptr<HXSFTPClient> old;
  {
    std::lock_guard lock(clientMutex_);
    old = std::move(sftp_);
    sftp_ = std::move(fresh);
  }
  old->disconnect();
  HXLogInfo("SFTP reconnect succeeded.");
  return true;
}

bool HXSFTP::refreshConnectionLocked(bool laterAttempt, const std::string& logLine) {
  bool stale;
  {
    std::lock_guard lock(clientMutex_);
    stale = !connectionDate_ || clock().now() - *connectionDate_ > kConnectionMaxAge;
  }
  if (!stale && !laterAttempt && client()->isConnected()) return true;
  HXLogInfo("{}", logLine);
  return reconnect();
}

bool HXSFTP::putFile(const std::string& localPath, const std::string& dest, int32_t attempts) {
  std::lock_guard lock(ftpLock_);
  setBytesUploaded(0);
  if (!client()->isConnected()) HXLogError("SFTP Not Connected: {}", client()->lastErrorText());
  for (int32_t attempt = 0; attempt < attempts; ++attempt) {
    if (abortUpload()) {
      HXLogError("SFTP Upload aborted: {}", localPath);
      return false;
    }
    if (attempt > 0) clock().sleepFor(kRetryPause);
    if (!refreshConnectionLocked(attempt > 0, fmt::format("SFTP Connection Refresh: {}", localPath))) continue;
    if (client()->uploadFile(localPath, dest)) {
      setBytesUploaded(sentBytes(localPath));
      return true;
    }
  }
  return false;
}

bool HXSFTP::uploadBatch(const nlohmann::json& items) {
  std::lock_guard lock(ftpLock_);
  if (!items.is_array()) {
    HXLogError("Invalid upload details: {}", items.dump());
    return false;
  }
  beginTimedOperation();
  if (!client()->isConnected()) HXLogError("SFTP Not Connected: {}", client()->lastErrorText());
  const size_t count = items.is_array() ? items.size() : 0;
  bool done = count == 0;
  const int32_t passes = reconnectRetryAttempts();
  for (int32_t pass = 0; pass < passes && !done; ++pass) {
    if (abortUpload()) {
      HXLogError("SFTP Upload Batch Aborted.");
      break;
    }
    if (pass > 0) clock().sleepFor(kRetryPause);
    if (!refreshConnectionLocked(pass > 0, "SFTP Upload Batch Connection Refresh.")) continue;
    // One connection carries one transfer at a time, so the items go in order; an
    // abort stops the pass and the batch then fails, whatever was sent before it.
    size_t succeeded = 0;
    for (const auto& item : items) {
      if (abortUpload()) break;
      const auto source = stringValue(item, "source");
      const auto destination = stringValue(item, "destination");
      auto sftp = client();
      if (source && destination && sftp->uploadFile(*source, *destination)) {
        ++succeeded;
      } else {
        HXLogInfo("failed upload: {}", source && destination ? sftp->lastErrorText()
                                                               : std::string("missing source or destination"));
      }
    }
    if (succeeded == count) {
      done = true;
    } else if (abortUpload()) {
      HXLogError("SFTP Upload Batch Aborted.");
      break;
    } else {
      HXLogError("SFTP: failed to upload batch.");
    }
  }
  endTimedOperation();
  return done;
}

bool HXSFTP::putFileViaRename(const std::string& localPath, const std::string& dest,
                              UploaderProtocol* renamer, int32_t attempts) {
  if (!renamer) return putFile(localPath, dest);
  const std::string temp = dest + ".tmp";
  for (int32_t attempt = 0; attempt < attempts; ++attempt) {
    if (!putFile(localPath, temp)) return false;
    if (renamer->renameFile(temp, dest)) return true;
    renamer->disconnect();
  }
  return false;
}

bool HXSFTP::renameFile(const std::string&, const std::string&) {
  HXLogError("SFTP: renameFile:toDest: is not supported");
  return false;
}

bool HXSFTP::append(const std::string&, const std::string&) {
  throw UploaderError("Not Implemented", "FTP Only");
}

bool HXSFTP::createDirectory(const std::string& remotePath) {
  std::lock_guard lock(ftpLock_);
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (!refreshConnectionLocked(attempt > 0,
                                 fmt::format("SFTP Connection Refresh on createDir: [{}]", remotePath))) {
      continue;
    }
    if (testCreateDir(remotePath)) return true;
  }
  return false;
}

bool HXSFTP::testCreateDir(const std::string& path) {
  auto sftp = client();
  if (!sftp->isConnected()) {
    HXLogError("Could not create directory.  SFTP not connected: [{}]", path);
    return false;
  }
  if (path.empty()) {
    HXLogError("Could not create directory. Directory is NULL.");
    return false;
  }
  if (sftp->listDirectory(path)) return true;
  const std::string parent = parentDir(path);
  if (parent.empty() || parent == path || !testCreateDir(parent)) return false;
  return sftp->createDirectory(path);
}

std::string HXSFTP::parentDir(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  if (trimmed == "/" || trimmed.empty()) return "";
  const size_t slash = trimmed.rfind('/');
  if (slash == std::string::npos) return "";
  return trimmed.substr(0, slash + 1);
}

std::optional<std::string> HXSFTP::retrieveFile(const std::string& name, const std::string& directory) {
  std::lock_guard lock(ftpLock_);
  if (name.empty() || name.find('/') != std::string::npos || name == "..") return std::nullopt;
  const std::string remote = joinPath(directory, name);
  const std::string local = (fs::path(HXUtils::applicationSupportPath()) / name).string();
  auto sftp = client();
  if (!sftp->downloadFile(remote, local)) {
    // A missing remote file is an ordinary answer; other failures are logged.
    if (sftp->isConnected()) return std::nullopt;
    HXLogError("SFTP Error: {}", sftp->lastErrorText());
    return std::nullopt;
  }
  std::ifstream in(local, std::ios::binary);
  if (!in) {
    HXLogError("SFTP retrieve remote file failed - {}", sftp->lastErrorText());
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void HXSFTP::removeFile(const std::string& remotePath) {
  std::lock_guard lock(ftpLock_);
  auto sftp = client();
  if (!sftp->isConnected()) return;
  if (!sftp->removeFile(remotePath)) {
    HXLogError("Failed to delete remote file {}: {}", remotePath, sftp->lastErrorText());
  }
}

void HXSFTP::cleanDirectory(const std::string& remotePath) {
  auto sftp = client();
  if (!sftp->isConnected()) return;
  const auto entries = sftp->listDirectory(remotePath);
  if (!entries) {
    HXLogError("SFTP Error: {}", sftp->lastErrorText());
    return;
  }
  for (const auto& entry : *entries) {
    const std::string path = joinPath(remotePath, entry.name);
    if (entry.isDirectory) cleanDirectory(path);
    else removeFile(path);
  }
  client()->removeDirectory(remotePath);
}

void HXSFTP::disconnect() {
  auto sftp = client();
  if (sftp->isConnected()) sftp->disconnect();
}

std::string HXSFTP::writeKeyToFile(const std::string& keyText, const std::string&) {
  return HXSFTPClient::writeKeyFile(keyText, HXUtils::applicationSupportPath());
}

void HXSFTP::deleteKeyFile(const std::string& path) { HXSFTPClient::deleteKeyFile(path); }
