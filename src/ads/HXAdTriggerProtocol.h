// What the hot keys ask of the ad trigger: run or stop the next ad break. The ad
// subsystem provides it; until then the application has none. Any thread.
#pragma once

class HXAdTriggerProtocol {
 public:
  virtual ~HXAdTriggerProtocol() = default;
  virtual void fireAd() = 0;
  virtual void stopAd() = 0;
};
