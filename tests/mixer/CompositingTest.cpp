// The image layer checked pixel by pixel on small synthetic pictures.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/HXColor.h"
#include "mixer/CompositeImage.h"
#include "mixer/ImageRenderer.h"
#include "mixer/ImageWarp.h"
#include "mixer/PixelBlend.h"
#include "platform/Image.h"
#include "platform/PixelBuffer.h"
#include "ScalerReference.h"

namespace {

using Px = std::array<uint8_t, 4>;  // b, g, r, a

std::shared_ptr<Image> solidImage(int w, int h, Px px, Rect2D extent = {}) {
  auto pb = PixelBuffer::create(w, h, kPixelFormatBGRA);
  PixelBufferLock lock(pb.get());
  auto* base = static_cast<uint8_t*>(pb->baseAddress());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) std::memcpy(base + y * pb->bytesPerRow() + x * 4, px.data(), 4);
  if (isEmptyRect(extent)) extent = Rect2D::make(0, 0, w, h);
  return std::make_shared<Image>(Image{pb, extent});
}

// Pixel (x, y) of the image gets value(x, y).
template <typename F>
std::shared_ptr<Image> patternImage(int w, int h, F value) {
  auto img = solidImage(w, h, {0, 0, 0, 0});
  PixelBufferLock lock(img->pixels.get());
  auto* base = static_cast<uint8_t*>(img->pixels->baseAddress());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      Px p = value(x, y);
      std::memcpy(base + y * img->pixels->bytesPerRow() + x * 4, p.data(), 4);
    }
  return img;
}

struct Canvas {
  int w, h;
  std::vector<uint8_t> px;
  Canvas(int w_, int h_) : w(w_), h(h_), px(std::size_t(w_) * h_ * 4, 0xEE) {}
  Px at(int x, int row) const {
    Px p;
    std::memcpy(p.data(), px.data() + (row * w + x) * 4, 4);
    return p;
  }
};

Canvas render(const CompositeImagePtr& image, int w, int h) {
  Canvas c(w, h);
  ImageRenderer r;
  EXPECT_TRUE(r.render(*image, c.px.data(), w, h, std::size_t(w) * 4));
  EXPECT_EQ(r.failedLayers(), 0u);
  return c;
}

const Px kClear{0, 0, 0, 0};
const Px kBlack{0, 0, 0, 255};
const Px kRed{0, 0, 255, 255};
const Px kBlue{255, 0, 0, 255};

}  // namespace

TEST(PixelBlend, Div255RoundsToNearestOverTheWholeRange) {
  for (uint32_t x = 0; x <= 255u * 255u; ++x)
    ASSERT_EQ(PixelBlend::div255(x), static_cast<uint32_t>(std::floor(x / 255.0 + 0.5))) << x;
}

TEST(PixelBlend, KernelsOnAlphaEdgeCases) {
  enum Op { Over, Atop, Dissolve128 };
  struct Case {
    const char* what;
    Op op;
    Px src, dst, expected;
  };
  const Case cases[] = {
      {"transparent source leaves dst", Over, kClear, {10, 20, 30, 40}, {10, 20, 30, 40}},
      {"opaque source replaces dst", Over, {1, 2, 3, 255}, {200, 100, 50, 255}, {1, 2, 3, 255}},
      {"half alpha", Over, {64, 0, 0, 128}, {200, 100, 50, 255}, {164, 50, 25, 255}},
      {"alpha 1 rounds", Over, {0, 0, 0, 1}, {255, 255, 255, 255}, {254, 254, 254, 255}},
      {"over transparent dst", Over, {64, 0, 0, 128}, kClear, {64, 0, 0, 128}},
      {"unpremultiplied source saturates", Over, {255, 255, 255, 128}, {255, 255, 255, 255},
       {255, 255, 255, 255}},
      {"atop transparent dst stays clear", Atop, {64, 0, 0, 128}, kClear, kClear},
      {"atop opaque dst", Atop, {64, 0, 0, 128}, {200, 100, 50, 255}, {164, 50, 25, 255}},
      {"atop keeps partial dst alpha", Atop, {64, 0, 0, 128}, {100, 0, 0, 128}, {82, 0, 0, 128}},
      {"atop opaque source on partial dst", Atop, {0, 0, 255, 255}, {0, 0, 0, 100}, {0, 0, 100, 100}},
      {"dissolve midway", Dissolve128, kRed, kBlue, {127, 0, 128, 255}},
      {"dissolve into clear", Dissolve128, kClear, kRed, {0, 0, 127, 127}},
  };
  for (const Case& c : cases) {
    Px dst = c.dst;
    if (c.op == Over) PixelBlend::sourceOver(dst.data(), c.src.data(), 1);
    if (c.op == Atop) PixelBlend::sourceAtop(dst.data(), c.src.data(), 1);
    if (c.op == Dissolve128) PixelBlend::dissolve(dst.data(), c.src.data(), 1, 128);
    EXPECT_EQ(dst, c.expected) << c.what;
    // The colour kernel agrees with the picture kernel.
    if (c.op == Over) {
      Px dst2 = c.dst;
      PixelBlend::colorOver(dst2.data(), c.src.data(), 1);
      EXPECT_EQ(dst2, c.expected) << c.what << " (colour)";
    }
  }
}

