/*
 * Draws a CompositeImage, an ordered list of layers (solid colours, pictures and nested
 * composites), into a BGRA pixel buffer. render() validates the target, works out each layer's
 * visible pixel rectangle, skips layers that a later opaque source-over layer fully covers, clears
 * the target unless the first drawn layer fills it, and then hands each layer to drawLayer.
 * drawLayer fills solids, renders nested composites with a child renderer, and gets picture rows
 * through drawScaledDirect, imageRows (software-scaler conversion, box shrink, OpenCV resize or
 * warp, Lanczos) and blendRows. Scratch buffers, the LRU converter list, the Lanczos scaler cache,
 * the failure count and targetOpaque_ persist across calls and are reused.
 */
#include "mixer/ImageRenderer.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>

#include "foundation/SWScaleAPI.h"
#include "mixer/LanczosScaler.h"
#include "mixer/PixelBlend.h"
#include "platform/Image.h"
#include "platform/Log.h"
#include "platform/PixelBuffer.h"

namespace {

// Clamps to ±1e8 before converting, so a huge or infinite coordinate becomes a distant pixel
// instead of overflowing int.
int toPixel(double v) {
  if (!std::isfinite(v)) return v > 0 ? 100000000 : -100000000;  // NaN counts as far left
  return static_cast<int>(std::lround(std::clamp(v, -1e8, 1e8)));
}

}  // namespace

ImageRenderer::ImageRenderer() = default;
ImageRenderer::~ImageRenderer() = default;

// Converters evicted by converterFor add their counts to retiredContexts_, so this total never
// falls when the cache evicts one.
int64_t ImageRenderer::scaleContextsCreated() const {
  int64_t n = retiredContexts_;
  for (const auto& [key, converter] : converters_) n += converter->contextsCreated();
  return n;
}

// A move-to-front list found by linear search: a hit, or a new converter appended at the back, is
// rotated to the front. When the list is full, the back entry (least recently used) is dropped
// first. The returned reference stays valid until a later call evicts that entry.
SWScaleAPI& ImageRenderer::converterFor(const ConversionKey& key) {
  auto found = std::find_if(converters_.begin(), converters_.end(), [&](const auto& e) { return e.first == key; });
  if (found == converters_.end()) {
    if (converters_.size() >= kMaxConverters) {
      retiredContexts_ += converters_.back().second->contextsCreated();
      converters_.pop_back();
    }
    auto converter = std::make_unique<SWScaleAPI>();
    converter->setScalingQuality(SWScaleAPI::kQualityHigh);
    converters_.emplace_back(key, std::move(converter));
    found = std::prev(converters_.end());
  }
  // Moves only the found entry to the front; every other entry keeps its relative order.
  std::rotate(converters_.begin(), found, std::next(found));
  return *converters_.front().second;
}

// Layer rectangles use a y-up space relative to the target origin, while pixels are numbered
// top-down. Example: target height 1080, origin 0, rect y 0 and height 100 gives top 1080 - 100 =
// 980 and bottom 1080, so the bottom 100 rows.
ImageRenderer::PixelRect ImageRenderer::toPixels(const Rect2D& r, const Target& t) {
  const int x0 = toPixel(r.origin.x - t.origin.x);
  const int x1 = toPixel(r.origin.x + r.size.width - t.origin.x);
  const int top = toPixel(t.height - (r.origin.y + r.size.height - t.origin.y));
  const int bottom = toPixel(t.height - (r.origin.y - t.origin.y));
  return {x0, top, x1 - x0, bottom - top};
}

// Disjoint rectangles give a width or height of zero or less.
ImageRenderer::PixelRect ImageRenderer::intersect(const PixelRect& a, const PixelRect& b) {
  const int x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
  const int x1 = std::min(a.x + a.w, b.x + b.w), y1 = std::min(a.y + a.h, b.y + b.h);
  return {x0, y0, x1 - x0, y1 - y0};
}

