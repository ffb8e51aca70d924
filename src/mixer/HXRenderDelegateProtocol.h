// Receiver of finished renders: the render controller from its view, the video mixer
// from the program controller. Called on the render completion thread.
#pragma once

#include <memory>

class HXVideoFrame;

class HXRenderDelegateProtocol {
 public:
  virtual ~HXRenderDelegateProtocol() = default;
  // The rendered frame after a pixel-buffer render; null after a render that only
  // drew into the view.
  virtual void renderComplete(const std::shared_ptr<HXVideoFrame>& frame) = 0;
};
