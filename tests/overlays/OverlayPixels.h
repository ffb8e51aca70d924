// Small pictures for the compositing tests: solid premultiplied BGRA images, and a
// recipe rendered to pixels that are read back with the working space's y going up.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "mixer/CompositeImage.h"
#include "mixer/ImageRenderer.h"
#include "platform/Image.h"
#include "platform/PixelBuffer.h"

namespace overlay_pixels {

using BGRA = std::array<int, 4>;

// Premultiplied b, g, r, a filling w x h, placed at (x, y).
inline std::shared_ptr<Image> solid(int w, int h, BGRA c, double x = 0, double y = 0) {
  auto pb = PixelBuffer::create(w, h, kPixelFormatBGRA);
  PixelBufferLock lock(pb.get());
  for (int row = 0; row < h; ++row) {
    auto* p = static_cast<uint8_t*>(pb->baseAddress()) + std::size_t(row) * pb->bytesPerRow();
    for (int i = 0; i < w; ++i)
      for (int k = 0; k < 4; ++k) p[i * 4 + k] = static_cast<uint8_t>(c[k]);
  }
  return std::make_shared<Image>(Image{pb, Rect2D::make(x, y, w, h)});
}

inline CompositeImagePtr solidPicture(int w, int h, BGRA c, double x = 0, double y = 0) {
  return CompositeImage::withImage(solid(w, h, c, x, y));
}

class Rendered {
 public:
  Rendered(const CompositeImage& image, int w, int h) : w_(w), h_(h), pixels_(std::size_t(w) * h * 4) {
    ImageRenderer renderer;
    ok_ = renderer.render(image, pixels_.data(), w, h, std::size_t(w) * 4);
  }
  bool ok() const { return ok_; }
  // (x, y) with y up from the bottom edge.
  BGRA at(int x, int y) const {
    const uint8_t* p = pixels_.data() + (std::size_t(h_ - 1 - y) * w_ + x) * 4;
    return {p[0], p[1], p[2], p[3]};
  }

 private:
  int w_, h_;
  std::vector<uint8_t> pixels_;
  bool ok_ = false;
};

// Each component within `tolerance`.
inline bool near(const BGRA& a, const BGRA& b, int tolerance = 2) {
  for (int k = 0; k < 4; ++k)
    if (a[k] - b[k] > tolerance || b[k] - a[k] > tolerance) return false;
  return true;
}

}  // namespace overlay_pixels
