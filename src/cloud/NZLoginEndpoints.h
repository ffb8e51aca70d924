// The endpoint table of a login answer: 18 absolute URLs (each may arrive under a key
// with "/" in place of "_"). Built once, then read from any thread.
#pragma once

#include "cloud/NZBaseDictionary.h"

// Each endpoint is one key of the login answer's endpoint table, read through the generic
// base-class filling.
class NZLoginEndpoints : public NZBaseDictionary {
 public:
  static std::shared_ptr<NZLoginEndpoints> create(const nlohmann::json& dictionary) {
    return createRecord<NZLoginEndpoints>(dictionary);
  }
  // These 18 names match the NZ_FIELD accessors below one for one and in the same order. A new
  // endpoint belongs in both lists.
  const std::vector<std::string>& allPropertyNames() const override {
    static const std::vector<std::string> names{
        "sites_index",        "broadcast_index",    "broadcast_details",  "broadcast_start",
        "broadcast_golive",   "broadcast_stop",     "broadcast_insertad", "broadcast_logevent",
        "broadcast_logwarning", "broadcast_logerror", "broadcast_webedit", "broadcast_webafter",
        "overlay_create",     "overlay_index",      "overlay_webindex",   "auth_logout",
        "broadcast_chattoken", "broadcast_keepalive"};
    return names;
  }
  NZ_FIELD(sites_index)
  NZ_FIELD(broadcast_index)
  NZ_FIELD(broadcast_details)
  NZ_FIELD(broadcast_start)
  NZ_FIELD(broadcast_golive)
  NZ_FIELD(broadcast_stop)
  NZ_FIELD(broadcast_insertad)
  NZ_FIELD(broadcast_logevent)
  NZ_FIELD(broadcast_logwarning)
  NZ_FIELD(broadcast_logerror)
  NZ_FIELD(broadcast_webedit)
  NZ_FIELD(broadcast_webafter)
  NZ_FIELD(overlay_create)
  NZ_FIELD(overlay_index)
  NZ_FIELD(overlay_webindex)
  NZ_FIELD(auth_logout)
  NZ_FIELD(broadcast_chattoken)
  NZ_FIELD(broadcast_keepalive)
};
