// Where the tabs of a tab strip go: the tabs share the strip at their preferred width,
// aligned centred, left or right, and shrink evenly when they do not fit. Pure values.
#pragma once

#include <vector>

class HXTabLayout {
 public:
  enum Alignment { kCentred = 0, kLeft = 1, kRight = 2 };

  struct Strip {
    float width = 0;
    float height = 25;
    float horizontalPadding = 20;  // inside the strip, left and right of the tabs
    float verticalPadding = 0;     // inside the strip, above and below the tabs
    float tabWidth = 120;          // preferred width of one tab
    int alignment = kCentred;
  };

  struct Frame {
    float x, y, width, height;
    bool operator==(const Frame&) const = default;
  };

  // The frames of `count` tabs in strip order.
  static std::vector<Frame> frames(const Strip& strip, int count);
};
