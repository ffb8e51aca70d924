/*
 * Places the tabs in a row at their preferred width inside the padded strip, shifts the row by
 * alignment, and shrinks every tab evenly when the row overflows.
 */
#include "foundation/HXTabLayout.h"

#include <cmath>

std::vector<HXTabLayout::Frame> HXTabLayout::frames(const Strip& strip, int count) {
  std::vector<Frame> out;
  if (count <= 0) return out;
  const float total = std::trunc(strip.tabWidth * static_cast<float>(count));
  const float available = strip.width - 2 * strip.horizontalPadding;
  float width = strip.tabWidth;
  float spare = available - total;
  if (total > available) {
    width = available / static_cast<float>(count);
    spare = 0;
  }
  // Example: width 600, padding 20 and three tabs of 120 give spare 200 and a centred shift of
  // 100, so the tabs sit at x 120, 240 and 360.
  const float shift = strip.alignment == kCentred ? spare / 2 : strip.alignment == kRight ? spare : 0;
  for (int i = 0; i < count; ++i)
    out.push_back({static_cast<float>(i) * width + strip.horizontalPadding + shift, strip.verticalPadding, width,
                   strip.height - 2 * strip.verticalPadding});
  return out;
}
