// Stands in for a discoverer this build does not have yet (NDI, announced network
// cameras): it never reports a device. Not shared.
#pragma once

#include "capture/HXDeviceDiscoverer.h"

class HXEmptyDeviceDiscoverer final : public HXDeviceDiscoverer {
 public:
  // Nothing to look for: no device is ever reported.
  void start() override {}
  void stop() override {}
};
