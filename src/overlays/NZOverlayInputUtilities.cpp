/*
 * Finds and creates the overlay folders below the application-support folder, unpacks and packs
 * packages through HXZipUtils, keeps the shared web files in step with their bundled copies, and
 * writes PNG images into the containers folder. The path helpers nest:
 * tempSharedResourcePathWithFilename calls tempContainerPathWithFolder, which calls
 * createAndGetPathWithFolder, so each call creates the whole folder chain before answering. Most
 * failures are logged through logError and show up as an empty optional or false, while
 * extractFileAtPath and zipFolderAtPath give the caller an Error instead.
 */
#include "overlays/NZOverlayInputUtilities.h"

#include <algorithm>
#include <system_error>

#include "foundation/HXPathUtils.h"
#include "foundation/HXSettings.h"
#include "foundation/HXUtils.h"
#include "foundation/HXZipUtils.h"
#include "platform/DurableFile.h"
#include "overlays/ScaledImageFile.h"
#include "platform/Log.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kRootFolder = "Ambrel";
constexpr const char* kContainersFolder = "Containers";
constexpr const char* kSharedFolder = "Shared";

// Both files are read whole into memory; a failed read counts as a difference, so the caller
// replaces the target.
bool sameContent(const fs::path& a, const fs::path& b) {
  std::string left, right;
  int err = 0;
  return DurableFile::read(a, left, err) && DurableFile::read(b, right, err) && left == right;
}

}  // namespace

void NZOverlayInputUtilities::logError(const Error& error) {
  HXLogInfo("Error:\n{}\n{}", error.localizedDescription, error.failureReason);
}

void NZOverlayInputUtilities::log(std::string_view text) { HXLogInfo("LOG: {}", text); }

std::string NZOverlayInputUtilities::UUIDString() { return HXSettings::UUIDString(); }

std::string NZOverlayInputUtilities::userDocumentsPath() { return HXUtils::userDocumentsPath(); }

std::string NZOverlayInputUtilities::containerPathWithFilename(const std::string& containerPath,
                                                               const std::string& filename) {
  return (fs::path(containerPath) / filename).string();
}

std::optional<std::string> NZOverlayInputUtilities::createAndGetPathWithFolder(const std::string& folder,
                                                                               const std::string& filename) {
  const std::string support = HXUtils::applicationSupportPath();
  // An empty support path means no base folder exists, so no path below it can be built.
  if (support.empty()) {
    logError({kErrorDomain, 0, "The application support folder could not be created.", ""});
    return std::nullopt;
  }
  // An empty folder answers the root folder itself; create_directories also makes every missing
  // parent.
  const fs::path dir = folder.empty() ? fs::path(support) / kRootFolder : fs::path(support) / kRootFolder / folder;
  std::error_code ec;
  fs::create_directories(dir, ec);
  // is_directory is checked as well, so an existing file of that name is refused even when no
  // error code was set.
  if (ec || !fs::is_directory(dir)) {
    logError({kErrorDomain, ec.value(), "The folder " + dir.string() + " could not be created.", ec.message()});
    return std::nullopt;
  }
  // An empty filename answers the folder itself; the file is never created here, only its folder.
  return filename.empty() ? dir.string() : (dir / filename).string();
}

std::optional<std::string> NZOverlayInputUtilities::tempContainerPathWithFolder(const std::string& folder,
                                                                                const std::string& filename) {
  // Nested folders are joined with "/" before the root is prepended, so "Shared" becomes
  // "Containers/Shared" below the root folder.
  return createAndGetPathWithFolder(folder.empty() ? std::string(kContainersFolder)
                                                   : std::string(kContainersFolder) + "/" + folder,
                                    filename);
}

std::optional<std::string> NZOverlayInputUtilities::tempSharedResourcePathWithFilename(const std::string& filename) {
  return tempContainerPathWithFolder(kSharedFolder, filename);
}

NZOverlayInputUtilities::Error NZOverlayInputUtilities::noSourcePathError() {
  return {kErrorDomain, kNoSourcePathCode, "No source path selected", ""};
}

std::optional<NZOverlayInputUtilities::Error> NZOverlayInputUtilities::extractFileAtPath(const std::string& path,
                                                                                         const std::string& toPath) {
  if (path.empty()) {
    return noSourcePathError();
  }
  std::string readError;
  // Every entry is checked before extractNow runs, so a refused package writes nothing; a read
  // error is reported ahead of any unsafe entries.
  const auto unsafe = HXZipUtils::unsafeEntries(path, readError);
  if (!readError.empty()) {
    return Error{kErrorDomain, kExtractFailedCode, "The package could not be read.", readError};
  }
  if (!unsafe.empty()) {
    // Only the first refused entry is named, even when several are unsafe.
    return Error{kErrorDomain, kExtractFailedCode, "The package holds entries that leave its folder.",
                 "refused entry: " + unsafe.front()};
  }
  if (!HXZipUtils::extractNow(path, toPath)) {
    return Error{kErrorDomain, kExtractFailedCode, "The package could not be unpacked.", path};
  }
  return std::nullopt;
}

