// A picture a tab draws behind its title: a size and a drawing, so that a picture can
// follow colours of the moment it is drawn. GUI thread only.
#pragma once

#include <QImage>
#include <QPainter>
#include <QRectF>
#include <QSizeF>

#include <functional>
#include <memory>

class HXTabImage {
 public:
  using Drawing = std::function<void(QPainter&, const QRectF&)>;

  HXTabImage(QSizeF size, Drawing drawing) : size_(size), drawing_(std::move(drawing)) {}
  static std::shared_ptr<const HXTabImage> fromImage(QImage image) {
    const QSizeF size = image.size();
    return std::make_shared<HXTabImage>(size, [image](QPainter& p, const QRectF& r) { p.drawImage(r, image); });
  }

  QSizeF size() const { return size_; }
  void draw(QPainter& painter, const QRectF& rect) const { drawing_(painter, rect); }

 private:
  QSizeF size_;
  Drawing drawing_;
};
