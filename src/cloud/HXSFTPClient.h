// The SSH file-transfer client one HXSFTP uploader drives (libcurl over libssh2):
// public-key login from key text held in memory, host keys checked against a
// known-hosts file (trust on first use, refused on mismatch), uploads, downloads,
// listings and folder commands over one kept connection. Not shared: its uploader
// serialises every call, except disconnect(), which any thread may call.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cloud/HXRemoteFileClient.h"

class HXSFTPClient : public HXRemoteFileClient {
 public:
  struct Entry {
    std::string name;
    bool isDirectory = false;
  };

  explicit HXSFTPClient(std::string knownHostsPath);
  ~HXSFTPClient() override;

  void setConnectTimeoutMs(int milliseconds) { connectTimeoutMs_ = milliseconds; }
  void setIdleTimeoutMs(int milliseconds) { idleTimeoutMs_ = milliseconds; }

  // `host` is "name" (port `port`) or "name:port". The key text lives on disk only
  // for the login itself: in an owner-only file that is wiped and removed after.
  bool connect(const std::string& host, int port, const std::string& user,
               const std::string& privateKeyText);
  bool uploadFile(const std::string& localPath, const std::string& remotePath);
  bool downloadFile(const std::string& remotePath, const std::string& localPath);
  // The entries of a remote folder without "." and ".."; nothing when it cannot be read.
  std::optional<std::vector<Entry>> listDirectory(const std::string& remotePath);
  bool createDirectory(const std::string& remotePath);
  bool removeDirectory(const std::string& remotePath);
  bool removeFile(const std::string& remotePath);

  // Writes the key text to a new owner-only file in `folder`; its path, or empty.
  static std::string writeKeyFile(const std::string& keyText, const std::string& folder);
  // Overwrites the file, then removes it.
  static void deleteKeyFile(const std::string& path);

 private:
  std::string urlFor(const std::string& remotePath, bool directory = false) const;
  bool command(const std::string& verb, const std::string& remotePath);

  std::string knownHostsPath_;
  std::string hostPort_;  // "name:port"
  std::string user_;
  std::string keyFile_;  // set only while a login runs
  int connectTimeoutMs_ = 5000;
  int idleTimeoutMs_ = 15000;
};
