// Converting between the compositor's premultiplied BGRA pictures and Qt images for the
// watermark views. Stateless; GUI thread only (like every QImage user here).
#pragma once

#include <QImage>

#include <memory>

struct Image;

class WatermarkPicture {
 public:
  WatermarkPicture() = delete;
  // A copy as premultiplied ARGB32 (the same bytes); a null image for other formats.
  static QImage toQImage(const Image& image);
};
