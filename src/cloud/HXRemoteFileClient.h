// The part the FTP and SFTP clients share: one kept libcurl connection, the last
// error (a local refusal or the transfer's), the session log, file uploads and the
// parsing of long-form listings. Not shared: its uploader serialises every call,
// except disconnect(), which any thread may call to make a running transfer fail.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Mutex.h"

class HXCurlSession;

class HXRemoteFileClient {
 public:
  virtual ~HXRemoteFileClient();
  HXRemoteFileClient(const HXRemoteFileClient&) = delete;
  HXRemoteFileClient& operator=(const HXRemoteFileClient&) = delete;

  void setKeepSessionLog(bool on);
  bool isConnected() const;
  void disconnect();
  std::string lastErrorText() const;
  std::string sessionLog() const;

 protected:
  // One line of a long-form listing: its type letter ('d', 'l', '-', ...) and the
  // text after the eight leading fields, as the server wrote it.
  struct ListingLine {
    char type;
    std::string name;
  };

  // `configure` sets the protocol's options on the handle of every request.
  explicit HXRemoteFileClient(std::function<void(void* curl)> configure);

  HXCurlSession& session() const { return *session_; }
  bool fail(std::string text);
  void clearError();
  // Sends a local file to `url`, appending to the remote file when `append`.
  bool sendFile(const std::string& localPath, const std::string& url, bool append);
  // "drwxr-xr-x 2 user group 4096 Dec 16 19:44 name": lines with fewer fields or
  // no name are skipped.
  static std::vector<ListingLine> parseListing(const std::string& listing);
  // A listed name that may be used as one path component: not empty, ".", ".." nor
  // holding a '/'.
  static bool isPlainName(const std::string& name);

 private:
  std::unique_ptr<HXCurlSession> session_;
  mutable Mutex errorMutex_;
  std::string localError_ GUARDED_BY(errorMutex_);
};
