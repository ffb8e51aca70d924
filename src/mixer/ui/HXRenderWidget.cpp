#include "mixer/ui/HXRenderWidget.h"

#include <QMetaObject>
#include <QPainter>
#include <QResizeEvent>

#include <atomic>
#include <mutex>

#include "mixer/HXRenderDisplay.h"
#include "platform/Mutex.h"
#include "platform/PixelBuffer.h"

// Shared with the render view, which may outlive the widget: the widget pointer is
// cleared under the lock when the widget goes, so a late present() only stores.
class HXRenderWidget::Surface : public HXRenderDisplay {
 public:
  explicit Surface(HXRenderWidget* widget) : widget_(widget) {}

  Size2D drawableSize() const override { return {width_.load(), height_.load()}; }

  void present(std::shared_ptr<PixelBuffer> picture) override {
    if (!picture || picture->pixelFormat() != kPixelFormatBGRA) return;
    MutexLock lock(mutex_);
    latest_ = std::move(picture);
    // Posting is quick and never waits for the main thread; the lock keeps the widget
    // from going away in between.
    if (widget_) QMetaObject::invokeMethod(widget_, [w = widget_] { w->update(); }, Qt::QueuedConnection);
  }

  void setBorderColor(std::optional<HXColor> color) override {
    MutexLock lock(mutex_);
    if (widget_) widget_->applyBorderColor(color);
  }

  std::shared_ptr<PixelBuffer> latest() const {
    MutexLock lock(mutex_);
    return latest_;
  }
  void setSize(int w, int h) {
    width_.store(w);
    height_.store(h);
  }
  void detach() {
    MutexLock lock(mutex_);
    widget_ = nullptr;
  }

 private:
  mutable Mutex mutex_;
  HXRenderWidget* widget_;
  std::shared_ptr<PixelBuffer> latest_;
  std::atomic<double> width_{0};
  std::atomic<double> height_{0};
};

namespace {

// A QImage over the buffer's pixels that keeps the buffer locked and alive.
QImage imageOver(const std::shared_ptr<PixelBuffer>& buffer) {
  if (!buffer || buffer->lockBaseAddress() != PixelBuffer::kSuccess) return {};
  auto* holder = new std::shared_ptr<PixelBuffer>(buffer);
  // Little-endian BGRA bytes are premultiplied ARGB words.
  return QImage(
      static_cast<const uchar*>(buffer->baseAddress()), buffer->width(), buffer->height(),
      buffer->bytesPerRow(), QImage::Format_ARGB32_Premultiplied,
      [](void* info) {
        auto* held = static_cast<std::shared_ptr<PixelBuffer>*>(info);
        (*held)->unlockBaseAddress();
        delete held;
      },
      holder);
}

}  // namespace

HXRenderWidget::HXRenderWidget(QWidget* parent)
    : QWidget(parent), surface_(std::make_shared<Surface>(this)) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  surface_->setSize(width(), height());
}

HXRenderWidget::~HXRenderWidget() { surface_->detach(); }

std::shared_ptr<HXRenderDisplay> HXRenderWidget::display() const { return surface_; }

QImage HXRenderWidget::currentImage() const { return imageOver(surface_->latest()).copy(); }

void HXRenderWidget::applyBorderColor(std::optional<HXColor> color) {
  borderColor_ = color;
  update();
}

void HXRenderWidget::resizeEvent(QResizeEvent* event) {
  const qreal ratio = devicePixelRatioF();
  surface_->setSize(int(event->size().width() * ratio), int(event->size().height() * ratio));
  QWidget::resizeEvent(event);
}

void HXRenderWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::black);
  QImage image = imageOver(surface_->latest());
  if (!image.isNull()) {
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(rect(), image);
  }
  if (borderColor_) {
    painter.setPen(QPen(QColor::fromRgbF(float(borderColor_->red), float(borderColor_->green),
                                         float(borderColor_->blue), float(borderColor_->alpha)),
                        1));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
  }
}
