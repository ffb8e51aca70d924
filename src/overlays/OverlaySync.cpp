/*
 * Reads sync rows into values and inserts new sync records. The returned value carries the key of
 * the inserted row, and its other fields are the arguments as given.
 */
#include "overlays/OverlaySync.h"

#include "overlays/OverlayRecordValues.h"

OverlaySync OverlaySync::fromRow(const ManagedObjectContext::Row& row) {
  OverlaySync s;
  s.id = OverlayRecordValues::integer(row, "id").value_or(0);
  s.date = OverlayRecordValues::date(row, "date");
  s.domain = OverlayRecordValues::text(row, "domain").value_or("");
  s.vornUser = OverlayRecordValues::text(row, "vornUser").value_or("");
  return s;
}

std::optional<OverlaySync> OverlaySync::overlaySyncWithDomainUserDate(
    ManagedObjectContext& context, const std::string& domain, const std::string& user,
    std::optional<OverlayTimeFormat::Date> date) {
  OverlaySync sync;
  sync.date = date;
  sync.domain = domain;
  sync.vornUser = user;
  const auto key = context.insertObject(
      kEntity,
      {{"date", OverlayRecordValues::stored(date)}, {"domain", domain}, {"vornUser", user}});
  if (!key) return std::nullopt;
  sync.id = *key;
  return sync;
}
