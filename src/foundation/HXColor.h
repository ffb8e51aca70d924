// An RGBA colour with components in 0...1, a plain value type (any thread). Used by
// the utilities that parse and print colour texts.
#pragma once

struct HXColor {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 1;

  static HXColor black() { return {0, 0, 0, 1}; }
  friend bool operator==(const HXColor&, const HXColor&) = default;
};
