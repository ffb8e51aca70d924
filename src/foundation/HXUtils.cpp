/*
 * Answers the application's folders under the XDG data and documents locations, creating each one
 * on demand through safeCreatePath, which logs and alerts the operator when it fails. A child
 * folder answers an empty text whenever its parent could not be made, so a failure is never turned
 * into a relative path. The log helpers list the log folder newest first, and both the
 * crash-report text and the log zipping build on that listing. The remaining helpers are
 * independent of each other: collision-free and time-stamped file names, a staged directory copy,
 * extension filters, masking of secret keys in JSON, hex colours, host address lookup and
 * live-time texts built from MediaTime values. No state is kept between calls; only the file
 * system carries anything from one call to the next.
 */
#include "foundation/HXUtils.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pwd.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <system_error>

#include "foundation/HXAESTextCrypt.h"
#include "foundation/HXAVClockReference.h"
#include "foundation/HXAlertPresenter.h"
#include "foundation/HXDiskUtils.h"
#include "foundation/HXZipUtils.h"
#include "platform/Log.h"
#include "platform/MediaTime.h"

namespace fs = std::filesystem;

namespace {

// The text filterDictionary puts in place of every value found under a secret key.
constexpr const char* kMask = "*******";

// An environment variable that is set but empty counts as unset, so the fallback is answered.
std::string envOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return (v && *v) ? std::string(v) : fallback;
}

// The home folder comes from HOME first, then from the password database entry of the current
// user, and is "/tmp" when neither gives one.
std::string homeDir() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/tmp";
}

