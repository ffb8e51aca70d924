#include "mixer/PixelBlend.h"

#include <algorithm>
#include <bit>

#include <cstring>

// The loops keep the four channels of a pixel in one body with no branches and do
// their arithmetic in 16 bits (255 * 255 + 255 still fits), so that the compiler
// turns them into 8-lane SIMD code (this file builds with -O3).

// Each kernel is built twice, for AVX2 and for the baseline, and picked when the
// program loads (x86-64 with GCC); source-over picks its row function on first use.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define STREVIO_KERNEL __attribute__((target_clones("avx2", "default")))
#else
#define STREVIO_KERNEL
#endif

// The vector helpers pass AVX-sized vectors only when inlined into the AVX2 row.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

// Pixels are read as words with the alpha byte on top.
static_assert(std::endian::native == std::endian::little);

namespace {

using u16 = uint16_t;

inline u16 mul255(u16 a, u16 b) {
  u16 x = static_cast<u16>(a * b + 128);
  return static_cast<u16>((x + (x >> 8)) >> 8);
}

inline uint8_t sat(u16 v) { return static_cast<uint8_t>(v > 255 ? 255 : v); }

inline void atopPixels(uint8_t* __restrict dst, const uint8_t* __restrict src, std::size_t pixels) {
  for (std::size_t i = 0; i < pixels * 4; i += 4) {
    const u16 da = dst[i + 3];
    const u16 ia = static_cast<u16>(255 - src[i + 3]);
    for (int c = 0; c < 3; ++c)
      dst[i + c] = sat(static_cast<u16>(mul255(src[i + c], da) + mul255(dst[i + c], ia)));
  }
}

// The alpha of a run of 16 pixels: whether any is above 0 and whether all are 255.
constexpr std::size_t kRun = 16;
inline void runAlpha(const uint8_t* p, bool& any, bool& all) {
  // Two pixels per 64-bit word (alphas in bytes 3 and 7): a few word operations
  // instead of sixteen byte loads.
  uint64_t a = 0, b = ~uint64_t(0);
  for (std::size_t k = 0; k < kRun / 2; ++k) {
    uint64_t w;
    std::memcpy(&w, p + k * 8, 8);
    a |= w;
    b &= w;
  }
  constexpr uint64_t kAlphas = 0xFF000000FF000000ull;
  any = (a & kAlphas) != 0;
  all = (b & kAlphas) == kAlphas;
}

// The same bits seen as another vector type.
template <typename To, typename From>
inline __attribute__((always_inline)) To bitsAs(const From& v) {
  static_assert(sizeof(To) == sizeof(From));
  To out;
  std::memcpy(&out, &v, sizeof(To));
  return out;
}

// Source-over on whole pixels held in 32-bit lanes (generic vectors of the compiler, no
// intrinsics): blue and red, green and alpha, each pair in two 16-bit lanes, multiplied by
// the inverse alpha copied into both; the same rounding as mul255, and a saturating add
// of the source bytes. Four pixels per 16-byte vector; eight where AVX2 is there.
template <typename U32, typename U16, typename U8>
inline __attribute__((always_inline)) void overBlock(uint8_t* dst, const uint8_t* base, const uint8_t* src) {
  U32 b, s;
  std::memcpy(&b, base, sizeof(U32));
  std::memcpy(&s, src, sizeof(U32));
  const U32 ia = 255u - (s >> 24);
  const U16 ia16 = bitsAs<U16>(U32(ia | (ia << 16)));
  const U32 mask = U32{} + 0x00FF00FFu;
  U16 rb = bitsAs<U16>(U32(b & mask)) * ia16 + 128;
  U16 ag = bitsAs<U16>(U32((b >> 8) & mask)) * ia16 + 128;
  rb = (rb + (rb >> 8)) >> 8;
  ag = (ag + (ag >> 8)) >> 8;
  const U8 product = bitsAs<U8>(U32(bitsAs<U32>(rb) | (bitsAs<U32>(ag) << 8)));
  const U8 sum = product + bitsAs<U8>(s);
  const U8 out = sum | bitsAs<U8>(sum < product);  // 255 where the add wrapped
  std::memcpy(dst, &out, sizeof(U8));
}

typedef uint32_t U32x4 __attribute__((vector_size(16)));
typedef uint16_t U16x8 __attribute__((vector_size(16)));
typedef uint8_t U8x16 __attribute__((vector_size(16)));
typedef uint32_t U32x8 __attribute__((vector_size(32)));
typedef uint16_t U16x16 __attribute__((vector_size(32)));
typedef uint8_t U8x32 __attribute__((vector_size(32)));

// One row: clear runs of 16 pixels take the base (nothing to do in place), solid runs the
// source, the rest is blended; `base` may be `dst`.
template <typename U32, typename U16, typename U8>
inline __attribute__((always_inline)) void overRow(uint8_t* dst, const uint8_t* base, const uint8_t* src,
                                                   std::size_t pixels) {
  constexpr std::size_t kBlock = sizeof(U8) / 4;
  std::size_t i = 0;
  for (; i + kRun <= pixels; i += kRun) {
    bool any, all;
    runAlpha(src + i * 4, any, all);
    if (!any) {
      if (base != dst) std::memcpy(dst + i * 4, base + i * 4, kRun * 4);
    } else if (all) {
      std::memcpy(dst + i * 4, src + i * 4, kRun * 4);
    } else {
      for (std::size_t k = i; k < i + kRun; k += kBlock)
        overBlock<U32, U16, U8>(dst + k * 4, base + k * 4, src + k * 4);
    }
  }
  for (; i < pixels; ++i) {
    const u16 ia = static_cast<u16>(255 - src[i * 4 + 3]);
    for (int c = 0; c < 4; ++c)
      dst[i * 4 + c] = sat(static_cast<u16>(src[i * 4 + c] + mul255(base[i * 4 + c], ia)));
  }
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target("avx2"))) void overRowAvx2(uint8_t* dst, const uint8_t* base, const uint8_t* src,
                                                 std::size_t pixels) {
  overRow<U32x8, U16x16, U8x32>(dst, base, src, pixels);
}
void overRowAny(uint8_t* dst, const uint8_t* base, const uint8_t* src, std::size_t pixels) {
  static const bool avx2 = [] {
    __builtin_cpu_init();  // safe even before static constructors have run
    return __builtin_cpu_supports("avx2") != 0;
  }();
  if (avx2)
    overRowAvx2(dst, base, src, pixels);
  else
    overRow<U32x4, U16x8, U8x16>(dst, base, src, pixels);
}
#else
void overRowAny(uint8_t* dst, const uint8_t* base, const uint8_t* src, std::size_t pixels) {
  overRow<U32x4, U16x8, U8x16>(dst, base, src, pixels);
}
#endif

}  // namespace