TEST(PixelBlend, SourceOverIsExactForEveryAlphaAndValue) {
  // Every translucent alpha against every base value, with sources that are premultiplied
  // and some that are not (which saturate), through the vector path of both kernels:
  // round(base * (255 - a) / 255) + source, limited to 255.
  std::vector<uint8_t> base(256 * 4), src(256 * 4), over(256 * 4), from(256 * 4);
  for (int k = 0; k < 256; ++k) {
    base[k * 4 + 0] = uint8_t(k);
    base[k * 4 + 1] = uint8_t(255 - k);
    base[k * 4 + 2] = uint8_t(k * 7);
    base[k * 4 + 3] = uint8_t(k | 1);
  }
  for (int a = 1; a < 255; ++a) {
    for (int v = 0; v < 256; v += 3) {
      for (int k = 0; k < 256; ++k) {
        src[k * 4 + 0] = uint8_t(std::min(v, a));
        src[k * 4 + 1] = uint8_t(v);  // above the alpha for v > a
        src[k * 4 + 2] = uint8_t((v + k) % 256);
        src[k * 4 + 3] = uint8_t(a);
      }
      over = base;
      PixelBlend::sourceOver(over.data(), src.data(), 256);
      PixelBlend::sourceOverFrom(from.data(), base.data(), src.data(), 256);
      for (int i = 0; i < 256 * 4; ++i) {
        const uint32_t expected = std::min<uint32_t>(255, src[i] + PixelBlend::div255(base[i] * uint32_t(255 - a)));
        ASSERT_EQ(over[i], expected) << "alpha " << a << " value " << v << " byte " << i;
        ASSERT_EQ(from[i], expected) << "alpha " << a << " value " << v << " byte " << i;
      }
    }
  }
}

TEST(PixelBlend, RunsOfClearAndSolidPixelsMatchPixelByPixel) {
  // 100 premultiplied pixels: runs of transparent, opaque and mixed alpha, plus a tail;
  // the destination has solid runs and translucent ones, so that every shortcut of every
  // kernel is taken somewhere.
  std::vector<uint8_t> src(400), dst(400);
  for (int i = 0; i < 100; ++i) {
    const uint8_t a = i < 32 ? 0 : i < 64 ? 255 : uint8_t(i * 37);
    src[i * 4 + 0] = uint8_t(std::min<int>(a, i * 5));
    src[i * 4 + 1] = uint8_t(std::min<int>(a, 200));
    src[i * 4 + 2] = 0;
    src[i * 4 + 3] = a;
    const uint8_t da = i < 48 || i >= 80 ? 255 : uint8_t(i * 3);
    for (int c = 0; c < 3; ++c) dst[i * 4 + c] = uint8_t(std::min<int>(da, i * 3 + c * 50));
    dst[i * 4 + 3] = da;
  }
  using Kernel = void (*)(uint8_t*, const uint8_t*, const uint8_t*, std::size_t);
  const struct {
    const char* name;
    Kernel kernel;
  } kernels[] = {
      {"over", [](uint8_t* d, const uint8_t*, const uint8_t* s, std::size_t n) { PixelBlend::sourceOver(d, s, n); }},
      {"atop", [](uint8_t* d, const uint8_t*, const uint8_t* s, std::size_t n) { PixelBlend::sourceAtop(d, s, n); }},
      {"over from a base", [](uint8_t* d, const uint8_t* b, const uint8_t* s, std::size_t n) {
         PixelBlend::sourceOverFrom(d, b, s, n);
       }},
  };
  for (const auto& k : kernels) {
    SCOPED_TRACE(k.name);
    // Whole rows and every offset into the runs, against one pixel at a time (which
    // takes no shortcut) of the same operation done in place.
    for (std::size_t offset : {0, 5, 16, 31}) {
      const std::size_t n = 100 - offset;
      std::vector<uint8_t> whole = dst, single = dst;
      k.kernel(whole.data() + offset * 4, dst.data() + offset * 4, src.data() + offset * 4, n);
      for (std::size_t i = offset; i < 100; ++i) {
        if (std::string(k.name) == "atop")
          PixelBlend::sourceAtop(single.data() + i * 4, src.data() + i * 4, 1);
        else
          PixelBlend::sourceOver(single.data() + i * 4, src.data() + i * 4, 1);
      }
      EXPECT_EQ(whole, single) << "offset " << offset;
    }
  }
}

