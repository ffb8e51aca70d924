/*
 * Holds an image watermark as an immutable State (base picture, faded picture, opacity, canvas
 * transform, placed rect) published through state_. Every setter copies the current State, changes
 * the copy and stores it, so readers on the mixer thread never see a half-made state. The
 * factories decode a file or a saved dictionary into a base image, and the constructor places it
 * with the default transform. ciimage derives the output-sized picture from one State snapshot and
 * caches it together with that State pointer and the frame size, so any newly published State
 * makes the cache miss.
 */
#include "overlays/HXWatermark.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/HXStillPicture.h"
#include "overlays/HXWatermarkUtils.h"
#include "overlays/OverlayNumberText.h"
#include "platform/Image.h"
#include "platform/PixelBuffer.h"

using nlohmann::json;

namespace {
const Size2D kCanvas{HXWatermarkUtils::kCanvasWidth, HXWatermarkUtils::kCanvasHeight};

Size2D sizeOf(const Image& image) { return image.extent.size; }

std::shared_ptr<const Image> decodeFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return nullptr;
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Only the first four bytes of the PNG signature are compared. Anything else is handed to the
  // decoder as a non-PNG picture.
  const bool png = bytes.size() >= 8 && std::memcmp(bytes.data(), "\x89PNG", 4) == 0;
  auto picture = HXStillPicture::decode(bytes, png, HXStillPicture::Layout::BGRA);
  if (picture.pixels.empty() || picture.width <= 0 || picture.height <= 0) return nullptr;
  auto pb = PixelBuffer::create(picture.width, picture.height, kPixelFormatBGRA);
  if (!pb) return nullptr;
  PixelBufferLock lock(pb.get());
  for (int y = 0; y < picture.height; ++y) {
    const uint8_t* s = picture.pixels.data() + std::size_t(y) * picture.width * 4;
    auto* d = static_cast<uint8_t*>(pb->baseAddress()) + std::size_t(y) * pb->bytesPerRow();
    for (int x = 0; x < picture.width; ++x, s += 4, d += 4) {
      const unsigned a = s[3];  // the compositor works premultiplied
      // Premultiplies each colour channel by alpha, rounding to nearest. For example, s = 200 and
      // a = 128 gives (25600 + 127) / 255 = 100.
      for (int c = 0; c < 3; ++c) d[c] = static_cast<uint8_t>((s[c] * a + 127) / 255);
      d[3] = s[3];
    }
  }
  return std::make_shared<Image>(Image{pb, Rect2D::make(0, 0, picture.width, picture.height)});
}

// Turns (centre, scale) into a rectangle: the size is the base size times the scale, and the
// origin is the centre minus half that size. For example, base 200 x 100 with transform (640, 360,
// 0.5, 0.5) gives (590, 335, 100, 50).
Rect2D placedRect(const Rect2D& t, Size2D base) {
  const float w = static_cast<float>(base.width * t.size.width);
  const float h = static_cast<float>(base.height * t.size.height);
  return Rect2D::make(static_cast<float>(t.origin.x - w / 2.0), static_cast<float>(t.origin.y - h / 2.0), w, h);
}
}  // namespace

HXWatermark::HXWatermark(std::filesystem::path url, std::shared_ptr<const Image> base) : url_(std::move(url)) {
  auto s = std::make_shared<State>();
  s->base = base;
  s->image = base;
  s->alpha = 1;
  // The default transform is derived from the picture's own size. The rect is then placed from
  // that transform, so both agree from the first published state.
  s->transform = HXWatermarkUtils::defaultTransform(sizeOf(*base));
  s->rect = placedRect(s->transform, sizeOf(*base));
  state_.store(std::move(s));
}

std::shared_ptr<HXWatermark> HXWatermark::initWithImage(std::shared_ptr<const Image> base) {
  // Rejects a missing image and an image without a pixel buffer. This is the only guard before the
  // constructor dereferences base.
  if (!base || !base->pixels) return nullptr;
  return std::make_shared<HXWatermark>(std::filesystem::path(), std::move(base));
}

std::shared_ptr<HXWatermark> HXWatermark::initWithURL(const std::filesystem::path& url) {
  std::error_code ec;
  if (url.empty() || !std::filesystem::is_regular_file(url, ec)) return nullptr;
  auto base = decodeFile(url);
  if (!base) return nullptr;
  return std::make_shared<HXWatermark>(url, std::move(base));
}

