// The FTP client one HXFTP uploader drives: login, uploads, appends, renames,
// directories and text downloads over one kept control connection (libcurl). Not
// shared: its uploader serialises every call, except disconnect(), which any thread
// may call to make a running transfer fail.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cloud/HXRemoteFileClient.h"

class HXFTPClient : public HXRemoteFileClient {
 public:
  HXFTPClient();
  ~HXFTPClient() override;

  // "name" or "name:port".
  void setHostname(std::string host) { host_ = std::move(host); }
  void setUsername(std::string user) { user_ = std::move(user); }
  void setPassword(std::string password) { password_ = std::move(password); }
  void setAutoFeatures(bool on) { autoFeatures_ = on; }
  bool autoFeatures() const { return autoFeatures_; }
  void setVerbose(bool on) { verbose_ = on; }
  void setConnectTimeoutSec(int seconds) { connectTimeoutSec_ = seconds; }
  void setIdleTimeoutMs(int milliseconds) { idleTimeoutMs_ = milliseconds; }
  // Certificates trusted besides the system store for explicit FTPS; empty: none.
  void setCAFile(std::string path) { caFile_ = std::move(path); }
  // After connect(): whether the server took TLS (explicit FTPS) or offered none.
  bool secured() const { return secured_; }

  bool connect();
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

  std::string currentRemoteDir() const { return cwd_; }

 private:
  std::string absolutePath(const std::string& remotePath) const;
  std::string urlFor(const std::string& absolutePath, bool directory = false) const;
  bool command(const std::vector<std::string>& commands);
  bool transfer(const std::string& localPath, const std::string& remotePath, bool append);
  bool deleteTreeAt(const std::string& absoluteDir, int depth);

  std::string host_, user_, password_, caFile_;
  bool secured_ = false;
  bool autoFeatures_ = true;
  bool verbose_ = false;
  int connectTimeoutSec_ = 5;
  int idleTimeoutMs_ = 15000;
  std::string entryPath_ = "/";
  std::string cwd_ = "/";
};