TEST(CompositeImage, PlacementFollowsLowerLeftOrigin) {
  // A 2 x 2 picture moved right by 1 on a 4 x 4 canvas: its top row lands on row 2.
  auto img = patternImage(2, 2, [](int x, int y) { return Px{uint8_t(x), uint8_t(y), 9, 255}; });
  auto recipe = CompositeImage::withImage(img)->translated(1, 0);
  Canvas c = render(recipe, 4, 4);
  EXPECT_EQ(c.at(1, 2), (Px{0, 0, 9, 255}));
  EXPECT_EQ(c.at(2, 2), (Px{1, 0, 9, 255}));
  EXPECT_EQ(c.at(1, 3), (Px{0, 1, 9, 255}));
  EXPECT_EQ(c.at(0, 0), kClear);  // uncovered: transparent
  EXPECT_EQ(c.at(3, 3), kClear);
  EXPECT_EQ(recipe->extent(), Rect2D::make(1, 0, 2, 2));
}

TEST(CompositeImage, LetterboxAndPictureInPicture) {
  // 8 x 4 program: black, a 4 x 4 picture centred, a red 2 x 2 PIP in the top right.
  auto program = CompositeImage::withColor(HXColor::black(), Rect2D::make(0, 0, 8, 4));
  auto source = CompositeImage::withImage(solidImage(4, 4, kBlue))->translated(2, 0);
  auto pip = CompositeImage::withImage(solidImage(4, 4, kRed))->scaled(0.5, 0.5)->translated(6, 2);
  auto out = pip->sourceOver(source->sourceOver(program));
  Canvas c = render(out, 8, 4);
  for (int row = 0; row < 4; ++row)
    for (int x = 0; x < 8; ++x) {
      Px expected = (x < 2 || x >= 6) ? kBlack : kBlue;
      if (x >= 6 && row < 2) expected = kRed;
      EXPECT_EQ(c.at(x, row), expected) << x << "," << row;
    }
}

TEST(CompositeImage, ScalingAveragesWhenShrinkingAndInterpolatesWhenEnlarging) {
  // 4 x 4 of 2 x 2 blocks shrinks to one pixel per block.
  auto blocks = patternImage(4, 4, [](int x, int y) {
    return Px{uint8_t(x < 2 ? 40 : 80), uint8_t(y < 2 ? 100 : 200), 0, 255};
  });
  Canvas small = render(CompositeImage::withImage(blocks)->scaled(0.5, 0.5), 2, 2);
  EXPECT_EQ(small.at(0, 0), (Px{40, 100, 0, 255}));
  EXPECT_EQ(small.at(1, 1), (Px{80, 200, 0, 255}));
  // A plain picture stays plain when enlarged 3x, edges included.
  Canvas big = render(CompositeImage::withImage(solidImage(2, 2, {10, 20, 30, 255}))->scaled(3, 3), 6, 6);
  for (int row = 0; row < 6; ++row)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(big.at(x, row), (Px{10, 20, 30, 255}));
}

namespace {

std::shared_ptr<Image> bgraImage(const std::vector<uint8_t>& px, int w, int h) {
  return patternImage(w, h, [&](int x, int y) {
    Px p;
    std::memcpy(p.data(), &px[(std::size_t(y) * w + x) * 4], 4);
    return p;
  });
}

}  // namespace

