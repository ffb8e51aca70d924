// The program view widget shows what a render view presents, from any thread.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>

#include <thread>

#include "mixer/HXRenderDisplay.h"
#include "mixer/HXRenderView.h"
#include "mixer/NZImage.h"
#include "mixer/ui/HXRenderWidget.h"
#include "platform/DispatchQueue.h"
#include "platform/PixelBuffer.h"

TEST(RenderWidget, ShowsTheLatestPictureScaledAndItsBorder) {
  HXRenderWidget widget;
  widget.resize(64, 36);
  widget.show();
  QApplication::processEvents();
  EXPECT_EQ(widget.display()->drawableSize().width, 64 * widget.devicePixelRatioF());

  auto view = HXRenderView::create(Rect2D::make(0, 0, 64, 36));
  view->setDisplay(widget.display());
  DispatchQueue::drainMain();  // rendering enabled
  auto image = std::make_shared<NZImage>(
      CompositeImage::withColor(HXColor{0, 1, 0, 1}, Rect2D::make(0, 0, 320, 180)));
  // Presented from another thread, as the render queue does.
  std::thread producer([&] { EXPECT_TRUE(view->renderToView(image, nullptr)); });
  producer.join();

  QImage shown = widget.currentImage();
  ASSERT_FALSE(shown.isNull());
  EXPECT_EQ(shown.width(), 64);
  EXPECT_EQ(shown.pixel(10, 10), qRgba(0, 255, 0, 255));

  widget.display()->setBorderColor(HXColor{1, 0, 0, 1});
  ASSERT_TRUE(widget.borderColor());
  QImage grabbed = widget.grab().toImage();
  EXPECT_EQ(QColor(grabbed.pixel(0, 0)), QColor(255, 0, 0));
  EXPECT_EQ(QColor(grabbed.pixel(32, 18)), QColor(0, 255, 0));
}

TEST(RenderWidget, SurfaceOutlivesTheWidget) {
  std::shared_ptr<HXRenderDisplay> surface;
  {
    HXRenderWidget widget;
    surface = widget.display();
  }
  auto buffer = PixelBuffer::create(4, 4, kPixelFormatBGRA);
  surface->present(buffer);  // stored, nothing posted to a widget that is gone
  QApplication::processEvents();
}
