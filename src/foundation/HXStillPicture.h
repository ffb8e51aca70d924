// PNG and JPEG pictures decoded to packed 8-bit rows, for still-image sources.
// Pictures larger than the largest output size are refused before any pixel memory
// is allocated, so a small file with a huge header cannot exhaust memory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct HXStillPicture {
  enum class Layout { RGBA, BGRA };

  // The largest output size; no still picture may hold more pixels or a longer side.
  static constexpr int kMaxSide = 3840;
  static constexpr int64_t kMaxPixels = int64_t(3840) * 2160;

  std::vector<uint8_t> pixels;  // width * 4 bytes per row; empty when it could not be decoded
  int width = 0;
  int height = 0;
  std::string error;  // why `pixels` is empty

  // `png`: a PNG file's bytes, else a JPEG file's.
  static HXStillPicture decode(const std::vector<uint8_t>& bytes, bool png, Layout layout);
  // The width and height a PNG or JPEG header declares, or nullopt when none is found.
  static std::optional<std::pair<int64_t, int64_t>> headerSize(const std::vector<uint8_t>& bytes, bool png);
  static bool sizeAllowed(int64_t width, int64_t height);
};
