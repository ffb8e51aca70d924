// The owner of library items of one domain, shared by its users. A value copied out of
// the store. Owner thread: the context's (main).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "overlays/ManagedObjectContext.h"

class OverlayOwner {
 public:
  static constexpr const char* kEntity = "OverlayOwner";

  int64_t id = 0;  // the store's key
  int64_t serverId = 0;
  std::string domain;
  std::optional<std::string> title;
  std::optional<std::string> type;  // ownership level as the cloud sends it

  static OverlayOwner fromRow(const ManagedObjectContext::Row& row);
  static std::optional<OverlayOwner> withKey(ManagedObjectContext& context, int64_t key);
  // The domain's record for the cloud's "owner" object, found or inserted, with its
  // title and type updated; nothing without a domain or a numeric "id". Does not save.
  static std::optional<OverlayOwner> overlayOwnerForDomainDict(ManagedObjectContext& context,
                                                            const std::string& domain,
                                                            const nlohmann::json& dict);
};
