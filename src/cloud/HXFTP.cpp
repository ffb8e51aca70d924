/*
 * Implements the FTP uploader on top of HXSessionUploader, which supplies the kept client,
 * retryLocked, the abort flag and transferLock_. This class supplies the FTP client factory, the
 * login and the locked operations. connectWithCredentials reads host, user, password and an
 * optional autoFeat, then hands them to loginWithRetry; login() forwards a base-class client to
 * connect(), which configures and opens the HXFTPClient. Puts, appends and batches run as
 * retryLocked attempts. Appends are sent from a per-instance scratch file that the destructor
 * deletes, and remote folders are created by walking up their parents recursively.
 */
#include "cloud/HXFTP.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "cloud/HXFTPClient.h"
#include "foundation/HXUtils.h"
#include "platform/Log.h"
#include "platform/Mutex.h"

namespace fs = std::filesystem;

namespace {

// Writes `text` as UTF-8 through a temporary file renamed over `path`.
bool writeAtomically(const std::string& path, const std::string& text, std::string& error) {
  // The ".part" name plus a rename means the scratch path only ever holds a complete text, never a
  // half-written one.
  const std::string temp = path + ".part";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    // The check after close() catches a failure to open, write or flush.
    if (!out) {
      error = "write failed";
      return false;
    }
  }
  std::error_code ec;
  fs::rename(temp, path, ec);
  if (ec) {
    error = ec.message();
    // The temporary file is removed on failure so it does not linger.
    fs::remove(temp, ec);
    return false;
  }
  return true;
}

}  // namespace

HXFTP::HXFTP(std::shared_ptr<Clock> clock) : HXSessionUploader(std::move(clock), "FTP", false) {
  setClient(newClient());
  // One scratch file per uploader, so that two uploaders never send each other's text.
  static std::atomic<unsigned> counter{0};
  // The name joins the process id with a process-wide atomic counter, so the name stays distinct
  // across processes and across instances. For example, process 4120's third uploader gets
  // "append-4120-2.ftp".
  scratchName_ = "append-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".ftp";
}

HXFTP::~HXFTP() {
  std::error_code ec;
  // The error_code overload lets a missing scratch file or a failed removal pass without throwing
  // from the destructor.
  fs::remove(appendScratchPath(), ec);
}

std::shared_ptr<HXRemoteFileClient> HXFTP::newClient() const { return std::make_shared<HXFTPClient>(); }

// Every client is one newClient() made.
std::shared_ptr<HXFTPClient> HXFTP::client() const {
  return std::static_pointer_cast<HXFTPClient>(currentClient());
}

std::string HXFTP::currentRemoteDir() const { return client()->currentRemoteDir(); }

std::string HXFTP::appendScratchPath() const {
  return (fs::path(HXUtils::applicationSupportPath()) / scratchName_).string();
}

bool HXFTP::connectWithCredentials(const nlohmann::json& credentials) {
  const auto host = stringValue(credentials, "host");
  const auto user = stringValue(credentials, "user");
  const auto password = stringValue(credentials, "password");
  // When any of the three is missing or not text, this returns false without contacting the
  // server.
  if (!host || !user || !password) return false;
  // The flag is reset on each call so an earlier autoFeat does not carry over. A number counts as
  // true when non-zero (0 gives false, 1 gives true); other types leave it true.
  ftpAutoFeatures_ = true;
  if (credentials.contains("autoFeat")) {
    const auto& v = credentials["autoFeat"];
    if (v.is_boolean()) ftpAutoFeatures_ = v.get<bool>();
    else if (v.is_number()) ftpAutoFeatures_ = v.get<double>() != 0;
  }
  return loginWithRetry(*host, *user, *password);
}

bool HXFTP::login(HXRemoteFileClient& client, const std::string& host, const std::string& user,
                  const std::string& password) {
  return connect(static_cast<HXFTPClient&>(client), host, user, password);
}

