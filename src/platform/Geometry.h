// Plain geometry values (points, sizes, rectangles in doubles) shared by the media
// model, the compositor and the crop editors. Value types, safe to copy between threads.
#pragma once

struct Point2D {
  double x = 0;
  double y = 0;
  friend bool operator==(const Point2D&, const Point2D&) = default;
};

struct Size2D {
  double width = 0;
  double height = 0;
  friend bool operator==(const Size2D&, const Size2D&) = default;
};

struct Rect2D {
  Point2D origin;
  Size2D size;
  static constexpr Rect2D make(double x, double y, double width, double height) {
    return Rect2D{{x, y}, {width, height}};
  }
  friend bool operator==(const Rect2D&, const Rect2D&) = default;
};
