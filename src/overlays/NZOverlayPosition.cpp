/*
 * Keeps an overlay's placement on a fixed canvas of kCanvasWidth by kCanvasHeight units and maps
 * it onto a parent view and onto the rendered video. configurePropertiesWithDict turns a position
 * description, whose lengths are percent, pixel or fractional texts resolved by normalizedPixelsOf
 * and then justified, into defaultFrame_ and frame_. positionJson writes both back as pixels with
 * left and bottom justification, so reading the result again gives the same frames. The
 * constructor, configurePropertiesWithDict and setFrame each recompute renderFrame_ from the
 * rendered video size after they set frame_, while frameWithParentSize is computed fresh on every
 * call.
 */
#include "overlays/NZOverlayPosition.h"

#include <cmath>
#include <string>

#include <nlohmann/json.hpp>

#include "foundation/HXSettings.h"
#include "overlays/OverlayNumberText.h"
#include "platform/DurableFile.h"
#include "platform/JsonParse.h"
#include "platform/Log.h"

using nlohmann::json;

namespace {
// Half away from zero, in single precision.
float roundF(double v) { return std::round(static_cast<float>(v)); }

const json& member(const json& object, const char* key) {
  static const json kNull;
  if (!object.is_object()) return kNull;
  auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}

std::string word(const json& value) { return value.is_string() ? value.get<std::string>() : std::string(); }

float length(const json& object, const char* key, float extent) {
  return NZOverlayPosition::normalizedPixelsOf(extent, OverlayNumberText::textOf(member(object, key)));
}

std::string pxText(double v) { return OverlayNumberText::numberText(v) + "px"; }
}  // namespace

NZOverlayPosition::NZOverlayPosition(RenderedVideoSize renderedVideoSize)
    : renderedVideoSize_(std::move(renderedVideoSize)) {
  // Computed right away, so renderFrame_ has a value before any description is applied.
  updateRenderFrame();
}

NZOverlayPosition NZOverlayPosition::initWithPositionJsonPath(const std::filesystem::path& path,
                                                              RenderedVideoSize renderedVideoSize) {
  NZOverlayPosition p(std::move(renderedVideoSize));
  p.positionJsonPath_ = path;
  std::string text;
  int err = 0;
  // An unreadable file still gives a position with the full-canvas frame, and the path is kept so
  // savePositionJson can create the file later.
  if (!DurableFile::read(path, text, err)) {
    HXLogWarning("Failed to load position JSON file for overlay with position JSON path: {}", path.string());
    p.configurePropertiesWithDict(json::object());
    return p;
  }
  p.configurePropertiesWithDict(JsonParse::parse(text));
  return p;
}

NZOverlayPosition NZOverlayPosition::initWithPositionJson(std::string_view text, RenderedVideoSize renderedVideoSize) {
  NZOverlayPosition p(std::move(renderedVideoSize));
  p.configurePropertiesWithDict(JsonParse::parse(text));
  return p;
}

void NZOverlayPosition::configurePropertiesWithDict(const json& dict) {
  isMovable_ = false;
  isPermanent_ = false;
  // Without a destination object the frame covers the whole canvas from origin 0,0, and movable
  // and permanent stay false.
  double X = 0, Y = 0, w = kCanvasWidth, h = kCanvasHeight;
  const json& destination = member(dict, "destination");
  if (destination.is_object()) {
    const json& location = member(destination, "location");
    const json& size = member(destination, "size");
    const float x = length(location, "x", kCanvasWidth);
    const float y = length(location, "y", kCanvasHeight);
    const float fw = size.is_object() ? length(size, "w", kCanvasWidth) : kCanvasWidth;
    const float fh = size.is_object() ? length(size, "h", kCanvasHeight) : kCanvasHeight;
    const json& justification = member(destination, "justification");
    const bool hasJustification = justification.is_object();
    // Defaults to left and top only when the justification object is absent; a present object
    // without x or y gives an empty word, which justifyX and justifyY turn into 0.
    const std::string jx = hasJustification ? word(member(justification, "x")) : "left";
    const std::string jy = hasJustification ? word(member(justification, "y")) : "top";
    X = justifyX(x, fw, kCanvasWidth, jx);
    // The y axis counts up from the bottom: with top justification, y of 10px and height 100px, Y
    // = kCanvasHeight - 110.
    Y = justifyY(y, fh, kCanvasHeight, jy);
    w = fw;
    h = fh;
    isMovable_ = OverlayNumberText::boolOf(member(dict, "movable"));
    isPermanent_ = OverlayNumberText::boolOf(member(dict, "permanent"));
  }
  defaultFrame_ = Rect2D::make(X, Y, w, h);
  frame_ = defaultFrame_;
  const json& saved = member(dict, "savedPosition");
  if (saved.is_object()) {
    // Only the origin of frame_ moves; defaultFrame_ keeps the justified place, and the saved x
    // and y are taken as they stand, without justification.
    frame_.origin = {length(saved, "x", kCanvasWidth), length(saved, "y", kCanvasHeight)};
  }
  updateRenderFrame();
}

namespace {
// A length beyond single precision (a file's "1e38%") counts as 0, not as infinity.
float finiteOrZero(double v) {
  const float f = static_cast<float>(v);
  return std::isfinite(f) ? f : 0.0f;
}
}  // namespace

