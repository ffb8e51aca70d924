/*
 * Drives SFTP uploads through HXSessionUploader. The constructor installs the first HXSFTPClient,
 * and login and connect open a connection with the key text. The Locked methods run transfers
 * inside retryLocked, which gets the refresh and abort messages and the Attempt each pass returns.
 * Directory creation climbs to an existing ancestor, cleanDirectory deletes depth-first, and
 * retrieveFile downloads into the application-support folder and returns the text.
 */
#include "cloud/HXSFTP.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cloud/HXSFTPClient.h"
#include "cloud/UploaderError.h"
#include "foundation/HXUtils.h"
#include "platform/Log.h"
#include "platform/Mutex.h"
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
  // Example: "up" and "a.txt" give "up/a.txt", "up/" gives the same without a doubled slash, and
  // an empty directory gives just "a.txt".
  if (dir.empty() || dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

}  // namespace

HXSFTP::HXSFTP(std::shared_ptr<Clock> clock, std::string knownHostsPath)
    : HXSessionUploader(std::move(clock), "SFTP", true),
      knownHostsPath_(knownHostsPath.empty() ? defaultKnownHostsPath() : std::move(knownHostsPath)) {
  // A client is installed before any transfer method can run.
  setClient(newClient());
}

HXSFTP::~HXSFTP() = default;

std::shared_ptr<HXRemoteFileClient> HXSFTP::newClient() const {
  return std::make_shared<HXSFTPClient>(knownHostsPath_);
}

// Every client is one newClient() made.
std::shared_ptr<HXSFTPClient> HXSFTP::client() const {
  return std::static_pointer_cast<HXSFTPClient>(currentClient());
}

bool HXSFTP::connectWithCredentials(const nlohmann::json& credentials) {
  const auto host = stringValue(credentials, "host");
  const auto user = stringValue(credentials, "user");
  const auto key = stringValue(credentials, "keyPath");  // the key text itself
  // Any missing value fails the call without a connection attempt.
  if (!host || !user || !key) return false;
  return loginWithRetry(*host, *user, *key);
}

bool HXSFTP::login(HXRemoteFileClient& client, const std::string& host, const std::string& user,
                   const std::string& privateKey) {
  return connect(static_cast<HXSFTPClient&>(client), host, user, privateKey);
}

bool HXSFTP::connect(HXSFTPClient& client, const std::string& host, const std::string& user,
                     const std::string& privateKey) {
  rememberCredentials(host, user, privateKey);
  // The session log is kept only during the connect, so a failed login can log the exchange; it is
  // switched off again either way.
  client.setKeepSessionLog(true);
  // Five seconds to connect; the 15000 ms idle limit becomes a 15-second server response timeout
  // in the client.
  client.setConnectTimeoutMs(5000);
  client.setIdleTimeoutMs(15000);
  const bool ok = client.connect(host, kDefaultPort, user, privateKey);
  if (ok) {
    markConnected();
  } else {
    HXLogError("SFTP Connection Error: {}\n withSessionLog: {}", client.lastErrorText(),
               client.sessionLog());
  }
  client.setKeepSessionLog(false);
  return ok;
}

bool HXSFTP::putFileLocked(const std::string& localPath, const std::string& dest, int32_t attempts) {
  // A missing connection is only logged; the upload is still tried and retryLocked handles the
  // failure.
  if (!client()->isConnected()) HXLogError("SFTP Not Connected: {}", client()->lastErrorText());
  const auto once = [&] {
    if (!client()->uploadFile(localPath, dest)) return Attempt::Failed;
    setBytesUploaded(sentBytes(localPath));
    return Attempt::Succeeded;
  };
  return retryLocked(attempts, true, fmt::format("SFTP Connection Refresh: {}", localPath),
                     fmt::format("SFTP Upload aborted: {}", localPath), once);
}