void PixelBlend::sourceOverFrom(uint8_t* dst, const uint8_t* base, const uint8_t* src, std::size_t pixels) {
  overRowAny(dst, base, src, pixels);
}

void PixelBlend::sourceOver(uint8_t* dst, const uint8_t* src, std::size_t pixels) {
  // Overlays are mostly empty or solid: clear runs are skipped, solid ones copied.
  overRowAny(dst, dst, src, pixels);
}

STREVIO_KERNEL void PixelBlend::sourceAtop(uint8_t* __restrict dst, const uint8_t* __restrict src,
                            std::size_t pixels) {
  // Clear runs leave dst; a solid run on a solid dst replaces it (its alpha stays 255).
  std::size_t i = 0;
  for (; i + kRun <= pixels; i += kRun) {
    bool any, all;
    runAlpha(src + i * 4, any, all);
    if (!any) continue;
    bool dstAny, dstAll;
    runAlpha(dst + i * 4, dstAny, dstAll);
    if (all && dstAll)
      std::memcpy(dst + i * 4, src + i * 4, kRun * 4);
    else
      atopPixels(dst + i * 4, src + i * 4, kRun);
  }
  atopPixels(dst + i * 4, src + i * 4, pixels - i);
}

STREVIO_KERNEL void PixelBlend::dissolve(uint8_t* __restrict dst, const uint8_t* __restrict src,
                          std::size_t pixels, uint8_t weight) {
  const u16 w = weight, iw = static_cast<u16>(255 - weight);
  for (std::size_t i = 0; i < pixels * 4; ++i) {
    // s * w + d * (255 - w) <= 255 * 255: one rounding for the sum.
    u16 x = static_cast<u16>(src[i] * w + dst[i] * iw + 128);
    dst[i] = static_cast<uint8_t>((x + (x >> 8)) >> 8);
  }
}

