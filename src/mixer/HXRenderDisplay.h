// The on-screen surface a render view shows its pictures on (a widget in the
// application, nothing in tests). present and drawableSize: any thread;
// setBorderColor: main thread.
#pragma once

#include <memory>
#include <optional>

#include "foundation/HXColor.h"
#include "platform/Geometry.h"

class PixelBuffer;

class HXRenderDisplay {
 public:
  virtual ~HXRenderDisplay() = default;
  // Pixels of the picture area; empty while it has no size.
  virtual Size2D drawableSize() const = 0;
  // Shows a BGRA picture (premultiplied) on the next repaint, scaled to the area.
  virtual void present(std::shared_ptr<PixelBuffer> picture) = 0;
  // A 1-pixel border in the colour, or none.
  virtual void setBorderColor(std::optional<HXColor> color) = 0;
};