bool HXSFTP::uploadBatchLocked(const nlohmann::json& items) {
  if (!client()->isConnected()) HXLogError("SFTP Not Connected: {}", client()->lastErrorText());
  const size_t count = items.size();
  // An empty batch succeeds without touching the connection.
  if (count == 0) return true;
  // One connection carries one transfer at a time, so the items go in order; an
  // abort stops the pass and the batch then fails, whatever was sent before it.
  const auto pass = [&] {
    size_t succeeded = 0;
    for (const auto& item : items) {
      if (abortUpload()) break;
      const auto source = stringValue(item, "source");
      const auto destination = stringValue(item, "destination");
      // The client is fetched for each item, so each item uses whichever client is current when it
      // starts.
      auto sftp = client();
      if (source && destination && sftp->uploadFile(*source, *destination)) {
        ++succeeded;
      } else {
        HXLogInfo("failed upload: {}", source && destination ? sftp->lastErrorText()
                                                               : std::string("missing source or destination"));
      }
    }
    // Every item is attempted even after one fails, and a failed pass repeats in full: with three
    // items of which one fails, the next pass sends all three again.
    if (succeeded == count) return Attempt::Succeeded;
    if (abortUpload()) {
      HXLogError("SFTP Upload Batch Aborted.");
      return Attempt::GaveUp;
    }
    HXLogError("SFTP: failed to upload batch.");
    return Attempt::Failed;
  };
  return retryLocked(reconnectRetryAttempts(), true, "SFTP Upload Batch Connection Refresh.",
                     "SFTP Upload Batch Aborted.", pass);
}

bool HXSFTP::putFileViaRename(const std::string& localPath, const std::string& dest,
                              UploaderProtocol* renamer, int32_t attempts) {
  // Without a renamer the file goes straight to its final name.
  if (!renamer) return putFile(localPath, dest);
  const std::string temp = dest + ".tmp";
  // Each attempt uploads to "<dest>.tmp" and has the renamer move it into place; a failed rename
  // disconnects the renamer and repeats the upload, while a failed upload ends the call. Zero
  // attempts return false without a transfer.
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

bool HXSFTP::createDirectoryLocked(const std::string& remotePath) { return testCreateDir(remotePath); }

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
  // A directory counts as existing when it can be listed; otherwise its missing ancestors are made
  // first, outermost first, and recursion stops with false at an empty parent or one equal to the
  // path.
  if (sftp->listDirectory(path)) return true;
  const std::string parent = parentDir(path);
  if (parent.empty() || parent == path || !testCreateDir(parent)) return false;
  return sftp->createDirectory(path);
}

std::optional<std::string> HXSFTP::retrieveFile(const std::string& name, const std::string& directory) {
  MutexLock lock(transferLock_);
  // Names that are empty, hold a '/' or equal ".." are refused, so the local copy stays in the
  // application-support folder.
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

bool HXSFTP::removeRemoteFile(HXRemoteFileClient& client, const std::string& remotePath) {
  return static_cast<HXSFTPClient&>(client).removeFile(remotePath);
}

void HXSFTP::cleanDirectory(const std::string& remotePath) {
  auto sftp = client();
  // Without a connection nothing is removed or logged.
  if (!sftp->isConnected()) return;
  const auto entries = sftp->listDirectory(remotePath);
  if (!entries) {
    HXLogError("SFTP Error: {}", sftp->lastErrorText());
    return;
  }
  // listDirectory drops ".", ".." and names holding '/', so recursion stays inside remotePath;
  // each file is removed before its directory's rmdir.
  for (const auto& entry : *entries) {
    const std::string path = joinPath(remotePath, entry.name);
    if (entry.isDirectory) cleanDirectory(path);
    else removeFile(path);
  }
  client()->removeDirectory(remotePath);
}

std::string HXSFTP::writeKeyToFile(const std::string& keyText, const std::string&) {
  // The user argument is ignored; the key file goes into the application-support folder.
  return HXSFTPClient::writeKeyFile(keyText, HXUtils::applicationSupportPath());
}

void HXSFTP::deleteKeyFile(const std::string& path) { HXSFTPClient::deleteKeyFile(path); }
