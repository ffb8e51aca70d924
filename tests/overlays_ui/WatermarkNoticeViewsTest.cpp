// The notice views rendered once by the watermark manager and placed on program frames
// of both sizes; with STREVIO_SCREENSHOT_DIR set the 1080p frame is saved there.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "foundation/HXColor.h"
#include "mixer/CompositeImage.h"
#include "mixer/ImageRenderer.h"
#include "overlays/HXWatermarkManager.h"
#include "overlays/ui/AdCountdownWatermarkView.h"
#include "overlays/ui/HXWatermarkNoticeViews.h"
#include "overlays/ui/PrebroadcastWatermarkView.h"
#include "platform/Image.h"
#include "platform/PixelBuffer.h"

namespace {

using W = HXWatermarkManager;

// A light grey program frame through the manager, drawn to a QImage.
QImage composite(W& manager, int w, int h) {
  auto program = CompositeImage::withColor(HXColor{0.8, 0.8, 0.8, 1}, Rect2D::make(0, 0, w, h));
  auto out = manager.applyWatermarksToImage(program);
  QImage picture(w, h, QImage::Format_ARGB32_Premultiplied);
  ImageRenderer renderer;
  EXPECT_TRUE(renderer.render(*out, picture.bits(), w, h, std::size_t(picture.bytesPerLine())));
  return picture;
}

// Columns of the bottom row (or the middle row) that the notice darkens.
std::pair<int, int> darkSpan(const QImage& picture, int row) {
  int first = -1, last = -1;
  for (int x = 0; x < picture.width(); ++x) {
    if (qGray(picture.pixel(x, row)) < 120) {
      if (first < 0) first = x;
      last = x;
    }
  }
  return {first, last};
}

TEST(WatermarkNoticeViews, RenderedOnceAndSizedForTheProgram) {
  std::shared_ptr<HXWatermarkNoticeViews> views;
  W::Environment e;
  e.makeViews = [&] { return views = std::make_shared<HXWatermarkNoticeViews>(); };
  e.onMain = [](std::function<void()> work) { work(); };
  e.onBackground = [](std::function<void()> work) { work(); };
  e.currentAdBreakCountdown = [] { return 59.4f; };
  auto manager = W::create(std::move(e));
  ASSERT_TRUE(views);
  EXPECT_EQ(views->adCountdownView()->width(), AdCountdownWatermarkView::kWidth);
  EXPECT_EQ(views->prebroadcastView()->width(), PrebroadcastWatermarkView::kWidth);

  manager->addWatermark(W::kHXWatermarkTypeAdCountdown);
  EXPECT_EQ(views->adCountdownView()->countdown()->text(), " 1:00");
  EXPECT_FALSE(views->adCountdownView()->isHidden());
  EXPECT_EQ(manager->displayScaleFactor(), 1.0);  // drawn at two pixels a point

  // 270 points: 810 pixels on 1080p, 540 on 720p, centred at the bottom edge.
  struct Case {
    int w, h, width;
  };
  for (const auto& c : std::vector<Case>{{1920, 1080, 810}, {1280, 720, 540}}) {
    const auto picture = composite(*manager, c.w, c.h);
    const auto [first, last] = darkSpan(picture, c.h - 1);
    EXPECT_NEAR(last - first + 1, c.width, 2) << c.h;
    EXPECT_NEAR(first, (c.w - c.width) / 2, 2) << c.h;
  }

  manager->addWatermark(W::kHXWatermarkTypePrebroadcast);
  const auto picture = composite(*manager, 1920, 1080);
  const auto [first, last] = darkSpan(picture, 540);
  EXPECT_NEAR(last - first + 1, 560 * 3, 8);  // framed with rounded corners
  if (const char* dir = std::getenv("STREVIO_SCREENSHOT_DIR"))
    picture.save(QString::fromUtf8(dir) + "/watermark-notices.png");

  manager->removeAllWatermarks();
  EXPECT_TRUE(views->adCountdownView()->isHidden());
  EXPECT_EQ(darkSpan(composite(*manager, 1280, 720), 719).first, -1);
}

}  // namespace
