// libFuzzer target over position files: any bytes as position text are loaded and laid
// out for views and the rendered video. Properties: every rectangle is finite, and the
// written form reads back to the same frames and switches (lengths carry "px").
// Seeds: fuzz/corpus/position.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "overlays/NZOverlayPosition.h"
#include "FuzzSupport.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

bool finite(const Rect2D& r) {
  return std::isfinite(r.origin.x) && std::isfinite(r.origin.y) && std::isfinite(r.size.width) &&
         std::isfinite(r.size.height);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_support::quietLog();
  const auto video = [] { return Size2D{1920, 1080}; };
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto p = NZOverlayPosition::initWithPositionJson(text, video);
  if (!finite(p.frame()) || !finite(p.defaultFrame())) fail("a position is not finite");
  p.frameWithParentSize({640, 360});
  p.renderFrame();
  const auto back = NZOverlayPosition::initWithPositionJson(p.positionJson().dump(), video);
  if (back.frame() != p.frame() || back.defaultFrame() != p.defaultFrame() || back.isMovable() != p.isMovable() ||
      back.isPermanent() != p.isPermanent())
    fail("a written position did not read back unchanged");
  return 0;
}