bool HXFTP::connect(HXFTPClient& client, const std::string& host, const std::string& user,
                    const std::string& password) {
  // The credentials are remembered before the attempt, so they are kept even when the connection
  // fails.
  rememberCredentials(host, user, password);
  client.setHostname(host);
  client.setUsername(user);
  client.setPassword(password);
  client.setAutoFeatures(ftpAutoFeatures_);
  client.setVerbose(true);
  client.setKeepSessionLog(true);
  client.setConnectTimeoutSec(5);
  client.setIdleTimeoutMs(15000);
  client.setCAFile(caFile_);
  const bool ok = client.connect();
  if (ok) {
    markConnected();
    HXLogInfo("FTP Connection started at: {} with autofeatures: [{}]", wallClockText(),
              client.autoFeatures() ? "YES" : "NO");
    if (client.secured())
      HXLogInfo("FTP connection to {} uses TLS (explicit FTPS)", host);
    else
      HXLogWarning("FTP server {} offers no TLS: the connection is plain FTP", host);
  } else {
    // The session log masks the password command.
    HXLogError("Failed to connect to FTP server: {}\n withSessionLog: {}", client.lastErrorText(),
               client.sessionLog());
  }
  client.setVerbose(false);
  client.setKeepSessionLog(false);
  return ok;
}

bool HXFTP::putFileLocked(const std::string& localPath, const std::string& dest, int32_t attempts) {
  // Not being connected is only logged; the put still goes through retryLocked.
  if (!client()->isConnected()) {
    HXLogError("FTP NOT CONNECTED");
    HXLogInfo("filepath is {}", localPath);
    HXLogInfo("destdir is {}", dest);
  }
  return retryLocked(attempts, false, fmt::format("FTP Connection Refresh: {}", localPath), "", [&] {
    auto ftp = client();
    if (ftp->putFile(localPath, dest)) {
      // The byte count is updated only after a successful put.
      setBytesUploaded(sentBytes(localPath));
      return Attempt::Succeeded;
    }
    HXLogError("FTP: failed to put: {}", ftp->lastErrorText());
    return Attempt::Failed;
  });
}

bool HXFTP::appendTextLocked(const std::string& text, const std::string& remotePath) {
  const std::string scratch = appendScratchPath();
  std::string error;
  if (!writeAtomically(scratch, text, error)) {
    HXLogError("Failed to create append file: {}\n{}", scratch, error);
    return false;
  }
  // Every append in an instance reuses the same scratch file, so appends must not overlap. Holding
  // transferLock_, as REQUIRES demands, keeps them apart.
  return client()->appendFile(scratch, remotePath);
}

bool HXFTP::append(const std::string& text, const std::string& remotePath) {
  // Unlike the *Locked methods, append takes the transfer lock itself.
  MutexLock lock(transferLock_);
  if (!client()->isConnected()) {
    HXLogError("FTP NOT CONNECTED");
    HXLogInfo("append is {}", text);
    HXLogInfo("destdir is {}", remotePath);
  }
  const auto once = [&]() REQUIRES(transferLock_) {
    if (appendTextLocked(text, remotePath)) return Attempt::Succeeded;
    HXLogError("FTP: failed to put: {}", client()->lastErrorText());
    return Attempt::Failed;
  };
  return retryLocked(reconnectRetryAttempts(), false, fmt::format("FTP Connection Refresh: {}", text),
                     fmt::format("FTP Append aborted: {}", text), once);
}

