/*
 * Manages helper programs that do not ship with the application: the accepted versions dictionary,
 * the check against the helper host's versions file, and checksum-verified archive downloads. Each
 * instance runs start() before use, which loads or clears the cached dictionary. versionCheck()
 * fetches the host's file off-thread and hands it to updateHelpers(), which stores it, caches it
 * and drives each registered helper. Helpers in turn call download(), which fetches over curl,
 * verifies SHA-256 and unpacks. The dictionary and helper list are shared state under mutex_.
 */
#include "foundation/HXExtrasManager.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>

#include "foundation/HXAlertPresenter.h"
#include "foundation/HXCacheUtils.h"
#include "foundation/HXCurlSession.h"
#include "foundation/HXExtraUtil.h"
#include "foundation/HXUtils.h"
#include "foundation/HXZipUtils.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"

namespace fs = std::filesystem;

namespace {

// The connect limit applies to every request; the 600 s whole-transfer limit is for archive
// downloads only, since the versions file uses 60 s.
constexpr long kConnectTimeoutSec = 15;
constexpr long kTransferTimeoutSec = 600;

// Casting to unsigned char keeps std::tolower defined for bytes above 127.
std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string schemeOf(const std::string& address) {
  const auto end = address.find("://");
  return end == std::string::npos ? std::string() : lowered(address.substr(0, end));
}

}  // namespace

HXExtrasManager& HXExtrasManager::sharedManager() {
  // Built on the first call under static-initialisation locking and never destroyed.
  static HXExtrasManager* instance = create(Options{}).release();
  return *instance;
}

// start() runs before the manager is handed out, so versions() already reflects the cache.
std::unique_ptr<HXExtrasManager> HXExtrasManager::create(Options options) {
  std::unique_ptr<HXExtrasManager> manager(new HXExtrasManager(std::move(options)));
  manager->start();
  return manager;
}

HXExtrasManager::HXExtrasManager(Options options) : options_(std::move(options)) {}

HXExtrasManager::~HXExtrasManager() = default;

UserDefaults& HXExtrasManager::defaults() const {
  return options_.defaults ? *options_.defaults : UserDefaults::standardUserDefaults();
}

std::string HXExtrasManager::extrasFolder() const {
  return options_.extrasFolder.empty() ? HXUtils::userExtrasPath() : options_.extrasFolder;
}

// A non-empty host option overrides the user setting.
std::string HXExtrasManager::host() const {
  if (!options_.host.empty()) return options_.host;
  return defaults().stringForKey(kHelperHostKey);
}

// An unreadable or missing folder leaves `empty` true, so the cache is dropped. A leftover
// ".versions.json" also forces this and is deleted. With versions_ null, every version() lookup
// gives "0.0.0", so each helper is treated as not installed.
void HXExtrasManager::start() {
  const fs::path folder = extrasFolder();
  std::error_code ec;
  bool empty = true;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    empty = false;
    break;
  }
  const fs::path leftover = folder / ".versions.json";
  const bool hadLeftover = fs::exists(leftover, ec);
  if (hadLeftover) fs::remove(leftover, ec);
  MutexLock lock(mutex_);
  if (empty || hadLeftover) {
    HXCacheUtils::clearCache(defaults(), kVersionsCacheKey);
    versions_ = nlohmann::json();
  } else {
    versions_ = HXCacheUtils::loadFromCache(defaults(), kVersionsCacheKey);
  }
}

// With {"x":{"version":"1.2"}}, version("x") is "1.2". A missing entry, a non-object or a
// non-string version gives "0.0.0".
std::string HXExtrasManager::version(const std::string& name, const nlohmann::json& source) {
  if (source.is_object() && source.contains(name) && source[name].is_object()) {
    const auto& entry = source[name];
    if (entry.contains("version") && entry["version"].is_string()) return entry["version"].get<std::string>();
  }
  return "0.0.0";
}

std::string HXExtrasManager::version(const std::string& name) const { return version(name, versions()); }

nlohmann::json HXExtrasManager::versions() const {
  MutexLock lock(mutex_);
  return versions_;
}

namespace {
// Gives empty text unless versions[name][key] exists and is a string.
std::string entryText(const nlohmann::json& versions, const std::string& name, const char* key) {
  if (!versions.is_object() || !versions.contains(name) || !versions[name].is_object()) return {};
  const auto& entry = versions[name];
  return entry.contains(key) && entry[key].is_string() ? entry[key].get<std::string>() : std::string();
}
}  // namespace

std::string HXExtrasManager::downloadPath(const std::string& name) const { return entryText(versions(), name, "path"); }

