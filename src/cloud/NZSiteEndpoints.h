// The endpoints of one site: 13 URLs, either from the site's own "endpoints" object or
// derived from the login endpoints with the site's query pair. Built once, then read
// from any thread.
#pragma once

#include "cloud/NZBaseDictionary.h"

class NZLoginEndpoints;

class NZSiteEndpoints : public NZBaseDictionary {
 public:
  static std::shared_ptr<NZSiteEndpoints> create(const nlohmann::json& dictionary) {
    return createRecord<NZSiteEndpoints>(dictionary);
  }
  // Each login URL with "site=<slug>" appended ("?" or "&"), the slug percent-encoded;
  // the log endpoints stay unchanged. Null without login endpoints.
  static std::shared_ptr<NZSiteEndpoints> createWithLoginEndpoints(const NZLoginEndpoints& login,
                                                                   std::string_view slug);
  // True when `text` contains any entry of `list`, letter case ignored.
  static bool stringInArray(std::string_view text, const std::vector<std::string>& list);

  const std::vector<std::string>& allPropertyNames() const override;

  NZ_FIELD(auth_logout)
  NZ_FIELD(broadcast_index)
  NZ_FIELD(broadcast_start)
  NZ_FIELD(broadcast_golive)
  NZ_FIELD(broadcast_stop)
  NZ_FIELD(broadcast_details)
  NZ_FIELD(broadcast_webedit)
  NZ_FIELD(broadcast_insertad)
  NZ_FIELD(broadcast_webafter)
  NZ_FIELD(broadcast_keepalive)
  NZ_FIELD(broadcast_logevent)
  NZ_FIELD(broadcast_logwarning)
  NZ_FIELD(broadcast_logerror)
};
