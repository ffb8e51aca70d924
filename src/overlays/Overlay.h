// One cloud overlay or transition of the library as one user of one domain sees it: the
// newest cloud version's fields and those of the version in the download cache. A
// value copied out of the store; `save` writes it back. Class operations find, create
// and merge records in a context and do not save it. Owner thread: the context's (main).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "overlays/ManagedObjectContext.h"
#include "overlays/OverlayTimeFormat.h"

class Overlay {
 public:
  using Date = OverlayTimeFormat::Date;
  static constexpr const char* kEntity = "Overlay";
  static constexpr const char* kTypeOverlay = "Overlay";
  static constexpr const char* kTypeTransition = "Transition";

  int64_t id = 0;  // the store's key; 0 until inserted
  int64_t serverId = 0;
  std::string domain;
  std::string vornUser;
  std::optional<std::string> type;
  std::optional<std::string> title;
  std::optional<std::string> descript;
  std::optional<Date> lastModified;
  std::optional<std::string> url;
  std::optional<std::string> imageLarge, imageMedium, imageSmall;
  std::optional<int64_t> owner;    // OverlayOwner key
  std::optional<int64_t> section;  // OverlaySection key
  std::optional<Date> downloadDate;
  std::optional<Date> downloadLastModified;
  std::optional<std::string> downloadTitle, downloadDescription, downloadType, downloadUrl;
  std::optional<int64_t> downloadOwner;
  std::optional<int64_t> downloadSection;
  bool isNewDownload = false;
  bool isNewOpen = false;
  bool selectedForDownload = false, selectedForUpdate = false, selectedForOpen = false,
       selectedForUpload = false;
  bool downloading = false, updating = false, opening = false, downloadingThumbnail = false;
  double downloadProgress = 0, updateProgress = 0;
  std::optional<int64_t> theNewSync;     // OverlaySync key
  std::optional<int64_t> theUpdateSync;  // OverlaySync key

  bool isDownloaded() const { return downloadDate.has_value(); }
  bool isUpdatable() const;
  // Copies the eight download fields of `other`.
  void copyDownloadFields(const Overlay& other);
  // Marks the newest version as the cached one, downloaded (or uploaded) at `now`.
  void adoptNewestAsDownloaded(Date now);
  void clearDownloadFields();

  static Overlay fromRow(const ManagedObjectContext::Row& row);
  // Every stored property (the key left out).
  nlohmann::json values() const;
  // Inserts the record (when `id` is 0) or writes all its properties.
  bool save(ManagedObjectContext& context);

  static std::vector<Overlay> fetch(ManagedObjectContext& context,
                                    const ManagedObjectContext::FetchRequest& request);
  static std::optional<Overlay> withKey(ManagedObjectContext& context, int64_t key);
  static std::optional<Overlay> overlayForDomainUserServerId(ManagedObjectContext& context,
                                                             const std::string& domain,
                                                             const std::string& user,
                                                             int64_t serverId);
  // Finds or creates the user's record for one cloud metadata dictionary and updates it
  // from the dictionary; nothing for a dictionary without a numeric "id" or a text
  // "type", "last_modified" or "url", or without domain or user. A new record takes
  // the download fields of the domain's copy with the latest cached version.
  static std::optional<Overlay> overlayForDomainUserDict(ManagedObjectContext& context,
                                                         const std::string& domain,
                                                         const std::string& user,
                                                         const nlohmann::json& dict);
};