// XDG_DOCUMENTS_DIR from the environment, else from user-dirs.dirs, else ~/Documents.
std::string documentsDir() {
  // The environment variable is checked before the file is read. In user-dirs.dirs, a line such as
  // XDG_DOCUMENTS_DIR="$HOME/Docs" has its quotes stripped and its leading $HOME expanded, giving
  // home + "/Docs". A relative value, an empty value or a value equal to home is skipped, and the
  // next line is tried.
  const std::string home = homeDir();
  if (const char* v = std::getenv("XDG_DOCUMENTS_DIR"); v && *v) return v;
  const std::string config = envOr("XDG_CONFIG_HOME", home + "/.config");
  std::ifstream in(config + "/user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    const std::string prefix = "XDG_DOCUMENTS_DIR=";
    if (line.rfind(prefix, 0) != 0) continue;
    std::string value = line.substr(prefix.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
    // A documents folder equal to home means "not set" for user-dirs.
    if (!value.empty() && value.front() == '/' && fs::path(value) != fs::path(home)) return value;
  }
  return home + "/Documents";
}

// An empty parent means that creating the parent failed. Answering empty keeps the failure from
// creating "stores" or "logs" relative to the working directory.
std::string child(const std::string& parent, const char* name) {
  if (parent.empty()) return {};
  return HXUtils::safeCreatePath((fs::path(parent) / name).string());
}

// strftime answers 0 when the text does not fit in the 64-byte buffer, so the result is then empty
// rather than garbage.
std::string localTimeText(const char* format) {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[64];
  const size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

// Inserts "-" + `stamp` before the extension of the file name.
std::string appendBeforeExtension(const std::string& fileName, const std::string& stamp) {
  // Only the last extension moves: "a/clip.mov" becomes "a/clip-<stamp>.mov", "x.tar.gz" becomes
  // "x.tar-<stamp>.gz", and a name without an extension simply gets "-<stamp>" at its end.
  const fs::path p(fileName);
  const std::string ext = p.extension().string();  // with the dot, or empty
  fs::path base = p;
  base.replace_extension();
  return base.string() + "-" + stamp + ext;
}

// Negative input reads as 0. Only the time within one day is shown, so a value of 90061 seconds
// leaves 3661 after the modulo and reads "01:01:01".
std::string hms(int64_t seconds) {
  if (seconds < 0) seconds = 0;
  const int64_t day = seconds % 86400;
  return fmt::format("{:02}:{:02}:{:02}", day / 3600, (day / 60) % 60, day % 60);
}

double mediaSeconds(const MediaTime& t) {
  // Only numeric values count; anything else reads as 0.
  if (!(t.flags & MediaTime::kValid) || t.timescale <= 0 ||
      (t.flags & (MediaTime::kPositiveInfinity | MediaTime::kNegativeInfinity |
                  MediaTime::kIndefinite)))
    return 0;
  // For example, a value of 90000 at a timescale of 30000 gives 3.0 seconds.
  return static_cast<double>(t.value) / t.timescale;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

const char* HXUtils::applicationName() { return "Strevio"; }

// fs::status reports "not found" through ec, so ec is cleared before the creation attempt and only
// that attempt's own error is reported. After create_directories, is_directory confirms the folder
// really exists. An existing regular file at the path is reported as not_a_directory.
std::string HXUtils::safeCreatePath(const std::string& path) {
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (fs::exists(st)) {
    if (fs::is_directory(st)) return path;
    ec = std::make_error_code(std::errc::not_a_directory);
  } else if (path.empty()) {
    ec = std::make_error_code(std::errc::invalid_argument);
  } else {
    ec.clear();
    fs::create_directories(path, ec);
    if (!ec && fs::is_directory(path, ec)) return path;
    if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
  }
  HXLogError("Error creating path [{}] -> {}", path, ec.message());
  // The alert is shown only when a presenter is installed; otherwise the failure is only logged.
  if (auto presenter = HXAlertPresenter::shared()) {
    presenter->showAlert("Failed To Create Path",
                         fmt::format("Program failed to create required folder:\n{}\nThis may be "
                                     "a critical failure for some features.\nContact support "
                                     "for assistance.",
                                     path));
  }
  return {};
}

std::string HXUtils::applicationSupportPath() {
  const std::string base = envOr("XDG_DATA_HOME", homeDir() + "/.local/share");
  return safeCreatePath((fs::path(base) / applicationName()).string());
}
std::string HXUtils::applicationStoresPath() { return child(applicationSupportPath(), "stores"); }
std::string HXUtils::applicationTempPath() { return child(applicationSupportPath(), "tmp"); }
std::string HXUtils::userDocumentsPath() {
  return safeCreatePath((fs::path(documentsDir()) / applicationName()).string());
}
std::string HXUtils::userArchivePath() { return child(userDocumentsPath(), "archive"); }
std::string HXUtils::userOfflineStreamPath() { return child(userDocumentsPath(), "offline"); }
std::string HXUtils::userOverlaysPath() { return child(userDocumentsPath(), "overlays"); }
std::string HXUtils::userVideoClipsPath() { return child(userDocumentsPath(), "video clips"); }
std::string HXUtils::userReplayClipsRootPath() { return child(userVideoClipsPath(), "replay clips"); }
std::string HXUtils::userLocalAdsPath() { return child(userVideoClipsPath(), "local ads"); }
std::string HXUtils::userRollsPath() { return child(userVideoClipsPath(), "rolls"); }
std::string HXUtils::userLogPath() { return child(userDocumentsPath(), "logs"); }
std::string HXUtils::userImagesPath() { return child(userDocumentsPath(), "images"); }
std::string HXUtils::userTransitionsPath() { return child(userDocumentsPath(), "transitions"); }
std::string HXUtils::userCustomEncoderPath() { return child(userDocumentsPath(), "encoder_presets"); }
std::string HXUtils::userPlaylistPath() { return child(userDocumentsPath(), "playlists"); }
std::string HXUtils::defaultReplayServerRootPath() { return child(userDocumentsPath(), "ovr"); }
std::string HXUtils::defaultReplayServerHLSPath() { return child(defaultReplayServerRootPath(), "hls"); }
std::string HXUtils::defaultReplayServerRecordPath() {
  return child(defaultReplayServerRootPath(), "record");
}
std::string HXUtils::userExtrasPath() { return child(userDocumentsPath(), "extras"); }
std::string HXUtils::userTempPath() { return child(userDocumentsPath(), ".temp"); }

// The title has '/' turned into '_', and "." or ".." becomes "_", so "Game 1/2" names the single
// folder "Game 1_2" below the configured path. A missing or empty title uses the configured path
// itself.
std::string HXUtils::streamReplayClipsPath(const std::string& configuredReplayPath,
                                           const std::optional<std::string>& broadcastTitle) {
  std::string path = configuredReplayPath;
  if (broadcastTitle && !broadcastTitle->empty()) {
    // The title is outside text: it names one folder, never a path of its own.
    std::string name = *broadcastTitle;
    std::replace(name.begin(), name.end(), '/', '_');
    if (name == "." || name == "..") name = "_";
    path = (fs::path(configuredReplayPath) / name).string();
  }
  return safeCreatePath(path);
}

// The executable's path is read through the /proc/self/exe link; an empty text is answered when
// the link cannot be read.
std::string HXUtils::bundlePath() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.parent_path().string();
}

void HXUtils::getDirectoryFromUser(std::function<void(std::optional<std::string>)> done) {
  if (auto presenter = HXAlertPresenter::shared()) {
    presenter->chooseDirectory(std::move(done));
  } else if (done) {
    done(std::nullopt);
  }
}

// Older zips in the log folder are removed first, so the folder holds only the new one. The stamp
// uses UTC to the minute, so two calls within the same minute give the same zip path.
std::string HXUtils::compressLogs(bool newestOnly) {
  const std::string logs = userLogPath();
  if (logs.empty()) return {};
  HXDiskUtils::emptyFolderAtPathWithFileExtension(logs, "zip");

  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M", &tm);
  const std::string zipPath = fmt::format("{}/halvex-logs-{}.zip", logs, stamp);

  std::string source = logs;
  if (newestOnly) {
    // The file logger's newest file: the most recently written log in the folder.
    if (const auto files = logFilesNewestFirst(); !files.empty()) source = files.front();
  }

  // An invalid result or a false result both count as failure, and any partial zip is deleted so
  // that it is never mistaken for a good one.
  auto done = HXZipUtils::zipFrom(source, zipPath);
  if (!done.valid() || !done.get()) {
    HXLogError("Zipping logs to [{}] failed", zipPath);
    std::error_code ec;
    fs::remove(zipPath, ec);
    return {};
  }
  return zipPath;
}

// Zips are skipped so that compressed archives are never offered as logs, and entries whose write
// time cannot be read are left out. Ties in write time keep no defined order, because std::sort is
// not stable.
std::vector<std::string> HXUtils::logFilesNewestFirst() {
  const std::string logs = userLogPath();
  std::vector<std::pair<fs::file_time_type, std::string>> found;
  std::error_code ec;
  for (fs::directory_iterator it(logs, ec), end; !logs.empty() && !ec && it != end; it.increment(ec)) {
    std::error_code entryError;
    if (!it->is_regular_file(entryError) || it->path().extension() == ".zip") continue;
    const auto t = it->last_write_time(entryError);
    if (!entryError) found.emplace_back(t, it->path().string());
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::string> out;
  for (auto& f : found) out.push_back(std::move(f.second));
  return out;
}

std::optional<std::string> HXUtils::applicationLogForCrashManager() {
  // The whole file is read as bytes and rejected when the read fails or the text is not valid
  // UTF-8. An unreadable second file falls back to the newest file alone.
  const auto read = [](const std::string& path) -> std::optional<std::string> {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad() || !HXAESTextCrypt::isValidUTF8(text)) return std::nullopt;
    return text;
  };
  const auto files = logFilesNewestFirst();
  if (files.empty()) return std::nullopt;
  auto newest = read(files[0]);
  if (!newest || files.size() < 2) return newest;
  const auto second = read(files[1]);
  if (!second) return newest;
  return *newest + "\n\nLOG FILE 2 BEGIN\n\n" + *second;
}

// Each round strips a trailing "_digits" counter from the stem before adding "_n". With
// "clip_3.mov" and n = 1, the first candidate is "clip_1.mov"; if that is taken, the next round
// gives "clip_2.mov". symlink_status counts even a dangling link as taken.
std::string HXUtils::recursiveFileNamer(int n, const std::string& fullPath) {
  std::string path = fullPath;
  for (;;) {
    const fs::path p(path);
    const std::string ext = p.extension().string();
    std::string stem = p.stem().string();
    // Only a trailing "_digits" of the file name is a counter; folders are left alone.
    const size_t underscore = stem.find_last_of('_');
    if (underscore != std::string::npos && underscore + 1 < stem.size() &&
        std::all_of(stem.begin() + static_cast<long>(underscore) + 1, stem.end(),
                    [](char c) { return c >= '0' && c <= '9'; })) {
      stem.erase(underscore);
    }
    const std::string candidate = (p.parent_path() / (stem + "_" + std::to_string(n) + ext)).string();
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(candidate, ec))) return candidate;
    path = candidate;
    ++n;
  }
}

