// What the overlay manager asks of the controller of the overlay pages: the snapshots of
// the pages on air, and putting the selected pages on air or taking them off.
// getRenderedOverlays runs on the video mixer thread; the others on the main thread.
#pragma once

#include <memory>
#include <vector>

class NZImage;

class HXOverlayViewControllerProtocol {
 public:
  // Snapshots in drawing order (later ones on top), each placed on the program picture.
  using OverlayList = std::shared_ptr<const std::vector<std::shared_ptr<NZImage>>>;

  virtual ~HXOverlayViewControllerProtocol() = default;
  // A new snapshot list, or null when none was taken since the last call.
  virtual OverlayList getRenderedOverlays() = 0;
  // Puts the selected overlays on air; true when at least one went on air.
  virtual bool addSelectedOverlaysToActive() = 0;
  // Takes the overlays that are not locked off air.
  virtual void clearActiveOverlays() = 0;
};
