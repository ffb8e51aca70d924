/*
 * Opens a picked item into a new temporary container. A folder is copied with its links kept as
 * links. A package file is first checked against the size and entry count it declares, then
 * unpacked, then checked for holding at least one file. Every failure path removes the container
 * and returns the same failure alert. Success returns the container path with a trailing "/" and,
 * for a package, the zip hint alert.
 */
#include "overlays/OverlayPackageOpener.h"

#include <filesystem>
#include <system_error>

#include "foundation/HXZipUtils.h"
#include "overlays/NZOverlayInputUtilities.h"
#include "platform/Log.h"

namespace fs = std::filesystem;

namespace {

OverlayPackageOpener::Result failed() {
  return {std::nullopt, OverlayPackageOpener::Alert{OverlayPackageOpener::kOpenFailedTitle,
                                                    OverlayPackageOpener::kOpenFailedText}};
}

}  // namespace

OverlayPackageOpener::Result OverlayPackageOpener::openItem(const std::string& itemPath) {
  using Utils = NZOverlayInputUtilities;
  // The container is named after a fresh UUID, so each open gets a folder of its own and never
  // reuses an earlier one.
  const auto container = Utils::tempContainerPathWithFolder(Utils::UUIDString(), "");
  if (!container) {
    return failed();
  }
  std::error_code ec;
  if (fs::is_directory(itemPath, ec)) {
    // The container path is cleared first so the copy lands in an empty place and cannot mix with
    // leftover files.
    fs::remove_all(*container, ec);
    // Links are copied as links: the container's readers refuse those that lead out.
    fs::copy(itemPath, *container, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) {
      Utils::logError({Utils::kErrorDomain, ec.value(), "The overlay folder could not be copied.", ec.message()});
      fs::remove_all(*container, ec);
      return failed();
    }
    return {*container + "/", std::nullopt};
  }
  std::string readError;
  const auto contents = HXZipUtils::declaredContents(itemPath, readError);
  // When the package's declared contents cannot be read, this check is skipped and extraction
  // alone decides. Limits: more than 1 GiB unpacked or 20001 entries is refused.
  if (contents && (contents->bytes > kMaxUnpackedBytes || contents->entries > kMaxEntries)) {
    HXLogError("Failed to open overlay package {}: {} entries, {} bytes unpacked", itemPath,
               contents->entries, contents->bytes);
    fs::remove_all(*container, ec);
    return failed();
  }
  if (const auto error = Utils::extractFileAtPath(itemPath, *container)) {
    Utils::logError(*error);
    HXLogError("Failed to open overlay package {}", itemPath);
    fs::remove_all(*container, ec);
    return failed();
  }
  if (fs::is_empty(*container, ec)) {
    HXLogError("Failed to open overlay package {}: it holds no files", itemPath);
    fs::remove_all(*container, ec);
    return failed();
  }
  return {*container + "/", Alert{kZipHintTitle, kZipHintText}};
}