std::shared_future<bool> NZOverlayInputUtilities::zipFolderAtPath(const std::string& path, const std::string& toPath,
                                                                  std::optional<Error>& error) {
  // An empty source gives a default-constructed future, whose valid() is false; the caller must
  // test that before waiting on it.
  if (path.empty()) {
    error = noSourcePathError();
    return {};
  }
  // Cleared so that an error left in the variable by an earlier call does not survive a successful
  // start.
  error.reset();
  return HXZipUtils::zipFrom(path, toPath);
}

const std::vector<std::string>& NZOverlayInputUtilities::utilityFiles() {
  static const std::vector<std::string> files = {"jquery-1.8.3.min.js", "spectrum.js", "spectrum.css",
                                                 "includes.js",         "bridge.js",   "patch.js"};
  return files;
}

fs::path NZOverlayInputUtilities::utilityResourcesPath() {
  return fs::path(HXUtils::bundlePath()) / "resources" / "overlays" / "shared";
}

void NZOverlayInputUtilities::setupUtilityFiles(const fs::path& resources) {
  // Each file is handled on its own: a problem with one is logged or skipped, and the loop goes on
  // with the rest.
  const fs::path source = resources.empty() ? utilityResourcesPath() : resources;
  for (const std::string& name : utilityFiles()) {
    const fs::path resource = source / name;
    std::error_code ec;
    if (!fs::is_regular_file(resource, ec)) {
      logError({kErrorDomain, 0, "Missing shared web file " + name, resource.string()});
      continue;
    }
    const auto target = tempSharedResourcePathWithFilename(name);
    if (!target) {
      continue;
    }
    // symlink_status finds the target even when it is a dangling link, which is then removed
    // rather than followed; copy_file with default options fails while the target exists, hence
    // the removal first.
    if (fs::exists(fs::symlink_status(*target, ec))) {
      if (sameContent(resource, *target)) {
        continue;
      }
      fs::remove(*target, ec);
      if (ec) {
        logError({kErrorDomain, ec.value(), "Could not replace the shared web file " + name, ec.message()});
        continue;
      }
    }
    fs::copy_file(resource, *target, ec);
    if (ec) {
      logError({kErrorDomain, ec.value(), "Could not copy the shared web file " + name, ec.message()});
    }
  }
}

bool NZOverlayInputUtilities::saveOverlayImage(const std::vector<uint8_t>& bgra, int width, int height,
                                               const std::string& name) {
  const fs::path relative(name);
  // The name must be relative, must end in a file name and must hold no ".." part: "a/b.png"
  // passes, while "../b.png", "/tmp/b.png" and "a/" are refused.
  const bool plain = !name.empty() && relative.is_relative() && relative.has_filename() &&
                     std::none_of(relative.begin(), relative.end(), [](const fs::path& part) { return part == ".."; });
  if (!plain) {
    logError({kErrorDomain, 0, "Refused to save an overlay image outside the containers folder.", name});
    return false;
  }
  // Needs at least width times height times 4 bytes; the product is taken in size_t, so 40000 x
  // 40000 x 4 = 6.4e9 does not overflow int.
  if (width <= 0 || height <= 0 || bgra.size() < size_t(width) * size_t(height) * 4) {
    logError({kErrorDomain, 0, "The overlay image has no picture to save.", name});
    return false;
  }
  const auto folder = tempContainerPathWithFolder("", "");
  if (!folder) {
    return false;
  }
  std::error_code ec;
  // canonical resolves the folder's own links, and weakly_canonical resolves the links that
  // already exist along the name, so a link inside the folder that points outside gives a target
  // that isBelow refuses.
  const fs::path root = fs::canonical(*folder, ec);
  // Links already in the folder may not lead the file out of it.
  const fs::path target = ec ? fs::path() : fs::weakly_canonical(fs::path(*folder) / relative, ec);
  if (ec || !HXPathUtils::isBelow(root, target)) {
    logError({kErrorDomain, 0, "Refused to save an overlay image outside the containers folder.", name});
    return false;
  }
  const auto png = ScaledImageFile::encodePng(
      bgra, {static_cast<uint32_t>(width), static_cast<uint32_t>(height)});
  // An empty result from encodePng is treated as a failed encoding.
  if (png.empty()) {
    logError({kErrorDomain, 0, "The overlay image could not be encoded.", name});
    return false;
  }
  std::string error;
  if (!DurableFile::write(target, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()), error)) {
    logError({kErrorDomain, 0, "The overlay image could not be written.", error});
    return false;
  }
  return true;
}

// Colour components are fractions of 255 with full opacity.
HXColor NZOverlayInputUtilities::customFormViewContainerColor() { return {67 / 255.0, 67 / 255.0, 67 / 255.0, 1}; }

HXColor NZOverlayInputUtilities::customPreviewContainerColor() { return {67 / 255.0, 67 / 255.0, 67 / 255.0, 1}; }

HXColor NZOverlayInputUtilities::customTabBarColor() { return {16 / 255.0, 16 / 255.0, 16 / 255.0, 1}; }