// The clipped rect and the layer rect are each rounded to pixels on their own and intersected,
// then cut to the target bounds.
ImageRenderer::PixelRect ImageRenderer::visibleRect(const CompositeImage::Layer& l, const Target& t) {
  return intersect(intersect(toPixels(intersectRects(l.rect, l.clip), t), toPixels(l.rect, t)),
                   PixelRect{0, 0, t.width, t.height});
}

bool ImageRenderer::contains(const PixelRect& outer, const PixelRect& inner) {
  return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.w <= outer.x + outer.w &&
         inner.y + inner.h <= outer.y + outer.h;
}

bool ImageRenderer::coversTarget(const CompositeImage::Layer& l, const Target& t) {
  // Source-over onto transparent black is the source itself, so a first layer that
  // covers the whole target is copied in and the target needs no clearing first.
  if (l.blend != CompositeImage::Blend::SourceOver) return false;
  // The layer covers the target only when its visible rect is exactly the target's bounds.
  const PixelRect v = visibleRect(l, t);
  return v.x == 0 && v.y == 0 && v.w == t.width && v.h == t.height;
}

bool ImageRenderer::render(const CompositeImage& image, PixelBuffer& target, Point2D origin) {
  // Only BGRA targets are drawn. The buffer stays locked for the whole render, and a failed lock
  // returns false with nothing drawn.
  if (target.pixelFormat() != kPixelFormatBGRA) return false;
  PixelBufferLock lock(&target);
  if (!lock.locked()) return false;
  return render(image, static_cast<uint8_t*>(target.baseAddress()), target.width(), target.height(),
                static_cast<std::size_t>(target.bytesPerRow()), origin);
}

bool ImageRenderer::render(const CompositeImage& image, uint8_t* base, int width, int height,
                           std::size_t bytesPerRow, Point2D origin) {
  // A row must hold at least width * 4 bytes. Padding beyond that, up to bytesPerRow, is allowed
  // and is never written.
  if (!base || width <= 0 || height <= 0 || bytesPerRow < static_cast<std::size_t>(width) * 4)
    return false;
  const Target t{base, width, height, bytesPerRow, origin};
  const auto& layers = image.layers();

  // A layer hidden under a later opaque source-over layer is not drawn at all: the later
  // one replaces every pixel it could have touched.
  std::vector<PixelRect>& visible = visible_;
  std::vector<uint8_t>& draw = draw_;
  visible.resize(layers.size());
  draw.assign(layers.size(), 1);
  for (std::size_t i = 0; i < layers.size(); ++i) visible[i] = visibleRect(layers[i], t);
  for (std::size_t i = 0; i < layers.size(); ++i) {
    if (visible[i].empty()) {
      draw[i] = 0;
      continue;
    }
    // Culling only counts a later layer that is opaque, source-over, not nested, and whose visible
    // rect contains this one. Example: an opaque full-frame camera picture at index 2 culls a
    // background solid at index 0.
    for (std::size_t j = i + 1; j < layers.size() && draw[i]; ++j) {
      const auto& o = layers[j];
      if (o.opaque && o.blend == CompositeImage::Blend::SourceOver && !o.nested &&
          contains(visible[j], visible[i]))
        draw[i] = 0;
    }
  }
  // When every layer is culled, first equals the layer count: the target is only cleared.
  std::size_t first = 0;
  while (first < layers.size() && !draw[first]) ++first;
  // A rise in failedLayers_ during this call marks the target as possibly transparent.
  const uint64_t failedBefore = failedLayers_;
  const bool firstCovers = first < layers.size() && coversTarget(layers[first], t);
  if (!firstCovers) {
    // Cleared row by row because bytesPerRow may exceed width * 4.
    for (int y = 0; y < height; ++y) std::memset(base + y * bytesPerRow, 0, std::size_t(width) * 4);
  }
  // targetOpaque_ tells blendRows that every target pixel is already opaque. It becomes true only
  // when the first layer is opaque and fills the target, a dissolve or a failed layer clears it,
  // and it is reset once the render is done.
  targetOpaque_ = false;
  for (std::size_t i = first; i < layers.size(); ++i) {
    if (!draw[i]) continue;
    // A solid layer leaves out what the next (opaque, contained) layer paints anyway.
    PixelRect hole;
    // Only the immediately following drawn layer can punch the hole, and only if its visible rect
    // lies inside this solid's.
    if (layers[i].isSolid() && i + 1 < layers.size() && draw[i + 1]) {
      const auto& next = layers[i + 1];
      if (next.opaque && next.blend == CompositeImage::Blend::SourceOver && !next.nested &&
          contains(visible[i], visible[i + 1]))
        hole = visible[i + 1];
    }
    // The picture that fills the target and a translucent one over it (a camera frame
    // and an overlay page): blended while the first is copied in.
    const bool fuse = i == first && firstCovers && i + 1 < layers.size() && draw[i + 1] &&
                      blendsInOnePass(layers[i + 1], t);
    // drawLayer returns true only when it also drew the next layer; the skip below then stops that
    // layer from being drawn twice.
    const bool fused = drawLayer(layers[i], t, i == first && firstCovers, hole, fuse ? &layers[i + 1] : nullptr);
    if (i == first)
      targetOpaque_ = firstCovers && layers[i].opaque;
    else if (layers[i].blend == CompositeImage::Blend::Dissolve)
      targetOpaque_ = false;
    if (failedLayers_ != failedBefore) targetOpaque_ = false;  // left transparent black
    if (fused) ++i;
  }
  targetOpaque_ = false;
  return true;
}

