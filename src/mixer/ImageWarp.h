// Pixel operations that cannot wait for the renderer: pictures made into plain BGRA
// (for instance to keep a frame's picture after its memory goes back to its pool) and
// the perspective correction of four-point crops. Class operations; any thread.
#pragma once

#include <array>
#include <memory>

#include "platform/Geometry.h"

struct Image;

class ImageWarp {
 public:
  ImageWarp() = delete;

  // A copy of the picture in premultiplied BGRA with memory of its own, same extent.
  // Null when the picture has no pixels or cannot be converted.
  static std::shared_ptr<Image> toBGRA(const Image& image);

  // The quadrilateral `quad` of the picture (working-space corners in the order top
  // left, top right, bottom right, bottom left) straightened into a rectangle as wide
  // as its longer horizontal edge and as high as its longer vertical edge. The result
  // lies at the quad's lower-left bounding corner; outside the source it is transparent.
  // Null for a degenerate quad or a picture without pixels.
  static std::shared_ptr<Image> perspectiveCorrected(const Image& image,
                                                     const std::array<Point2D, 4>& quad);
};
