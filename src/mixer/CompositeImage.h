// A picture as a recipe: an extent in the compositor's working space (origin lower
// left, y up) and an ordered list of layers (pictures, solid colours, nested recipes)
// with their placement, clip and blend. Building one is cheap and touches no pixels;
// ImageRenderer draws it. Immutable once made, so any thread may read and share it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/Geometry.h"

struct Image;
struct HXColor;

class CompositeImage;
using CompositeImagePtr = std::shared_ptr<const CompositeImage>;

// Affine map without rotation: p' = (sx * x + tx, sy * y + ty). Scales are positive.
struct ImageTransform {
  double sx = 1;
  double sy = 1;
  double tx = 0;
  double ty = 0;

  static ImageTransform scale(double sx, double sy) { return {sx, sy, 0, 0}; }
  static ImageTransform translation(double tx, double ty) { return {1, 1, tx, ty}; }
  // This map followed by `next`.
  ImageTransform then(const ImageTransform& next) const {
    return {sx * next.sx, sy * next.sy, tx * next.sx + next.tx, ty * next.sy + next.ty};
  }
  Point2D apply(Point2D p) const { return {sx * p.x + tx, sy * p.y + ty}; }
  Rect2D apply(const Rect2D& r) const;
};

class CompositeImage : public std::enable_shared_from_this<CompositeImage> {
 public:
  enum class Blend : uint8_t {
    SourceOver,  // layer over what is below
    SourceAtop,  // layer over what is below, only where that is covered
    Dissolve,    // mix with what is below by `weight` (the whole layer rectangle)
  };

  struct Layer {
    std::shared_ptr<const Image> image;       // pixels, or null
    CompositeImagePtr nested;                 // a recipe drawn first, or null
    uint8_t color[4] = {0, 0, 0, 0};          // solid layers: premultiplied b, g, r, a
    Rect2D rect;                              // where the layer lies, working space
    Rect2D clip;                              // nothing outside is drawn
    Blend blend = Blend::SourceOver;
    uint8_t weight = 255;                     // Dissolve: share of the layer
    bool opaque = false;                      // every pixel has full alpha
    bool lanczos = false;                     // pictures: Lanczos resampling when drawn at another size
    bool isSolid() const { return !image && !nested; }
  };

  // Far beyond any picture: the clip of an uncropped layer.
  static constexpr Rect2D kInfiniteRect = Rect2D{{-1e9, -1e9}, {2e9, 2e9}};

  // The picture at its extent. Null for a null image, one without pixels or with an
  // empty extent. Pictures in formats without alpha are opaque; `opaque` declares a
  // picture with alpha fully opaque too (camera frames), which lets it be copied
  // instead of blended.
  static CompositeImagePtr withImage(std::shared_ptr<const Image> image, bool opaque = false);
  // A colour (components 0...1, straight alpha) filling `extent`; null for an empty extent.
  static CompositeImagePtr withColor(const HXColor& color, const Rect2D& extent);
  // Premultiplied BGRA bytes of a colour, rounded.
  static void premultipliedBGRA(const HXColor& color, uint8_t out[4]);

  const Rect2D& extent() const { return extent_; }
  const std::vector<Layer>& layers() const { return layers_; }
  double width() const { return extent_.size.width; }
  double height() const { return extent_.size.height; }

  CompositeImagePtr transformed(const ImageTransform& t) const;
  CompositeImagePtr scaled(double sx, double sy) const { return transformed(ImageTransform::scale(sx, sy)); }
  // Scaled, and every picture in it resampled with a Lanczos filter (slower, sharper,
  // no aliasing of fine detail when shrinking) wherever it is drawn at another size.
  CompositeImagePtr lanczosScaled(double sx, double sy) const;
  CompositeImagePtr translated(double tx, double ty) const {
    return transformed(ImageTransform::translation(tx, ty));
  }
  // The part inside `rect`, in place (not moved). Null when nothing is left.
  CompositeImagePtr cropped(const Rect2D& rect) const;
  // This picture over `background`; the extent is the union. A null background gives
  // this picture.
  CompositeImagePtr sourceOver(const CompositeImagePtr& background) const;
  // This picture over `background` where the background is covered; the extent is the
  // background's. A null background gives null.
  CompositeImagePtr sourceAtop(const CompositeImagePtr& background) const;
  // from * (1 - t) + to * t over the union of both extents, t limited to 0...1. A null
  // side counts as transparent; both null gives null.
  static CompositeImagePtr dissolve(const CompositeImagePtr& from, const CompositeImagePtr& to,
                                    double t);

  // Use the factories; public for std::make_shared.
  CompositeImage(Rect2D extent, std::vector<Layer> layers);

 private:
  // Layers of this picture to lay on another, as one nested layer when its own blends
  // depend on what lies below it.
  std::vector<Layer> layersFor(Blend blend, const Rect2D& clip) const;
  CompositeImagePtr transformed(const ImageTransform& t, bool lanczos) const;

  Rect2D extent_;
  std::vector<Layer> layers_;
};

// Rectangle helpers of the working space.
Rect2D intersectRects(const Rect2D& a, const Rect2D& b);
Rect2D unionRects(const Rect2D& a, const Rect2D& b);
bool isEmptyRect(const Rect2D& r);