// Lower-cased so it matches the lower-cased expected value used in download().
std::string HXExtrasManager::checksum(const std::string& name) const {
  return lowered(entryText(versions(), name, "sha256"));
}

// A source without a scheme is joined to the host with exactly one slash: base "B" plus "/a.zip"
// or "a.zip" gives "B/a.zip". An empty host or source gives nullopt. Given and built addresses
// alike must carry a scheme listed in allowedSchemes, so a host without a scheme is rejected.
std::optional<std::string> HXExtrasManager::addressFor(const std::string& source) const {
  std::string address = source;
  if (schemeOf(source).empty()) {
    const std::string base = host();
    if (base.empty() || source.empty()) return std::nullopt;
    address = base;
    if (address.back() != '/') address += '/';
    address += source.front() == '/' ? source.substr(1) : source;
  }
  const std::string scheme = schemeOf(address);
  if (std::find(options_.allowedSchemes.begin(), options_.allowedSchemes.end(), scheme) == options_.allowedSchemes.end())
    return std::nullopt;
  return address;
}

std::optional<nlohmann::json> HXExtrasManager::fetchVersions() {
  const auto address = addressFor(kVersionsPath);
  if (!address) {
    HXLogError("Failed to retrieve version file: {}", kVersionsPath);
    return std::nullopt;
  }
  // A comma-separated list such as "https", handed to curl so the transfer may use only those
  // schemes.
  const std::string protocols = [&] {
    std::string joined;
    for (const auto& s : options_.allowedSchemes) joined += (joined.empty() ? "" : ",") + s;
    return joined;
  }();
  HXCurlSession session([&](void* curl) {
    curl_easy_setopt(static_cast<CURL*>(curl), CURLOPT_PROTOCOLS_STR, protocols.c_str());
    curl_easy_setopt(static_cast<CURL*>(curl), CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSec);
    curl_easy_setopt(static_cast<CURL*>(curl), CURLOPT_TIMEOUT, 60L);
  });
  std::string text;
  HXCurlSession::Request request;
  request.url = *address;
  request.text = &text;
  // The body is limited to 1 MiB through the session's text limit.
  request.textLimit = 1024 * 1024;
  request.failOnHttpError = true;
  request.headers = {"Cache-Control: no-cache", "Pragma: no-cache"};
  if (!session.perform(request)) {
    HXLogError("Failed to retrieve version file: {}", *address);
    return std::nullopt;
  }
  // Parsing without exceptions yields a discarded value on bad JSON. That value is not an object,
  // so a malformed file is reported as up to date rather than replacing the accepted dictionary.
  const auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (!parsed.is_object() || parsed == versions()) {
    HXLogInfo("Extras are up-to-date");
    return std::nullopt;
  }
  HXLogInfo("Extras need updating");
  return parsed;
}

void HXExtrasManager::registerHelper(std::shared_ptr<HXExtraUtil> helper) {
  MutexLock lock(mutex_);
  helpers_.push_back(std::move(helper));
}

// The new dictionary becomes versions_ and is saved to the cache, so the next start() loads it.
// The helper list is copied so helper calls run without mutex_ held. A helper whose version
// differs from the new entry is removed and set up with that version. For example, "1.1.0"
// installed and "1.2.0" listed gives setupAndUpdate("1.2.0"). A helper missing from the new
// dictionary compares against "0.0.0". All other helpers get setupAndUpdate(nullopt).
void HXExtrasManager::updateHelpers(const std::optional<nlohmann::json>& newVersions) {
  if (newVersions) {
    HXLogInfo("Extras Version Updated: {}", newVersions->dump());
    {
      MutexLock lock(mutex_);
      versions_ = *newVersions;
    }
    HXCacheUtils::save(defaults(), *newVersions, kVersionsCacheKey);
  }
  std::vector<std::shared_ptr<HXExtraUtil>> helpers;
  {
    MutexLock lock(mutex_);
    helpers = helpers_;
  }
  for (const auto& helper : helpers) {
    if (newVersions) {
      const std::string next = version(helper->executable(), *newVersions);
      if (next != helper->version()) {
        helper->removeBinary();
        helper->setupAndUpdate(next);
        continue;
      }
    }
    helper->setupAndUpdate(std::nullopt);
  }
}

void HXExtrasManager::versionCheck(std::function<void()> done) {
  // `done` runs on the global queue, not the caller's. The lambda holds a raw `this`, so the
  // manager must outlive the check.
  DispatchQueue::global()->async([this, done = std::move(done)] {
    updateHelpers(fetchVersions());
    if (done) done();
  });
}

