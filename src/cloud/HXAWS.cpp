/*
 * Uploads local files to S3-compatible storage as signed HTTP PUTs over a shared libcurl session.
 * connectWithCredentials() must succeed first: it builds the session, whose per-handle setup
 * applies SigV4 signing, and until then transfer() yields null and putFile() gives up. putFile()
 * retries uploadOnce(), which hashes and streams the file and records progress in a tracker keyed
 * by file name; putFile() then reads the bytes sent from that tracker. The session pointer and the
 * tracker map each have their own mutex, so disconnect() and checkProgress() can run while a put
 * is in flight.
 */
#include "cloud/HXAWS.h"

#include <curl/curl.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "cloud/HXAWSHelper.h"
#include "cloud/UploaderError.h"
#include "foundation/HXCurlSession.h"
#include "platform/Log.h"

namespace fs = std::filesystem;

namespace {

// The hex SHA-256 of a file's bytes: the signed payload hash of the PUT.
std::optional<std::string> fileSha256(const std::string& path) {
  // Reads the file in 64 KiB chunks; after a read error the digest context is still freed before
  // nothing is returned.
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return std::nullopt;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  std::vector<unsigned char> buffer(64 * 1024);
  size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), file)) > 0) EVP_DigestUpdate(ctx, buffer.data(), n);
  const bool readOk = !std::ferror(file);
  std::fclose(file);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx, digest, &length);
  EVP_MD_CTX_free(ctx);
  if (!readOk) return std::nullopt;
  static const char* kHex = "0123456789abcdef";
  std::string hex;
  // Each digest byte becomes two lowercase hex digits, high nibble first, so SHA-256 gives 64
  // characters.
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

// Only the last path component is the key, so "/a/x.ts" and "/b/x.ts" share one tracker.
std::string trackerKey(const std::string& localPath) { return fs::path(localPath).filename().string(); }

}  // namespace

HXAWS::HXAWS(std::shared_ptr<Clock> clock) : UploaderProtocol(std::move(clock)) {}

HXAWS::~HXAWS() = default;

// Returns a copy of the pointer, so an upload keeps its session alive even if a later connect
// replaces it.
std::shared_ptr<HXCurlSession> HXAWS::transfer() const {
  MutexLock lock(transferMutex_);
  return transferUtility_;
}

std::string HXAWS::region() const { return region_; }

// Only keys present in `credentials` overwrite the stored settings, so a reconnect keeps earlier
// values for keys it leaves out. A missing "region" leaves the default "unknown" and fails; an
// empty one becomes "us-east-1".
bool HXAWS::connectWithCredentials(const nlohmann::json& credentials) {
  if (auto v = stringValue(credentials, "bucket")) bucketName_ = *v;
  if (auto v = stringValue(credentials, "key")) accessKey_ = *v;
  if (auto v = stringValue(credentials, "secret")) secretKey_ = *v;
  if (auto v = stringValue(credentials, "sessionToken")) sessionToken_ = *v;
  if (auto v = stringValue(credentials, "endpoint")) endpoint_ = *v;
  if (auto v = stringValue(credentials, "region")) region_ = HXAWSHelper::stringToRegion(*v);
  if (bucketName_.empty() || accessKey_.empty() || secretKey_.empty() ||
      !HXAWSHelper::isValidBucketName(bucketName_)) {
    HXLogError("Failed to create S3 Transfer Manager");
    return false;
  }
  if (region_ == HXAWSHelper::kUnknownRegion) {
    HXLogError("AWS Region Unknown");
    return false;
  }
  HXLogInfo("AWS Region {}", HXAWSHelper::regionToString(region_));
  credentials_ = HXAWSCredentialsProvider::credentialsWithAccessKey(accessKey_, secretKey_, sessionToken_);
  // For region "eu-west-1" this gives "aws:amz:eu-west-1:s3", which libcurl uses to sign each
  // request.
  const std::string sigv4 = "aws:amz:" + region_ + ":s3";
  auto creds = credentials_;
  // The setup captures its own shared copy of the provider and the signing string, so both stay
  // valid for every handle the session configures; the session token is added per request in
  // uploadOnce().
  auto session = std::make_shared<HXCurlSession>([creds, sigv4](void* handle) {
    CURL* curl = static_cast<CURL*>(handle);
    curl_easy_setopt(curl, CURLOPT_AWS_SIGV4, sigv4.c_str());
    curl_easy_setopt(curl, CURLOPT_USERNAME, creds->credentials().accessKey.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, creds->credentials().secretKey.c_str());
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
    // A stalled transfer fails rather than hanging the caller.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
  });
  MutexLock lock(transferMutex_);
  transferUtility_ = std::move(session);
  return true;
}

