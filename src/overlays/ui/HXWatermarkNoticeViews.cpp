/*
 * Holds the two notice widgets and turns either one into a pixel image for the watermark manager.
 * Both are built once, laid out off screen and hidden. setViewHidden and setCountdownText change
 * them in place, and renderView paints the chosen one into a transparent image at kPixelsPerPoint
 * and copies it row by row into a BGRA pixel buffer.
 */
#include "overlays/ui/HXWatermarkNoticeViews.h"

#include <QImage>
#include <QLabel>
#include <QPainter>

#include <cmath>
#include <cstring>

#include "overlays/HXWatermarkManager.h"
#include "overlays/ui/AdCountdownWatermarkView.h"
#include "overlays/ui/PrebroadcastWatermarkView.h"
#include "platform/Image.h"
#include "platform/Log.h"
#include "platform/PixelBuffer.h"

HXWatermarkNoticeViews::HXWatermarkNoticeViews()
    : adCountdown_(std::make_unique<AdCountdownWatermarkView>()),
      prebroadcast_(std::make_unique<PrebroadcastWatermarkView>()) {
  // Laid out off screen, never shown in a window.
  for (QWidget* v : {static_cast<QWidget*>(adCountdown_.get()), static_cast<QWidget*>(prebroadcast_.get())}) {
    v->setAttribute(Qt::WA_DontShowOnScreen);
    // Polishing applies the style before adjustSize computes the size that the widths are checked
    // against below.
    v->ensurePolished();
    v->adjustSize();
    v->setHidden(true);
  }
  // A laid-out width other than the view's declared constant is only logged; rendering goes on at
  // the actual width.
  if (std::lround(adCountdown_->width()) != AdCountdownWatermarkView::kWidth)
    HXLogError("Need to update ad countdown view size");
  if (std::lround(prebroadcast_->width()) != PrebroadcastWatermarkView::kWidth)
    HXLogError("Need to update pre-broadcast view size");
}

HXWatermarkNoticeViews::~HXWatermarkNoticeViews() = default;

QWidget* HXWatermarkNoticeViews::viewFor(int32_t kind) const {
  // Any other kind has no view: setViewHidden then does nothing and renderView returns an empty
  // rendering.
  if (kind == HXWatermarkManager::kHXWatermarkTypeAdCountdown) return adCountdown_.get();
  if (kind == HXWatermarkManager::kHXWatermarkTypePrebroadcast) return prebroadcast_.get();
  return nullptr;
}

void HXWatermarkNoticeViews::setViewHidden(int32_t kind, bool hidden) {
  if (auto* v = viewFor(kind)) v->setHidden(hidden);
}

void HXWatermarkNoticeViews::setCountdownText(const std::string& text) {
  adCountdown_->countdown()->setText(QString::fromStdString(text));
}

HXWatermarkNoticeViewsProtocol::Rendering HXWatermarkNoticeViews::renderView(int32_t kind) {
  QWidget* v = viewFor(kind);
  if (!v) return {};
  // The pixel size is the point size times two: a 200 x 40 point view gives a 400 x 80 image. The
  // device pixel ratio lets the widget paint in points.
  const int w = static_cast<int>(v->width() * kPixelsPerPoint), h = static_cast<int>(v->height() * kPixelsPerPoint);
  // Premultiplied ARGB32 lies in memory as premultiplied B, G, R, A: the compositor's form.
  QImage picture(w, h, QImage::Format_ARGB32_Premultiplied);
  picture.setDevicePixelRatio(kPixelsPerPoint);
  picture.fill(Qt::transparent);
  {
    // The painter is scoped so that painting has ended before the pixels are read.
    QPainter painter(&picture);
    v->render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
  }
  auto pixels = PixelBuffer::create(w, h, kPixelFormatBGRA);
  if (!pixels) return {};
  {
    PixelBufferLock lock(pixels.get());
    // Copied row by row because the buffer's bytesPerRow can exceed the w * 4 bytes that one image
    // row of w pixels takes.
    for (int y = 0; y < h; ++y)
      std::memcpy(static_cast<uint8_t*>(pixels->baseAddress()) + std::size_t(y) * pixels->bytesPerRow(),
                  picture.constScanLine(y), std::size_t(w) * 4);
  }
  // The image covers the whole buffer, and the second value is the view width in points, not
  // pixels.
  return {std::make_shared<Image>(Image{pixels, Rect2D::make(0, 0, w, h)}), double(v->width())};
}