std::string HXUtils::dateStringAppender(const std::string& fileName) {
  return appendBeforeExtension(fileName, localTimeText("%Y-%m-%d-%H:%M:%S"));
}

std::string HXUtils::timeStringAppender(const std::string& fileName) {
  return appendBeforeExtension(fileName, localTimeText("%H-%M-%S"));
}

// The copy goes to a hidden staging folder beside dest under a random tag, the old dest is renamed
// aside, and the staged copy is renamed into place. If that last rename fails, the old dest is
// renamed back. The staging folder is removed on every failure, and an error while deleting the
// old copy still answers true.
bool HXUtils::copySourceDir(const std::string& source, const std::string& dest) {
  std::error_code ec;
  const fs::path destPath(dest);
  const fs::path parent = destPath.parent_path().empty() ? fs::path(".") : destPath.parent_path();
  std::mt19937_64 rng(std::random_device{}());
  const std::string tag = fmt::format("{:016x}", rng());
  const fs::path staging = parent / ("." + destPath.filename().string() + ".copy-" + tag);
  const fs::path old = parent / ("." + destPath.filename().string() + ".old-" + tag);

  auto fail = [&](const std::error_code& e) {
    HXLogInfo("{}: {}", "+[HXUtils copySourceDir:toDestDir:]", e.message());
    std::error_code ignored;
    fs::remove_all(staging, ignored);
    return false;
  };

  if (!fs::exists(source, ec)) return fail(ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory));
  fs::copy(source, staging, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  if (ec) return fail(ec);

  const bool hadDest = fs::exists(fs::symlink_status(destPath, ec));
  if (hadDest) {
    fs::rename(destPath, old, ec);
    if (ec) return fail(ec);
  }
  fs::rename(staging, destPath, ec);
  if (ec) {
    std::error_code restore;
    if (hadDest) fs::rename(old, destPath, restore);
    return fail(ec);
  }
  if (hadDest) fs::remove_all(old, ec);
  return true;
}