// An opaque colour, or replace mode, overwrites the pixels; a translucent colour is composited
// over what is there. A band with zero height draws nothing.
void ImageRenderer::fillRect(const CompositeImage::Layer& l, const Target& t, const PixelRect& r, bool replace) {
  for (int y = 0; y < r.h; ++y) {
    uint8_t* row = t.base + (r.y + y) * t.bytesPerRow + std::size_t(r.x) * 4;
    if (l.color[3] == 255 || replace)
      PixelBlend::fill(row, l.color, std::size_t(r.w));
    else
      PixelBlend::colorOver(row, l.color, std::size_t(r.w));
  }
}

// d is the layer's full drawn rect before clipping, v the part that lands on the target. The
// result is true only when `over` was drawn in the same pass.
bool ImageRenderer::drawLayer(const CompositeImage::Layer& l, const Target& t, bool replace,
                              const PixelRect& hole, const CompositeImage::Layer* over) {
  const PixelRect d = toPixels(l.rect, t);
  const PixelRect v = visibleRect(l, t);
  if (v.empty() || d.empty()) return false;

  if (l.isSolid()) {
    if (l.blend == CompositeImage::Blend::SourceOver) {
      if (hole.empty()) {
        fillRect(l, t, v, replace);
        return false;
      }
      // The bands around the hole: above, below, left, right.
      fillRect(l, t, {v.x, v.y, v.w, hole.y - v.y}, replace);
      fillRect(l, t, {v.x, hole.y + hole.h, v.w, v.y + v.h - hole.y - hole.h}, replace);
      fillRect(l, t, {v.x, hole.y, hole.x - v.x, hole.h}, replace);
      fillRect(l, t, {hole.x + hole.w, hole.y, v.x + v.w - hole.x - hole.w, hole.h}, replace);
      return false;
    }
    // One row of the colour is built, and a stride of 0 makes blendRows read that same row for
    // every target row.
    scaled_.resize(std::size_t(v.w) * 4);
    PixelBlend::fill(scaled_.data(), l.color, std::size_t(v.w));
    blendRows(l, t, v, scaled_.data(), 0, false);
    return false;
  }

  if (l.nested) {
    // The child renderer is made on first use and kept, with its own scratch buffers.
    if (!nestedRenderer_) nestedRenderer_ = std::make_unique<ImageRenderer>();
    if (replace) {
      nestedRenderer_->render(*l.nested, t.base, t.width, t.height, t.bytesPerRow, t.origin);
      return false;
    }
    const std::size_t stride = std::size_t(v.w) * 4;
    nestedPixels_.resize(stride * std::size_t(v.h));
    // The child renders only the visible part into nestedPixels_, so its origin is shifted to that
    // part's lower-left corner in y-up terms. Example: height 1080, v.y 100, v.h 200 adds 1080 -
    // 300 = 780 to origin.y.
    const Point2D origin{t.origin.x + v.x, t.origin.y + (t.height - (v.y + v.h))};
    nestedRenderer_->render(*l.nested, nestedPixels_.data(), v.w, v.h, stride, origin);
    blendRows(l, t, v, nestedPixels_.data(), stride, false);
    return false;
  }

  // Layers below an opaque picture may have been skipped and the target left
  // uncleared there (or not cleared at all under a picture that fills it): a picture
  // that cannot be read leaves transparent black instead.
  auto fail = [&] {
    ++failedLayers_;
    if (l.opaque || replace)
      for (int y = 0; y < v.h; ++y)
        std::memset(t.base + (v.y + y) * t.bytesPerRow + std::size_t(v.x) * 4, 0, std::size_t(v.w) * 4);
  };
  PixelBufferLock lock(l.image->pixels.get());
  if (!lock.locked()) {
    fail();
    return false;
  }
  // Opaque pictures replace what is below them: copied, or scaled straight in.
  const bool copy = replace || (l.opaque && l.blend == CompositeImage::Blend::SourceOver);
  try {
    // Scaling straight into the target is tried only when the whole drawn rect is visible.
    // Exceptions from the scaling libraries are logged, and the area is handled like an unreadable
    // picture.
    if (copy && d.x == v.x && d.y == v.y && d.w == v.w && d.h == v.h && drawScaledDirect(l, d, t)) return false;
  } catch (const std::exception& e) {
    HXLogError("ImageRenderer: picture not drawn: {}", e.what());
    fail();
    return false;
  }
  std::size_t stride = 0;
  const uint8_t* src = nullptr;
  try {
    // The returned pointer addresses the layer's top-left visible pixel at its drawn size, with
    // its row step in stride.
    src = imageRows(l, d, v, stride);
  } catch (const std::exception& e) {
    HXLogError("ImageRenderer: picture not drawn: {}", e.what());
  }
  if (!src) {
    fail();
    return false;
  }
  // Fusing needs replace mode; if copyWithOver declines, the next layer is drawn on its own
  // afterwards.
  if (over && replace && copyWithOver(src, stride, *over, t)) return true;
  blendRows(l, t, v, src, stride, copy);
  return false;
}

