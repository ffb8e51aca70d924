// Draws CompositeImage recipes into 8-bit premultiplied BGRA memory on the processor.
// Keeps its scratch memory and scaler between calls, so a steady stream of pictures
// allocates nothing. Not shared: one thread (a render queue) owns an instance.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "mixer/CompositeImage.h"

class LanczosScaler;
class PixelBuffer;
class SWScaleAPI;

class ImageRenderer {
 public:
  ImageRenderer();
  ~ImageRenderer();
  ImageRenderer(const ImageRenderer&) = delete;
  ImageRenderer& operator=(const ImageRenderer&) = delete;

  // Draws `image` into `width` x `height` BGRA pixels at `base` (rows top first,
  // `bytesPerRow` apart); the target's lower-left corner is the working-space point
  // `origin`, one pixel per unit. Everything the picture does not cover becomes
  // transparent black. False (target untouched) for a bad target.
  bool render(const CompositeImage& image, uint8_t* base, int width, int height,
              std::size_t bytesPerRow, Point2D origin = {});
  // The same into a BGRA pixel buffer, which it locks for the call.
  bool render(const CompositeImage& image, PixelBuffer& target, Point2D origin = {});

  // Pictures whose pixels could not be read or converted since creation.
  uint64_t failedLayers() const { return failedLayers_; }
  // Lanczos scaling contexts made since creation (nested recipes not counted).
  int64_t lanczosContextsCreated() const;
  // Scaler set-ups made since creation: one per conversion geometry in steady use.
  int64_t scaleContextsCreated() const;

 private:
  struct PixelRect {
    int x = 0, y = 0, w = 0, h = 0;  // target pixels, y down
    bool empty() const { return w <= 0 || h <= 0; }
  };
  struct Target {
    uint8_t* base;
    int width, height;
    std::size_t bytesPerRow;
    Point2D origin;
  };

  static PixelRect toPixels(const Rect2D& r, const Target& t);
  static PixelRect intersect(const PixelRect& a, const PixelRect& b);
  static bool coversTarget(const CompositeImage::Layer& l, const Target& t);
  // The target pixels a layer may touch.
  static PixelRect visibleRect(const CompositeImage::Layer& l, const Target& t);
  static bool contains(const PixelRect& outer, const PixelRect& inner);
  // Scales an opaque BGRA picture straight into the target; false when it must go
  // through scratch memory.
  bool drawScaledDirect(const CompositeImage::Layer& l, const PixelRect& d, const Target& t);
  void fillRect(const CompositeImage::Layer& l, const Target& t, const PixelRect& r, bool replace);
  // `replace`: the layer covers the whole target, which was not cleared.
  // `hole`: a part left to the next layer, which paints it opaquely (solid layers only).
  // `over`: the next layer when it may be blended onto this one while this one is
  // copied in (one pass instead of a copy and a blend); true when it was drawn so.
  bool drawLayer(const CompositeImage::Layer& l, const Target& t, bool replace, const PixelRect& hole,
                 const CompositeImage::Layer* over = nullptr);
  // A translucent picture drawn at its own size, source-over, in BGRA: its rows are read
  // straight from its pixels, so it can be blended while the layer below is copied.
  static bool blendsInOnePass(const CompositeImage::Layer& l, const Target& t);
  // Copies `base` (rows for the whole target) into the target with `over` source-over on it.
  bool copyWithOver(const uint8_t* base, std::size_t baseStride, const CompositeImage::Layer& over,
                    const Target& t);
  // BGRA rows of the picture layer for the visible rectangle `v` of its placement `d`.
  const uint8_t* imageRows(const CompositeImage::Layer& l, const PixelRect& d, const PixelRect& v,
                           std::size_t& stride);
  void blendRows(const CompositeImage::Layer& l, const Target& t, const PixelRect& v,
                 const uint8_t* src, std::size_t stride, bool copy);
  // The whole picture of `l` resampled to w x h BGRA with a Lanczos filter, in scaled_;
  // null on failure.
  const uint8_t* lanczosScale(const CompositeImage::Layer& l, int w, int h, std::size_t& stride);

  struct LanczosEntry {
    std::unique_ptr<LanczosScaler> scaler;
    uint64_t lastUse = 0;
  };

  // One scaler per conversion (input size and format to output size): a program and a
  // PIP of another size, drawn every frame, must not rebuild one scaler twice a frame.
  struct ConversionKey {
    int inWidth, inHeight;
    uint32_t inFormat;
    int outWidth, outHeight;
    bool operator==(const ConversionKey&) const = default;
  };
  static constexpr std::size_t kMaxConverters = 4;
  // The scaler of `key`, most recently used first; the least recently used one goes
  // when a fifth conversion comes.
  SWScaleAPI& converterFor(const ConversionKey& key);

  // Per recipe: each layer's visible target pixels and whether it is drawn.
  std::vector<PixelRect> visible_;
  std::vector<uint8_t> draw_;
  // Every target pixel has full alpha so far (an opaque picture or colour filled it and
  // only source-over and source-atop layers followed): source-atop is then source-over,
  // whose kernel is faster.
  bool targetOpaque_ = false;
  std::vector<uint8_t> converted_;  // a picture in BGRA at its own size
  std::vector<uint8_t> scaled_;     // the visible part at its drawn size
  std::vector<uint8_t> nestedPixels_;
  std::vector<uint16_t> rowSums_;
  // Each keeps its context while its picture's geometry holds: a transition draws two
  // pictures, picture-in-picture a few more.
  std::array<LanczosEntry, 4> lanczosScalers_;
  uint64_t lanczosUses_ = 0;
  std::vector<std::pair<ConversionKey, std::unique_ptr<SWScaleAPI>>> converters_;
  int64_t retiredContexts_ = 0;  // made by scalers since dropped
  std::unique_ptr<ImageRenderer> nestedRenderer_;  // nested recipes, one level down
  uint64_t failedLayers_ = 0;
};