std::string HXAWS::objectURL(const std::string& objectKey) const {
  const std::string key = HXCurlSession::escapePath(objectKey);
  if (!endpoint_.empty()) {
    std::string base = endpoint_;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + "/" + bucketName_ + "/" + key;
  }
  return "https://" + bucketName_ + ".s3." + region_ + ".amazonaws.com/" + key;
}

HXAWS::Outcome HXAWS::uploadOnce(const std::string& localPath, const std::string& objectKey,
                                 std::string& error) {
  auto session = transfer();
  const auto payloadHash = fileSha256(localPath);
  // The file is hashed first and then opened a second time for streaming; if either step fails,
  // NotStarted is returned before any request.
  FILE* file = payloadHash ? std::fopen(localPath.c_str(), "rb") : nullptr;
  if (!file) {
    error = "Exception in async upload";
    return Outcome::NotStarted;
  }
  std::error_code ec;
  const auto size = fs::file_size(localPath, ec);
  HXCurlSession::Request request;
  request.url = objectURL(objectKey);
  request.upload = true;
  request.source = file;
  // -1 is passed when fs::file_size fails.
  request.sourceSize = ec ? -1 : static_cast<int64_t>(size);
  request.failOnHttpError = true;
  request.headers = {"x-amz-acl: public-read",
                     "Content-Type: " +
                         (contentType_.empty() ? HXAWSHelper::contentTypeForPath(localPath) : contentType_),
                     "x-amz-content-sha256: " + *payloadHash};
  if (!credentials_->credentials().sessionToken.empty()) {
    request.headers.push_back("x-amz-security-token: " + credentials_->credentials().sessionToken);
  }
  // Runs on the putting thread; the tracker is updated before the caller's handler sees the same
  // counts.
  request.uploadProgress = [this, localPath](int64_t sent, int64_t total) {
    updateTrackerObject(localPath, sent, total);
    if (progressHandler_) progressHandler_(sent, total);
  };
  const bool ok = session->perform(request);
  std::fclose(file);
  if (ok) {
    HXLogInfo("File successfully uploaded to Amazon");
    return Outcome::Completed;
  }
  // A cancel (disconnect or abort) ends the transfer through the progress callback.
  if (session->lastCancelled() || abortUpload()) {
    return Outcome::Cancelled;
  }
  error = session->lastError();
  HXLogError("Failed to upload overlay to Amazon: {}", error);
  return Outcome::Failed;
}

// Each Failed or NotStarted attempt counts once, and the next attempt waits kRetryPause. A
// Cancelled attempt sets the count past `attempts` so the loop ends at once. For 3 attempts with
// fail, fail, success, made ends at 3 and the retry success is logged with the second error.
bool HXAWS::putFile(const std::string& localPath, const std::string& dest, int32_t attempts) {
  beginTimedOperation();
  setBytesUploaded(0);
  int32_t made = 0;
  std::optional<std::string> lastError;
  bool success = false;
  while (made < attempts && !abortUpload()) {
    if (made > 0) clock().sleepFor(kRetryPause);
    // Without a successful connectWithCredentials() there is no session, and the loop stops with
    // no error recorded.
    if (!transfer()) {
      HXLogInfo("AWS connection failed");
      break;
    }
    // Leading slashes are stripped, so "/live/a.ts" is put as key "live/a.ts".
    std::string key = dest;
    while (!key.empty() && key.front() == '/') key.erase(0, 1);
    // The tracker is recreated for every attempt, so bytesSent reflects only the latest one.
    addTrackerObject(localPath);
    std::string error;
    const Outcome outcome = uploadOnce(localPath, key, error);
    if (const auto tracker = retrieveTrackerObject(localPath)) {
      setBytesUploaded(static_cast<uint64_t>(std::max<int64_t>(0, tracker->bytesSent)));
    }
    HXLogInfo("upload finished: {} cancelled: {}", wallClockText(),
              outcome == Outcome::Cancelled ? "YES" : "NO");
    if (outcome == Outcome::Completed) {
      ++made;
      success = true;
      break;
    }
    if (outcome == Outcome::Cancelled) {
      made = attempts + 1;
    } else if (outcome == Outcome::NotStarted) {
      lastError = "Exception in async upload";
      ++made;
    } else {
      lastError = "AWS Upload Error: " + error;
      ++made;
    }
    // Failures are logged only when the count is a multiple of ten, e.g. at 10 and 20.
    if (made % 10 == 0 && lastError) HXLogError("[{}] upload failures: {}", made, *lastError);
  }
  // On failure, the error is logged when there was a single attempt or when at least two were
  // counted, which includes a cancel since made then exceeds attempts. With no recorded error,
  // nothing is logged.
  if (success) {
    if (made >= 2) {
      HXLogInfo("[{}] successfully uploaded after [{}] attempts.", localPath, made);
      HXLogInfo("last error: [{}]", lastError.value_or(""));
    }
  } else if (lastError && (attempts == 1 || made >= 2)) {
    HXLogError("[{}] failed to upload after [{}] attempts.", localPath, made);
    HXLogError("{}", *lastError);
  }
  endTimedOperation();
  return success;
}

