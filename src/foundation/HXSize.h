// An integer width x height, archivable; a plain value type, safe to copy between
// threads. Used by the settings and the mixer configuration.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include <fmt/core.h>

#include "platform/Geometry.h"

class HXSize {
 public:
  HXSize() = default;
  HXSize(int32_t width, int32_t height) : height_(height), width_(width) {}
  // Both values truncated towards zero.
  static HXSize initWithSize(double width, double height) {
    return HXSize(static_cast<int32_t>(std::trunc(width)), static_cast<int32_t>(std::trunc(height)));
  }
  static HXSize initWithSize(Size2D size) { return initWithSize(size.width, size.height); }

  // Width and height as doubles.
  Size2D size() const { return Size2D{static_cast<double>(width_), static_cast<double>(height_)}; }

  int32_t height() const { return height_; }
  int32_t width() const { return width_; }
  // "1280 x 720": width first.
  std::string stringValue() const { return fmt::format("{} x {}", width_, height_); }

  // Archived form: the numbers "height" and "width". Json is nlohmann::json; kept a
  // template so that this header stays light.
  template <class Json>
  Json archive() const {
    Json j = Json::object();
    j["height"] = height_;
    j["width"] = width_;
    return j;
  }
  // Nothing unless `j` is an object with integer "height" and "width".
  template <class Json>
  static std::optional<HXSize> unarchive(const Json& j) {
    if (!j.is_object()) return std::nullopt;
    auto h = j.find("height");
    auto w = j.find("width");
    if (h == j.end() || w == j.end() || !h->is_number_integer() || !w->is_number_integer())
      return std::nullopt;
    return HXSize(w->template get<int32_t>(), h->template get<int32_t>());
  }

  friend bool operator==(const HXSize&, const HXSize&) = default;

 private:
  int32_t height_ = 0;
  int32_t width_ = 0;
};
