// A library section of one domain, shared by its users. A value copied out of
// the store. Owner thread: the context's (main).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "overlays/ManagedObjectContext.h"

class OverlaySection {
 public:
  static constexpr const char* kEntity = "OverlaySection";

  int64_t id = 0;  // the store's key
  int64_t serverId = 0;
  std::string domain;
  std::optional<std::string> title;

  static OverlaySection fromRow(const ManagedObjectContext::Row& row);
  static std::optional<OverlaySection> withKey(ManagedObjectContext& context, int64_t key);
  // The domain's record for the cloud's "section" object, found or inserted, with its
  // title updated; nothing without a domain or a numeric "id". Does not save.
  static std::optional<OverlaySection> overlaySectionForDomainDict(ManagedObjectContext& context,
                                                            const std::string& domain,
                                                            const nlohmann::json& dict);
};
