/*
 * Returns a new image of the panel with text over it. The panel is converted to a QImage and
 * painted with a monospace-hinted font, in the style's grey level and alpha. It is then copied row
 * by row into a new BGRA pixel buffer that keeps the panel's extent. Null results when either
 * conversion fails.
 */
#include "overlays/ui/DebugWatermarkText.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QString>

#include <cstring>

#include "overlays/ui/WatermarkPicture.h"
#include "platform/Image.h"
#include "platform/PixelBuffer.h"

std::shared_ptr<const Image> DebugWatermarkText::draw(const Image& panel, const std::string& text,
                                                      const HXDebugWatermark::TextStyle& style) {
  QImage picture = WatermarkPicture::toQImage(panel);
  if (picture.isNull()) return nullptr;
  {
    QPainter painter(&picture);
    QFont font(QString::fromStdString(style.family));
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(static_cast<int>(style.pointSize));  // one pixel a point on the design canvas
    painter.setFont(font);
    painter.setPen(QColor::fromRgbF(style.white, style.white, style.white, style.alpha));
    painter.drawText(picture.rect(), Qt::AlignLeft | Qt::AlignTop, QString::fromStdString(text));
  }
  const int w = picture.width(), h = picture.height();
  auto pixels = PixelBuffer::create(w, h, kPixelFormatBGRA);
  if (!pixels) return nullptr;
  {
    PixelBufferLock lock(pixels.get());
    // The copy goes row by row because the buffer's bytesPerRow can exceed w * 4. Each row copies
    // four bytes per pixel.
    for (int y = 0; y < h; ++y)
      std::memcpy(static_cast<uint8_t*>(pixels->baseAddress()) + std::size_t(y) * pixels->bytesPerRow(),
                  picture.constScanLine(y), std::size_t(w) * 4);
  }
  return std::make_shared<const Image>(Image{pixels, panel.extent});
}
