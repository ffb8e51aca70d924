/*
 * Builds picture recipes without touching pixels. Each operation copies the layer list, adjusts
 * placement, clips or blends, and returns a new shared, immutable CompositeImage. Compositing
 * appends the foreground's layers after the background's, so the drawing order is the list order.
 * When a stack's own blends depend on what lies beneath it, that stack is wrapped as a single
 * nested layer. The free rectangle helpers treat any rectangle without positive width and height
 * as empty.
 */
#include "mixer/CompositeImage.h"

#include <algorithm>
#include <cmath>

#include "foundation/HXColor.h"
#include "platform/Image.h"
#include "platform/PixelBuffer.h"

Rect2D ImageTransform::apply(const Rect2D& r) const {
  // The scales are positive, so the mapped width and height keep their sign. For example, scale 2
  // with tx 5 maps (1, 0, 3, 4) to (7, 0, 6, 8).
  return Rect2D::make(sx * r.origin.x + tx, sy * r.origin.y + ty, sx * r.size.width,
                      sy * r.size.height);
}

// This is written as a negation so that NaN sizes also count as empty.
bool isEmptyRect(const Rect2D& r) { return !(r.size.width > 0 && r.size.height > 0); }

Rect2D intersectRects(const Rect2D& a, const Rect2D& b) {
  const double x0 = std::max(a.origin.x, b.origin.x);
  const double y0 = std::max(a.origin.y, b.origin.y);
  const double x1 = std::min(a.origin.x + a.size.width, b.origin.x + b.size.width);
  const double y1 = std::min(a.origin.y + a.size.height, b.origin.y + b.size.height);
  // Touching edges count as no overlap. For example, x spans 0–10 and 10–20 give x1 == x0, which
  // returns the default empty rectangle.
  if (x1 <= x0 || y1 <= y0) return Rect2D{};
  return Rect2D::make(x0, y0, x1 - x0, y1 - y0);
}

Rect2D unionRects(const Rect2D& a, const Rect2D& b) {
  // An empty side is ignored rather than stretching the union to the origin. dissolve depends on
  // this when one of its sides is missing.
  if (isEmptyRect(a)) return b;
  if (isEmptyRect(b)) return a;
  const double x0 = std::min(a.origin.x, b.origin.x);
  const double y0 = std::min(a.origin.y, b.origin.y);
  const double x1 = std::max(a.origin.x + a.size.width, b.origin.x + b.size.width);
  const double y1 = std::max(a.origin.y + a.size.height, b.origin.y + b.size.height);
  return Rect2D::make(x0, y0, x1 - x0, y1 - y0);
}

CompositeImage::CompositeImage(Rect2D extent, std::vector<Layer> layers)
    : extent_(extent), layers_(std::move(layers)) {}

CompositeImagePtr CompositeImage::withImage(std::shared_ptr<const Image> image, bool opaque) {
  // A null result tells the caller there is nothing to draw; an empty layer list is not built in
  // this case.
  if (!image || !image->pixels || isEmptyRect(image->extent)) return nullptr;
  const uint32_t format = image->pixels->pixelFormat();
  // Only these four 32-bit formats carry alpha. Any other format is opaque by nature, so it can be
  // copied instead of blended.
  const bool hasAlpha = format == kPixelFormatBGRA || format == kPixelFormatRGBA ||
                        format == kPixelFormatABGR || format == kPixelFormat32ARGB;
  Layer layer;
  layer.opaque = opaque || !hasAlpha;
  layer.image = image;
  layer.rect = image->extent;
  // The sentinel clip marks the layer as uncropped. transformed keeps the sentinel as it is
  // instead of mapping it.
  layer.clip = kInfiniteRect;
  return std::make_shared<CompositeImage>(image->extent, std::vector<Layer>{layer});
}

void CompositeImage::premultipliedBGRA(const HXColor& color, uint8_t out[4]) {
  // NaN components become 0 and out-of-range components are clamped, so every byte lands in 0–255.
  auto unit = [](double v) { return std::clamp(std::isnan(v) ? 0.0 : v, 0.0, 1.0); };
  const double a = unit(color.alpha);
  // Colour is multiplied by alpha before scaling. For example, red 1 with alpha 0.5 gives r =
  // lround(127.5) = 128 and a = 128, while b and g stay 0.
  out[0] = static_cast<uint8_t>(std::lround(unit(color.blue) * a * 255.0));
  out[1] = static_cast<uint8_t>(std::lround(unit(color.green) * a * 255.0));
  out[2] = static_cast<uint8_t>(std::lround(unit(color.red) * a * 255.0));
  out[3] = static_cast<uint8_t>(std::lround(a * 255.0));
}

CompositeImagePtr CompositeImage::withColor(const HXColor& color, const Rect2D& extent) {
  if (isEmptyRect(extent)) return nullptr;
  Layer layer;
  premultipliedBGRA(color, layer.color);
  // The layer counts as opaque only when the rounded alpha byte is 255, which means alpha ≥
  // 254.5/255.
  layer.opaque = layer.color[3] == 255;
  layer.rect = extent;
  layer.clip = kInfiniteRect;
  return std::make_shared<CompositeImage>(extent, std::vector<Layer>{layer});
}

