// The debug watermark's text drawn by Qt over its panel: light glyphs on the panel's
// first rows, the panel left as it was elsewhere; a panel it cannot read gives nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "overlays/HXDebugWatermark.h"
#include "overlays/ui/DebugWatermarkText.h"
#include "platform/Image.h"
#include "platform/PixelBuffer.h"

namespace {

// Pixels whose colour is at least half white (the text; the panel is black).
int lightPixels(const Image& image, int firstRow, int lastRow) {
  PixelBufferLock lock(image.pixels.get());
  int count = 0;
  for (int y = firstRow; y < lastRow; ++y) {
    const auto* p = static_cast<const uint8_t*>(image.pixels->baseAddress()) + std::size_t(y) * image.pixels->bytesPerRow();
    for (int x = 0; x < image.pixels->width(); ++x, p += 4)
      if (p[0] > 128 && p[1] > 128 && p[2] > 128) ++count;
  }
  return count;
}

TEST(DebugWatermarkTextTest, DrawsTheLinesFromTheTopLeft) {
  const std::string text = "  [DEBUG]  \n N/A ";
  const Size2D grid = HXDebugWatermark::findSize(text);
  auto panel = HXDebugWatermark::generateImage(HXDebugWatermark::kFontSize, int(grid.width), int(grid.height));
  ASSERT_TRUE(panel);
  auto drawn = DebugWatermarkText::draw(*panel, text, HXDebugWatermark::TextStyle{});
  ASSERT_TRUE(drawn);
  EXPECT_EQ(drawn->pixels->width(), panel->pixels->width());
  EXPECT_EQ(drawn->pixels->height(), panel->pixels->height());
  EXPECT_EQ(drawn->extent, panel->extent);
  const int h = drawn->pixels->height();  // two rows of 43.75 points
  EXPECT_EQ(lightPixels(*panel, 0, h), 0);
  EXPECT_GT(lightPixels(*drawn, 0, h / 2), 50);  // "[DEBUG]"
  EXPECT_GT(lightPixels(*drawn, h / 2, h), 20);  // "N/A"

  EXPECT_FALSE(DebugWatermarkText::draw(Image{}, text, HXDebugWatermark::TextStyle{}));
}

}  // namespace
