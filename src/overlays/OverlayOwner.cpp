/*
 * Maps owner rows to values and resolves the cloud's owner object to a record of one domain. When
 * no record exists, it inserts one keyed by server id and domain. Lookups take the first row the
 * fetch returns.
 */
#include "overlays/OverlayOwner.h"

#include "overlays/OverlayRecordValues.h"

OverlayOwner OverlayOwner::fromRow(const ManagedObjectContext::Row& row) {
  OverlayOwner o;
  // A row without a key or server id reads as 0, and one without a domain reads as empty.
  o.id = OverlayRecordValues::integer(row, "id").value_or(0);
  o.serverId = OverlayRecordValues::integer(row, "serverId").value_or(0);
  o.domain = OverlayRecordValues::text(row, "domain").value_or("");
  o.title = OverlayRecordValues::text(row, "title");
  o.type = OverlayRecordValues::text(row, "type");
  return o;
}

std::optional<OverlayOwner> OverlayOwner::withKey(ManagedObjectContext& context, int64_t key) {
  const auto rows = context.executeFetchRequest({kEntity, "id = ?", {key}, {}, 1});
  if (!rows || rows->empty()) return std::nullopt;
  return fromRow(rows->front());
}

std::optional<OverlayOwner> OverlayOwner::overlayOwnerForDomainDict(ManagedObjectContext& context,
                                                                    const std::string& domain,
                                                                    const nlohmann::json& dict) {
  const auto serverId = OverlayRecordValues::cloudId(dict);
  // An owner is identified only within a domain, so both the domain and the cloud id are required.
  if (domain.empty() || !serverId) return std::nullopt;
  const auto rows = context.executeFetchRequest(
      {kEntity, "serverId = ? AND domain = ?", {*serverId, domain}, {}, 1});
  OverlayOwner owner;
  if (rows && !rows->empty()) {
    owner = fromRow(rows->front());
  } else {
    // The new row holds only its two identifying fields; title and type follow in the update
    // below.
    const auto key =
        context.insertObject(kEntity, {{"serverId", *serverId}, {"domain", domain}});
    if (!key) return std::nullopt;
    owner.id = *key;
    owner.serverId = *serverId;
    owner.domain = domain;
  }
  nlohmann::json changes = nlohmann::json::object();
  // Keys that are absent or not strings leave the stored value as it is, so a partial dictionary
  // never clears a title or type.
  if (const auto it = dict.find("title"); it != dict.end() && it->is_string()) {
    owner.title = it->get<std::string>();
    changes["title"] = *owner.title;
  }
  if (const auto it = dict.find("type"); it != dict.end() && it->is_string()) {
    owner.type = it->get<std::string>();
    changes["type"] = *owner.type;
  }
  // The update runs even with no changes; on failure nothing is returned, though a record inserted
  // above stays in the context.
  if (!context.updateObject(kEntity, owner.id, changes)) return std::nullopt;
  return owner;
}
