/*
 * Performs SFTP operations on one kept libcurl session. The configure callback reads user_,
 * keyFile_, hostPort_, the known-hosts path and the timeouts on every request, so connect sets
 * them before its first perform. connect writes the key text to a temporary owner-only file for
 * the login request and wipes it afterwards. urlFor turns paths into sftp URLs, and mkdir, rmdir
 * and rm travel as quote commands on a request with no body.
 */
#include "cloud/HXSFTPClient.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "foundation/HXCurlSession.h"
#include "platform/Log.h"

namespace fs = std::filesystem;

namespace {

// Host keys: known ones must match, a new host is trusted and recorded, a changed
// key is refused.
int checkHostKey(CURL*, const curl_khkey*, const curl_khkey*, curl_khmatch match, void* host) {
  switch (match) {
    case CURLKHMATCH_OK:
      return CURLKHSTAT_FINE;
    case CURLKHMATCH_MISSING:
      // The callback data is &hostPort_, set through CURLOPT_SSH_KEYDATA in the constructor.
      HXLogInfo("SFTP host key of {} recorded on first use", *static_cast<std::string*>(host));
      return CURLKHSTAT_FINE_ADD_TO_FILE;
    default:
      HXLogError("SFTP host key mismatch for {}: connection refused", *static_cast<std::string*>(host));
      return CURLKHSTAT_REJECT;
  }
}

// A path argument of an SFTP quote command, quoted.
std::string quotedPath(const std::string& path) {
  std::string out = "\"";
  for (char c : path) {
    // Example: the path a"b\c becomes "a\"b\\c", with both the quote and the backslash escaped.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

HXSFTPClient::HXSFTPClient(std::string knownHostsPath)
    : HXRemoteFileClient([this](void* handle) {
        CURL* curl = static_cast<CURL*>(handle);
        curl_easy_setopt(curl, CURLOPT_USERNAME, user_.c_str());
        curl_easy_setopt(curl, CURLOPT_SSH_AUTH_TYPES, static_cast<long>(CURLSSH_AUTH_PUBLICKEY));
        // The same key path on every request, so that the kept connection matches.
        curl_easy_setopt(curl, CURLOPT_SSH_PRIVATE_KEYFILE, keyFile_.c_str());
        curl_easy_setopt(curl, CURLOPT_SSH_PUBLIC_KEYFILE, "");  // derived from the private key
        curl_easy_setopt(curl, CURLOPT_SSH_KNOWNHOSTS, knownHostsPath_.c_str());
        curl_easy_setopt(curl, CURLOPT_SSH_KEYFUNCTION, &checkHostKey);
        curl_easy_setopt(curl, CURLOPT_SSH_KEYDATA, &hostPort_);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectTimeoutMs_));
        // Rounded up to whole seconds: 15000 ms gives 15 s and 1500 ms gives 2 s.
        curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT,
                         static_cast<long>((idleTimeoutMs_ + 999) / 1000));
      }),
      knownHostsPath_(std::move(knownHostsPath)) {}

HXSFTPClient::~HXSFTPClient() = default;

