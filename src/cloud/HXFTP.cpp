#include "cloud/HXFTP.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "cloud/HXFTPClient.h"
#include "foundation/HXUtils.h"
#include "platform/Log.h"

namespace fs = std::filesystem;

namespace {

std::string wallClockText() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &tm);
  return text;
}

// Writes `text` as UTF-8 through a temporary file renamed over `path`.
bool writeAtomically(const std::string& path, const std::string& text, std::string& error) {
  const std::string temp = path + ".part";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
      error = "write failed";
      return false;
    }
  }
  std::error_code ec;
  fs::rename(temp, path, ec);
  if (ec) {
    error = ec.message();
    fs::remove(temp, ec);
    return false;
  }
  return true;
}

}  // namespace

HXFTP::HXFTP(std::shared_ptr<UploaderClock> clock)
    : UploaderProtocol(std::move(clock)), ftp_(std::make_shared<HXFTPClient>()) {
  // One scratch file per uploader, so that two uploaders never send each other's text.
  static std::atomic<unsigned> counter{0};
  scratchName_ = "append-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".ftp";
}

HXFTP::~HXFTP() {
  std::error_code ec;
  fs::remove(appendScratchPath(), ec);
}

std::shared_ptr<HXFTPClient> HXFTP::client() const {
  std::lock_guard lock(clientMutex_);
  return ftp_;
}

std::string HXFTP::currentRemoteDir() const { return client()->currentRemoteDir(); }

std::string HXFTP::appendScratchPath() const {
  return (fs::path(HXUtils::applicationSupportPath()) / scratchName_).string();
}

bool HXFTP::connectWithCredentials(const nlohmann::json& credentials) {
  const auto host = stringValue(credentials, "host");
  const auto user = stringValue(credentials, "user");
  const auto password = stringValue(credentials, "password");
  if (!host || !user || !password) return false;
  ftpAutoFeatures_ = true;
  if (credentials.contains("autoFeat")) {
    const auto& v = credentials["autoFeat"];
    if (v.is_boolean()) ftpAutoFeatures_ = v.get<bool>();
    else if (v.is_number()) ftpAutoFeatures_ = v.get<double>() != 0;
  }
  auto current = client();
  if (connect(*current, *host, *user, *password)) return true;
  clock().sleepFor(kConnectRetryPause);
  return connect(*current, *host, *user, *password);
}

bool HXFTP::connect(HXFTPClient& client, const std::string& host, const std::string& user,
                    const std::string& password) {
  host_ = host;
  user_ = user;
  password_ = password;
  client.setHostname(host);
  client.setUsername(user);
  client.setPassword(password);
  client.setAutoFeatures(ftpAutoFeatures_);
  client.setVerbose(true);
  client.setKeepSessionLog(true);
  client.setConnectTimeoutSec(5);
  client.setIdleTimeoutMs(15000);
  const bool ok = client.connect();
  if (ok) {
    {
      std::lock_guard lock(clientMutex_);
      connectionDate_ = clock().now();
    }
    HXLogInfo("FTP Connection started at: {} with autofeatures: [{}]", wallClockText(),
              client.autoFeatures() ? "YES" : "NO");
  } else {
    // The session log masks the password command.
    HXLogError("Failed to connect to FTP server: {}\n withSessionLog: {}", client.lastErrorText(),
               client.sessionLog());
  }
  client.setVerbose(false);
  client.setKeepSessionLog(false);
  return ok;
}

bool HXFTP::reconnect() {
  auto fresh = std::make_shared<HXFTPClient>();
  if (!connect(*fresh, host_, user_, password_)) {
    HXLogError("FTP reconnect failed.");
    return false;
  }
  {
    std::lock_guard lock(clientMutex_);
    ftp_ = std::move(fresh);
  }
  HXLogInfo("FTP reconnect succeeded.");
  return true;
}

bool HXFTP::refreshConnectionLocked(const std::string& logLine) {
  bool stale;
  {
    std::lock_guard lock(clientMutex_);
    stale = !connectionDate_ || clock().now() - *connectionDate_ > kConnectionMaxAge;
  }
  if (!stale && client()->isConnected()) return true;
  HXLogInfo("{}", logLine);
  return reconnect();
}

