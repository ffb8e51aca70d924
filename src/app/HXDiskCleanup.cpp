/*
 * Backs the disk clean-up window. The constructor fills each empty Environment hook with the
 * HXUtils or HXDiskUtils default. load measures free space and builds the rows. notice,
 * freeSpaceText and the removal-date methods read the state left by load and measureFreeSpace.
 * cleanFolder uses no instance state and only logs around the HXDiskUtils age-based emptying.
 */
#include "app/HXDiskCleanup.h"

#include <ctime>
#include <filesystem>

#include "foundation/HXDiskUtils.h"
#include "foundation/HXUtils.h"
#include "platform/Log.h"

namespace {
// The fallback is called only when value is empty.
std::string orDefault(const std::string& value, std::string (*fallback)()) {
  return value.empty() ? fallback() : value;
}

std::string tmpFolder() {
  // "%@/%@" of the support folder and "tmp".
  const std::string support = HXUtils::applicationSupportPath();
  // An empty support path gives an empty folder, never the bare system "/tmp".
  return support.empty() ? std::string() : support + "/tmp";
}

std::string dateText(HXDiskCleanup::TimePoint date) {
  const std::time_t t = std::chrono::system_clock::to_time_t(date);
  std::tm local{};
  // The text is local time with its UTC offset, used only in log lines.
  localtime_r(&t, &local);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %z", &local);
  return text;
}
}  // namespace

HXDiskCleanup::HXDiskCleanup(Environment environment) : env_(std::move(environment)) {
  if (!env_.freeSpace) env_.freeSpace = &HXDiskUtils::detectFreeSpaceOnDriveForPath;
  if (!env_.folderSize) env_.folderSize = &HXDiskUtils::detectFolderSizeOnDiskForPath;
  if (!env_.now) env_.now = [] { return std::chrono::system_clock::now(); };
  if (env_.bundleName.empty()) env_.bundleName = HXUtils::applicationName();
  // The removal date starts at now, not five days back; resetRemovalDate gives that default.
  removalDate_ = env_.now();
}

void HXDiskCleanup::load() {
  const std::string archive = orDefault(env_.archivePath, &HXUtils::userArchivePath);
  const std::string replay = orDefault(env_.replayClipsPath, &HXUtils::userReplayClipsRootPath);
  const std::string offline = orDefault(env_.offlinePath, &HXUtils::userOfflineStreamPath);
  const std::string tmp = env_.tmpPath.empty() ? tmpFolder() : env_.tmpPath;
  const std::string server = orDefault(env_.replayServerRootPath, &HXUtils::defaultReplayServerRootPath);
  freeSpace_ = env_.freeSpace(archive);
  rows_.clear();
  for (const auto& path : {archive, replay, offline})
    rows_.push_back({path, env_.folderSize(path) > kLargeFolder, true});
  // tmp and the replay server root are always checked and locked.
  rows_.push_back({tmp, true, false});
  rows_.push_back({server, true, false});
}

void HXDiskCleanup::setChecked(size_t row, bool checked) {
  if (row < rows_.size() && rows_[row].enabled) rows_[row].checked = checked;
}

double HXDiskCleanup::folderSize(size_t row) const {
  if (row >= rows_.size()) return 0;
  const float size = env_.folderSize(rows_[row].path);
  // The float is truncated through an integer, so 1234.9 becomes 1234; a zero or negative reading
  // gives 0.
  return size > 0 ? static_cast<double>(static_cast<unsigned long long>(size)) : 0;
}

bool HXDiskCleanup::shouldRestrictCleanup() const {
  return (env_.streamActive && env_.streamActive()) || (env_.replayActive && env_.replayActive());
}

HXDiskCleanup::Notice HXDiskCleanup::notice() const {
  if (shouldRestrictCleanup()) return {"Only older files may be removed if streaming or replay recording!", true};
  if (freeSpace_ < kLowFreeSpace)
    return {"The free space on this disk is " + HXDiskUtils::convertBytesToString(freeSpace_) + ". " +
                env_.bundleName + " requires at least " + HXDiskUtils::convertBytesToString(kLowFreeSpace) +
                " to stream. Please consider cleaning up your hard drive.",
            false};
  return {env_.bundleName + " is using a lot of disk space. Please consider cleaning up your hard drive.", false};
}

void HXDiskCleanup::measureFreeSpace() {
  // Before load, the archive path is resolved directly; after load, row 0 is the archive folder.
  const std::string archive = rows_.empty() ? orDefault(env_.archivePath, &HXUtils::userArchivePath) : rows_[0].path;
  freeSpace_ = env_.freeSpace(archive);
}

std::string HXDiskCleanup::freeSpaceText() const {
  return "Free disk space available: " + HXDiskUtils::convertBytesToString(freeSpace_);
}

void HXDiskCleanup::resetRemovalDate() {
  const TimePoint now = env_.now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  // mktime normalises the day, so the 3rd minus 5 falls in the previous month. tm_isdst = -1 lets
  // mktime pick DST, which keeps the wall-clock hour across a change.
  local.tm_mday -= 5;
  local.tm_isdst = -1;
  // mktime answers whole seconds; keep the sub-second part of now.
  removalDate_ = std::chrono::system_clock::from_time_t(std::mktime(&local)) +
                 (now - std::chrono::system_clock::from_time_t(t));
}

HXDiskCleanup::TimePoint HXDiskCleanup::pickRemovalDate(TimePoint picked) {
  // While restricted, the latest date is one day ago, otherwise one minute ago. Picking now while
  // streaming gives now minus 86400 s.
  const auto limit = shouldRestrictCleanup() ? std::chrono::seconds(-86400) : std::chrono::seconds(-60);
  const TimePoint latest = env_.now() + limit;
  removalDate_ = picked > latest ? latest : picked;
  return removalDate_;
}

void HXDiskCleanup::cleanFolder(const std::string& folder, TimePoint before) {
  HXLogInfo("Cleaning files in [{}] older than [{}]", folder, dateText(before));
  // Moves the instant onto the filesystem clock used for file modification times.
  HXDiskUtils::emptyFolderAtPathOlderThan(folder, std::filesystem::file_time_type::clock::from_sys(before));
  HXLogInfo("Cleanup complete: {}", folder);
}