// Lanczos output is what the ffmpeg program's Lanczos scaler makes of the same picture,
// and measurably unlike the default (bilinear or area) scaling.
TEST(CompositeImage, LanczosScalingMatchesTheReferenceScaler) {
  struct Case {
    int w, h, ow, oh;
  };
  for (const Case& c : {Case{640, 360, 448, 252}, Case{320, 180, 448, 252}}) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " -> " << c.ow << "x" << c.oh);
    const auto pattern = scalertest::finePattern(c.w, c.h);
    const auto reference = scalertest::ffmpegLanczos(pattern, c.w, c.h, c.ow, c.oh);
    auto picture = CompositeImage::withImage(bgraImage(pattern, c.w, c.h), true);
    const double sx = double(c.ow) / c.w, sy = double(c.oh) / c.h;
    auto lanczos = picture->lanczosScaled(sx, sy);
    ASSERT_TRUE(lanczos->layers().front().lanczos);
    EXPECT_FALSE(picture->scaled(sx, sy)->layers().front().lanczos);
    const double lanczosError = scalertest::meanColourDifference(render(lanczos, c.ow, c.oh).px, reference);
    const double defaultError =
        scalertest::meanColourDifference(render(picture->scaled(sx, sy), c.ow, c.oh).px, reference);
    EXPECT_LT(lanczosError, 0.5);
    EXPECT_GT(defaultError, 2.0);
  }
}

// Video frames are scaled and converted to BGRA in one Lanczos pass, as ffmpeg does it.
// (Shrinking them already took that pass; enlarging converted first, then bilinear.)
TEST(CompositeImage, LanczosScalingOfVideoFramesMatchesTheReferenceScaler) {
  struct Case {
    int w, h, ow, oh;
    bool defaultDiffers;
  };
  for (const Case& c : {Case{640, 360, 448, 252, false}, Case{320, 180, 448, 252, true}}) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " -> " << c.ow << "x" << c.oh);
    const auto pattern = scalertest::fineVideoPattern(c.w, c.h);
    const auto reference = scalertest::ffmpegLanczos(pattern, c.w, c.h, c.ow, c.oh, "uyvy422");
    auto pb = PixelBuffer::create(c.w, c.h, kPixelFormat2vuy);
    {
      PixelBufferLock lock(pb.get());
      for (int y = 0; y < c.h; ++y)
        std::memcpy(static_cast<uint8_t*>(pb->baseAddress()) + std::size_t(y) * pb->bytesPerRow(),
                    &pattern[std::size_t(y) * c.w * 2], std::size_t(c.w) * 2);
    }
    auto picture = CompositeImage::withImage(std::make_shared<Image>(Image{pb, Rect2D::make(0, 0, c.w, c.h)}));
    const double sx = double(c.ow) / c.w, sy = double(c.oh) / c.h;
    EXPECT_LT(scalertest::meanColourDifference(render(picture->lanczosScaled(sx, sy), c.ow, c.oh).px, reference),
              0.5);
    const double defaultError =
        scalertest::meanColourDifference(render(picture->scaled(sx, sy), c.ow, c.oh).px, reference);
    if (c.defaultDiffers) EXPECT_GT(defaultError, 2.0);
  }
}

TEST(CompositeImage, LanczosKeepsTranslucentPicturesPremultiplied) {
  // Half-transparent red and black stripes: the filter overshoots at each edge.
  auto stripes = patternImage(40, 8, [](int x, int) { return Px{0, 0, uint8_t(x / 4 % 2 ? 128 : 0), 128}; });
  Canvas c = render(CompositeImage::withImage(stripes)->lanczosScaled(1.7, 1.0), 68, 8);
  int reached = 0;
  for (int row = 0; row < 8; ++row)
    for (int x = 0; x < 68; ++x) {
      const Px p = c.at(x, row);
      for (int ch = 0; ch < 3; ++ch) ASSERT_LE(p[ch], p[3]) << x << "," << row;
      reached += p[2] == p[3];
    }
  EXPECT_GT(reached, 0);
}

TEST(ImageRenderer, LanczosScalersAreKeptPerPicture) {
  // Two pictures drawn by turns (a transition): one scaling context each, made once.
  auto a = CompositeImage::withImage(bgraImage(scalertest::finePattern(64, 36), 64, 36), true)->lanczosScaled(1.5, 1.5);
  auto b = CompositeImage::withImage(bgraImage(scalertest::finePattern(80, 45), 80, 45), true)->lanczosScaled(1.2, 1.2);
  ImageRenderer renderer;
  std::vector<uint8_t> px(96 * 54 * 4);
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(renderer.render(*a, px.data(), 96, 54, 96 * 4));
    ASSERT_TRUE(renderer.render(*b, px.data(), 96, 54, 96 * 4));
  }
  EXPECT_EQ(renderer.lanczosContextsCreated(), 2);
  EXPECT_EQ(renderer.failedLayers(), 0u);
}

