// PNG and JPEG pictures decoded to packed 8-bit rows, for still-image sources.
#pragma once

#include <cstdint>
#include <vector>

struct HXStillPicture {
  enum class Layout { RGBA, BGRA };

  std::vector<uint8_t> pixels;  // width * 4 bytes per row; empty when it could not be decoded
  int width = 0;
  int height = 0;

  // `png`: a PNG file's bytes, else a JPEG file's.
  static HXStillPicture decode(const std::vector<uint8_t>& bytes, bool png, Layout layout);
};
