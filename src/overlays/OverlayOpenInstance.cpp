/*
 * Moves open-instance records between store rows and the value type, and creates the record for a
 * newly opened copy. fromRow gives missing text fields empty strings and a missing key 0. values()
 * is its inverse without the key, and save uses it to insert or update. The creation function
 * inserts at once, so its result already has a key and a later save updates instead of inserting
 * again.
 */
#include "overlays/OverlayOpenInstance.h"

#include "overlays/Overlay.h"
#include "overlays/OverlayRecordValues.h"
#include "platform/Log.h"

OverlayOpenInstance OverlayOpenInstance::fromRow(const ManagedObjectContext::Row& row) {
  using V = OverlayRecordValues;
  OverlayOpenInstance i;
  i.id = V::integer(row, "id").value_or(0);
  i.uuid = V::text(row, "uuid").value_or("");
  i.containerPath = V::text(row, "containerPath").value_or("");
  // Name, index and overlay stay optional here instead of taking a default.
  i.name = V::text(row, "name");
  i.index = V::integer(row, "index");
  i.pendingDeletion = V::flag(row, "pendingDeletion");
  i.uploading = V::flag(row, "uploading");
  i.uploadProgress = V::number(row, "uploadProgress");
  i.domain = V::text(row, "domain").value_or("");
  i.vornUser = V::text(row, "vornUser").value_or("");
  i.overlay = V::integer(row, "overlay");
  return i;
}

nlohmann::json OverlayOpenInstance::values() const {
  using V = OverlayRecordValues;
  return {{"uuid", uuid},
          {"containerPath", containerPath},
          {"name", V::stored(name)},
          {"index", V::stored(index)},
          {"pendingDeletion", pendingDeletion},
          {"uploading", uploading},
          {"uploadProgress", uploadProgress},
          {"domain", domain},
          {"vornUser", vornUser},
          {"overlay", V::stored(overlay)}};
}

bool OverlayOpenInstance::save(ManagedObjectContext& context) {
  std::string error;
  bool ok = false;
  if (id == 0) {
    // A failed insert leaves id at 0, so the next save tries to insert again.
    const auto key = context.insertObject(kEntity, values(), &error);
    if (key) id = *key;
    ok = key.has_value();
  } else {
    ok = context.updateObject(kEntity, id, values(), &error);
  }
  // Failures are logged with the uuid and the store's message and reported to the caller; the
  // context is not saved either way.
  if (!ok) HXLogError("Failed to write open overlay instance {}: {}", uuid, error);
  return ok;
}

std::optional<OverlayOpenInstance> OverlayOpenInstance::overlayOpenInstanceForOverlay(
    ManagedObjectContext& context, const Overlay& overlay, const std::string& uuid,
    const std::string& containerPath) {
  // An overlay with key 0 was never inserted, so the instance would have no record to refer to.
  if (overlay.id == 0 || containerPath.empty()) return std::nullopt;
  OverlayOpenInstance instance;
  // The uuid is taken as given, empty or not.
  instance.uuid = uuid;
  instance.containerPath = containerPath;
  instance.domain = overlay.domain;
  instance.vornUser = overlay.vornUser;
  instance.overlay = overlay.id;
  // Created with `index`, `name` and the upload fields absent.
  const auto key = context.insertObject(kEntity, {{"uuid", uuid},
                                                  {"containerPath", containerPath},
                                                  {"domain", overlay.domain},
                                                  {"vornUser", overlay.vornUser},
                                                  {"overlay", overlay.id}});
  // The value's flags and progress are the type's defaults, while the row gets whatever the store
  // gives the fields left out.
  if (!key) return std::nullopt;
  instance.id = *key;
  return instance;
}
