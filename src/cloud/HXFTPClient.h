// The FTP client one HXFTP uploader drives: login, uploads, appends, renames,
// directories and text downloads over one kept control connection (libcurl). Not
// shared: its uploader serialises every call, except disconnect(), which any thread
// may call to make a running transfer fail.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ThreadAnnotations.h"

class HXCurlSession;

class HXFTPClient {
 public:
  HXFTPClient();
  ~HXFTPClient();
  HXFTPClient(const HXFTPClient&) = delete;
  HXFTPClient& operator=(const HXFTPClient&) = delete;

  // "name" or "name:port".
  void setHostname(std::string host) { host_ = std::move(host); }
  void setUsername(std::string user) { user_ = std::move(user); }
  void setPassword(std::string password) { password_ = std::move(password); }
  void setAutoFeatures(bool on) { autoFeatures_ = on; }
  bool autoFeatures() const { return autoFeatures_; }
  void setVerbose(bool on) { verbose_ = on; }
  void setKeepSessionLog(bool on);
  void setConnectTimeoutSec(int seconds) { connectTimeoutSec_ = seconds; }
  void setIdleTimeoutMs(int milliseconds) { idleTimeoutMs_ = milliseconds; }

  bool connect();
  bool isConnected() const;
  // Remote paths are absolute, or relative to the current remote directory.
  bool putFile(const std::string& localPath, const std::string& remotePath);
  bool appendFile(const std::string& localPath, const std::string& remotePath);
  bool renameRemoteFile(const std::string& from, const std::string& to);
  std::optional<std::string> getRemoteFileTextData(const std::string& remotePath);
  bool changeRemoteDir(const std::string& remotePath);
  bool createRemoteDir(const std::string& remotePath);
  bool deleteRemoteFile(const std::string& remotePath);
  // Deletes everything below the current remote directory.
  bool deleteTree();
  bool removeRemoteDir(const std::string& remotePath);
  void disconnect();

  std::string currentRemoteDir() const { return cwd_; }
  std::string lastErrorText() const;
  std::string sessionLog() const;

 private:
  std::string absolutePath(const std::string& remotePath) const;
  std::string urlFor(const std::string& absolutePath, bool directory = false) const;
  bool command(const std::vector<std::string>& commands);
  bool transfer(const std::string& localPath, const std::string& remotePath, bool append);
  bool deleteTreeAt(const std::string& absoluteDir, int depth);
  bool fail(std::string text);

  std::unique_ptr<HXCurlSession> session_;
  std::string host_, user_, password_;
  bool autoFeatures_ = true;
  bool verbose_ = false;
  int connectTimeoutSec_ = 5;
  int idleTimeoutMs_ = 15000;
  std::string entryPath_ = "/";
  std::string cwd_ = "/";
  mutable std::mutex errorMutex_;
  std::string localError_ GUARDED_BY(errorMutex_);
};