bool HXFTP::uploadBatchLocked(const nlohmann::json& items) {
  if (!client()->isConnected()) HXLogError("FTP NOT CONNECTED");
  const auto pass = [&]() REQUIRES(transferLock_) {
    bool failed = false;
    std::string lastError;
    for (const auto& item : items) {
      // Abort is checked before each item. It marks the pass as failed, so retryLocked sees
      // Failed.
      if (abortUpload()) {  // the rest of the pass is not sent
        lastError = "aborted";
        failed = true;
        break;
      }
      const auto source = stringValue(item, "source");
      const auto destination = stringValue(item, "destination");
      bool ok;
      // For an "append" item, "source" is the text to append, not a local path; without a source
      // the item fails.
      if (item.is_object() && item.contains("append") && destination) {
        HXLogInfo("NOT SUPPORTED!!!: Appending to {}", *destination);
        ok = source && appendTextLocked(*source, *destination);
      } else if (source && destination) {
        ok = client()->putFile(*source, *destination);
      } else {
        HXLogError("Invalid upload details: {}", item.dump());
        // A malformed item is skipped without marking the pass failed, so a batch made only of
        // such items succeeds.
        continue;
      }
      if (!ok) {
        lastError = client()->lastErrorText();
        HXLogInfo("failed upload: {}", lastError);
        failed = true;
      }
    }
    // Any failed item fails the whole pass, and a retry sends every item again, including those
    // that already went through.
    if (!failed) return Attempt::Succeeded;
    HXLogError("FTP: failed to put: {}", lastError);
    return Attempt::Failed;
  };
  return retryLocked(reconnectRetryAttempts(), false, "FTP Batch Upload Connection Refresh", "", pass);
}

bool HXFTP::putFileViaRename(const std::string& localPath, const std::string& dest,
                             UploaderProtocol* renamer, int32_t attempts) {
  // For example, "logs/a.zip" is first uploaded as "logs/a.zip.tmp" and then renamed.
  const std::string temp = dest + ".tmp";
  for (int32_t attempt = 0; attempt < attempts; ++attempt) {
    // Each round hands the same attempts count to putFile, which retries on its own.
    if (!putFile(localPath, temp, attempts)) return false;
    MutexLock lock(transferLock_);
    // Another uploader may be the one that renames. When its rename fails it is disconnected and
    // the upload repeats in the next round.
    UploaderProtocol& by = renamer ? *renamer : *this;
    if (by.renameFile(temp, dest)) return true;
    by.disconnect();
  }
  return false;
}

bool HXFTP::renameFile(const std::string& from, const std::string& to) {
  auto ftp = client();
  // Without a connection this returns false without logging.
  if (!ftp->isConnected()) return false;
  if (ftp->renameRemoteFile(from, to)) return true;
  HXLogError("FTP: failed to rename file: {}", ftp->lastErrorText());
  return false;
}

std::optional<std::string> HXFTP::retrieveFile(const std::string& name, const std::string& directory) {
  MutexLock lock(transferLock_);
  // The path is joined as "dir/name", so an empty directory gives "/name", which is absolute.
  return client()->getRemoteFileTextData(fmt::format("{}/{}", directory, name));
}

bool HXFTP::createDirectoryLocked(const std::string& remotePath) {
  // After creation the connection changes into the folder, so currentRemoteDir() reports it.
  return recursiveCreateDir(remotePath) && client()->changeRemoteDir(remotePath);
}

bool HXFTP::recursiveCreateDir(const std::string& path) {
  MutexLock lock(transferLock_);
  auto ftp = client();
  if (!ftp->isConnected()) {
    HXLogError("Could not create directory.  FTP not connected: {}", path);
    return false;
  }
  if (path.empty()) {
    HXLogError("Could not create directory. Directory is NULL.");
    return false;
  }
  // A successful CWD shows the folder exists; otherwise folders are created on the way back out of
  // the recursion, parents before children.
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

bool HXFTP::removeRemoteFile(HXRemoteFileClient& client, const std::string& remotePath) {
  // The static_cast holds only because every client comes from newClient().
  return static_cast<HXFTPClient&>(client).deleteRemoteFile(remotePath);
}

void HXFTP::cleanDirectory(const std::string& remotePath) {
  auto ftp = client();
  if (!ftp->isConnected()) return;
  // The steps run in order: enter the folder, delete its contents, leave it, remove it. Only the
  // first failure is logged, and the later steps are skipped.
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
