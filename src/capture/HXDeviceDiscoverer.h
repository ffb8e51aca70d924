// A source of network-found devices (NDI sources, announced network cameras) that
// reports them to the registry through HXDeviceEnumeratorDelegate. Owned by the
// registry; start and stop on its queue.
#pragma once

class HXDeviceDiscoverer {
 public:
  virtual ~HXDeviceDiscoverer() = default;
  virtual void start() = 0;
  virtual void stop() = 0;
};
