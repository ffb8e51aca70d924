/*
 * Watches free disk space for the mixer thread. The first checkDiskSpace call resolves the folder
 * paths and runs warnUserIfLowDiskSpace, which compares free space and four folder sizes with
 * limits and may request the clean-up window through onMain. Later calls read free space only
 * after nextCheck_ has passed. Below kCriticalFreeSpace it posts a critical notice, a stream error
 * event and the clean-up request, and below kLowFreeSpace a warning; both shorten the next check
 * to kWarningInterval. Free space, folder sizes, the clock and main-queue dispatch all come from
 * the Environment.
 */
#include "mixer/HXDiskWatch.h"

#include "foundation/HXDiskUtils.h"
#include "foundation/HXUtils.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"

// Each empty hook gets its default; the default onMain runs the work inline on the calling thread.
HXDiskWatch::HXDiskWatch(Environment environment) : env_(std::move(environment)) {
  if (!env_.freeSpace) env_.freeSpace = [](const std::string& p) { return HXDiskUtils::detectFreeSpaceOnDriveForPath(p); };
  if (!env_.folderSize) env_.folderSize = [](const std::string& p) { return HXDiskUtils::detectFolderSizeOnDiskForPath(p); };
  if (!env_.clock) env_.clock = Clock::system();
  if (!env_.onMain) env_.onMain = [](std::function<void()> work) { work(); };
}

void HXDiskWatch::resolvePaths() {
  // Asked on the mixer thread at the first check: the folders are made on first use.
  if (env_.archivePath.empty()) env_.archivePath = HXUtils::userArchivePath();
  if (env_.replayPath.empty()) env_.replayPath = HXUtils::userReplayClipsRootPath();
  if (env_.offlinePath.empty()) env_.offlinePath = HXUtils::userOfflineStreamPath();
  if (env_.tmpPath.empty()) env_.tmpPath = HXUtils::applicationSupportPath() + "/" + "tmp";
}

namespace {
// The aliasing constructor has an empty owner, so the pointer travels with the notification
// without being kept alive or freed, and the mixer must outlive delivery.
void postCleanupTo(NotificationCenter* center, const void* mixer) {
  // The mixer as object, not owned by the notification.
  center->post("SHOW_DISK_CLEANUP", std::shared_ptr<void>(std::shared_ptr<void>{}, const_cast<void*>(mixer)));
}
}  // namespace

void HXDiskWatch::postCleanup() { postCleanupTo(env_.notificationCenter, env_.mixer); }

void HXDiskWatch::checkDiskSpace() {
  const auto now = env_.clock->now();
  // An unset check time marks the first call. It resolves the paths, runs the start-up survey and
  // schedules the first reading 600 s out, so the test below returns at once.
  if (!nextCheck_) {
    resolvePaths();
    warnUserIfLowDiskSpace();
    nextCheck_ = now + kCheckInterval;
  }
  if (now < *nextCheck_) return;
  const float f = env_.freeSpace(env_.archivePath);
  const std::string text = HXDiskUtils::convertBytesToString(f);
  HXLogInfo("Free space on disk is [{}]", text);
  // Rescheduled before the reading is judged, so a failed reading still waits a full interval.
  nextCheck_ = now + kCheckInterval;
  if (f < 0) {
    // A failed reading says nothing about the disk: no stopped recording on a guess.
    HXLogError("Unable to detect free disk space");
    return;
  }
  auto& center = *env_.notificationCenter;
  // Critical is tested first because it is the smaller limit; each reading takes at most one
  // branch.
  if (f < kCriticalFreeSpace) {
    center.post("CriticalDiskSpaceNotification",
                std::make_shared<std::string>("Stream recording has been stopped and replay disabled."));
    postCleanup();
    HXLogError("Disk space [{}] is critically low to stream.  Killing stream!!!", text);
    if (env_.streamEvent) {
      env_.streamEvent("Streaming Error: Low Disk Space",
                       "Run Disk Cleanup utility under Tools menu.  Replay has been disabled if configured.", 0);
    }
    // The low and critical states both recheck after 120 s instead of 600.
    nextCheck_ = now + kWarningInterval;
  } else if (f < kLowFreeSpace) {
    center.post("LowDiskSpaceNotification",
                std::make_shared<std::string>(
                    "Available disk space is critically low. Please clean up disk to prevent a stopped broadcast."));
    if (env_.streamEvent) env_.streamEvent("Low Disk Space Warning", "Available disk space is critically low.", 1);
    HXLogWarning("Disk space [{}] is getting low to stream. Warning dispalyed.", text);
    postCleanup();
    nextCheck_ = now + kWarningInterval;
  }
}

void HXDiskWatch::warnUserIfLowDiskSpace() {
  resolvePaths();
  const float fds = env_.freeSpace(env_.archivePath);
  // Only the exact value -1 is treated as a failed reading here.
  if (fds == -1.0f) {
    HXLogError("Unable to detect free disk space");
    return;
  }
  const float arc = env_.folderSize(env_.archivePath);
  const float rply = env_.folderSize(env_.replayPath);
  const float off = env_.folderSize(env_.offlinePath);
  const float tmp = env_.folderSize(env_.tmpPath);
  HXLogInfo("Free disk space [{}]\nArchive folder size [{}]\nReplay folder Size [{}]offline folder size [{}]\ntmp folder size: [{}]",
            HXDiskUtils::convertBytesToString(fds), HXDiskUtils::convertBytesToString(arc),
            HXDiskUtils::convertBytesToString(rply), HXDiskUtils::convertBytesToString(off),
            HXDiskUtils::convertBytesToString(tmp));
  const auto low = static_cast<unsigned long long>(kLowFreeSpace);
  const auto large = static_cast<unsigned long long>(kLargeFolder);
  HXLogInfo("fds: {:f} < {} arc: {:f} < {} rply: {:f} < {} off: {:f} < {} tmp: {:f} <{} ", fds, low, arc, large, rply,
            large, off, large, tmp, large);
  // Any one condition is enough. The request goes through onMain and captures copies of the center
  // and mixer pointers, not this.
  if (fds < kLowFreeSpace || arc > kLargeFolder || rply > kLargeFolder || off > kLargeFolder || tmp > kLargeFolder) {
    env_.onMain([center = env_.notificationCenter, mixer = env_.mixer] { postCleanupTo(center, mixer); });
  } else {
    HXLogInfo("Not showing disk cleanup window controller.");
  }
}
