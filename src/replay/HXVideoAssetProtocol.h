// What an asset reports to whoever shows it (clip strip, local ad break). Calls come on
// the asset's loading queue or on the thread that set a trim time. The defaults ignore
// the call, so a receiver implements only what it needs.
#pragma once

#include <string>

class HXVideoAsset;

class HXVideoAssetProtocol {
 public:
  virtual ~HXVideoAssetProtocol() = default;
  virtual void assetLoaded(HXVideoAsset&) {}
  virtual void assetLoadError(HXVideoAsset&, const std::string& /*message*/) {}
  virtual void assetUpdated(HXVideoAsset&) {}
};