// With an extent of 1000: "50%" gives 500, "12px" gives 12, "0.5" gives 500, "2" gives 2 and "-1"
// gives -1000. The "%" test comes first, so a text holding both "%" and "px" is a percentage.
float NZOverlayPosition::normalizedPixelsOf(float extent, std::string_view text) {
  const std::string_view t = OverlayNumberText::trimmed(text);
  const float n = OverlayNumberText::leadingFloat(t);
  if (!std::isfinite(n)) return 0;
  if (t.find('%') != std::string_view::npos) return finiteOrZero(n / 100.0f * extent);
  if (t.find("px") != std::string_view::npos) return n;
  if (n >= -1.0f && n <= 1.0f) return n * extent;
  return n;
}

float NZOverlayPosition::justifyX(float x, float width, float maxWidth, std::string_view justification) {
  if (justification == "left") return x;
  // Summed in double and then narrowed to float; a result outside float range becomes 0, and so
  // does an unknown word.
  if (justification == "center") return finiteOrZero(x + double(maxWidth) * 0.5 - double(width) * 0.5);
  if (justification == "right") return finiteOrZero(double(maxWidth) - width - x);
  return 0;
}

float NZOverlayPosition::justifyY(float y, float height, float maxHeight, std::string_view justification) {
  // "top" measures y down from the top edge, which means subtracting it from the canvas height,
  // while "bottom" takes y as it is.
  if (justification == "top") return finiteOrZero(double(maxHeight) - height - y);
  if (justification == "center") return finiteOrZero(y + double(maxHeight) * 0.5 - double(height) * 0.5);
  if (justification == "bottom") return y;
  return 0;
}

json NZOverlayPosition::positionJson() const {
  // Lengths carry "px": a plain 1 or 0.5 would read back as a fraction of the canvas.
  return json{
      {"destination",
       {{"location", {{"x", pxText(defaultFrame_.origin.x)}, {"y", pxText(defaultFrame_.origin.y)}}},
        {"size", {{"w", pxText(defaultFrame_.size.width)}, {"h", pxText(defaultFrame_.size.height)}}},
        {"justification", {{"x", "left"}, {"y", "bottom"}}}}},
      {"savedPosition", {{"x", pxText(frame_.origin.x)}, {"y", pxText(frame_.origin.y)}}},
      {"movable", isMovable_ ? "true" : "false"},
      {"permanent", isPermanent_ ? "true" : "false"},
  };
}

bool NZOverlayPosition::savePositionJson() const {
  std::string error;
  // An empty path, as left by initWithPositionJson, is logged and answered false just like a
  // failed write.
  if (positionJsonPath_.empty() || !DurableFile::write(positionJsonPath_, positionJson().dump(2), error)) {
    HXLogWarning("Failed to write position JSON file for overlay with position JSON path: {}",
                 positionJsonPath_.string());
    return false;
  }
  return true;
}

Size2D NZOverlayPosition::scaleSizeForParentSize(Size2D parent) const {
  return {parent.width / kCanvasWidth, parent.height / kCanvasHeight};
}

Rect2D NZOverlayPosition::frameWithParentSize(Size2D parent) const {
  // Works on a doubled grid: the parent size and the scaled frame are rounded to whole half-units,
  // fitted, then halved, so results land on multiples of 0.5. Only the height sets the scale; when
  // the parent is as tall as the canvas, s = 2 and a width of 100 gives w2 = 200, so 100 comes
  // back.
  const float W2 = roundF(2 * parent.width);
  const float H2 = roundF(2 * parent.height);
  const float s = H2 / kCanvasHeight;
  float x2 = roundF(frame_.origin.x * s), y2 = roundF(frame_.origin.y * s);
  float w2 = roundF(frame_.size.width * s), h2 = roundF(frame_.size.height * s);
  // The size is shrunk to fit first, then the origin is moved back so that the frame ends at the
  // far edge.
  if (W2 < w2) w2 = W2;
  if (H2 < h2) h2 = H2;
  if (x2 + w2 > W2) x2 = roundF(W2 - w2);
  if (y2 + h2 > H2) y2 = roundF(H2 - h2);
  return Rect2D::make(x2 / 2, y2 / 2, w2 / 2, h2 / 2);
}

void NZOverlayPosition::setFrame(const Rect2D& frame) {
  frame_ = frame;
  updateRenderFrame();
}

Size2D NZOverlayPosition::renderedVideoSize() const {
  if (renderedVideoSize_) return renderedVideoSize_();
  // Without an injected size function, the rendered video size comes from the shared settings.
  return HXSettings::sharedManager().renderedVideoSize().size();
}

void NZOverlayPosition::updateRenderFrame() {
  const Size2D video = renderedVideoSize();
  const double RW = video.width, RH = video.height;
  const float s = static_cast<float>(RH / kCanvasHeight);
  // Rounds up with ceil to whole video pixels, unlike the rounding in frameWithParentSize, and
  // then fits the frame into the video the same way.
  double rx = std::ceil(frame_.origin.x * s), ry = std::ceil(frame_.origin.y * s);
  double rw = std::ceil(frame_.size.width * s), rh = std::ceil(frame_.size.height * s);
  if (RW < rw) rw = roundF(RW);
  if (RH < rh) rh = roundF(RH);
  if (rx + rw > RW) rx = roundF(RW - rw);
  if (ry + rh > RH) ry = roundF(RH - rh);
  renderFrame_ = Rect2D::make(rx, ry, rw, rh);
}