bool HXAWS::uploadBatch(const nlohmann::json&) {
  HXLogError("uploadBatch not implemented");
  return false;
}

bool HXAWS::putFileViaRename(const std::string& localPath, const std::string& dest, UploaderProtocol*,
                             int32_t attempts) {
  return putFile(localPath, dest, attempts);
}

bool HXAWS::renameFile(const std::string&, const std::string&) {
  throw UploaderError("Not Supported", "renameFile isn't supported on AWS");
}

bool HXAWS::append(const std::string&, const std::string&) {
  throw UploaderError("Not Implemented", "FTP Only");
}

void HXAWS::cleanDirectory(const std::string&) {
  throw UploaderError("Not Supported", "cleanDirectory isn't supported on AWS");
}

void HXAWS::removeFile(const std::string& remotePath) {
  HXLogInfo("removeFile not implemented: {}", remotePath);
}

void HXAWS::disconnect() {
  if (auto session = transfer()) session->cancel();
}

// The description is the parent directory plus the file name ("/x/live/a.ts" gives "live/a.ts"),
// and the type is the extension without its dot ("ts"). An existing entry for the same name is
// replaced.
void HXAWS::addTrackerObject(const std::string& localPath) {
  ProgressTracker tracker;
  tracker.startTime = std::chrono::system_clock::now();
  const fs::path path(localPath);
  tracker.fileDescription = path.parent_path().filename().string() + "/" + path.filename().string();
  std::string ext = path.extension().string();
  tracker.fileType = ext.empty() ? "" : ext.substr(1);
  MutexLock lock(s3Lock_);
  progressTrackerList_[trackerKey(localPath)] = tracker;
}

void HXAWS::updateTrackerObject(const std::string& localPath, int64_t sent, int64_t total) {
  MutexLock lock(s3Lock_);
  auto it = progressTrackerList_.find(trackerKey(localPath));
  if (it == progressTrackerList_.end()) return;
  it->second.bytesSent = sent;
  it->second.totalBytes = total;
  // Completion needs a known positive total; with total 0, isComplete is not set.
  if (total > 0 && sent >= total) it->second.isComplete = true;
}

std::optional<ProgressTracker> HXAWS::retrieveTrackerObject(const std::string& localPath) const {
  MutexLock lock(s3Lock_);
  const auto it = progressTrackerList_.find(trackerKey(localPath));
  if (it == progressTrackerList_.end()) return std::nullopt;
  return it->second;
}

// Each "ts" tracker is judged as the map is walked, and its lastCheckBytes is updated even after
// another has failed, so the next check compares against this one. Other trackers are logged after
// the loop. E.g. 500 of 1000 bytes at two checks in a row gives false.
bool HXAWS::checkProgress(const nlohmann::json&) {
  MutexLock lock(s3Lock_);
  if (progressTrackerList_.empty()) {
    HXLogError("Empty progress list");
    return false;
  }
  bool progressing = true;
  std::vector<std::string> others;
  for (auto& [name, tracker] : progressTrackerList_) {
    const std::string line = fmt::format(
        "[{}] sent:[{}] total:[{}] startTime:[{}]", tracker.fileDescription, tracker.bytesSent,
        tracker.totalBytes, wallClockText(std::chrono::system_clock::to_time_t(tracker.startTime)));
    if (tracker.fileType == "ts") {
      HXLogInfo("{}", line);
      if (tracker.bytesSent == 0 ||
          (tracker.bytesSent == tracker.lastCheckBytes && tracker.bytesSent < tracker.totalBytes)) {
        progressing = false;
      }
      tracker.lastCheckBytes = tracker.bytesSent;
    } else {
      others.push_back(line);
    }
  }
  for (const auto& line : others) HXLogInfo("{}", line);
  return progressing;
}
