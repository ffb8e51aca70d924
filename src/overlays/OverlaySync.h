// One metadata sync of the overlay library that returned items, for one user of one
// domain. A value copied out of the store. Owner thread: the context's (main).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "overlays/ManagedObjectContext.h"
#include "overlays/OverlayTimeFormat.h"

class OverlaySync {
 public:
  static constexpr const char* kEntity = "OverlaySync";

  int64_t id = 0;  // the store's key
  std::optional<OverlayTimeFormat::Date> date;  // the cloud's "request_time"
  std::string domain;
  std::string vornUser;

  static OverlaySync fromRow(const ManagedObjectContext::Row& row);
  // Always inserts a new record (a sync whose time could not be read has no date).
  // Does not save; nothing when the insert fails.
  static std::optional<OverlaySync> overlaySyncWithDomainUserDate(
      ManagedObjectContext& context, const std::string& domain, const std::string& user,
      std::optional<OverlayTimeFormat::Date> date);
};