bool ImageRenderer::blendsInOnePass(const CompositeImage::Layer& l, const Target& t) {
  // The layer on top qualifies only as a translucent BGRA picture drawn at its own pixel size,
  // without Lanczos, source-over and visible. Only such a layer can be read row for row next to
  // the base.
  if (!l.image || l.nested || l.opaque || l.lanczos || l.blend != CompositeImage::Blend::SourceOver) return false;
  const PixelBuffer* pb = l.image->pixels.get();
  if (!pb || pb->pixelFormat() != kPixelFormatBGRA) return false;
  const PixelRect d = toPixels(l.rect, t);
  return d.w == pb->width() && d.h == pb->height() && !visibleRect(l, t).empty();
}

// base holds the covering picture's rows at target size. Every target row is written once: rows
// outside the overlay are copied, and the rest are copied left and right of the overlay, which is
// blended onto the base between them.
bool ImageRenderer::copyWithOver(const uint8_t* base, std::size_t baseStride, const CompositeImage::Layer& over,
                                 const Target& t) {
  PixelBufferLock lock(over.image->pixels.get());
  if (!lock.locked()) return false;  // drawn on its own, which reports it
  const PixelBuffer& pb = *over.image->pixels;
  const PixelRect d = toPixels(over.rect, t);
  const PixelRect v = visibleRect(over, t);
  const std::size_t stride = static_cast<std::size_t>(pb.bytesPerRow());
  const uint8_t* src = static_cast<const uint8_t*>(pb.baseAddress()) + std::size_t(v.y - d.y) * stride +
                       std::size_t(v.x - d.x) * 4;
  const std::size_t left = std::size_t(v.x) * 4, width = std::size_t(v.w) * 4;
  const std::size_t right = std::size_t(t.width - v.x - v.w) * 4;
  for (int y = 0; y < t.height; ++y) {
    uint8_t* dst = t.base + std::size_t(y) * t.bytesPerRow;
    const uint8_t* b = base + std::size_t(y) * baseStride;
    if (y < v.y || y >= v.y + v.h) {
      std::memcpy(dst, b, std::size_t(t.width) * 4);
      continue;
    }
    std::memcpy(dst, b, left);
    PixelBlend::sourceOverFrom(dst + left, b + left, src + std::size_t(y - v.y) * stride, std::size_t(v.w));
    std::memcpy(dst + left + width, b + left + width, right);
  }
  return true;
}