TEST(CompositeImage, CropClipsWithoutMoving) {
  auto recipe = CompositeImage::withImage(solidImage(4, 4, kRed))->cropped(Rect2D::make(0, 0, 1, 1));
  ASSERT_TRUE(recipe);
  EXPECT_EQ(recipe->extent(), Rect2D::make(0, 0, 1, 1));
  Canvas c = render(recipe, 4, 4);
  EXPECT_EQ(c.at(0, 3), kRed);
  EXPECT_EQ(c.at(1, 3), kClear);
  EXPECT_EQ(c.at(0, 2), kClear);
  EXPECT_FALSE(CompositeImage::withImage(solidImage(4, 4, kRed))->cropped(Rect2D::make(10, 10, 1, 1)));
}

TEST(CompositeImage, AtopOnlyWhereTheBackgroundIsCovered) {
  // Background covers the left half; a red overlay across everything shows only there.
  auto half = CompositeImage::withColor(HXColor{0, 0, 1, 0.5}, Rect2D::make(0, 0, 2, 2));
  auto red = CompositeImage::withColor(HXColor{1, 0, 0, 1}, Rect2D::make(0, 0, 4, 2));
  auto out = red->sourceAtop(half);
  EXPECT_EQ(out->extent(), Rect2D::make(0, 0, 2, 2));
  Canvas c = render(out, 4, 2);
  EXPECT_EQ(c.at(0, 0), (Px{0, 0, 128, 128}));
  EXPECT_EQ(c.at(3, 0), kClear);
}

TEST(CompositeImage, DissolveMixesAndNestsUnderLaterLayers) {
  auto blue = CompositeImage::withImage(solidImage(2, 2, kBlue));
  auto red = CompositeImage::withImage(solidImage(2, 2, kRed));
  EXPECT_EQ(render(CompositeImage::dissolve(blue, red, 0.5), 2, 2).at(1, 1), (Px{127, 0, 128, 255}));
  EXPECT_EQ(render(CompositeImage::dissolve(blue, red, 1.0), 2, 2).at(0, 0), kRed);
  EXPECT_EQ(render(CompositeImage::dissolve(blue, nullptr, 1.0), 2, 2).at(0, 0), kClear);
  // A half-transparent dissolve result over a background keeps its own mix.
  auto fade = CompositeImage::dissolve(nullptr, red, 0.5);
  auto black = CompositeImage::withColor(HXColor::black(), Rect2D::make(0, 0, 2, 2));
  EXPECT_EQ(render(fade->sourceOver(black), 2, 2).at(0, 0), (Px{0, 0, 128, 255}));
}

TEST(CompositeImage, VideoFormatsAreConvertedOnTheWay) {
  // UYVY video-range white and black halves.
  auto pb = PixelBuffer::create(4, 2, kPixelFormat2vuy);
  {
    PixelBufferLock lock(pb.get());
    auto* base = static_cast<uint8_t*>(pb->baseAddress());
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x) {
        uint8_t* p = base + y * pb->bytesPerRow() + x * 4;
        const uint8_t luma = x == 0 ? 235 : 16;
        p[0] = 128, p[1] = luma, p[2] = 128, p[3] = luma;
      }
  }
  auto image = std::make_shared<Image>(Image{pb, Rect2D::make(0, 0, 4, 2)});
  Canvas c = render(CompositeImage::withImage(image), 4, 2);
  for (int ch = 0; ch < 3; ++ch) {
    EXPECT_NEAR(c.at(0, 0)[ch], 255, 2);
    EXPECT_NEAR(c.at(3, 1)[ch], 0, 2);
  }
  EXPECT_EQ(c.at(0, 0)[3], 255);
  ASSERT_TRUE(ImageWarp::toBGRA(*image));
  EXPECT_EQ(ImageWarp::toBGRA(*image)->pixels->pixelFormat(), kPixelFormatBGRA);
}

TEST(ImageWarp, PerspectiveCorrection) {
  auto img = patternImage(8, 4, [](int x, int y) { return Px{uint8_t(x * 30), uint8_t(y * 60), 0, 255}; });
  // The picture's own corners: nothing moves.
  auto same = ImageWarp::perspectiveCorrected(*img, {{{0, 4}, {8, 4}, {8, 0}, {0, 0}}});
  ASSERT_TRUE(same);
  EXPECT_EQ(same->pixels->width(), 8);
  EXPECT_EQ(same->pixels->height(), 4);
  Canvas c = render(CompositeImage::withImage(same), 8, 4);
  for (int row = 0; row < 4; ++row)
    for (int x = 0; x < 8; ++x) {
      EXPECT_NEAR(c.at(x, row)[0], x * 30, 1);
      EXPECT_NEAR(c.at(x, row)[1], row * 60, 1);
    }
  // The right half straightened to 4 x 4, placed at the quad's corner.
  auto right = ImageWarp::perspectiveCorrected(*img, {{{4, 4}, {8, 4}, {8, 0}, {4, 0}}});
  ASSERT_TRUE(right);
  EXPECT_EQ(right->extent, Rect2D::make(4, 0, 4, 4));
  // Degenerate quads give nothing.
  EXPECT_FALSE(ImageWarp::perspectiveCorrected(*img, {{{1, 1}, {1, 1}, {1, 1}, {1, 1}}}));
}

