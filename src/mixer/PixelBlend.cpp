#include "mixer/PixelBlend.h"

#include <algorithm>
#include <cstring>

// The loops keep the four channels of a pixel in one body with no branches so that
// the compiler turns them into SIMD code (this file builds with -O3).

void PixelBlend::sourceOver(uint8_t* __restrict dst, const uint8_t* __restrict src,
                            std::size_t pixels) {
  for (std::size_t i = 0; i < pixels * 4; i += 4) {
    const uint32_t ia = 255u - src[i + 3];
    for (int c = 0; c < 4; ++c) {
      const uint32_t v = src[i + c] + div255(dst[i + c] * ia);
      dst[i + c] = static_cast<uint8_t>(std::min(v, 255u));
    }
  }
}

void PixelBlend::sourceAtop(uint8_t* __restrict dst, const uint8_t* __restrict src,
                            std::size_t pixels) {
  for (std::size_t i = 0; i < pixels * 4; i += 4) {
    const uint32_t da = dst[i + 3];
    const uint32_t ia = 255u - src[i + 3];
    for (int c = 0; c < 3; ++c) {
      const uint32_t v = div255(src[i + c] * da) + div255(dst[i + c] * ia);
      dst[i + c] = static_cast<uint8_t>(std::min(v, 255u));
    }
  }
}

void PixelBlend::dissolve(uint8_t* __restrict dst, const uint8_t* __restrict src,
                          std::size_t pixels, uint8_t weight) {
  const uint32_t w = weight, iw = 255u - weight;
  for (std::size_t i = 0; i < pixels * 4; ++i) dst[i] = static_cast<uint8_t>(div255(src[i] * w + dst[i] * iw));
}

void PixelBlend::colorOver(uint8_t* __restrict dst, const uint8_t color[4], std::size_t pixels) {
  const uint32_t ia = 255u - color[3];
  const uint32_t c0 = color[0], c1 = color[1], c2 = color[2], c3 = color[3];
  for (std::size_t i = 0; i < pixels * 4; i += 4) {
    dst[i + 0] = static_cast<uint8_t>(std::min(c0 + div255(dst[i + 0] * ia), 255u));
    dst[i + 1] = static_cast<uint8_t>(std::min(c1 + div255(dst[i + 1] * ia), 255u));
    dst[i + 2] = static_cast<uint8_t>(std::min(c2 + div255(dst[i + 2] * ia), 255u));
    dst[i + 3] = static_cast<uint8_t>(std::min(c3 + div255(dst[i + 3] * ia), 255u));
  }
}

void PixelBlend::fill(uint8_t* __restrict dst, const uint8_t color[4], std::size_t pixels) {
  uint32_t word;
  std::memcpy(&word, color, 4);
  for (std::size_t i = 0; i < pixels; ++i) std::memcpy(dst + i * 4, &word, 4);
}
