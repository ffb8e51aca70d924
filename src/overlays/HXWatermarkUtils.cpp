/*
 * Positions, crops and composites watermark pictures against the 1280 × 720 canvas and program
 * frames, and makes the BGRA pictures they use: one faded by an alpha, one filled with a colour,
 * one with rounded corners. The corner transforms put a picture's centre a margin in from a
 * corner, with y counted up from the bottom edge. applyWatermarkToCIImage scales a watermark's
 * normalized rectangle to the frame and hands the picture to apply. The pixel helpers read a
 * premultiplied BGRA buffer row by row through its stride and write a new buffer of the same size.
 */
#include "overlays/HXWatermarkUtils.h"

#include <algorithm>
#include <cmath>

#include "overlays/HXWatermark.h"
#include "platform/Image.h"
#include "platform/PixelBuffer.h"

// The centre sits half the size plus the margin in from each edge: a 100 × 40 picture with margin
// 5 gets centre (55, 25), and topLeft puts it at (55, 695).
Rect2D HXWatermarkUtils::bottomLeft(Size2D s, float m) {
  return Rect2D::make(s.width / 2 + m, s.height / 2 + m, 1, 1);
}
Rect2D HXWatermarkUtils::topLeft(Size2D s, float m) {
  return Rect2D::make(s.width / 2 + m, kCanvasHeight - (s.height / 2 + m), 1, 1);
}
Rect2D HXWatermarkUtils::bottomRight(Size2D s, float m) {
  return Rect2D::make(kCanvasWidth - (s.width / 2 + m), s.height / 2 + m, 1, 1);
}
Rect2D HXWatermarkUtils::topRight(Size2D s, float m) {
  return Rect2D::make(kCanvasWidth - (s.width / 2 + m), kCanvasHeight - (s.height / 2 + m), 1, 1);
}

// Divides each component by the size; denormalize multiplies it back, so the two undo each other
// for a non-zero size.
Rect2D HXWatermarkUtils::normalize(const Rect2D& r, Size2D s) {
  return Rect2D::make(r.origin.x / s.width, r.origin.y / s.height, r.size.width / s.width, r.size.height / s.height);
}
Rect2D HXWatermarkUtils::denormalize(const Rect2D& r, Size2D s) {
  return Rect2D::make(r.origin.x * s.width, r.origin.y * s.height, r.size.width * s.width, r.size.height * s.height);
}

CompositeImagePtr HXWatermarkUtils::applyWatermarkToCIImage(const HXWatermark& watermark,
                                                            const CompositeImagePtr& frame) {
  // A null frame gives a zero size, so the watermark goes at the origin.
  const Size2D size = frame ? frame->extent().size : Size2D{};
  // Only the origin of the scaled rectangle is used; the picture's own size comes from the
  // watermark's ciimage at the frame's size.
  const Point2D pos = denormalize(watermark.normalRect(), size).origin;
  return apply(watermark.ciimage(size), pos, frame);
}

CompositeImagePtr HXWatermarkUtils::crop(const CompositeImagePtr& image, const Rect2D& r, Size2D bounds) {
  if (!image) return nullptr;
  // Per axis: skip what sticks out past the left or bottom edge, and cut what sticks
  // out past the right or top.
  const float ex = r.origin.x < 0 ? static_cast<float>(-r.origin.x) : 0.0f;
  const float ey = r.origin.y < 0 ? static_cast<float>(-r.origin.y) : 0.0f;
  // Example: bounds 1280 wide, rect at x 1250 and 100 wide: the right edge 1350 passes 1280, so w
  // = 1280 − 1250 = 30 and only the picture's left 30 points are kept.
  const float w = bounds.width < r.origin.x + r.size.width ? static_cast<float>(bounds.width - r.origin.x - ex)
                                                           : static_cast<float>(r.size.width);
  const float h = bounds.height < r.origin.y + r.size.height ? static_cast<float>(bounds.height - r.origin.y - ey)
                                                             : static_cast<float>(r.size.height);
  return image->cropped(Rect2D::make(ex, ey, w, h));
}

CompositeImagePtr HXWatermarkUtils::apply(const CompositeImagePtr& image, Point2D pos,
                                          const CompositeImagePtr& background) {
  // A null picture leaves the background as it is.
  if (!image) return background;
  return image->translated(pos.x, pos.y)->sourceOver(background);
}

