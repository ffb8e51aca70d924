/*
 * Keeps the latest debug text under mutex_ and draws it on the background queue through render,
 * one pass at a time guarded by busy_. Each pass sizes a grid from the text, and makes a new
 * rounded panel only when the grid changes. It then fades the panel by the watermark's alpha,
 * draws the text with drawText_ and hands both images to replacePicture. Text that changes during
 * a pass is drawn by the same pass looping again.
 */
#include "overlays/HXDebugWatermark.h"

#include <algorithm>
#include <cmath>

#include "overlays/HXWatermarkUtils.h"
#include "platform/DispatchQueue.h"
#include "platform/Image.h"
#include "platform/Log.h"

std::shared_ptr<HXDebugWatermark> HXDebugWatermark::create(DrawText drawText, Post onBackground) {
  if (!onBackground)
    onBackground = [](std::function<void()> work) { DispatchQueue::global()->async(std::move(work)); };
  // The 1x1 clear image is the starting picture; its width of 1 makes the first render build a
  // real panel.
  auto blank = HXWatermarkUtils::imageWithColor(1, 1, HXColor{0, 0, 0, 0});
  if (!blank) return nullptr;
  auto watermark = std::make_shared<HXDebugWatermark>(std::move(drawText), std::move(onBackground), std::move(blank));
  // weakThis_ lets queued work skip a watermark that has already been released instead of keeping
  // it alive.
  watermark->weakThis_ = watermark;
  return watermark;
}

HXDebugWatermark::HXDebugWatermark(DrawText drawText, Post onBackground, std::shared_ptr<const Image> blank)
    : HXWatermark(std::filesystem::path(), std::move(blank)),
      drawText_(std::move(drawText)),
      onBackground_(std::move(onBackground)) {}

void HXDebugWatermark::setString(const std::string& text) {
  MutexLock lock(mutex_);
  // Equal text returns early, so text set on every frame only draws when it changes.
  if (text == string_) return;
  string_ = text;
  update();
}

std::string HXDebugWatermark::string() const {
  MutexLock lock(mutex_);
  return string_;
}

void HXDebugWatermark::update() {
  if (busy_) return;  // the drawing under way picks the new text up when it ends
  busy_ = true;
  // The queued work holds only a weak pointer, so a watermark released before the work runs is not
  // drawn.
  onBackground_([weak = weakThis_] {
    if (auto self = weak.lock()) self->render();
  });
}

void HXDebugWatermark::render() {
  std::string text;
  {
    MutexLock lock(mutex_);
    text = string_;
  }
  for (;;) {
    const Size2D grid = findSize(text);
    const int cols = static_cast<int>(grid.width), rows = static_cast<int>(grid.height);
    // A new panel is also made while the base is still the 1-point blank from create.
    const bool newPanel = cols != lastCols_ || rows != lastRows_ || base()->extent.size.width <= 1;
    std::shared_ptr<const Image> panel = newPanel ? generateImage(kFontSize, cols, rows) : base();
    if (panel) {
      if (newPanel) {
        lastCols_ = cols;
        lastRows_ = rows;
      }
      // At full alpha the panel is reused; otherwise a faded copy is made on each pass.
      std::shared_ptr<const Image> faded = alpha() >= 1.0f ? panel : HXWatermarkUtils::imageWithAlpha(*panel, alpha());
      std::shared_ptr<const Image> drawn;
      if (faded && drawText_) drawn = drawText_(*faded, text, TextStyle{});
      if (!drawText_ && !warnedNoText_) {
        warnedNoText_ = true;
        HXLogError("Debug watermark: no text drawing available, showing the panel only");
      }
      // Without drawn text, the faded panel is shown, or the plain panel if fading failed.
      if (!drawn) drawn = faded ? faded : panel;
      if (newPanel) {
        // Only a new panel is placed again, kMargin points from the top left; otherwise nullptr
        // keeps the current placement.
        const Rect2D placed = HXWatermarkUtils::topLeft(panel->extent.size, kMargin);
        replacePicture(panel, drawn, &placed);
      } else {
        replacePicture(panel, drawn, nullptr);
      }
    }
    // The text is compared under the lock. A setString during drawing either sees busy_ set and
    // leaves the change to this loop, or runs after busy_ is cleared and posts a new pass.
    MutexLock lock(mutex_);
    if (string_ == text) {
      busy_ = false;
      return;
    }
    text = string_;  // changed while drawing: draw the newest text too
  }
}

Size2D HXDebugWatermark::findSize(const std::string& text) {
  // lines starts at 1, so "" gives (0, 1) and "ab\ncde" gives (3, 2).
  std::size_t longest = 0, current = 0, lines = 1;
  for (unsigned char c : text) {
    if (c == '\n') {
      longest = std::max(longest, current);
      current = 0;
      ++lines;
    } else if ((c & 0xC0) != 0x80) {  // one per character, not per UTF-8 byte
      ++current;
    }
  }
  longest = std::max(longest, current);
  return Size2D{static_cast<double>(longest), static_cast<double>(lines)};
}

std::shared_ptr<const Image> HXDebugWatermark::generateImage(float fontSize, int cols, int rows) {
  // For example, 10 columns and 8 rows at 35 points give 213.5 by 350, which rounds up to 214 by
  // 350 pixels.
  const float width = static_cast<float>(cols) * 0.61f * fontSize;
  const float height = static_cast<float>(rows) * 1.25f * fontSize;
  auto panel = HXWatermarkUtils::imageWithColor(static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height)),
                                                HXColor::black());
  if (!panel) return nullptr;
  auto faded = HXWatermarkUtils::imageWithAlpha(*panel, kPanelAlpha);
  // Null when any step fails; render then replaces no picture on that pass.
  return faded ? HXWatermarkUtils::imageWithRadius(*faded, kPanelRadius) : nullptr;
}
