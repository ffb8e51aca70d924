// Where the main window puts the views inside its program and preview containers: the
// program keeps whole 16:9 steps, centred across and against the top; the preview grid
// fills its container. Geometry in the container's own coordinates with y growing up
// (a top-aligned view sits at y = height - its height). Any thread.
#pragma once

#include <optional>

struct HXLayoutFrame {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const HXLayoutFrame&, const HXLayoutFrame&) = default;
};

class HXMainWindowLayout {
 public:
  HXMainWindowLayout() = delete;

  // The frame every subview gets in a container of `containerWidth` x `containerHeight`
  // whose first subview is `subviewWidth` x `subviewHeight`, and whether its size
  // changed (the "New ... Size" line is logged then).
  struct Result {
    HXLayoutFrame frame;
    bool resized = false;
  };
  static Result layout(double containerWidth, double containerHeight, double subviewWidth, double subviewHeight,
                       bool enforceAspect);
};
