/*
 * Maps one overlay record between the managed object store and the cloud's overlay descriptions.
 * fromRow() and values() convert a stored row to fields and back by column name. save() inserts a
 * record that has no key and updates one that does, and the lookups run fetch requests through
 * fetch(). overlayForDomainUserDict() is the import path: it validates a cloud dictionary, finds
 * or creates the record for domain, user and server id, merges the dictionary's fields, resolves
 * the section and owner records, and saves. The download fields hold what was last downloaded, and
 * isUpdatable() compares them with the server's modification time.
 */
#include "overlays/Overlay.h"

#include "overlays/OverlayOwner.h"
#include "overlays/OverlayRecordValues.h"
#include "overlays/OverlaySection.h"
#include "platform/Log.h"

namespace {

using Row = ManagedObjectContext::Row;
using V = OverlayRecordValues;

}  // namespace

bool Overlay::isUpdatable() const {
  // True only when both times are known and the server's is later, so a record never downloaded is
  // not updatable.
  return lastModified && downloadLastModified && *lastModified > *downloadLastModified;
}

// Copies the eight download fields and nothing else; identity, server values and flags stay as
// they were.
void Overlay::copyDownloadFields(const Overlay& other) {
  downloadDate = other.downloadDate;
  downloadDescription = other.downloadDescription;
  downloadLastModified = other.downloadLastModified;
  downloadOwner = other.downloadOwner;
  downloadSection = other.downloadSection;
  downloadTitle = other.downloadTitle;
  downloadType = other.downloadType;
  downloadUrl = other.downloadUrl;
}

// Marks the current server values as the downloaded ones, so isUpdatable() is false until
// lastModified moves past downloadLastModified.
void Overlay::adoptNewestAsDownloaded(Date now) {
  downloadDate = now;
  downloadDescription = descript;
  downloadLastModified = lastModified;
  downloadOwner = owner;
  downloadSection = section;
  downloadTitle = title;
  downloadType = type;
  downloadUrl = url;
}

// Resets the download fields to the values of a default-constructed Overlay.
void Overlay::clearDownloadFields() { copyDownloadFields(Overlay{}); }

Overlay Overlay::fromRow(const Row& row) {
  Overlay o;
  // A missing id or serverId reads as 0, and a missing domain or user as empty text; the other
  // columns keep whatever V returns for them.
  o.id = V::integer(row, "id").value_or(0);
  o.serverId = V::integer(row, "serverId").value_or(0);
  o.domain = V::text(row, "domain").value_or("");
  o.vornUser = V::text(row, "vornUser").value_or("");
  o.type = V::text(row, "type");
  o.title = V::text(row, "title");
  o.descript = V::text(row, "descript");
  o.lastModified = V::date(row, "lastModified");
  o.url = V::text(row, "url");
  o.imageLarge = V::text(row, "imageLarge");
  o.imageMedium = V::text(row, "imageMedium");
  o.imageSmall = V::text(row, "imageSmall");
  o.owner = V::integer(row, "owner");
  o.section = V::integer(row, "section");
  o.downloadDate = V::date(row, "downloadDate");
  o.downloadLastModified = V::date(row, "downloadLastModified");
  o.downloadTitle = V::text(row, "downloadTitle");
  o.downloadDescription = V::text(row, "downloadDescription");
  o.downloadType = V::text(row, "downloadType");
  o.downloadUrl = V::text(row, "downloadUrl");
  o.downloadOwner = V::integer(row, "downloadOwner");
  o.downloadSection = V::integer(row, "downloadSection");
  o.isNewDownload = V::flag(row, "isNewDownload");
  o.isNewOpen = V::flag(row, "isNewOpen");
  o.selectedForDownload = V::flag(row, "selectedForDownload");
  o.selectedForUpdate = V::flag(row, "selectedForUpdate");
  o.selectedForOpen = V::flag(row, "selectedForOpen");
  o.selectedForUpload = V::flag(row, "selectedForUpload");
  o.downloading = V::flag(row, "downloading");
  o.updating = V::flag(row, "updating");
  o.opening = V::flag(row, "opening");
  o.downloadingThumbnail = V::flag(row, "downloadingThumbnail");
  o.downloadProgress = V::number(row, "downloadProgress");
  o.updateProgress = V::number(row, "updateProgress");
  o.theNewSync = V::integer(row, "theNewSync");
  o.theUpdateSync = V::integer(row, "theUpdateSync");
  return o;
}

nlohmann::json Overlay::values() const {
  // id is left out because it is the store's key, passed separately to insertObject and
  // updateObject.
  return {{"serverId", serverId},
          {"domain", domain},
          {"vornUser", vornUser},
          {"type", V::stored(type)},
          {"title", V::stored(title)},
          {"descript", V::stored(descript)},
          {"lastModified", V::stored(lastModified)},
          {"url", V::stored(url)},
          {"imageLarge", V::stored(imageLarge)},
          {"imageMedium", V::stored(imageMedium)},
          {"imageSmall", V::stored(imageSmall)},
          {"owner", V::stored(owner)},
          {"section", V::stored(section)},
          {"downloadDate", V::stored(downloadDate)},
          {"downloadLastModified", V::stored(downloadLastModified)},
          {"downloadTitle", V::stored(downloadTitle)},
          {"downloadDescription", V::stored(downloadDescription)},
          {"downloadType", V::stored(downloadType)},
          {"downloadUrl", V::stored(downloadUrl)},
          {"downloadOwner", V::stored(downloadOwner)},
          {"downloadSection", V::stored(downloadSection)},
          {"isNewDownload", isNewDownload},
          {"isNewOpen", isNewOpen},
          {"selectedForDownload", selectedForDownload},
          {"selectedForUpdate", selectedForUpdate},
          {"selectedForOpen", selectedForOpen},
          {"selectedForUpload", selectedForUpload},
          {"downloading", downloading},
          {"updating", updating},
          {"opening", opening},
          {"downloadingThumbnail", downloadingThumbnail},
          {"downloadProgress", downloadProgress},
          {"updateProgress", updateProgress},
          {"theNewSync", V::stored(theNewSync)},
          {"theUpdateSync", V::stored(theUpdateSync)}};
}

