// Disk helpers: byte-count texts, free space, folder sizes and folder clean-up.
// Class operations only; any thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

class HXDiskUtils {
 public:
  HXDiskUtils() = delete;

  // "%4.2f <unit>" with the unit stepped up (bytes, KB, MB, GB, TB) while the value
  // is above 1024: 1536 gives "1.50 KB".
  static std::string convertBytesToString(float bytes);
  // Free bytes of the volume holding `path`; -1 when it cannot be asked.
  static float detectFreeSpaceOnDriveForPath(const std::string& path);
  // Sum of the sizes of every file below `path` (0 for an empty or missing folder).
  static float detectFolderSizeOnDiskForPath(const std::string& path);
  // Deletes the folder with its contents and makes it again, empty.
  static bool emptyFolderAtPath(const std::string& path);
  // Deletes, at every depth, each file whose extension equals `extension` exactly
  // (case-sensitive, without the dot); false at the first file that cannot go.
  static bool emptyFolderAtPathWithFileExtension(const std::string& path,
                                                 std::string_view extension);
  // Deletes, at every depth, each regular file last modified before `date`; failures
  // are logged and skipped, folders stay. Never leaves `path`: symbolic links are
  // neither followed nor deleted, and a `path` that is itself a link or holds ".." is
  // refused. Answers true.
  static bool emptyFolderAtPathOlderThan(const std::string& path,
                                         std::filesystem::file_time_type date);
};
