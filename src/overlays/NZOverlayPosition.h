// Where one overlay page lies on the program: its rectangle on the 1280 x 720 overlay
// canvas (origin bottom left, y up), whether the operator may move it, whether it stays
// on air when overlays are cleared, and its rectangle in pixels of the rendered video.
// The only reader and writer of position files. Not shared: the main thread owns it.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "platform/Geometry.h"

class NZOverlayPosition {
 public:
  static constexpr float kCanvasWidth = 1280.0f;
  static constexpr float kCanvasHeight = 720.0f;
  // The rendered program video's size in pixels; empty: the shared settings' one.
  using RenderedVideoSize = std::function<Size2D()>;

  // The whole canvas, neither movable nor permanent.
  explicit NZOverlayPosition(RenderedVideoSize renderedVideoSize = {});
  // Read from a position file; a file that cannot be read or parsed gives the whole
  // canvas (the first is logged).
  static NZOverlayPosition initWithPositionJsonPath(const std::filesystem::path& path,
                                                    RenderedVideoSize renderedVideoSize = {});
  // Read from position text (no file); text that is not JSON gives the whole canvas.
  static NZOverlayPosition initWithPositionJson(std::string_view text, RenderedVideoSize renderedVideoSize = {});

  // Resets both switches, loads the keys of a position file and recomputes renderFrame.
  // Anything but an object loads as an empty one.
  void configurePropertiesWithDict(const nlohmann::json& dict);

  // A length of a position file on an axis of `extent` canvas units: "50%" of it,
  // "12px" units, a plain number within -1...1 a fraction of it, else units.
  static float normalizedPixelsOf(float extent, std::string_view text);
  // The bottom-left origin of a rectangle placed by justification words.
  static float justifyX(float x, float width, float maxWidth, std::string_view justification);
  static float justifyY(float y, float height, float maxHeight, std::string_view justification);

  // The file form: lengths written with "px" so that they read back as written.
  nlohmann::json positionJson() const;
  // Writes positionJson() to positionJsonPath atomically; false (logged) on failure or
  // without a path.
  bool savePositionJson() const;

  Size2D scaleSizeForParentSize(Size2D parent) const;
  // The page's rectangle in a parent view of `parent` points, on half points.
  Rect2D frameWithParentSize(Size2D parent) const;
  void updateRenderFrame();

  bool isMovable() const { return isMovable_; }
  bool isPermanent() const { return isPermanent_; }
  void setIsPermanent(bool permanent) { isPermanent_ = permanent; }
  const std::filesystem::path& positionJsonPath() const { return positionJsonPath_; }
  const Rect2D& frame() const { return frame_; }
  void setFrame(const Rect2D& frame);
  const Rect2D& defaultFrame() const { return defaultFrame_; }
  const Rect2D& renderFrame() const { return renderFrame_; }

 private:
  Size2D renderedVideoSize() const;

  RenderedVideoSize renderedVideoSize_;
  bool isMovable_ = false;
  bool isPermanent_ = false;
  std::filesystem::path positionJsonPath_;
  Rect2D frame_ = Rect2D::make(0, 0, kCanvasWidth, kCanvasHeight);
  Rect2D defaultFrame_ = frame_;
  Rect2D renderFrame_;
};