bool ImageRenderer::drawScaledDirect(const CompositeImage::Layer& l, const PixelRect& d, const Target& t) {
  const PixelBuffer& pb = *l.image->pixels;
  if (pb.pixelFormat() != kPixelFormatBGRA || l.lanczos) return false;
  const int bw = pb.width(), bh = pb.height();
  // Same-size pictures return false so that imageRows hands out their rows unchanged.
  if (d.w == bw && d.h == bh) return false;  // plain copy: the row path does it
  const auto* bgra = static_cast<const uint8_t*>(pb.baseAddress());
  const std::size_t stride = static_cast<std::size_t>(pb.bytesPerRow());
  uint8_t* out = t.base + std::size_t(d.y) * t.bytesPerRow + std::size_t(d.x) * 4;
  const bool downscale = d.w <= bw && d.h <= bh;
  const int kx = bw / d.w, ky = bh / d.h;
  // Box averaging is used only when both sides shrink by whole factors. Example: 3840x2160 to
  // 1920x1080 gives kx = ky = 2, product 4. By contrast, 1920x1080 to 1280x720 is not whole and
  // goes to OpenCV.
  if (downscale && bw == kx * d.w && bh == ky * d.h && kx * ky > 1 && kx * ky <= 257) {
    rowSums_.resize(std::size_t(bw) * 4);
    PixelBlend::boxShrink(bgra, stride, out, t.bytesPerRow, d.w, d.h, kx, ky, rowSums_.data());
    return true;
  }
  // The Mats wrap the existing buffers with their own row steps, so resize writes straight into
  // the target. dst already has the right size and type, so nothing is reallocated.
  const cv::Mat source(bh, bw, CV_8UC4, const_cast<uint8_t*>(bgra), stride);
  cv::Mat dst(d.h, d.w, CV_8UC4, out, t.bytesPerRow);
  // Example: 1920 to 1280 is not more than a half-size shrink (2 * 1280 > 1920), so bilinear; 1920
  // to 640 uses area resampling.
  const bool farDown = downscale && (2 * d.w < bw || 2 * d.h < bh);
  cv::resize(source, dst, dst.size(), 0, 0, farDown ? cv::INTER_AREA : cv::INTER_LINEAR);
  return true;
}

