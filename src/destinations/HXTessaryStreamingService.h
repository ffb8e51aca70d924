// The own cloud platform destination, so far with its construction values, its account
// state and its texts; listing sites and broadcasts from the cloud and its go-live
// sequence are not built yet, so it offers only the placeholder site and cannot start a
// stream. Any thread, as its base.
#pragma once

#include "destinations/HXStreamingService.h"

class HXTessaryStreamingService : public HXStreamingService {
 public:
  explicit HXTessaryStreamingService(Environment environment);

  bool isAuthenticated() const override;
  std::optional<std::string> authenticatedUsername() const override;
  std::string defaultSiteTextString() const override { return "Site Not Configured"; }
  std::string defaultBroadcastTextString() const override { return "Create Or Select A Broadcast"; }
  std::string stringForServiceStatus(int32_t status) const override;
};
