#include "destinations/HXTessaryStreamingService.h"

#include "destinations/HXStreamingServiceManager.h"
#include "foundation/HXSettings.h"

HXTessaryStreamingService::HXTessaryStreamingService(Environment environment)
    : HXStreamingService(std::move(environment)) {
  setType(kTypeCloud);
  setBroadcastManagementSupport(kManageSites | kManageBroadcasts | kManageCreate | kManageEdit | kManageFinish);
  setAdSupport(7);
  setChatEnabled(true);
  setSupportsRTMPTunneling(true);
}

bool HXTessaryStreamingService::isAuthenticated() const { return settings().loginResponse() != nullptr; }

std::optional<std::string> HXTessaryStreamingService::authenticatedUsername() const { return settings().username(); }

std::string HXTessaryStreamingService::stringForServiceStatus(int32_t status) const {
  switch (status) {
    case HXStreamingStatusStartingGoLive:
    case HXStreamingStatusVerifyingLive: return "Stream Is Live...";
    default: return baseStringForServiceStatus(status);
  }
}