std::vector<std::string> HXUtils::pathsToURLs(const std::vector<std::string>& paths) {
  std::vector<std::string> urls;
  urls.reserve(paths.size());
  for (const auto& p : paths) urls.push_back("file://" + fs::absolute(p).string());
  return urls;
}

// The predicate sees the absolute path of every entry, folders included. Any listing error, even
// one partway through, discards the partial result and answers nullopt. The result is sorted by
// byte order.
std::optional<std::vector<std::string>> HXUtils::findFilesInDir(
    const std::string& dir, const std::function<bool(const std::string&)>& predicate) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  std::vector<std::string> out;
  for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    const std::string path = fs::absolute(it->path()).string();
    if (predicate(path)) out.push_back(path);
  }
  if (ec) {
    HXLogError("Error in {} with {}", "+[HXUtils findFilesInDir:predicate:]", ec.message());
    return std::nullopt;
  }
  std::sort(out.begin(), out.end());
  return out;
}

namespace {
// "mov" and ".mov" both give ".mov"; an empty extension gives ".", which matches only paths ending
// in a dot.
std::string dottedExtension(std::string_view extension) {
  if (!extension.empty() && extension.front() == '.') return std::string(extension);
  return "." + std::string(extension);
}
bool endsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}
}  // namespace

std::optional<std::vector<std::string>> HXUtils::findFilesInDirWithExtension(
    const std::string& dir, std::string_view extension) {
  const std::string suffix = dottedExtension(extension);
  return findFilesInDir(dir, [&](const std::string& p) { return endsWith(p, suffix); });
}

std::optional<std::vector<std::string>> HXUtils::findFilesInDirWithoutExtension(
    const std::string& dir, std::string_view extension) {
  const std::string suffix = dottedExtension(extension);
  return findFilesInDir(dir, [&](const std::string& p) { return !endsWith(p, suffix); });
}

// The match is on substrings of the lowered key, so "keyframe" and "author" count as secret too.
bool HXUtils::isSecretKey(std::string_view key) {
  static constexpr std::array<std::string_view, 7> kWords = {
      "password", "secret", "token", "key", "auth", "credential", "cookie"};
  const std::string k = lower(key);
  return std::any_of(kWords.begin(), kWords.end(),
                     [&](std::string_view w) { return k.find(w) != std::string::npos; });
}

// Arrays are walked element by element and scalars are returned as they are. A secret key has its
// whole value masked, even when that value is an object or an array.
nlohmann::json HXUtils::filterDictionary(const nlohmann::json& dictionary) {
  if (dictionary.is_array()) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& e : dictionary) out.push_back(filterDictionary(e));
    return out;
  }
  if (!dictionary.is_object()) return dictionary;
  nlohmann::json out = nlohmann::json::object();
  for (auto it = dictionary.begin(); it != dictionary.end(); ++it) {
    out[it.key()] = isSecretKey(it.key()) ? nlohmann::json(kMask) : filterDictionary(it.value());
  }
  return out;
}

// An empty part is found in every text, including an empty one.
bool HXUtils::stringContains(std::string_view text, std::string_view part) {
  return lower(text).find(lower(part)) != std::string::npos;
}

HXColor HXUtils::brandColor() { return {0, 0.6, 0.863, 1}; }
HXColor HXUtils::brandColorDark() { return {0, 0.42, 0.6, 1}; }