TEST(ImageRenderer, RefusesBadTargetsAndNonBGRABuffers) {
  auto recipe = CompositeImage::withColor(HXColor::black(), Rect2D::make(0, 0, 2, 2));
  ImageRenderer r;
  uint8_t px[16];
  EXPECT_FALSE(r.render(*recipe, nullptr, 2, 2, 8));
  EXPECT_FALSE(r.render(*recipe, px, 2, 2, 4));  // stride shorter than a row
  auto yuv = PixelBuffer::create(2, 2, kPixelFormat2vuy);
  EXPECT_FALSE(r.render(*recipe, *yuv));
  EXPECT_FALSE(CompositeImage::withImage(nullptr));
  EXPECT_FALSE(CompositeImage::withColor(HXColor::black(), Rect2D{}));
}

TEST(ImageRenderer, OverlayOnAFillingPictureInOnePassMatchesBlendingAfterTheCopy) {
  // A camera picture filling the target with an overlay on it is drawn in one pass; the
  // pixels must be those of copying the camera and blending the overlay pixel by pixel.
  // The overlay has clear rows, clear and solid spans and translucent pixels.
  constexpr int kW = 70, kH = 40;
  auto overlayPixels = [](int w, int h) {
    return patternImage(w, h, [](int x, int y) {
      uint8_t a = uint8_t((x * 11 + y * 3) % 256);
      if (y < 6) a = 0;                              // clear rows
      if (y >= 20 && y < 26) a = x < 35 ? 0 : 255;  // a clear and a solid span
      return Px{uint8_t(std::min<int>(a, x * 4)), uint8_t(a / 2), a, a};
    });
  };
  auto cameraBGRA = patternImage(kW, kH, [](int x, int y) {
    return Px{uint8_t(x * 3), uint8_t(y * 5), uint8_t(x + y), 255};
  });
  auto camera2vuy = PixelBuffer::create(kW, kH, kPixelFormat2vuy);
  {
    PixelBufferLock lock(camera2vuy.get());
    auto* base = static_cast<uint8_t*>(camera2vuy->baseAddress());
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        uint8_t* p = base + y * camera2vuy->bytesPerRow() + x * 2;
        p[0] = uint8_t(x % 2 ? 100 + y : 140 - x);  // chroma
        p[1] = uint8_t(16 + x * 3);                  // luma
      }
  }
  const struct {
    const char* what;
    CompositeImagePtr camera;
    CompositeImagePtr overlay;
  } cases[] = {
      {"frame-sized overlay", CompositeImage::withImage(cameraBGRA, true),
       CompositeImage::withImage(overlayPixels(kW, kH))},
      {"smaller overlay, partly outside", CompositeImage::withImage(cameraBGRA, true),
       CompositeImage::withImage(overlayPixels(50, 30))->translated(40, -8)},
      {"cropped overlay", CompositeImage::withImage(cameraBGRA, true),
       CompositeImage::withImage(overlayPixels(kW, kH))->cropped(Rect2D::make(10, 5, 33, 21))},
      {"camera converted from video",
       CompositeImage::withImage(std::make_shared<Image>(Image{camera2vuy, Rect2D::make(0, 0, kW, kH)})),
       CompositeImage::withImage(overlayPixels(kW, kH))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.camera && c.overlay);
    Canvas expected = render(c.camera, kW, kH);
    Canvas layer = render(c.overlay, kW, kH);  // the overlay alone on transparent black
    for (std::size_t i = 0; i < expected.px.size(); i += 4)
      PixelBlend::sourceOver(expected.px.data() + i, layer.px.data() + i, 1);
    Canvas drawn = render(c.overlay->sourceOver(c.camera), kW, kH);
    EXPECT_EQ(drawn.px, expected.px);
  }
}