CompositeImagePtr CompositeImage::transformed(const ImageTransform& t) const { return transformed(t, false); }

CompositeImagePtr CompositeImage::lanczosScaled(double sx, double sy) const {
  return transformed(ImageTransform::scale(sx, sy), true);
}

CompositeImagePtr CompositeImage::transformed(const ImageTransform& t, bool lanczos) const {
  std::vector<Layer> layers = layers_;
  for (Layer& l : layers) {
    l.rect = t.apply(l.rect);
    // Mapping the huge sentinel box would turn it into an ordinary finite box, so infinite clips
    // stay infinite.
    if (!(l.clip == kInfiniteRect)) l.clip = t.apply(l.clip);
    // Nested recipes are mapped recursively and carry the same Lanczos choice, so the whole tree
    // moves together.
    if (l.nested) l.nested = l.nested->transformed(t, lanczos);
    // Solid and nested layers have no pixels to resample, so the flag is set only on picture
    // layers.
    if (lanczos && l.image) l.lanczos = true;
  }
  return std::make_shared<CompositeImage>(t.apply(extent_), std::move(layers));
}

CompositeImagePtr CompositeImage::cropped(const Rect2D& rect) const {
  const Rect2D extent = intersectRects(extent_, rect);
  if (isEmptyRect(extent)) return nullptr;
  std::vector<Layer> layers = layers_;
  // The layers keep their rectangles; only their clips shrink, so cropping never moves or rescales
  // content.
  for (Layer& l : layers) l.clip = intersectRects(l.clip, rect);
  return std::make_shared<CompositeImage>(extent, std::move(layers));
}

std::vector<CompositeImage::Layer> CompositeImage::layersFor(Blend blend, const Rect2D& clip) const {
  // Layer-by-layer source-over and source-atop give the same result as blending the
  // flattened picture, so plain stacks are copied; a stack with atop or dissolve layers
  // of its own is drawn apart first.
  const bool plain = std::all_of(layers_.begin(), layers_.end(),
                                 [](const Layer& l) { return l.blend == Blend::SourceOver; });
  std::vector<Layer> out;
  if (plain) {
    out = layers_;
    for (Layer& l : out) {
      l.blend = blend;
      l.clip = intersectRects(l.clip, clip);
    }
  } else {
    Layer l;
    // shared_from_this requires this picture to be owned by a shared_ptr. The factories and
    // make_shared ensure that.
    l.nested = shared_from_this();
    l.rect = extent_;
    l.clip = clip;
    l.blend = blend;
    out.push_back(std::move(l));
  }
  return out;
}

CompositeImagePtr CompositeImage::sourceOver(const CompositeImagePtr& background) const {
  if (!background) return shared_from_this();
  // The background's layers come first, so they are drawn first and this picture's layers land on
  // top of them.
  std::vector<Layer> layers = background->layers_;
  for (Layer& l : layersFor(Blend::SourceOver, kInfiniteRect)) layers.push_back(std::move(l));
  return std::make_shared<CompositeImage>(unionRects(background->extent_, extent_), std::move(layers));
}

CompositeImagePtr CompositeImage::sourceAtop(const CompositeImagePtr& background) const {
  if (!background) return nullptr;
  std::vector<Layer> layers = background->layers_;
  // Each layer is clipped to the background's extent so nothing is drawn outside what the
  // background covers.
  for (Layer& l : layersFor(Blend::SourceAtop, background->extent_)) layers.push_back(std::move(l));
  return std::make_shared<CompositeImage>(background->extent_, std::move(layers));
}

CompositeImagePtr CompositeImage::dissolve(const CompositeImagePtr& from, const CompositeImagePtr& to,
                                           double t) {
  if (!from && !to) return nullptr;
  // t is clamped and NaN counts as 0. For example, t = 0.25 gives weight lround(63.75) = 64, and t
  // = 1.7 gives 255.
  const double share = std::clamp(std::isnan(t) ? 0.0 : t, 0.0, 1.0);
  const Rect2D extent = unionRects(from ? from->extent_ : Rect2D{}, to ? to->extent_ : Rect2D{});
  // The `from` layers are copied in place, and `to` is mixed over them as one nested Dissolve
  // layer spanning the union extent.
  std::vector<Layer> layers = from ? from->layers_ : std::vector<Layer>{};
  Layer l;
  // A transparent nested picture stands for a missing target.
  l.nested = to ? to : std::make_shared<CompositeImage>(extent, std::vector<Layer>{});
  l.rect = extent;
  l.clip = kInfiniteRect;
  l.blend = Blend::Dissolve;
  l.weight = static_cast<uint8_t>(std::lround(share * 255.0));
  layers.push_back(std::move(l));
  return std::make_shared<CompositeImage>(extent, std::move(layers));
}
