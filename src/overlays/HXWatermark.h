// The operator's image watermark: a picture placed on the 1280 x 720 design canvas by
// its centre and scale factors, drawn at an opacity, and its program-sized form cached
// per output size. The main thread changes it while the video mixer thread reads it:
// each change publishes a new immutable state, so a reader always sees a whole one.
#pragma once

#include <filesystem>
#include <memory>

#include <nlohmann/json_fwd.hpp>

#include "mixer/CompositeImage.h"
#include "platform/Geometry.h"
#include "platform/PublishedValue.h"

struct Image;

class HXWatermark {
 public:
  // From an image file (PNG or JPEG); null when it is missing or cannot be decoded.
  static std::shared_ptr<HXWatermark> initWithURL(const std::filesystem::path& url);
  // From the value under "watermark" of the saved form; null for anything unusable.
  static std::shared_ptr<HXWatermark> initWithDict(const nlohmann::json& dict);
  // Over a premultiplied BGRA picture at its own size; null without pixels. Bottom left
  // with margin 5, scale 1, opacity 1.
  static std::shared_ptr<HXWatermark> initWithImage(std::shared_ptr<const Image> base);

  // {"watermark": {"url", "x", "y", "w", "h", "alpha"}}, numbers as text.
  nlohmann::json saveDict() const;

  // (centre x, centre y, scale w, scale h) on the canvas.
  void setTransform(const Rect2D& transform);
  void setAlpha(float alpha);

  const std::filesystem::path& url() const { return url_; }
  std::shared_ptr<const Image> base() const { return state()->base; }
  // `base` drawn at `alpha`.
  std::shared_ptr<const Image> image() const { return state()->image; }
  float alpha() const { return state()->alpha; }
  Rect2D transform() const { return state()->transform; }
  Rect2D normalTransform() const;
  Rect2D rect() const { return state()->rect; }
  Rect2D normalRect() const;

  // The watermark for an output of `size` pixels, cropped to it and lying at the
  // origin; cached until the size, transform or opacity changes. Any thread.
  CompositeImagePtr ciimage(Size2D size) const;

  // Use the factories; public for std::make_shared.
  HXWatermark(std::filesystem::path url, std::shared_ptr<const Image> base);
  virtual ~HXWatermark() = default;
  HXWatermark(const HXWatermark&) = delete;
  HXWatermark& operator=(const HXWatermark&) = delete;

 protected:
  // Publishes a new picture: `image` is what is drawn (`base` at the opacity, or more);
  // a new base also places it anew at `transform`.
  void replacePicture(std::shared_ptr<const Image> base, std::shared_ptr<const Image> image,
                      const Rect2D* transform);

 private:
  struct State {
    std::shared_ptr<const Image> base;
    std::shared_ptr<const Image> image;
    float alpha = 1;
    Rect2D transform;
    Rect2D rect;
  };
  struct Cache {
    std::shared_ptr<const State> state;  // what it was made from
    Size2D frame;
    CompositeImagePtr image;
  };
  std::shared_ptr<const State> state() const { return state_.load(); }

  const std::filesystem::path url_;
  PublishedValue<std::shared_ptr<const State>> state_;
  mutable PublishedValue<std::shared_ptr<const Cache>> cache_;
};