STREVIO_KERNEL void PixelBlend::colorOver(uint8_t* __restrict dst, const uint8_t color[4], std::size_t pixels) {
  const u16 ia = static_cast<u16>(255 - color[3]);
  const u16 c0 = color[0], c1 = color[1], c2 = color[2], c3 = color[3];
  for (std::size_t i = 0; i < pixels * 4; i += 4) {
    dst[i + 0] = sat(static_cast<u16>(c0 + mul255(dst[i + 0], ia)));
    dst[i + 1] = sat(static_cast<u16>(c1 + mul255(dst[i + 1], ia)));
    dst[i + 2] = sat(static_cast<u16>(c2 + mul255(dst[i + 2], ia)));
    dst[i + 3] = sat(static_cast<u16>(c3 + mul255(dst[i + 3], ia)));
  }
}

void PixelBlend::fill(uint8_t* __restrict dst, const uint8_t color[4], std::size_t pixels) {
  uint32_t word;
  std::memcpy(&word, color, 4);
  for (std::size_t i = 0; i < pixels; ++i) std::memcpy(dst + i * 4, &word, 4);
}

STREVIO_KERNEL void PixelBlend::boxShrink(const uint8_t* __restrict src, std::size_t srcStride,
                           uint8_t* __restrict dst, std::size_t dstStride, int dstWidth,
                           int dstHeight, int kx, int ky, uint16_t* __restrict rowSums) {
  const std::size_t n = std::size_t(dstWidth) * std::size_t(kx) * 4;
  const uint32_t count = uint32_t(kx * ky);
  // sum / count rounded half up, as (sum * m + 2^31) >> 32: exact for every count up
  // to 257 and sum up to 255 * count.
  const uint64_t m = ((uint64_t(1) << 32) + count - 1) / count;
  for (int y = 0; y < dstHeight; ++y) {
    const uint8_t* row = src + std::size_t(y) * std::size_t(ky) * srcStride;
    for (std::size_t j = 0; j < n; ++j) rowSums[j] = row[j];
    for (int r = 1; r < ky; ++r) {
      row += srcStride;
      for (std::size_t j = 0; j < n; ++j) rowSums[j] = static_cast<u16>(rowSums[j] + row[j]);
    }
    // A pixel's four 16-bit sums side by side in one 64-bit word add without carries
    // between channels (each stays below 2^16), so a block is kx word additions.
    uint8_t* out = dst + std::size_t(y) * dstStride;
    for (int x = 0; x < dstWidth; ++x) {
      const uint16_t* block = rowSums + std::size_t(x) * std::size_t(kx) * 4;
      uint64_t sum = 0;
      for (int k = 0; k < kx; ++k) {
        uint64_t word;
        std::memcpy(&word, block + k * 4, 8);
        sum += word;
      }
      for (int c = 0; c < 4; ++c) {
        const uint64_t s = (sum >> (16 * c)) & 0xffff;
        out[x * 4 + c] = static_cast<uint8_t>((s * m + (uint64_t(1) << 31)) >> 32);
      }
    }
  }
}

void PixelBlend::clampToAlpha(uint8_t* pixels, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    uint8_t* p = pixels + i * 4;
    p[0] = std::min(p[0], p[3]);
    p[1] = std::min(p[1], p[3]);
    p[2] = std::min(p[2], p[3]);
  }
}