std::shared_ptr<HXWatermark> HXWatermark::initWithDict(const json& dict) {
  if (!dict.is_object()) return nullptr;
  auto text = [&](const char* key) { return OverlayNumberText::textOf(dict.value(key, json())); };
  // The url must name a readable image file. Without it no watermark is made, whatever the other
  // keys hold.
  auto watermark = initWithURL(text("url"));
  if (!watermark) return nullptr;
  // Each value is read as text and then parsed as a leading number. Each setter publishes its own
  // new State, so a reader may briefly see the new opacity with the default transform.
  watermark->setAlpha(OverlayNumberText::leadingFloat(text("alpha")));
  watermark->setTransform(Rect2D::make(OverlayNumberText::leadingDouble(text("x")),
                                       OverlayNumberText::leadingDouble(text("y")),
                                       OverlayNumberText::leadingDouble(text("w")),
                                       OverlayNumberText::leadingDouble(text("h"))));
  return watermark;
}

json HXWatermark::saveDict() const {
  const auto s = state();
  return json{{"watermark",
               {{"url", url_.string()},
                {"x", OverlayNumberText::numberText(s->transform.origin.x)},
                {"y", OverlayNumberText::numberText(s->transform.origin.y)},
                {"w", OverlayNumberText::numberText(s->transform.size.width)},
                {"h", OverlayNumberText::numberText(s->transform.size.height)},
                {"alpha", OverlayNumberText::numberText(s->alpha)}}}};
}

void HXWatermark::setTransform(const Rect2D& transform) {
  // Copies the whole current State and replaces the transform. The rect is recomputed from the
  // base, so the two stay consistent.
  auto s = std::make_shared<State>(*state());
  s->transform = transform;
  s->rect = placedRect(transform, sizeOf(*s->base));
  state_.store(std::move(s));
}

void HXWatermark::setAlpha(float alpha) {
  auto s = std::make_shared<State>(*state());
  s->alpha = alpha;
  // At full opacity the base itself is drawn. A fade that fails falls back to the unfaded base
  // rather than to nothing.
  auto faded = alpha >= 1.0f ? s->base : HXWatermarkUtils::imageWithAlpha(*s->base, alpha);
  s->image = faded ? faded : s->base;
  state_.store(std::move(s));
}

void HXWatermark::replacePicture(std::shared_ptr<const Image> base, std::shared_ptr<const Image> image,
                                 const Rect2D* transform) {
  // Both pictures must be given. With either missing, the call does nothing and the current state
  // stays.
  if (!base || !image) return;
  auto s = std::make_shared<State>(*state());
  s->base = std::move(base);
  s->image = std::move(image);
  if (transform) s->transform = *transform;
  // The rect is recomputed even when no transform is given, because the new base may have a
  // different size.
  s->rect = placedRect(s->transform, sizeOf(*s->base));
  state_.store(std::move(s));
}

Rect2D HXWatermark::normalTransform() const {
  const Rect2D t = transform();
  // Divides centre and scale by the canvas size. The result is expressed in fractions of the 1280
  // x 720 design canvas.
  return Rect2D::make(t.origin.x / kCanvas.width, t.origin.y / kCanvas.height, t.size.width / kCanvas.width,
                      t.size.height / kCanvas.height);
}

Rect2D HXWatermark::normalRect() const { return HXWatermarkUtils::normalize(rect(), kCanvas); }

CompositeImagePtr HXWatermark::ciimage(Size2D size) const {
  const auto s = state();
  // A hit needs the very same State pointer and an equal output size. A change of output size
  // alone also rebuilds the picture.
  if (auto c = cache_.load(); c && c->state == s && c->frame == size) return c->image;
  // Normalises the rect against the design canvas and scales it to the output. A placement on 1280
  // x 720 thus lands proportionally on any frame size.
  const Rect2D r = HXWatermarkUtils::denormalize(HXWatermarkUtils::normalize(s->rect, kCanvas), size);
  const double tw = s->transform.size.width / kCanvas.width * size.width;
  const double th = s->transform.size.height / kCanvas.height * size.height;
  CompositeImagePtr picture = CompositeImage::withImage(s->image);
  // A picture that cannot be wrapped, or a zero or negative size, caches a null image for this
  // State and size instead of drawing.
  if (picture && tw > 0 && th > 0) picture = HXWatermarkUtils::crop(picture->scaled(tw, th), r, size);
  else picture = nullptr;
  cache_.store(std::make_shared<Cache>(Cache{s, size, picture}));
  return picture;
}