std::shared_ptr<const Image> HXWatermarkUtils::imageWithAlpha(const Image& image, float alpha) {
  // Only BGRA is handled; any other format, or a picture without pixels, gives null.
  if (!image.pixels || image.pixels->pixelFormat() != kPixelFormatBGRA) return nullptr;
  const int w = image.pixels->width(), h = image.pixels->height();
  auto out = PixelBuffer::create(w, h, kPixelFormatBGRA);
  if (!out) return nullptr;
  // Alpha maps to a factor out of 256: 1 gives 256, and (s·256 + 128) >> 8 returns every byte
  // unchanged, while 0.5 gives 128 and turns 255 into 128.
  const auto scale = static_cast<uint32_t>(std::lround(std::clamp(alpha, 0.0f, 1.0f) * 256.0f));
  PixelBufferLock in(image.pixels.get());
  PixelBufferLock dst(out.get());
  for (int y = 0; y < h; ++y) {
    const auto* s = static_cast<const uint8_t*>(image.pixels->baseAddress()) + std::size_t(y) * image.pixels->bytesPerRow();
    auto* d = static_cast<uint8_t*>(out->baseAddress()) + std::size_t(y) * out->bytesPerRow();
    // All four bytes are scaled, colour included, because the pixels are premultiplied; rows are
    // addressed by their stride, so any row padding is skipped.
    for (int i = 0; i < w * 4; ++i) d[i] = static_cast<uint8_t>((s[i] * scale + 128) >> 8);
  }
  return std::make_shared<Image>(Image{out, image.extent});
}

std::shared_ptr<const Image> HXWatermarkUtils::imageWithColor(int width, int height, const HXColor& color) {
  if (width <= 0 || height <= 0) return nullptr;
  auto out = PixelBuffer::create(width, height, kPixelFormatBGRA);
  if (!out) return nullptr;
  auto byte = [](double v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); };
  const double a = std::clamp(color.alpha, 0.0, 1.0);
  // Colour channels are multiplied by the alpha before rounding, in B, G, R, A order: red 1 at
  // alpha 0.5 becomes {0, 0, 128, 128}.
  const uint8_t px[4] = {byte(color.blue * a), byte(color.green * a), byte(color.red * a), byte(a)};
  PixelBufferLock dst(out.get());
  for (int y = 0; y < height; ++y) {
    auto* d = static_cast<uint8_t*>(out->baseAddress()) + std::size_t(y) * out->bytesPerRow();
    for (int x = 0; x < width; ++x, d += 4) std::copy(px, px + 4, d);
  }
  return std::make_shared<Image>(Image{out, Rect2D::make(0, 0, width, height)});
}

std::shared_ptr<const Image> HXWatermarkUtils::imageWithRadius(const Image& image, float radius) {
  if (!image.pixels || image.pixels->pixelFormat() != kPixelFormatBGRA) return nullptr;
  const int w = image.pixels->width(), h = image.pixels->height();
  auto out = PixelBuffer::create(w, h, kPixelFormatBGRA);
  if (!out) return nullptr;
  // The radius is kept within half the shorter side, so the corner arcs can at most meet.
  const double r = std::clamp(static_cast<double>(radius), 0.0, std::min(w, h) / 2.0);
  PixelBufferLock in(image.pixels.get());
  PixelBufferLock dst(out.get());
  for (int y = 0; y < h; ++y) {
    const auto* s = static_cast<const uint8_t*>(image.pixels->baseAddress()) + std::size_t(y) * image.pixels->bytesPerRow();
    auto* d = static_cast<uint8_t*>(out->baseAddress()) + std::size_t(y) * out->bytesPerRow();
    for (int x = 0; x < w; ++x, s += 4, d += 4) {
      // Pixel centres in a corner square are judged by their distance from the corner's circle.
      const double px = x + 0.5, py = y + 0.5;
      // The nearest point of the rectangle inset by r; pixels outside the corner squares lie on
      // it, get distance 0 and stay whole.
      const double cx = px < r ? r : (px > w - r ? w - r : px);
      const double cy = py < r ? r : (py > h - r ? h - r : py);
      const double dist = std::hypot(px - cx, py - cy);
      // Coverage falls from 1 to 0 across the circle's edge: with r 10 the corner pixel centre
      // (0.5, 0.5) is 13.4 from (10, 10), so it is cleared, and a centre exactly on the circle
      // keeps half. Radius 0 puts every centre on the inset rectangle, so the picture is copied
      // unchanged.
      const double coverage = dist == 0 ? 1.0 : std::clamp(r - dist + 0.5, 0.0, 1.0);
      const auto scale = static_cast<uint32_t>(std::lround(coverage * 256.0));
      for (int c = 0; c < 4; ++c) d[c] = static_cast<uint8_t>((s[c] * scale + 128) >> 8);
    }
  }
  return std::make_shared<Image>(Image{out, image.extent});
}
