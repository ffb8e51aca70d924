// What the disk clean-up window shows and does, without widgets: the application's
// folders with their sizes and check boxes, the free space and its notice, the removal
// date with its limits while streaming, and the age-based deletion in checked folders.
// Owner thread (the main queue), except cleanFolder, which any thread may call.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "mixer/HXDiskWatch.h"

class HXDiskCleanup {
 public:
  using TimePoint = std::chrono::system_clock::time_point;
  static constexpr float kLargeFolder = HXDiskWatch::kLargeFolder;    // checked at load
  static constexpr float kLowFreeSpace = HXDiskWatch::kLowFreeSpace;  // needed to stream

  struct Row {
    std::string path;
    bool checked = false;
    bool enabled = true;  // whether the operator may change `checked`
  };

  struct Environment {
    // Folders; empty: the HXUtils folders.
    std::string archivePath, replayClipsPath, offlinePath, tmpPath, replayServerRootPath;
    std::function<float(const std::string&)> freeSpace;   // empty: HXDiskUtils
    std::function<float(const std::string&)> folderSize;  // empty: HXDiskUtils
    std::function<bool()> streamActive;                   // empty: never
    std::function<bool()> replayActive;                   // empty: never
    std::function<TimePoint()> now;                       // empty: system clock
    std::string bundleName;                               // empty: HXUtils::applicationName
  };

  explicit HXDiskCleanup(Environment environment);

  // Measures the free space and the folder sizes and builds the rows.
  void load();
  const std::vector<Row>& rows() const { return rows_; }
  // Ignored for a row the operator may not change or one that does not exist.
  void setChecked(size_t row, bool checked);
  // The row's folder size now, truncated to whole bytes.
  double folderSize(size_t row) const;

  bool shouldRestrictCleanup() const;
  // The notice for the free space measured at load or the previous refresh; `red`
  // while the clean-up is restricted.
  struct Notice {
    std::string text;
    bool red = false;
  };
  Notice notice() const;
  void measureFreeSpace();
  float freeSpace() const { return freeSpace_; }
  std::string freeSpaceText() const;

  TimePoint removalDate() const { return removalDate_; }
  // The current date minus 5 calendar days (local time).
  void resetRemovalDate();
  // A picked date later than now minus one day (restricted) or one minute becomes
  // that limit; answers the removal date.
  TimePoint pickRemovalDate(TimePoint picked);

  // Deletes every file last modified before `before` in `folder` and below, keeping
  // folders, and never anything that resolves outside `folder` (links are neither
  // followed nor deleted; a folder that is a link or holds ".." is left alone).
  static void cleanFolder(const std::string& folder, TimePoint before);

 private:
  Environment env_;
  std::vector<Row> rows_;
  float freeSpace_ = -1;
  TimePoint removalDate_{};
};
