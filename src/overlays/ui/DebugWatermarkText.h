// Draws the debug watermark's text over its panel with Qt's text layout. Runs on the
// debug watermark's background queue: it paints only into its own QImage.
#pragma once

#include <memory>
#include <string>

#include "overlays/HXDebugWatermark.h"

struct Image;

class DebugWatermarkText {
 public:
  DebugWatermarkText() = delete;
  // `panel` with `text` drawn left-aligned from its top left; null for a panel it cannot read.
  static std::shared_ptr<const Image> draw(const Image& panel, const std::string& text,
                                           const HXDebugWatermark::TextStyle& style);
};