const uint8_t* ImageRenderer::imageRows(const CompositeImage::Layer& l, const PixelRect& d,
                                        const PixelRect& v, std::size_t& stride) {
  const PixelBuffer& pb = *l.image->pixels;
  const int iw = pb.width(), ih = pb.height();
  const bool downscale = d.w <= iw && d.h <= ih;
  const uint8_t* bgra = static_cast<const uint8_t*>(pb.baseAddress());
  std::size_t bgraStride = static_cast<std::size_t>(pb.bytesPerRow());
  int bw = iw, bh = ih;
  const std::size_t targetBytes = std::size_t(v.w) * std::size_t(v.h) * 4;

  // Lanczos is used when the size changes and either the picture shrinks or its drawn size is at
  // most four times the visible area.
  if (l.lanczos && (d.w != iw || d.h != ih) &&
      (downscale || std::size_t(d.w) * std::size_t(d.h) * 4 <= 4 * targetBytes)) {
    const uint8_t* rows = lanczosScale(l, d.w, d.h, stride);
    return rows ? rows + std::size_t(v.y - d.y) * stride + std::size_t(v.x - d.x) * 4 : nullptr;
  }

  if (pb.pixelFormat() != kPixelFormatBGRA) {
    // Other formats go through the software scaler, which also shrinks in the same pass.
    bw = downscale ? d.w : iw;
    bh = downscale ? d.h : ih;
    SWScaleAPI& converter = converterFor(ConversionKey{iw, ih, pb.pixelFormat(), bw, bh});
    converter.setInputSize(Size2D{double(iw), double(ih)});
    converter.setInputFormat(static_cast<int32_t>(pb.pixelFormat()));
    converter.setInputLineSize(pb.bytesPerRow());
    converter.setInputBuffer(bgra);
    converter.setOutputSize(Size2D{double(bw), double(bh)});
    converter.setOutputFormat(static_cast<int32_t>(kPixelFormatBGRA));
    std::vector<uint8_t>& out = downscale ? scaled_ : converted_;
    const int32_t length = converter.outputBufferLength();
    if (length <= 0) return nullptr;
    out.resize(std::size_t(length));
    converter.setOutputBuffer(out.data());
    if (!converter.convertFrame()) return nullptr;
    bgra = out.data();
    bgraStride = static_cast<std::size_t>(converter.outputLineSize());
  }

  // No resampling is needed, so the result points into the picture or conversion buffer.
  if (d.w == bw && d.h == bh) {
    stride = bgraStride;
    return bgra + std::size_t(v.y - d.y) * bgraStride + std::size_t(v.x - d.x) * 4;
  }

  const cv::Mat source(bh, bw, CV_8UC4, const_cast<uint8_t*>(bgra), bgraStride);
  const std::size_t drawnStride = std::size_t(d.w) * 4;
  const std::size_t drawnBytes = drawnStride * std::size_t(d.h);
  // Example: a 7680x4320 zoom on a 1920x1080 target holds 16 times the visible bytes, so it takes
  // the warp path below instead.
  if (downscale || drawnBytes <= 4 * targetBytes) {
    // The whole picture at its drawn size. Shrinking by whole factors averages blocks;
    // down to half size bilinear sampling still sees every source pixel; further than
    // that, area resampling; enlarging interpolates.
    scaled_.resize(drawnBytes);
    cv::Mat out(d.h, d.w, CV_8UC4, scaled_.data());
    const int kx = bw / d.w, ky = bh / d.h;
    if (downscale && bw == kx * d.w && bh == ky * d.h && kx * ky > 1 && kx * ky <= 257) {
      rowSums_.resize(std::size_t(bw) * 4);
      PixelBlend::boxShrink(bgra, bgraStride, scaled_.data(), drawnStride, d.w, d.h, kx, ky,
                            rowSums_.data());
    } else if (downscale && (2 * d.w < bw || 2 * d.h < bh)) {
      cv::resize(source, out, out.size(), 0, 0, cv::INTER_AREA);
    } else {
      cv::resize(source, out, out.size(), 0, 0, cv::INTER_LINEAR);
    }
    stride = drawnStride;
    return scaled_.data() + std::size_t(v.y - d.y) * stride + std::size_t(v.x - d.x) * 4;
  }
  // Enlarged far beyond the target (a zoomed crop): only the visible part is computed,
  // pixel centres mapped onto each other.
  const double sx = double(d.w) / bw, sy = double(d.h) / bh;
  // Maps source pixel centres onto destination centres (dst = s * src + 0.5s - 0.5). The (d - v)
  // terms shift the result so the visible rect's corner becomes output pixel (0,0).
  // BORDER_REPLICATE repeats edge pixels instead of adding a border colour.
  const cv::Matx23d m(sx, 0, 0.5 * sx - 0.5 + (d.x - v.x), 0, sy, 0.5 * sy - 0.5 + (d.y - v.y));
  scaled_.resize(targetBytes);
  cv::Mat out(v.h, v.w, CV_8UC4, scaled_.data());
  cv::warpAffine(source, out, m, out.size(), l.lanczos ? cv::INTER_LANCZOS4 : cv::INTER_LINEAR,
                 cv::BORDER_REPLICATE);
  stride = std::size_t(v.w) * 4;
  return scaled_.data();
}

