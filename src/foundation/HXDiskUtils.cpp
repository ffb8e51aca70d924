#include "foundation/HXDiskUtils.h"

#include <sys/statvfs.h>

#include <array>
#include <system_error>

#include "platform/Log.h"

namespace fs = std::filesystem;

std::string HXDiskUtils::convertBytesToString(float bytes) {
  static constexpr std::array<const char*, 5> kUnits = {"bytes", "KB", "MB", "GB", "TB"};
  size_t unit = 0;
  double value = bytes;
  while (value > 1024 && unit + 1 < kUnits.size()) {
    value /= 1024;
    ++unit;
  }
  return fmt::format("{:4.2f} {}", value, kUnits[unit]);
}

float HXDiskUtils::detectFreeSpaceOnDriveForPath(const std::string& path) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return -1;
  const float free = static_cast<float>(st.f_bavail) * static_cast<float>(st.f_frsize);
  HXLogInfo("free disk space: {}", convertBytesToString(free));
  return free;
}

float HXDiskUtils::detectFolderSizeOnDiskForPath(const std::string& path) {
  double total = 0;
  std::error_code ec;
  fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, ec);
  for (fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    std::error_code sizeEc;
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
  fs::remove_all(path, ec);
  if (ec) return false;
  fs::create_directories(path, ec);
  return !ec;
}

bool HXDiskUtils::emptyFolderAtPathWithFileExtension(const std::string& path,
                                                     std::string_view extension) {
  const std::string wanted = "." + std::string(extension);
  std::error_code ec;
  fs::recursive_directory_iterator it(path, ec);
  for (fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    std::error_code fileEc;
    if (!it->is_regular_file(fileEc) || it->path().extension() != wanted) continue;
    if (!fs::remove(it->path(), fileEc) || fileEc) return false;
  }
  return true;
}

bool HXDiskUtils::emptyFolderAtPathOlderThan(const std::string& path,
                                             fs::file_time_type date) {
  std::error_code ec;
  fs::recursive_directory_iterator it(path, ec);
  for (fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    std::error_code fileEc;
    if (it->is_directory(fileEc) || it->is_symlink(fileEc)) continue;
    const auto modified = it->last_write_time(fileEc);
    if (fileEc || modified >= date) continue;
    if (!fs::remove(it->path(), fileEc) || fileEc)
      HXLogInfo("Cannot delete file at {} with error {}", it->path().string(), fileEc.message());
  }
  return true;
}
