// Row kernels of the compositor over 8-bit premultiplied BGRA pixels (4 bytes each,
// alpha last). Pure functions on caller memory; any thread. Every result channel is
// rounded to the nearest value (x / 255 rounded half up) and limited to 255, so
// pixels that are not properly premultiplied cannot wrap around.
#pragma once

#include <cstddef>
#include <cstdint>

class PixelBlend {
 public:
  PixelBlend() = delete;

  // round(x / 255) for 0 <= x <= 255 * 255.
  static constexpr uint32_t div255(uint32_t x) {
    x += 128;
    return (x + (x >> 8)) >> 8;
  }

  // dst = src + dst * (1 - src.a)
  static void sourceOver(uint8_t* dst, const uint8_t* src, std::size_t pixels);
  // dst = src + base * (1 - src.a): source-over onto a copy of `base` in one pass.
  // `dst` overlaps neither input.
  static void sourceOverFrom(uint8_t* dst, const uint8_t* base, const uint8_t* src, std::size_t pixels);
  // dst = src * dst.a + dst * (1 - src.a); dst.a is kept.
  static void sourceAtop(uint8_t* dst, const uint8_t* src, std::size_t pixels);
  // dst = src * w + dst * (1 - w), w = weight / 255, on all four channels.
  static void dissolve(uint8_t* dst, const uint8_t* src, std::size_t pixels, uint8_t weight);
  // A constant premultiplied colour (bytes b, g, r, a) over dst.
  static void colorOver(uint8_t* dst, const uint8_t color[4], std::size_t pixels);
  // dst = the colour.
  static void fill(uint8_t* dst, const uint8_t color[4], std::size_t pixels);
  // Limits each colour channel to the pixel's alpha: makes pixels premultiplied again
  // after a filter that overshoots at edges (Lanczos).
  static void clampToAlpha(uint8_t* pixels, std::size_t count);
  // Shrinks by whole factors: each dst pixel is the rounded mean of a kx x ky block of
  // src (area averaging). `rowSums` holds dstWidth * kx * 4 values; kx * ky <= 257.
  static void boxShrink(const uint8_t* src, std::size_t srcStride, uint8_t* dst,
                        std::size_t dstStride, int dstWidth, int dstHeight, int kx, int ky,
                        uint16_t* rowSums);
};