// The scaled picture lands in scaled_ with rows of w * 4 bytes and stays valid until scaled_ is
// reused.
const uint8_t* ImageRenderer::lanczosScale(const CompositeImage::Layer& l, int w, int h, std::size_t& stride) {
  const PixelBuffer& pb = *l.image->pixels;
  // The scaler last used for this picture geometry and drawn size, else the least
  // recently used one.
  LanczosEntry* pick = &lanczosScalers_[0];
  for (LanczosEntry& entry : lanczosScalers_) {
    if (entry.scaler && entry.scaler->fits(pb.width(), pb.height(), pb.pixelFormat(), w, h)) {
      pick = &entry;
      break;
    }
    if (entry.lastUse < pick->lastUse) pick = &entry;
  }
  if (!pick->scaler) pick->scaler = std::make_unique<LanczosScaler>();
  // lastUse comes from an ever-rising counter, so the smallest stamp marks the least recently used
  // scaler.
  pick->lastUse = ++lanczosUses_;
  if (!pick->scaler->scale(pb, l.opaque, w, h, scaled_)) return nullptr;
  stride = std::size_t(w) * 4;
  // The filter overshoots at sharp edges; a picture with alpha must stay premultiplied.
  if (!l.opaque)
    for (int y = 0; y < h; ++y) PixelBlend::clampToAlpha(scaled_.data() + std::size_t(y) * stride, std::size_t(w));
  return scaled_.data();
}

// Adds up the contexts reported by each scaler still cached.
int64_t ImageRenderer::lanczosContextsCreated() const {
  int64_t made = 0;
  for (const LanczosEntry& entry : lanczosScalers_)
    if (entry.scaler) made += entry.scaler->contextsCreated();
  return made;
}

// In copy mode rows are copied unchanged. A stride of 0 reuses one source row for every target
// row.
void ImageRenderer::blendRows(const CompositeImage::Layer& l, const Target& t, const PixelRect& v,
                              const uint8_t* src, std::size_t stride, bool copy) {
  const std::size_t n = std::size_t(v.w);
  for (int y = 0; y < v.h; ++y) {
    uint8_t* dst = t.base + (v.y + y) * t.bytesPerRow + std::size_t(v.x) * 4;
    const uint8_t* s = src + std::size_t(y) * stride;
    if (copy) {
      std::memcpy(dst, s, n * 4);
      continue;
    }
    switch (l.blend) {
      case CompositeImage::Blend::SourceOver: PixelBlend::sourceOver(dst, s, n); break;
      case CompositeImage::Blend::SourceAtop:
        // On full alpha both give s + d * (1 - s.a) with alpha 255.
        if (targetOpaque_)
          PixelBlend::sourceOver(dst, s, n);
        else
          PixelBlend::sourceAtop(dst, s, n);
        break;
      // Dissolve mixes source and target by the layer's weight.
      case CompositeImage::Blend::Dissolve: PixelBlend::dissolve(dst, s, n, l.weight); break;
    }
  }
}
