// Packs and unpacks zip archives. Class operations only; any thread. Both operations
// run in the background and answer a future of the outcome (invalid when nothing was
// started); the completion runs on the worker thread, before the future is ready.
#pragma once

#include <functional>
#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <vector>

class HXZipUtils {
 public:
  using Completion = std::function<void(bool ok)>;

  HXZipUtils() = delete;

  // Unpacks `archive` into `destination`, replacing existing files. An archive with
  // any entry that would land outside `destination` (absolute path, ".." part,
  // symbolic link, device or pipe) is refused whole: nothing is written.
  static std::shared_future<bool> extractFrom(const std::string& archive,
                                              const std::string& destination,
                                              Completion completion = nullptr);
  // Zips a folder's contents (entries without the folder's own name) or a single
  // file (one entry named like it) into `archive` with the zip program; ".DS_Store"
  // files are left out. Succeeds only when zip exits with status 0.
  static std::shared_future<bool> zipFrom(const std::string& source, const std::string& archive,
                                          Completion completion = nullptr);

  // The same unpacking on the calling thread; answers whether it worked.
  static bool extractNow(const std::string& archive, const std::string& destination);

  // The sum of the sizes the entries of `archive` declare unpacked, and their number;
  // nullopt with `error` set when the archive cannot be read.
  struct Contents {
    uint64_t bytes = 0;
    uint64_t entries = 0;
  };
  static std::optional<Contents> declaredContents(const std::string& archive, std::string& error);

  // The entry names that make `archive` unsafe to unpack; empty when it is safe.
  // `error` is set when the archive cannot be read at all.
  static std::vector<std::string> unsafeEntries(const std::string& archive, std::string& error);
};
