// The on-screen program or preview view: shows the latest picture a render view
// presented, scaled to the widget, with an optional 1-pixel border. The widget lives
// on the main thread; its display() surface may be fed from any thread.
#pragma once

#include <QImage>
#include <QWidget>

#include <memory>
#include <optional>

#include "foundation/HXColor.h"

class HXRenderDisplay;

class HXRenderWidget : public QWidget {
  Q_OBJECT

 public:
  explicit HXRenderWidget(QWidget* parent = nullptr);
  ~HXRenderWidget() override;

  // The surface to hand to HXRenderView::setDisplay.
  std::shared_ptr<HXRenderDisplay> display() const;
  // A copy of the picture shown now (null before the first).
  QImage currentImage() const;
  std::optional<HXColor> borderColor() const { return borderColor_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  class Surface;
  friend class Surface;
  void applyBorderColor(std::optional<HXColor> color);

  std::shared_ptr<Surface> surface_;
  std::optional<HXColor> borderColor_;
};
