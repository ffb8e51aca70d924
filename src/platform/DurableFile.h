// Whole-file reads and crash-safe writes (temporary file, fsync, rename, folder fsync) for
// the stores of the platform layer. Stateless; any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

class DurableFile {
 public:
  DurableFile() = delete;

  // The whole file into `out`; false with the errno value in `err` (ENOENT when missing).
  static bool read(const std::filesystem::path& path, std::string& out, int& err);
  // Writes `data` to a fresh 0600 temporary file beside `path`, syncs it and moves it into
  // place: over an existing file (`replace`), or only when `path` does not exist yet
  // (EEXIST in `err`). On failure nothing at `path` changed and `error` says why. The
  // folder must exist.
  static bool write(const std::filesystem::path& path, std::string_view data, bool replace, std::string& error,
                    int& err);
  static bool write(const std::filesystem::path& path, std::string_view data, std::string& error);
  // Creates `folder` as 0700 (whatever the umask) when it does not exist; folders above it
  // get the usual modes. An existing folder is left as it is. False with `error` on failure.
  static bool createPrivateFolder(const std::filesystem::path& folder, std::string& error);
  // Makes a rename into `folder` survive a power cut; a failure is only logged.
  static void syncFolder(const std::filesystem::path& folder);
};
