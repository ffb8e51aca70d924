// The Facebook destination, so far with its construction values and texts: the registry
// holds one, but it is never offered as a destination, and its live-video calls are not
// built. Any thread, as its base.
#pragma once

#include "destinations/HXStreamingService.h"

class HXFacebookStreamingService : public HXStreamingService {
 public:
  explicit HXFacebookStreamingService(Environment environment);

  std::string defaultSiteTextString() const override { return "Page Not Configured"; }
  std::string defaultBroadcastTextString() const override { return "Create An Event"; }
};