TEST(ImageRenderer, AtopOnAnOpaqueOrTranslucentFrameMatchesBlendingPixelByPixel) {
  // A notice placed atop the program after an overlay: on a frame known to be opaque it
  // is drawn as source-over; either way the pixels are those of the atop kernel applied
  // one pixel at a time after the overlay.
  constexpr int kW = 64, kH = 36;
  auto frame = [](uint8_t alpha) {
    return patternImage(kW, kH, [alpha](int x, int y) {
      return Px{uint8_t(std::min<int>(alpha, x * 3)), uint8_t(std::min<int>(alpha, y * 5)), uint8_t(x + y), alpha};
    });
  };
  auto overlay = patternImage(kW, kH, [](int x, int y) {
    const uint8_t a = y < 10 ? 0 : uint8_t((x * 9 + y) % 256);
    return Px{uint8_t(a / 3), 0, a, a};
  });
  auto notice = patternImage(40, 12, [](int x, int y) {
    const uint8_t a = x < 4 ? 0 : x >= 20 ? 255 : uint8_t(40 + x * 9 + y);  // clear, translucent, solid
    return Px{a, uint8_t(a / 2), 0, a};
  });
  const struct {
    const char* what;
    CompositeImagePtr camera;
  } cases[] = {
      {"opaque camera", CompositeImage::withImage(frame(255), true)},
      {"camera with full alpha, not declared", CompositeImage::withImage(frame(255), false)},
      {"translucent camera", CompositeImage::withImage(frame(160), false)},
      {"opaque colour", CompositeImage::withColor(HXColor{0.2, 0.4, 0.6, 1}, Rect2D::make(0, 0, kW, kH))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto withOverlay = CompositeImage::withImage(overlay)->sourceOver(c.camera);
    auto placed = CompositeImage::withImage(notice)->translated(30, 20);  // partly outside
    Canvas expected = render(withOverlay, kW, kH);
    Canvas layer = render(placed, kW, kH);
    for (std::size_t i = 0; i < expected.px.size(); i += 4)
      PixelBlend::sourceAtop(expected.px.data() + i, layer.px.data() + i, 1);
    Canvas drawn = render(placed->sourceAtop(withOverlay), kW, kH);
    EXPECT_EQ(drawn.px, expected.px);
  }
}

TEST(ImageRenderer, OpaqueShortcutsMatchFullBlending) {
  // The same scenes drawn with opaque pictures declared (copied, scaled straight in,
  // hidden layers skipped, bars filled around) and undeclared (blended through scratch
  // memory) must give the same pixels.
  auto picture = [](int w, int h, uint8_t seed) {
    return patternImage(w, h, [seed](int x, int y) {
      return Px{uint8_t(x * 13 + seed), uint8_t(y * 7 + seed), uint8_t((x ^ y) + seed), 255};
    });
  };
  auto overlay = patternImage(48, 27, [](int x, int y) {
    const uint8_t a = uint8_t((x * 11 + y * 3) % 256);
    return Px{uint8_t(a / 2), 0, a, a};
  });
  auto cam = picture(96, 54, 1), small = picture(32, 24, 2), other = picture(48, 27, 3);
  const Rect2D program = Rect2D::make(0, 0, 48, 27);
  auto scene = [&](bool opaque) {
    auto black = CompositeImage::withColor(HXColor::black(), program);
    auto shrunk = CompositeImage::withImage(cam, opaque)->scaled(0.5, 0.5);          // box 2x
    auto third = CompositeImage::withImage(cam, opaque)->scaled(1.0 / 3, 1.0 / 3)->translated(30, 2);
    auto letterbox = CompositeImage::withImage(small, opaque)->scaled(36.0 / 32, 27.0 / 24)->translated(6, 0);
    auto offscreen = CompositeImage::withImage(other, opaque)->translated(40, 20);  // partly outside
    auto hidden = CompositeImage::withImage(other, opaque)->sourceOver(black);     // covered below
    return std::vector<CompositeImagePtr>{
        shrunk->sourceOver(black),
        letterbox->sourceOver(black),
        third->sourceOver(letterbox->sourceOver(black)),
        offscreen->sourceOver(shrunk),
        CompositeImage::withImage(overlay)->sourceOver(third->sourceOver(shrunk->sourceOver(hidden))),
    };
  };
  const auto fast = scene(true), plain = scene(false);
  for (std::size_t i = 0; i < fast.size(); ++i) {
    Canvas a = render(fast[i], 48, 27), b = render(plain[i], 48, 27);
    EXPECT_EQ(a.px, b.px) << "scene " << i;
  }
}

TEST(ImageRenderer, HostileGeometryDrawsNothingAndNeverCrashes) {
  auto img = solidImage(4, 4, kRed);
  const ImageTransform transforms[] = {
      {NAN, 1, 0, 0}, {1, 1, INFINITY, 0}, {-1, 1, 0, 0}, {1e12, 1e12, 0, 0}, {1e-12, 1e-12, 0, 0},
      {3, 3, -1e9, 1e9},
  };
  for (bool lanczos : {false, true}) {
    SCOPED_TRACE(lanczos ? "Lanczos" : "default");
    for (const auto& t : transforms) {
      auto picture = CompositeImage::withImage(img);
      if (lanczos) picture = picture->lanczosScaled(1, 1);
      auto recipe = picture->transformed(t);
      Canvas c(4, 4);
      ImageRenderer r;
      EXPECT_TRUE(r.render(*recipe, c.px.data(), 4, 4, 16));
    }
    // Enlarged far beyond the target: only the visible part is computed.
    auto picture = CompositeImage::withImage(img);
    auto huge = lanczos ? picture->lanczosScaled(1e5, 1e5) : picture->scaled(1e5, 1e5);
    Canvas c = render(huge->translated(-1000, -1000), 4, 4);
    EXPECT_EQ(c.at(0, 0), kRed);
  }
}

TEST(ImageRenderer, UnreadablePictureLeavesTransparentBlack) {
  // A buffer whose lock fails stands for pixels that cannot be read: an opaque one over a
  // colour it hides, and a translucent one filling the frame (the target is not cleared
  // under either).
  auto unreadable = std::make_shared<Image>(
      Image{PixelBuffer::createWithBytes(4, 4, kPixelFormatBGRA, nullptr, 16), Rect2D::make(0, 0, 4, 4)});
  const CompositeImagePtr recipes[] = {
      CompositeImage::withImage(unreadable, true)
          ->sourceOver(CompositeImage::withColor(HXColor{1, 0, 0, 1}, Rect2D::make(0, 0, 4, 4))),
      CompositeImage::withImage(unreadable, false),
  };
  for (const auto& recipe : recipes) {
    Canvas c(4, 4);  // filled with 0xEE: stale pixels
    ImageRenderer r;
    ASSERT_TRUE(r.render(*recipe, c.px.data(), 4, 4, 16));
    EXPECT_EQ(r.failedLayers(), 1u);
    for (int row = 0; row < 4; ++row)
      for (int x = 0; x < 4; ++x) EXPECT_EQ(c.at(x, row), kClear);
  }
}

TEST(ImageRenderer, KeepsOneScalerPerConversionAcrossFrames) {
  // A program and a smaller PIP, both in a format that needs the scaler, drawn frame after
  // frame: each conversion is set up once, not once per layer and frame.
  auto argb = [](int w, int h, uint8_t red) {
    auto pb = PixelBuffer::create(w, h, kPixelFormat32ARGB);
    PixelBufferLock lock(pb.get());
    auto* base = static_cast<uint8_t*>(pb->baseAddress());
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint8_t* p = base + y * pb->bytesPerRow() + x * 4;
        p[0] = 255, p[1] = red, p[2] = 0, p[3] = 255 - red;
      }
    return std::make_shared<Image>(Image{pb, Rect2D::make(0, 0, w, h)});
  };
  auto program = CompositeImage::withImage(argb(16, 8, 255), true);
  auto pip = CompositeImage::withImage(argb(16, 8, 0), true)->scaled(0.25, 0.25)->translated(12, 6);
  auto out = pip->sourceOver(program);
  ImageRenderer r;
  for (int frame = 0; frame < 3; ++frame) {
    Canvas c(16, 8);
    ASSERT_TRUE(r.render(*out, c.px.data(), 16, 8, 16 * 4));
    EXPECT_EQ(c.at(0, 7), kRed) << frame;   // program, bottom left
    EXPECT_EQ(c.at(13, 1), kBlue) << frame;  // PIP, top right
  }
  EXPECT_EQ(r.failedLayers(), 0u);
  EXPECT_EQ(r.scaleContextsCreated(), 2);

  // Five conversions in turn: the least recently used scaler makes way, and still works.
  for (int w : {4, 6, 8, 10, 12, 4}) {
    auto layer = CompositeImage::withImage(argb(w, 4, 255), true);
    Canvas c(w, 4);
    ASSERT_TRUE(r.render(*layer, c.px.data(), w, 4, std::size_t(w) * 4));
    EXPECT_EQ(c.at(0, 0), kRed) << w;
  }
  EXPECT_EQ(r.scaleContextsCreated(), 2 + 6);
}
