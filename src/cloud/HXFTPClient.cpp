/*
 * Wraps a libcurl session for FTP through HXRemoteFileClient. The setup callback given to the base
 * applies credentials, verified explicit TLS, timeouts and the no-CWD file method to a handle. The
 * client tracks its own cwd_, starting at the login folder found by connect(), and absolutePath
 * and urlFor turn each relative path into an absolute "%2F" URL. changeRemoteDir therefore only
 * checks the folder with CWD and updates cwd_. Commands go as a quote list on a no-body request
 * after a line-break check, and deleteTree lists and removes folders recursively to a fixed depth.
 */
#include "cloud/HXFTPClient.h"

#include <curl/curl.h>

#include "foundation/HXCurlSession.h"

namespace {

// Protocol commands carry paths: a line break would start a command of its own.
bool safeForCommand(const std::string& text) {
  // Empty text is refused as well.
  return text.find_first_of("\r\n") == std::string::npos && !text.empty();
}

std::string joinPath(const std::string& dir, const std::string& name) {
  // For example, ("/a", "b") and ("/a/", "b") both give "/a/b", while ("", "b") gives "b".
  if (dir.empty() || dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

}  // namespace

HXFTPClient::HXFTPClient()
    : HXRemoteFileClient([this](void* handle) {
        CURL* curl = static_cast<CURL*>(handle);
        curl_easy_setopt(curl, CURLOPT_USERNAME, user_.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, password_.c_str());
        // Explicit FTPS whenever the server offers it (verified like any TLS peer); plain
        // FTP only with a server that has no TLS at all.
        curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!caFile_.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, caFile_.c_str());
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(connectTimeoutSec_));
        // Milliseconds are rounded up to whole seconds: 15000 gives 15 and 1500 gives 2.
        curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT,
                         static_cast<long>((idleTimeoutMs_ + 999) / 1000));
        // Full paths in the transfer commands: no per-transfer walk through the folders.
        curl_easy_setopt(curl, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
      }) {}

HXFTPClient::~HXFTPClient() = default;

std::string HXFTPClient::absolutePath(const std::string& remotePath) const {
  std::string path = !remotePath.empty() && remotePath.front() == '/' ? remotePath
                                                                      : joinPath(cwd_, remotePath);
  // "dir/" + "/name" and the like: one separator.
  for (size_t at; (at = path.find("//")) != std::string::npos;) path.erase(at, 1);
  return path;
}

std::string HXFTPClient::urlFor(const std::string& absolutePath, bool directory) const {
  // "%2F" makes the path absolute rather than relative to the login folder.
  std::string url = "ftp://" + host_ + "/%2F" + HXCurlSession::escapePath(absolutePath.substr(1));
  if (directory && url.back() != '/') url += '/';
  return url;
}

bool HXFTPClient::connect() {
  clearError();
  session().close();
  HXCurlSession::Request request;
  request.url = "ftp://" + host_ + "/";
  request.nobody = true;
  // The flag is cleared first so a failed connect reports an unsecured connection.
  secured_ = false;
  if (!session().perform(request)) return false;
  secured_ = session().lastSecured();
  // The login folder: where relative paths start.
  const std::string entry = session().entryPath();
  // An empty or relative entry path falls back to "/".
  entryPath_ = !entry.empty() && entry.front() == '/' ? entry : "/";
  cwd_ = entryPath_;
  return true;
}

bool HXFTPClient::command(const std::vector<std::string>& commands) {
  clearError();
  for (const auto& c : commands) {
    // One unsafe command refuses the whole list, and nothing is sent.
    if (!safeForCommand(c)) return fail("Refused a command with a line break or no text");
  }
  HXCurlSession::Request request;
  request.url = "ftp://" + host_ + "/";
  request.nobody = true;
  request.quote = commands;
  return session().perform(request);
}

bool HXFTPClient::transfer(const std::string& localPath, const std::string& remotePath,
                           bool append) {
  if (!safeForCommand(remotePath)) return fail("Invalid remote path");
  return sendFile(localPath, urlFor(absolutePath(remotePath)), append);
}

bool HXFTPClient::putFile(const std::string& localPath, const std::string& remotePath) {
  return transfer(localPath, remotePath, false);
}

bool HXFTPClient::appendFile(const std::string& localPath, const std::string& remotePath) {
  return transfer(localPath, remotePath, true);
}

bool HXFTPClient::renameRemoteFile(const std::string& from, const std::string& to) {
  // RNFR and RNTO travel in one request, in the order the protocol requires.
  return command({"RNFR " + absolutePath(from), "RNTO " + absolutePath(to)});
}

std::optional<std::string> HXFTPClient::getRemoteFileTextData(const std::string& remotePath) {
  if (!safeForCommand(remotePath)) return std::nullopt;
  std::string text;
  HXCurlSession::Request request;
  request.url = urlFor(absolutePath(remotePath));
  request.text = &text;
  if (!session().perform(request)) return std::nullopt;
  return text;
}

bool HXFTPClient::changeRemoteDir(const std::string& remotePath) {
  const std::string target = absolutePath(remotePath);
  // On failure cwd_ is left unchanged, so a folder is only recorded after the server accepts it.
  if (!command({"CWD " + target})) return false;
  // Keep a normalised absolute form: "a/b/.." style paths are resolved by the server
  // only, so follow the common cases here.
  if (remotePath == "..") {
    // For example, "/a/b/" is trimmed to "/a/b" and cut at its last slash to give "/a"; "/a" has
    // its slash at 0 and gives "/".
    std::string dir = cwd_;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    const size_t slash = dir.rfind('/');
    cwd_ = slash == 0 || slash == std::string::npos ? "/" : dir.substr(0, slash);
  } else {
    // Other paths are stored as resolved, without folding ".." inside them; for example, "x/.."
    // stays literal.
    cwd_ = target;
  }
  return true;
}

bool HXFTPClient::createRemoteDir(const std::string& remotePath) {
  return command({"MKD " + absolutePath(remotePath)});
}

bool HXFTPClient::deleteRemoteFile(const std::string& remotePath) {
  return command({"DELE " + absolutePath(remotePath)});
}

bool HXFTPClient::removeRemoteDir(const std::string& remotePath) {
  return command({"RMD " + absolutePath(remotePath)});
}

bool HXFTPClient::deleteTree() { return deleteTreeAt(cwd_, 0); }

bool HXFTPClient::deleteTreeAt(const std::string& absoluteDir, int depth) {
  // The limit stops the recursion 32 folders below the start.
  if (depth > 32) return fail("Directory tree too deep");
  std::string listing;
  HXCurlSession::Request request;
  // The trailing slash makes the request return the folder listing rather than download a file.
  request.url = urlFor(absoluteDir, true);
  request.text = &listing;
  if (!session().perform(request)) return false;
  for (const auto& [type, name] : parseListing(listing)) {
    // Entries that isPlainName rejects are skipped and left on the server.
    if (!isPlainName(name)) continue;
    const std::string path = joinPath(absoluteDir, name);
    if (type == 'd') {
      // A folder's contents are removed before the folder itself, and the first failure stops the
      // whole walk.
      if (!deleteTreeAt(path, depth + 1) || !removeRemoteDir(path)) return false;
    } else if (!deleteRemoteFile(path)) {
      return false;
    }
  }
  return true;
}
