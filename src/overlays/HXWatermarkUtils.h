// Placing a watermark on the pictures the system makes: transforms for the corners of
// the 1280 x 720 design canvas, the program-frame composite, and the picture helpers
// they use. Stateless; any thread.
#pragma once

#include <memory>

#include "foundation/HXColor.h"
#include "mixer/CompositeImage.h"
#include "platform/Geometry.h"

class HXWatermark;
struct Image;

class HXWatermarkUtils {
 public:
  HXWatermarkUtils() = delete;
  static constexpr float kCanvasWidth = 1280.0f;
  static constexpr float kCanvasHeight = 720.0f;

  // Transforms: (centre x, centre y, scale w, scale h), scale 1.
  static Rect2D defaultTransform(Size2D imageSize) { return bottomLeft(imageSize, 5); }
  static Rect2D bottomLeft(Size2D size, float margin);
  static Rect2D topLeft(Size2D size, float margin);
  static Rect2D bottomRight(Size2D size, float margin);
  static Rect2D topRight(Size2D size, float margin);
  static Rect2D center() { return Rect2D::make(640, 360, 1, 1); }

  // The watermark source-over on a program frame, scaled with the frame.
  static CompositeImagePtr applyWatermarkToCIImage(const HXWatermark& watermark, const CompositeImagePtr& frame);
  // A premultiplied BGRA picture with every pixel scaled by `alpha` (0...1).
  static std::shared_ptr<const Image> imageWithAlpha(const Image& image, float alpha);
  // A w x h picture filled with `color` (premultiplied); null for an empty size.
  static std::shared_ptr<const Image> imageWithColor(int width, int height, const HXColor& color);
  // `image` clipped to a rectangle with corners of `radius` pixels (edges anti-aliased).
  static std::shared_ptr<const Image> imageWithRadius(const Image& image, float radius);
  // The part of `image` (at the origin) that lies inside `bounds` once moved to `rect`'s origin.
  static CompositeImagePtr crop(const CompositeImagePtr& image, const Rect2D& rect, Size2D bounds);
  // `image` moved by `pos`, source-over `background`.
  static CompositeImagePtr apply(const CompositeImagePtr& image, Point2D pos, const CompositeImagePtr& background);
  static Rect2D normalize(const Rect2D& r, Size2D size);
  static Rect2D denormalize(const Rect2D& r, Size2D size);
};
