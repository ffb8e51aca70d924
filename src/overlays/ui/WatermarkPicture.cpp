/*
 * Copies a compositor picture into a new QImage row by row while its pixel buffer is locked, so
 * the QImage holds its own pixels.
 */
#include "overlays/ui/WatermarkPicture.h"

#include <cstring>

#include "platform/Image.h"
#include "platform/PixelBuffer.h"

QImage WatermarkPicture::toQImage(const Image& image) {
  if (!image.pixels || image.pixels->pixelFormat() != kPixelFormatBGRA) return {};
  const int w = image.pixels->width(), h = image.pixels->height();
  QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
  PixelBufferLock lock(image.pixels.get());
  // Each source row starts bytesPerRow apart, which may be more than the w * 4 bytes copied, so
  // rows are copied one at a time.
  for (int y = 0; y < h; ++y)
    std::memcpy(out.scanLine(y),
                static_cast<const uint8_t*>(image.pixels->baseAddress()) + std::size_t(y) * image.pixels->bytesPerRow(),
                std::size_t(w) * 4);
  return out;
}