bool Overlay::save(ManagedObjectContext& context) {
  std::string error;
  bool ok = false;
  // An id of 0 means the record is not yet stored: it is inserted, and the new key is kept so the
  // next save updates the same row.
  if (id == 0) {
    const auto key = context.insertObject(kEntity, values(), &error);
    if (key) id = *key;
    ok = key.has_value();
  } else {
    ok = context.updateObject(kEntity, id, values(), &error);
  }
  // The log names the serverId because a failed insert leaves the record with no id.
  if (!ok) HXLogError("Failed to write overlay record {}: {}", serverId, error);
  return ok;
}

std::vector<Overlay> Overlay::fetch(ManagedObjectContext& context,
                                    const ManagedObjectContext::FetchRequest& request) {
  std::vector<Overlay> result;
  // A failed fetch finds nothing.
  if (const auto rows = context.executeFetchRequest(request)) {
    for (const auto& row : *rows) result.push_back(fromRow(row));
  }
  return result;
}

std::optional<Overlay> Overlay::withKey(ManagedObjectContext& context, int64_t key) {
  // At most one row is fetched; no match gives nullopt.
  auto found = fetch(context, {kEntity, "id = ?", {key}, {}, 1});
  if (found.empty()) return std::nullopt;
  return std::move(found.front());
}

std::optional<Overlay> Overlay::overlayForDomainUserServerId(ManagedObjectContext& context,
                                                             const std::string& domain,
                                                             const std::string& user,
                                                             int64_t serverId) {
  // Domain, user and serverId together identify a record, and the limit of one returns the first
  // match.
  auto found = fetch(context, {kEntity,
                               "domain = ? AND vornUser = ? AND serverId = ?",
                               {domain, user, serverId},
                               {},
                               1});
  if (found.empty()) return std::nullopt;
  return std::move(found.front());
}

std::optional<Overlay> Overlay::overlayForDomainUserDict(ManagedObjectContext& context,
                                                         const std::string& domain,
                                                         const std::string& user,
                                                         const nlohmann::json& dict) {
  // An empty domain or user, or a dict that is not an object, refuses the import without touching
  // the store.
  if (domain.empty() || user.empty() || !dict.is_object()) return std::nullopt;
  const auto serverIdValue = OverlayRecordValues::cloudId(dict);
  const auto type = dict.find("type");
  const auto modified = dict.find("last_modified");
  const auto url = dict.find("url");
  // Server id, type, last_modified and url are required, the last three as strings. Without them
  // nothing is fetched or saved.
  if (!serverIdValue || type == dict.end() || !type->is_string() ||
      modified == dict.end() || !modified->is_string() || url == dict.end() || !url->is_string())
    return std::nullopt;
  const int64_t serverId = *serverIdValue;
  auto record = overlayForDomainUserServerId(context, domain, user, serverId);
  if (!record) {
    record = Overlay{};
    // The cache file name holds no user: another user's download counts for this one.
    const auto shared = fetch(context, {kEntity,
                                        "domain = ? AND serverId = ? AND downloadDate IS NOT NULL",
                                        {domain, serverId},
                                        {{"downloadLastModified", false}},
                                        1});
    // Only download fields are borrowed, so isUpdatable() reflects the shared cache file; the new
    // record gets its own id when saved.
    if (!shared.empty()) record->copyDownloadFields(shared.front());
  }
  record->domain = domain;
  record->vornUser = user;
  record->serverId = serverId;
  record->type = type->get<std::string>();
  // Optional strings overwrite only when present as strings. Absent or non-string keys keep the
  // stored title, description and image values.
  if (const auto it = dict.find("title"); it != dict.end() && it->is_string())
    record->title = it->get<std::string>();
  if (const auto it = dict.find("description"); it != dict.end() && it->is_string())
    record->descript = it->get<std::string>();
  // An unreadable time clears the stored one, as the cloud's text says nothing usable.
  record->lastModified = OverlayTimeFormat::parse(modified->get<std::string>());
  record->url = url->get<std::string>();
  // A section object that is present but unresolved clears the link, while an absent section keeps
  // the stored one. The owner below follows the same rule.
  if (const auto it = dict.find("section"); it != dict.end() && it->is_object()) {
    const auto section = OverlaySection::overlaySectionForDomainDict(context, domain, *it);
    record->section = section ? std::optional<int64_t>(section->id) : std::nullopt;
  }
  if (const auto it = dict.find("owner"); it != dict.end() && it->is_object()) {
    const auto owner = OverlayOwner::overlayOwnerForDomainDict(context, domain, *it);
    record->owner = owner ? std::optional<int64_t>(owner->id) : std::nullopt;
  }
  if (const auto it = dict.find("large_image"); it != dict.end() && it->is_string())
    record->imageLarge = it->get<std::string>();
  if (const auto it = dict.find("medium_image"); it != dict.end() && it->is_string())
    record->imageMedium = it->get<std::string>();
  if (const auto it = dict.find("small_image"); it != dict.end() && it->is_string())
    record->imageSmall = it->get<std::string>();
  // A failed save gives nullopt even though the merged record was built. A new record has its id
  // only after this save.
  if (!record->save(context)) return std::nullopt;
  return record;
}