// Every '#' is dropped anywhere in the text; then leading spaces and a "0x" prefix are skipped,
// and hex digits are read up to the first non-hex character. "#FF8000" gives red 1, green 128/255
// and blue 0. A value wider than 32 bits stays at 0xFFFFFFFF, which reads as white, and only the
// low 24 bits are used.
HXColor HXUtils::colorFromHex(std::string_view text) {
  std::string s;
  for (char c : text)
    if (c != '#') s.push_back(c);
  size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  if (s.size() - i >= 2 && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) i += 2;
  uint64_t value = 0;
  size_t digits = 0;
  for (; i < s.size() && std::isxdigit(static_cast<unsigned char>(s[i])); ++i, ++digits) {
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(s[i])));
    value = value * 16 + static_cast<uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    if (value > 0xFFFFFFFFull) value = 0xFFFFFFFFull;  // saturate like a 32-bit scan
  }
  if (digits == 0) return HXColor::black();
  const auto v = static_cast<uint32_t>(value);
  return {((v >> 16) & 0xFF) / 255.0, ((v >> 8) & 0xFF) / 255.0, (v & 0xFF) / 255.0, 1};
}

// Only the exact all-(-1) value means unset; (-1, 0) counts as defined.
bool HXUtils::isPointDefined(double x, double y) { return !(x == -1 && y == -1); }
bool HXUtils::isRectDefined(double x, double y, double width, double height) {
  return !(x == -1 && y == -1 && width == -1 && height == -1);
}

// One text is added per IPv4 or IPv6 interface address; link-layer and other families, and entries
// without an address, are skipped. An interface with several addresses adds each of them.
std::vector<std::string> HXUtils::hostAddresses() {
  std::vector<std::string> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr) continue;
    char buf[INET6_ADDRSTRLEN] = {};
    if (a->ifa_addr->sa_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, buf, sizeof buf);
    } else if (a->ifa_addr->sa_family == AF_INET6) {
      inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(a->ifa_addr)->sin6_addr, buf, sizeof buf);
    } else {
      continue;
    }
    out.emplace_back(buf);
  }
  freeifaddrs(list);
  return out;
}

// Any address containing "::" is skipped, which leaves out IPv6 loopback and compressed IPv6 forms
// alike.
std::string HXUtils::firstExternalAddress(const std::vector<std::string>& addresses) {
  for (const auto& a : addresses)
    if (a.find("127.0.0.") == std::string::npos && a.find("::") == std::string::npos) return a;
  return "Not found";
}

// Every address found is logged before the choice is made.
std::string HXUtils::getIPAddress() {
  const auto addresses = hostAddresses();
  std::string joined;
  for (const auto& a : addresses) joined += (joined.empty() ? "" : ", ") + a;
  HXLogInfo("{}: [{}]", "+[HXUtils getIPAddress]", joined);
  return firstExternalAddress(addresses);
}

std::string HXUtils::getLocalHostIP() {
  for (const auto& a : hostAddresses())
    if (a.find("127.0.0.") != std::string::npos) return a;
  return "Not found";
}

// Without a clock manager the text is "00:00:00".
std::string HXUtils::formattedTimeStringForCurrentLiveVideoTime() {
  auto clock = HXAVClockReference::sharedManager();
  if (!clock) return hms(0);
  return formattedTimeStringForLiveVideoTime(
      clock->getMasterLiveStreamClockForTimescale(HXAVClockReference::kVideoTimescale));
}

std::string HXUtils::formattedTimeStringForLiveVideoTime(const MediaTime& sinceGoLive) {
  return hms(static_cast<int64_t>(std::max(0.0, mediaSeconds(sinceGoLive))));
}

// The live time is clamped to 0 before the offset is added, and the sum is clamped again: 10 s of
// live time with an offset of -30 shows "00:00:00".
std::string HXUtils::formattedTimeStringForTotalLiveVideoTime(const MediaTime& sinceGoLive,
                                                              double streamStartOffsetSec) {
  const double live = std::max(0.0, mediaSeconds(sinceGoLive));
  return hms(static_cast<int64_t>(std::max(0.0, live + streamStartOffsetSec)));
}

// The staging host must match exactly, while the cloud host may appear anywhere in the domain, so
// any subdomain of it matches.
bool HXUtils::isBriscaCloudEnv(std::string_view domain, std::string_view stagingHost,
                               std::string_view cloudHost) {
  if (domain.empty()) return false;
  if (!stagingHost.empty() && domain == stagingHost) return true;
  return !cloudHost.empty() && domain.find(cloudHost) != std::string_view::npos;
}
