/*
 * Maps store rows to OverlaySection values and finds or creates the section for a cloud
 * dictionary. The values are copies, so changes reach the store only through the context's insert
 * and update calls made here. Missing numbers read as 0 and a missing domain as "".
 */
#include "overlays/OverlaySection.h"

#include "overlays/OverlayRecordValues.h"

OverlaySection OverlaySection::fromRow(const ManagedObjectContext::Row& row) {
  OverlaySection s;
  s.id = OverlayRecordValues::integer(row, "id").value_or(0);
  s.serverId = OverlayRecordValues::integer(row, "serverId").value_or(0);
  s.domain = OverlayRecordValues::text(row, "domain").value_or("");
  s.title = OverlayRecordValues::text(row, "title");
  return s;
}

std::optional<OverlaySection> OverlaySection::withKey(ManagedObjectContext& context, int64_t key) {
  const auto rows = context.executeFetchRequest({kEntity, "id = ?", {key}, {}, 1});
  // A failed fetch and no match both give nothing.
  if (!rows || rows->empty()) return std::nullopt;
  return fromRow(rows->front());
}

std::optional<OverlaySection> OverlaySection::overlaySectionForDomainDict(
    ManagedObjectContext& context, const std::string& domain, const nlohmann::json& dict) {
  const auto serverId = OverlayRecordValues::cloudId(dict);
  // An empty domain or an "id" that is not a whole number gives nothing before the store is
  // touched.
  if (domain.empty() || !serverId) return std::nullopt;
  const auto rows = context.executeFetchRequest(
      {kEntity, "serverId = ? AND domain = ?", {*serverId, domain}, {}, 1});
  OverlaySection section;
  if (rows && !rows->empty()) {
    section = fromRow(rows->front());
  } else {
    const auto key =
        context.insertObject(kEntity, {{"serverId", *serverId}, {"domain", domain}});
    if (!key) return std::nullopt;
    section.id = *key;
    section.serverId = *serverId;
    section.domain = domain;
  }
  // The title is replaced only when the dictionary has a string "title"; otherwise the stored one
  // is kept. A failed update returns nothing even after an insert.
  if (const auto it = dict.find("title"); it != dict.end() && it->is_string()) {
    section.title = it->get<std::string>();
    if (!context.updateObject(kEntity, section.id, {{"title", *section.title}}))
      return std::nullopt;
  }
  return section;
}