bool HXFTP::putFile(const std::string& localPath, const std::string& dest, int32_t attempts) {
  std::lock_guard lock(ftpLock_);
  setBytesUploaded(0);
  if (!client()->isConnected()) {
    HXLogError("FTP NOT CONNECTED");
    HXLogInfo("filepath is {}", localPath);
    HXLogInfo("destdir is {}", dest);
  }
  for (int32_t attempt = 0; attempt < attempts; ++attempt) {
    if (abortUpload()) return false;
    if (attempt > 0) clock().sleepFor(kRetryPause);
    if (!refreshConnectionLocked(fmt::format("FTP Connection Refresh: {}", localPath))) continue;
    auto ftp = client();
    if (ftp->putFile(localPath, dest)) {
      setBytesUploaded(sentBytes(localPath));
      return true;
    }
    HXLogError("FTP: failed to put: {}", ftp->lastErrorText());
  }
  return false;
}

bool HXFTP::appendTextLocked(const std::string& text, const std::string& remotePath) {
  const std::string scratch = appendScratchPath();
  std::string error;
  if (!writeAtomically(scratch, text, error)) {
    HXLogError("Failed to create append file: {}\n{}", scratch, error);
    return false;
  }
  return client()->appendFile(scratch, remotePath);
}

bool HXFTP::append(const std::string& text, const std::string& remotePath) {
  std::lock_guard lock(ftpLock_);
  if (!client()->isConnected()) {
    HXLogError("FTP NOT CONNECTED");
    HXLogInfo("append is {}", text);
    HXLogInfo("destdir is {}", remotePath);
  }
  const int32_t attempts = reconnectRetryAttempts();
  for (int32_t attempt = 0; attempt < attempts; ++attempt) {
    if (abortUpload()) {
      HXLogError("FTP Append aborted: {}", text);
      return false;
    }
    if (attempt > 0) clock().sleepFor(kRetryPause);
    if (!refreshConnectionLocked(fmt::format("FTP Connection Refresh: {}", text))) continue;
    if (appendTextLocked(text, remotePath)) return true;
    HXLogError("FTP: failed to put: {}", client()->lastErrorText());
  }
  return false;
}

bool HXFTP::uploadBatch(const nlohmann::json& items) {
  std::lock_guard lock(ftpLock_);
  if (!items.is_array()) {
    HXLogError("Invalid upload details: {}", items.dump());
    return false;
  }
  beginTimedOperation();
  if (!client()->isConnected()) HXLogError("FTP NOT CONNECTED");
  bool done = false;
  const int32_t passes = reconnectRetryAttempts();
  for (int32_t pass = 0; pass < passes && !done; ++pass) {
    if (abortUpload()) break;
    if (pass > 0) clock().sleepFor(kRetryPause);
    if (!refreshConnectionLocked("FTP Batch Upload Connection Refresh")) continue;
    bool failed = false;
    std::string lastError;
    if (items.is_array()) {
      for (const auto& item : items) {
        if (abortUpload()) {  // the rest of the pass is not sent
          lastError = "aborted";
          failed = true;
          break;
        }
        const auto source = stringValue(item, "source");
        const auto destination = stringValue(item, "destination");
        bool ok;
        if (item.is_object() && item.contains("append") && destination) {
          HXLogInfo("NOT SUPPORTED!!!: Appending to {}", *destination);
          ok = source && appendTextLocked(*source, *destination);
        } else if (source && destination) {
          ok = client()->putFile(*source, *destination);
        } else {
          HXLogError("Invalid upload details: {}", item.dump());
          continue;
        }
        if (!ok) {
          lastError = client()->lastErrorText();
          HXLogInfo("failed upload: {}", lastError);
          failed = true;
        }
      }
    }
    if (!failed) {
      done = true;
    } else {
      HXLogError("FTP: failed to put: {}", lastError);
    }
  }
  endTimedOperation();
  return done;
}

