/*
 * Disk helpers built on std::filesystem and POSIX calls. The size queries return floats and log
 * their result as text through convertBytesToString. The two simple clean-ups report failure
 * through std::error_code. The age clean-up walks the tree by descriptors with openat, fstatat and
 * unlinkat, never follows a symbolic link, and only logs what it cannot delete.
 */
#include "foundation/HXDiskUtils.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include <array>
#include <system_error>

#include "platform/Log.h"

namespace fs = std::filesystem;

std::string HXDiskUtils::convertBytesToString(float bytes) {
  static constexpr std::array<const char*, 5> kUnits = {"bytes", "KB", "MB", "GB", "TB"};
  size_t unit = 0;
  double value = bytes;
  // Steps only while above 1024 and stops at TB: 1024 stays "1024.00 bytes", 1536 gives "1.50 KB",
  // and 2^50 bytes ends as "1024.00 TB".
  while (value > 1024 && unit + 1 < kUnits.size()) {
    value /= 1024;
    ++unit;
  }
  return fmt::format("{:4.2f} {}", value, kUnits[unit]);
}

float HXDiskUtils::detectFreeSpaceOnDriveForPath(const std::string& path) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return -1;
  // f_bavail counts the blocks free to unprivileged processes, and f_frsize is the size of each
  // block.
  const float free = static_cast<float>(st.f_bavail) * static_cast<float>(st.f_frsize);
  HXLogInfo("free disk space: {}", convertBytesToString(free));
  return free;
}

float HXDiskUtils::detectFolderSizeOnDiskForPath(const std::string& path) {
  double total = 0;
  std::error_code ec;
  // Unreadable subfolders are skipped. Any other error, including a missing path, ends the loop,
  // and the total gathered so far is returned (0 for a missing folder).
  fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, ec);
  for (fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    std::error_code sizeEc;
    // Symbolic links are not counted, even links to files. The sum is kept in a double and
    // converted to float once at the end.
    if (it->is_regular_file(sizeEc) && !it->is_symlink(sizeEc)) {
      const auto size = it->file_size(sizeEc);
      if (!sizeEc) total += static_cast<double>(size);
    }
  }
  HXLogInfo("Total size for folder ({}) is: {}", path, convertBytesToString(static_cast<float>(total)));
  return static_cast<float>(total);
}

bool HXDiskUtils::emptyFolderAtPath(const std::string& path) {
  HXLogInfo("Cleaning directory: {}", path);
  std::error_code ec;
  // remove_all does not treat a missing folder as an error, so the folder is made anew either way.
  // The result is false only if removal or creation fails.
  fs::remove_all(path, ec);
  if (ec) return false;
  fs::create_directories(path, ec);
  return !ec;
}

bool HXDiskUtils::emptyFolderAtPathWithFileExtension(const std::string& path,
                                                     std::string_view extension) {
  // extension() keeps the dot and takes only the last suffix: "mp4" matches "clip.mp4" but not
  // "clip.MP4" or "clip.mp4.bak".
  const std::string wanted = "." + std::string(extension);
  std::error_code ec;
  fs::recursive_directory_iterator it(path, ec);
  for (fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    std::error_code fileEc;
    if (!it->is_regular_file(fileEc) || it->path().extension() != wanted) continue;
    // Files deleted before the failing one stay deleted. An error opening or advancing the walk
    // ends the loop and still answers true.
    if (!fs::remove(it->path(), fileEc) || fileEc) return false;
  }
  return true;
}

namespace {
// Deepest folder level the age clean-up descends to; keeps the open descriptors bounded.
constexpr int kMaxCleanupDepth = 64;

// Compares whole path components, so "a/../b" is refused but a name such as "a..b" is not.
bool hasParentStep(const fs::path& path) {
  for (const auto& part : path)
    if (part == "..") return true;
  return false;
}

// Walks the folder open at `dirFd` by descriptor, never following a symbolic link, so
// nothing outside the folder can be reached even when entries change during the walk.
// Takes ownership of `dirFd`.
void removeOlderThanAt(int dirFd, const fs::path& shown, const timespec& before, int depth) {
  // fdopendir takes over the descriptor and closedir at the end closes it. Only when fdopendir
  // fails is it closed directly, so each call releases exactly the descriptor it was given.
  DIR* dir = ::fdopendir(dirFd);
  if (!dir) {
    ::close(dirFd);
    HXLogInfo("Cannot read folder at {}", shown.string());
    return;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    // AT_SYMLINK_NOFOLLOW reports a link as a link, so a link to a folder is neither entered nor
    // deleted.
    if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      // The root is walked at depth 0. A folder walked at depth 64 logs its subfolders instead of
      // opening them, so at most 65 directory streams are open at once.
      if (depth >= kMaxCleanupDepth) {
        HXLogInfo("Folder too deep to clean at {}", (shown / name).string());
        continue;
      }
      // O_NOFOLLOW makes the open fail if the entry became a link after fstatat. A failed open
      // skips that folder without logging.
      const int child = ::openat(::dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child >= 0) removeOlderThanAt(child, shown / name, before, depth + 1);
      continue;
    }
    if (!S_ISREG(st.st_mode)) continue;  // links, devices, sockets stay
    // Strictly older, comparing seconds and then nanoseconds: a file stamped exactly at `before`
    // stays.
    const bool older = st.st_mtim.tv_sec < before.tv_sec ||
                       (st.st_mtim.tv_sec == before.tv_sec && st.st_mtim.tv_nsec < before.tv_nsec);
    if (!older) continue;
    // Flags 0 make unlinkat remove only non-folders, so folders remain even once emptied.
    if (::unlinkat(::dirfd(dir), name.c_str(), 0) != 0)
      HXLogInfo("Cannot delete file at {} with error {}", (shown / name).string(),
                std::error_code(errno, std::generic_category()).message());
  }
  ::closedir(dir);
}
}  // namespace

bool HXDiskUtils::emptyFolderAtPathOlderThan(const std::string& path,
                                             fs::file_time_type date) {
  if (path.empty() || hasParentStep(path)) {
    HXLogInfo("Refusing to clean folder at {}", path);
    // A refusal shows only in the log; the caller still gets true.
    return true;
  }
  // The folder itself must be a real folder: a link to somewhere else is not ours.
  const int rootFd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (rootFd < 0) {
    HXLogInfo("Cannot open folder at {} with error {}", path,
              std::error_code(errno, std::generic_category()).message());
    return true;
  }
  // floor keeps the nanosecond part non-negative for times before the epoch: -1.5 s becomes -2 s
  // plus 500000000 ns, the form timespec needs.
  const auto sinceEpoch = fs::file_time_type::clock::to_sys(date).time_since_epoch();
  const auto secs = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch - secs);
  const timespec before{static_cast<time_t>(secs.count()), static_cast<long>(nanos.count())};
  removeOlderThanAt(rootFd, path, before, 0);
  return true;
}
