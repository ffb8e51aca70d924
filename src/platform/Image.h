// A picture placed in the compositor's working space: pixels plus the extent they
// cover (origin at the lower left, y growing upwards, like the crop coordinates).
// Read-only once made; shared between threads through std::shared_ptr.
#pragma once

#include <memory>

#include "platform/Geometry.h"
#include "platform/PixelBuffer.h"

struct Image {
  // Row 0 of the pixels is the top of the extent.
  std::shared_ptr<PixelBuffer> pixels;
  Rect2D extent;
};
