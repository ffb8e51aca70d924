/*
 * Resolves the paths a form page may touch in its container and reads or writes them through
 * DurableFile. dataFilePath first checks the page's name as text (empty, NUL, absolute, ".."),
 * then checks it on canonical paths: below the container, then below the resolved "data" folder.
 * writeFile and readFile go through dataFilePath, while saveFormData and loadFormData only need
 * the container check for the fixed "formData.json". Failures come back as false, an empty string
 * or none, and most are logged.
 */
#include "overlays/FormPageFiles.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include "foundation/HXPathUtils.h"
#include "overlays/NZOverlayInputUtilities.h"
#include "platform/DurableFile.h"
#include "platform/Log.h"

namespace fs = std::filesystem;

namespace {

// `relative` below the canonical container, links resolved; none when it leads out.
std::optional<fs::path> insideContainer(const fs::path& container, const fs::path& relative) {
  // The container must exist, because canonical fails on a missing path, and then nothing
  // resolves.
  std::error_code ec;
  const fs::path root = fs::canonical(container, ec);
  if (ec) {
    return std::nullopt;
  }
  // weakly_canonical resolves links in the part that exists and keeps the rest as written, so a
  // file not yet written still gets a path. For example, "data/new.txt" with "data" a link to
  // "/tmp" resolves to "/tmp/new.txt", which isBelow refuses.
  const fs::path resolved = fs::weakly_canonical(root / relative, ec);
  if (ec || !HXPathUtils::isBelow(root, resolved)) {
    return std::nullopt;
  }
  return resolved;
}

}  // namespace

std::optional<fs::path> FormPageFiles::dataFilePath(const fs::path& container, std::string_view name) {
  // An embedded NUL would cut the name short at the system call, so it is refused before any path
  // is built.
  if (name.empty() || name.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  const fs::path relative(name);
  if (relative.is_absolute() || relative.has_root_path()) {
    return std::nullopt;
  }
  // Any ".." component refuses the name, even one like "a/../b" that would stay inside.
  for (const auto& part : relative) {
    if (part == "..") {
      return std::nullopt;
    }
  }
  const auto resolved = insideContainer(container, fs::path(kDataFolder) / relative);
  if (!resolved) {
    return std::nullopt;
  }
  // Also below "data" itself: a link named "data" may not lead elsewhere in the container.
  const auto dataFolder = insideContainer(container, kDataFolder);
  if (!dataFolder || !HXPathUtils::isBelow(*dataFolder, *resolved)) {
    return std::nullopt;
  }
  return resolved;
}

bool FormPageFiles::writeFile(const fs::path& container, std::string_view text, std::string_view name) {
  std::error_code ec;
  const fs::path folder = container / kDataFolder;
  if (!fs::is_directory(folder, ec)) {
    fs::create_directories(folder, ec);
    if (ec) {
      HXLogError("Failed to save the user overlay data!!!");
    }
  }
  // The folder is made first so the write has somewhere to go; if creating it failed,
  // DurableFile::write is left to fail.
  const auto path = dataFilePath(container, name);
  if (!path) {
    HXLogError("Form page: refused to write a file outside the data folder");
    return false;
  }
  std::string error;
  if (!DurableFile::write(*path, text, error)) {
    HXLogError("Failed to save the user overlay data!!! {}", error);
    return false;
  }
  return true;
}

std::string FormPageFiles::readFile(const fs::path& container, std::string_view name) {
  const auto path = dataFilePath(container, name);
  std::string text;
  int err = 0;
  std::error_code ec;
  // A directory or another non-regular file under the name reads as empty, the same as a missing
  // one.
  if (!path || !fs::is_regular_file(*path, ec) || !DurableFile::read(*path, text, err)) {
    return {};
  }
  return text;
}

bool FormPageFiles::saveFormData(const fs::path& container, std::string_view text) {
  const auto path = insideContainer(container, kFormDataFile);
  // This preset text is what gets logged when the path is refused, because write is then never
  // called to fill it in.
  std::string error = "not inside the container";
  if (!path || !DurableFile::write(*path, text, error)) {
    HXLogError("Failed to save form data: {}", error);
    return false;
  }
  return true;
}

std::optional<std::string> FormPageFiles::loadFormData(const fs::path& container) {
  const auto path = insideContainer(container, kFormDataFile);
  if (!path) {
    return std::nullopt;
  }
  std::string text;
  int err = 0;
  if (!DurableFile::read(*path, text, err)) {
    // A missing file is the normal case before the first save and is not logged; any other errno
    // is reported with its strerror text.
    if (err != ENOENT) {
      NZOverlayInputUtilities::logError({NZOverlayInputUtilities::kErrorDomain, err,
                                         "The form data could not be read.", std::strerror(err)});
    }
    return std::nullopt;
  }
  return text;
}
