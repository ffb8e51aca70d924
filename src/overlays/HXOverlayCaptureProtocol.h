// The one overlay destination: receives every program frame's overlay list on the video
// mixer thread, and must hand its work to a queue of its own and return at once.
#pragma once

#include "overlays/HXOverlayViewControllerProtocol.h"

class HXOverlayCaptureProtocol {
 public:
  virtual ~HXOverlayCaptureProtocol() = default;
  // The list composited on this frame; null when no overlays were shown on it.
  virtual void captureOverlayImages(const HXOverlayViewControllerProtocol::OverlayList& images) = 0;
};
