// What a render controller asks of its view. Render calls come from the controller's
// serial render queue; start and stop from any thread.
#pragma once

#include <memory>

class HXRenderDelegateProtocol;
class NZImage;

class HXRenderProtocol {
 public:
  virtual ~HXRenderProtocol() = default;
  // Renders into a pooled BGRA buffer handed back through the delegate; with
  // `enableView` the buffer is also shown. False when the render was not started.
  virtual bool renderToPixelBuffer(const std::shared_ptr<NZImage>& image, bool enableView,
                                   const std::shared_ptr<HXRenderDelegateProtocol>& delegate) = 0;
  // Draws into the view only; the delegate then gets null. False when not started.
  virtual bool renderToView(const std::shared_ptr<NZImage>& image,
                            const std::shared_ptr<HXRenderDelegateProtocol>& delegate) = 0;
  virtual void startProgramView() = 0;
  virtual void stopProgramView() = 0;
};
