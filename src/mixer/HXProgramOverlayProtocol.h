// What the video mixer thread asks of the overlay manager for each program picture:
// the overlays, the watermark and the video-source overlay input; called on the mixer
// thread. The fade to black is started and ended from any thread. Without an
// implementation the mixer passes pictures through unchanged.
#pragma once

#include <cstdint>
#include <memory>

#include "mixer/CompositeImage.h"

class HXVideoFrame;

class HXProgramOverlayProtocol {
 public:
  virtual ~HXProgramOverlayProtocol() = default;
  virtual CompositeImagePtr addOverlayToImage(const CompositeImagePtr& image, int32_t width, int32_t height,
                                              int32_t sourceID) = 0;
  virtual CompositeImagePtr addWatermarkToImage(const CompositeImagePtr& image, int32_t width, int32_t height) = 0;
  virtual bool videoSourceOverlayEnabled() const = 0;
  virtual bool hasVideoSourceOverlay() const = 0;
  virtual void setVideoSourceOverlay(std::shared_ptr<HXVideoFrame> frame) = 0;
  // The program eases into black until the fade is ended.
  virtual void startFadeToBlack() = 0;
  virtual void endFadeToBlack() = 0;
};
