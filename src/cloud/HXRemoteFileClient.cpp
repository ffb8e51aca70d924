/*
 * Shared libcurl plumbing for the remote-file clients. One HXCurlSession carries every request,
 * and a locally set error takes precedence over the session's own. sendFile and parseListing serve
 * the protocol subclasses.
 */
#include "cloud/HXRemoteFileClient.h"

#include <cstdio>
#include <sstream>

#include "foundation/HXCurlSession.h"

HXRemoteFileClient::HXRemoteFileClient(std::function<void(void* curl)> configure)
    : session_(std::make_unique<HXCurlSession>(std::move(configure))) {}

HXRemoteFileClient::~HXRemoteFileClient() = default;

void HXRemoteFileClient::setKeepSessionLog(bool on) {
  // Clearing before recording starts makes the log hold only the exchanges made since this call.
  if (on) session_->clearExchangeLog();
  session_->setRecordExchange(on);
}

bool HXRemoteFileClient::isConnected() const { return session_->hasConnection(); }

void HXRemoteFileClient::disconnect() { session_->close(); }

bool HXRemoteFileClient::fail(std::string text) {
  MutexLock lock(errorMutex_);
  localError_ = std::move(text);
  return false;
}

void HXRemoteFileClient::clearError() {
  MutexLock lock(errorMutex_);
  localError_.clear();
}

std::string HXRemoteFileClient::lastErrorText() const {
  {
    MutexLock lock(errorMutex_);
    // A refusal stored by fail() takes precedence over the session's error; operations that call
    // clearError() first keep an older refusal from hiding a newer transfer error.
    if (!localError_.empty()) return localError_;
  }
  return session_->lastError();
}

std::string HXRemoteFileClient::sessionLog() const { return session_->exchangeLog(); }

bool HXRemoteFileClient::sendFile(const std::string& localPath, const std::string& url, bool append) {
  clearError();
  FILE* file = std::fopen(localPath.c_str(), "rb");
  if (!file) return fail("Could not open local file: " + localPath);
  std::fseek(file, 0, SEEK_END);
  // The size comes from seeking to the end; the open file goes to the session with it and stays
  // open until perform returns.
  const long size = std::ftell(file);
  std::fseek(file, 0, SEEK_SET);
  HXCurlSession::Request request;
  request.url = url;
  request.upload = true;
  request.append = append;
  request.source = file;
  request.sourceSize = size;
  const bool ok = session_->perform(request);
  std::fclose(file);
  return ok;
}

std::vector<HXRemoteFileClient::ListingLine> HXRemoteFileClient::parseListing(const std::string& listing) {
  std::vector<ListingLine> lines;
  std::istringstream in(listing);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream fields(line);
    std::string field;
    int count = 0;
    // Reads at most eight whitespace-separated fields; tellg then points just past the eighth, or
    // is -1 when the line ended there.
    for (; count < 8 && (fields >> field); ++count) {}
    const auto consumed = fields.tellg();
    if (count < 8 || consumed < 0 || static_cast<size_t>(consumed) + 1 >= line.size()) continue;
    // Example: in "-rw-r--r-- 1 u g 10 Dec 16 19:44 my file" the position after "19:44" plus one
    // skips the separating space, giving type '-' and the name "my file" with its inner space
    // kept.
    lines.push_back({line[0], line.substr(static_cast<size_t>(consumed) + 1)});
  }
  return lines;
}

bool HXRemoteFileClient::isPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}
