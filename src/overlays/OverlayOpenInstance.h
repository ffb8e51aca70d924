// One opened copy of a downloaded overlay or transition package, unpacked into its own
// instance container. A value copied out of the store; `save` writes it back. Owner
// thread: the context's (main).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "overlays/ManagedObjectContext.h"

class Overlay;

class OverlayOpenInstance {
 public:
  static constexpr const char* kEntity = "OverlayOpenInstance";

  int64_t id = 0;  // the store's key
  std::string uuid;
  std::string containerPath;  // ends with "/"
  std::optional<std::string> name;
  // Overlays: the form tab's position from 0; transitions: the button number 1 to 4.
  std::optional<int64_t> index;
  bool pendingDeletion = false;
  bool uploading = false;
  double uploadProgress = 0;
  std::string domain;
  std::string vornUser;
  std::optional<int64_t> overlay;  // Overlay key

  static OverlayOpenInstance fromRow(const ManagedObjectContext::Row& row);
  nlohmann::json values() const;
  bool save(ManagedObjectContext& context);

  // A new instance of `overlay` (domain and user copied from it); nothing when the
  // overlay has not been stored or the path is empty. Does not save.
  static std::optional<OverlayOpenInstance> overlayOpenInstanceForOverlay(
      ManagedObjectContext& context, const Overlay& overlay, const std::string& uuid,
      const std::string& containerPath);
};
