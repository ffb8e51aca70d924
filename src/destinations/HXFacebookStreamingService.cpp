/*
 * Constructs the Facebook-typed service, declaring site, broadcast, create, edit and finish
 * management.
 */
#include "destinations/HXFacebookStreamingService.h"

HXFacebookStreamingService::HXFacebookStreamingService(Environment environment)
    : HXStreamingService(std::move(environment)) {
  setType(kTypeFacebook);
  setBroadcastManagementSupport(kManageSites | kManageBroadcasts | kManageCreate | kManageEdit | kManageFinish);
}
