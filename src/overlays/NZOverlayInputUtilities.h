// Paths, packing and unpacking shared by every overlay part: the container folders under
// "Ambrel/Containers" of the application-support folder, the folder "Shared" of web
// files that every container's pages may use, and the safe unpacking of packages.
// Class operations only; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/HXColor.h"

class NZOverlayInputUtilities {
 public:
  struct Error {
    std::string domain;
    int64_t code = 0;
    std::string localizedDescription;
    std::string failureReason;
  };
  static constexpr const char* kErrorDomain = "com.ambrel.nzoverlayinput";
  static constexpr int64_t kNoSourcePathCode = 999;
  // A package that is not a readable archive, or that holds an entry that would land
  // outside its container.
  static constexpr int64_t kExtractFailedCode = 1000;

  NZOverlayInputUtilities() = delete;

  static void logError(const Error& error);
  static void log(std::string_view text);
  static std::string UUIDString();
  static std::string userDocumentsPath();
  static std::string containerPathWithFilename(const std::string& containerPath, const std::string& filename);

  // "<application support>/Ambrel/<folder>/<filename>", the folder created with its
  // parents; none (logged) when it cannot be created.
  static std::optional<std::string> createAndGetPathWithFolder(const std::string& folder,
                                                               const std::string& filename);
  // The same below "Ambrel/Containers".
  static std::optional<std::string> tempContainerPathWithFolder(const std::string& folder,
                                                                const std::string& filename);
  // The same below "Ambrel/Containers/Shared".
  static std::optional<std::string> tempSharedResourcePathWithFilename(const std::string& filename);

  // Unpacks the package into the folder and waits. Refused whole (nothing written) when an
  // entry is absolute, holds "..", or is a link; an unreadable archive is an error too.
  // None on success.
  static std::optional<Error> extractFileAtPath(const std::string& path, const std::string& toPath);
  // Starts packing the folder's content into the zip file; the caller waits for the
  // result. An invalid future (and `error` set) without a folder.
  static std::shared_future<bool> zipFolderAtPath(const std::string& path, const std::string& toPath,
                                                  std::optional<Error>& error);

  // The six shared web files, in order.
  static const std::vector<std::string>& utilityFiles();
  // The application's copies of them: "resources/overlays/shared" beside the executable.
  static std::filesystem::path utilityResourcesPath();
  // Brings the folder "Shared" up to date from `resources` (empty: utilityResourcesPath()).
  // A file already equal to its resource is left untouched.
  static void setupUtilityFiles(const std::filesystem::path& resources = {});

  static Error noSourcePathError();

  // Writes packed straight-alpha BGRA rows of `width` x `height` as a PNG file `name` in
  // the folder "Containers". The name is outside text: it must stay inside that folder
  // (relative, no "..", no link out, compared on canonical paths) and name a file in an
  // existing folder there. The file is replaced whole or left as it was. False (logged)
  // when refused or not written.
  static bool saveOverlayImage(const std::vector<uint8_t>& bgra, int width, int height, const std::string& name);

  // The overlay area's colours: form pages and preview tabs on grey 67/255, the tab bar
  // on grey 16/255.
  static HXColor customFormViewContainerColor();
  static HXColor customPreviewContainerColor();
  static HXColor customTabBarColor();
};