std::string HXSFTPClient::writeKeyFile(const std::string& keyText, const std::string& folder) {
  std::string pattern = (fs::path(folder) / "sftp-key-XXXXXX").string();
  // mkstemp replaces the six X characters in place, so pattern becomes the new file's path.
  const int fd = ::mkstemp(pattern.data());  // created 0600
  if (fd < 0) return {};
  ::fchmod(fd, S_IRUSR | S_IWUSR);
  size_t written = 0;
  // Partial writes are continued; an error or zero-byte write stops the loop, and an incomplete
  // file is wiped, removed and reported as an empty path.
  while (written < keyText.size()) {
    const ssize_t n = ::write(fd, keyText.data() + written, keyText.size() - written);
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  ::close(fd);
  if (written != keyText.size()) {
    deleteKeyFile(pattern);
    return {};
  }
  return pattern;
}

void HXSFTPClient::deleteKeyFile(const std::string& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (!ec) {
    const int fd = ::open(path.c_str(), O_WRONLY);
    if (fd >= 0) {
      // The key bytes are overwritten with as many '@' characters and flushed before removal; if
      // the size cannot be read the file is only removed, and errors are ignored.
      const std::string blank(static_cast<size_t>(size), '@');
      [[maybe_unused]] const ssize_t n = ::write(fd, blank.data(), blank.size());
      ::fsync(fd);
      ::close(fd);
    }
  }
  fs::remove(path, ec);
}

bool HXSFTPClient::connect(const std::string& host, int port, const std::string& user,
                           const std::string& privateKeyText) {
  clearError();
  // Any earlier connection is closed before the new login values are set.
  session().close();
  // Example: host h1 on port 22 gives h1:22, while a host already holding ':' such as h1:2222 is
  // used unchanged and port is ignored.
  hostPort_ = host.find(':') == std::string::npos ? host + ":" + std::to_string(port) : host;
  user_ = user;
  if (privateKeyText.empty()) return fail("No private key");
  std::error_code ec;
  const fs::path folder = fs::temp_directory_path(ec);
  keyFile_ = writeKeyFile(privateKeyText, folder.string());
  if (keyFile_.empty()) return fail("Could not write the private key for the login");
  HXCurlSession::Request request;
  request.url = "sftp://" + hostPort_ + "/";
  // A body-less request to the root URL performs only the SSH login and host-key check.
  request.nobody = true;
  const bool ok = session().perform(request);
  // The key file is deleted after the login request whatever its result.
  deleteKeyFile(keyFile_);
  return ok;
}

std::string HXSFTPClient::urlFor(const std::string& remotePath, bool directory) const {
  // Relative paths start in the login folder ("/~/").
  std::string url = "sftp://" + hostPort_ + "/";
  if (!remotePath.empty() && remotePath.front() == '/') {
    url += HXCurlSession::escapePath(remotePath.substr(1));
  } else {
    url += "~/" + HXCurlSession::escapePath(remotePath);
  }
  if (directory && url.back() != '/') url += '/';
  return url;
}

bool HXSFTPClient::uploadFile(const std::string& localPath, const std::string& remotePath) {
  return sendFile(localPath, urlFor(remotePath), false);
}

bool HXSFTPClient::downloadFile(const std::string& remotePath, const std::string& localPath) {
  clearError();
  // The download goes to "<localPath>.part" and is renamed only on success; a failed transfer or
  // rename removes the partial file.
  const std::string part = localPath + ".part";
  FILE* file = std::fopen(part.c_str(), "wb");
  if (!file) return fail("Could not create local file: " + localPath);
  HXCurlSession::Request request;
  request.url = urlFor(remotePath);
  request.sink = file;
  const bool ok = session().perform(request);
  std::fclose(file);
  std::error_code ec;
  if (ok) fs::rename(part, localPath, ec);
  if (!ok || ec) fs::remove(part, ec);
  return ok;
}

std::optional<std::vector<HXSFTPClient::Entry>> HXSFTPClient::listDirectory(const std::string& remotePath) {
  std::string listing;
  HXCurlSession::Request request;
  request.url = urlFor(remotePath, true);
  request.text = &listing;
  if (!session().perform(request)) return std::nullopt;
  std::vector<Entry> entries;
  for (auto& [type, name] : parseListing(listing)) {
    // A symlink line reads "name -> target"; only the part before " -> " is kept, and only 'd'
    // lines count as directories.
    if (type == 'l') name = name.substr(0, name.find(" -> "));
    if (!isPlainName(name)) continue;
    entries.push_back({name, type == 'd'});
  }
  return entries;
}

bool HXSFTPClient::command(const std::string& verb, const std::string& remotePath) {
  clearError();
  // Empty paths and paths holding CR or LF are refused, since the path is embedded in one quote
  // command line.
  if (remotePath.empty() || remotePath.find_first_of("\r\n") != std::string::npos) {
    return fail("Invalid remote path");
  }
  std::string path = remotePath;
  // Relative paths get the same "/~/" login-folder prefix that urlFor uses.
  if (path.front() != '/') path = "/~/" + path;
  HXCurlSession::Request request;
  request.url = "sftp://" + hostPort_ + "/";
  request.nobody = true;
  request.quote = {verb + " " + quotedPath(path)};
  return session().perform(request);
}

bool HXSFTPClient::createDirectory(const std::string& remotePath) { return command("mkdir", remotePath); }
bool HXSFTPClient::removeDirectory(const std::string& remotePath) { return command("rmdir", remotePath); }
bool HXSFTPClient::removeFile(const std::string& remotePath) { return command("rm", remotePath); }
