// The off-screen notice views the watermark manager renders into system watermarks:
// the pre-broadcast notice (kind 1), the pre-broadcast countdown (kind 2) and the
// ad-break countdown (kind 4). Implemented by the views' own folder; main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

struct Image;

class HXWatermarkNoticeViewsProtocol {
 public:
  struct Rendering {
    std::shared_ptr<Image> image;  // premultiplied BGRA of the view's bounds, at the origin
    double viewWidth = 0;          // the view's width in points
  };

  virtual ~HXWatermarkNoticeViewsProtocol() = default;
  // Views of unknown kinds, or that could not be made, do nothing and render nothing.
  virtual void setViewHidden(int32_t kind, bool hidden) = 0;
  virtual void setCountdownText(const std::string& text) = 0;
  virtual Rendering renderView(int32_t kind) = 0;
};
