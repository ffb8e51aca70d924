// Turns an item the operator picked in the open dialog (a folder or a package file) into
// a new container of its own: a folder is copied, a package is unpacked safely. A package
// that cannot be unpacked, is empty or would unpack too large is reported and leaves no
// container behind. The overlay library opens its cached packages here too. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

class OverlayPackageOpener {
 public:
  struct Alert {
    std::string title;
    std::string text;
  };
  struct Result {
    // The new container with a trailing "/"; none when the item could not be opened.
    std::optional<std::string> containerPath;
    // What the operator is told (a failure, or the hint after opening a package file).
    std::optional<Alert> alert;
  };

  static constexpr const char* kOpenFailedTitle = "There was a problem opening the overlay.";
  static constexpr const char* kOpenFailedText = "Please try again.";
  static constexpr const char* kZipHintTitle = "Did you know?";
  static constexpr const char* kZipHintText =
      "Overlays can now be opened directly as folders and no longer need to be zipped beforehand.";

  // A package that would unpack to more is refused before anything is written.
  static constexpr uint64_t kMaxUnpackedBytes = uint64_t(1) << 30;
  static constexpr uint64_t kMaxEntries = 20000;

  OverlayPackageOpener() = delete;

  static Result openItem(const std::string& itemPath);
};