// The file name is the last path part of the address with any query or fragment dropped. For
// example, "h/a/b.zip?x=1" after the scheme becomes "/a/b.zip", then "b.zip". An address with no
// path gives an empty name and fails.
bool HXExtrasManager::download(const std::string& source, const std::string& destination, int retries,
                               const std::string& sha256) {
  const auto address = addressFor(source);
  const std::string tempFolder = options_.tempFolder.empty() ? HXUtils::userTempPath() : options_.tempFolder;
  std::string fileName;
  if (address) {
    std::string path = address->substr(address->find("://") + 3);
    path = path.substr(0, path.find_first_of("?#"));
    const auto slash = path.find('/');
    fileName = slash == std::string::npos ? std::string() : fs::path(path.substr(slash)).filename().string();
  }
  HXLogInfo("{}: source: {} destination: {}", __func__, source, destination);
  // Rejecting "." and ".." keeps the temporary file a plain entry inside the temp folder. The
  // alert is posted to the main queue only when a presenter exists.
  if (!address || fileName.empty() || fileName == "." || fileName == ".." || tempFolder.empty()) {
    HXLogError("Program failed to download: {}", source);
    if (auto presenter = HXAlertPresenter::shared()) {
      const std::string body = "Program failed to download: " + source +
                               "\nThis is not a critical failure but may cause issues with some features.\n"
                               "Contact support for assistance.\n[" +
                               tempFolder + ":" + address.value_or("") + ":" + fileName + "]";
      DispatchQueue::main()->async([presenter, body] { presenter->showAlert("Failed Download", body); });
    }
    return false;
  }
  std::error_code ec;
  fs::create_directories(tempFolder, ec);
  const std::string temp = (fs::path(tempFolder) / fileName).string();

  const std::string protocols = [&] {
    std::string joined;
    for (const auto& s : options_.allowedSchemes) joined += (joined.empty() ? "" : ",") + s;
    return joined;
  }();
  HXCurlSession session([&](void* curl) {
    curl_easy_setopt(static_cast<CURL*>(curl), CURLOPT_PROTOCOLS_STR, protocols.c_str());
    curl_easy_setopt(static_cast<CURL*>(curl), CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSec);
    curl_easy_setopt(static_cast<CURL*>(curl), CURLOPT_TIMEOUT, kTransferTimeoutSec);
  });
  bool fetched = false;
  // There are retries+1 attempts: 2 gives three, and a negative value gives one. Each attempt
  // reopens the file with "wb", discarding partial data. A failed fclose also counts as a failed
  // attempt, since buffered bytes may be lost.
  for (int attempt = 0; attempt <= std::max(0, retries) && !fetched; ++attempt) {
    if (attempt > 0) HXLogInfo("Retrying download for [{}]", fileName);
    HXLogInfo("Downloading [{}]", fileName);
    FILE* sink = std::fopen(temp.c_str(), "wb");
    if (!sink) {
      HXLogError("Failed downloading [{}]: cannot write {}", fileName, temp);
      return false;
    }
    HXCurlSession::Request request;
    request.url = *address;
    request.sink = sink;
    request.failOnHttpError = true;
    fetched = session.perform(request);
    const bool closed = std::fclose(sink) == 0;
    fetched = fetched && closed;
    if (!fetched) HXLogError("Failed downloading [{}]: {}", fileName, session.lastError());
  }
  // After the last failed attempt the partial file is deleted.
  if (!fetched) {
    fs::remove(temp, ec);
    return false;
  }
  HXLogInfo("Finished downloading [{}]", fileName);

  // Nothing from the host is unpacked, let alone run, unless it is the archive the
  // versions file vouches for.
  const std::string actual = HXExtraUtil::sha256OfFile(temp);
  // An empty expected checksum is always rejected, so an entry without "sha256" can never be
  // installed.
  if (sha256.empty() || actual != lowered(sha256)) {
    HXLogError("Checksum mismatch for [{}]: expected [{}] got [{}]; not installed", fileName,
               sha256.empty() ? "none" : sha256, actual);
    fs::remove(temp, ec);
    return false;
  }
  // The temporary archive is deleted whether or not unpacking succeeded; the result is that of
  // unpacking alone.
  fs::create_directories(destination, ec);
  const bool unpacked = HXZipUtils::extractNow(temp, destination);
  if (!unpacked) HXLogError("Could not unpack [{}] into {}", fileName, destination);
  fs::remove(temp, ec);
  return unpacked;
}