bool HXFTP::putFileViaRename(const std::string& localPath, const std::string& dest,
                             UploaderProtocol* renamer, int32_t attempts) {
  const std::string temp = dest + ".tmp";
  for (int32_t attempt = 0; attempt < attempts; ++attempt) {
    if (!putFile(localPath, temp, attempts)) return false;
    std::lock_guard lock(ftpLock_);
    UploaderProtocol& by = renamer ? *renamer : *this;
    if (by.renameFile(temp, dest)) return true;
    by.disconnect();
  }
  return false;
}

bool HXFTP::renameFile(const std::string& from, const std::string& to) {
  auto ftp = client();
  if (!ftp->isConnected()) return false;
  if (ftp->renameRemoteFile(from, to)) return true;
  HXLogError("FTP: failed to rename file: {}", ftp->lastErrorText());
  return false;
}

std::optional<std::string> HXFTP::retrieveFile(const std::string& name, const std::string& directory) {
  std::lock_guard lock(ftpLock_);
  return client()->getRemoteFileTextData(fmt::format("{}/{}", directory, name));
}

bool HXFTP::createDirectory(const std::string& remotePath) {
  std::lock_guard lock(ftpLock_);
  for (int attempt = 0; attempt < 5; ++attempt) {
    bool fresh;
    {
      std::lock_guard clientLock(clientMutex_);
      fresh = connectionDate_ && clock().now() - *connectionDate_ <= kConnectionMaxAge;
    }
    if (attempt > 0 || !fresh || !client()->isConnected()) {
      HXLogInfo("FTP Connection Refresh on createDir: [{}]", remotePath);
      if (!reconnect()) continue;
    }
    if (recursiveCreateDir(remotePath) && client()->changeRemoteDir(remotePath)) return true;
  }
  return false;
}

bool HXFTP::recursiveCreateDir(const std::string& path) {
  std::lock_guard lock(ftpLock_);
  auto ftp = client();
  if (!ftp->isConnected()) {
    HXLogError("Could not create directory.  FTP not connected: {}", path);
    return false;
  }
  if (path.empty()) {
    HXLogError("Could not create directory. Directory is NULL.");
    return false;
  }
  if (ftp->changeRemoteDir(path)) return true;
  const std::string parent = parentDir(path);
  // The walk up ends at "/" (which always exists) or, for a relative path, at "".
  if (!parent.empty() && parent != path && recursiveCreateDir(parent)) {
    HXLogInfo("FTP create remote directory {}", path);
    return ftp->createRemoteDir(path);
  }
  HXLogError("Could not create directory. {}", path);
  return false;
}

std::string HXFTP::parentDir(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  if (trimmed == "/" || trimmed.empty()) return "";
  const size_t slash = trimmed.rfind('/');
  if (slash == std::string::npos) return "";
  return trimmed.substr(0, slash + 1);
}

void HXFTP::removeFile(const std::string& remotePath) {
  std::lock_guard lock(ftpLock_);
  auto ftp = client();
  if (!ftp->isConnected()) return;
  if (!ftp->deleteRemoteFile(remotePath)) {
    HXLogError("Failed to delete remote file {}: {}", remotePath, ftp->lastErrorText());
  }
}

void HXFTP::cleanDirectory(const std::string& remotePath) {
  auto ftp = client();
  if (!ftp->isConnected()) return;
  if (!ftp->changeRemoteDir(remotePath)) {
    HXLogError("failed to change to directory: {}", ftp->lastErrorText());
  } else if (!ftp->deleteTree()) {
    HXLogError("failed to change to delete tree: {}", ftp->lastErrorText());
  } else if (!ftp->changeRemoteDir("..")) {
    HXLogError("failed to change to directory: {}", ftp->lastErrorText());
  } else if (!ftp->removeRemoteDir(remotePath)) {
    HXLogError("failed to change to remove remote directory: {}", ftp->lastErrorText());
  }
}

void HXFTP::disconnect() {
  auto ftp = client();
  if (ftp->isConnected()) ftp->disconnect();
}
