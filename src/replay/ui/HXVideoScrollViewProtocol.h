// What a clip strip asks of the clip panel that owns it: whether a clip may be
// selected now, the selected clip, errors to show the operator, the panel's kind and
// its cache keys. The strip calls on the main thread only.
#pragma once

#include <memory>
#include <string>

class HXVideoAsset;

class HXVideoScrollViewProtocol {
 public:
  virtual ~HXVideoScrollViewProtocol() = default;
  virtual bool allowVideoSelection() = 0;
  // The clip to give the player, or none to empty it.
  virtual void selectedVideoAssetChanged(const std::shared_ptr<HXVideoAsset>& asset) = 0;
  virtual void showError(const std::string& title, const std::string& message) = 0;
  virtual bool isReplayController() const = 0;
  virtual bool isLocalAdController() const = 0;
  virtual bool enableVideoCache() const = 0;
  // "com.corvanetech.stv.<kind>_cache" and that key followed by ".enable".
  virtual std::string videoCacheKey() const = 0;
  virtual std::string enableCacheKey() const = 0;
};
