// The debug watermark: a text block of station diagnostics on a rounded, three-quarter
// black panel in the top left corner of the design canvas. The text is set on the video
// mixer thread (for every frame while it is shown) and drawn on a background queue, one
// drawing at a time; only a change of the text draws, and the panel is made anew only
// when the text's grid of columns and rows changes. Any thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "overlays/HXWatermark.h"
#include "platform/Geometry.h"
#include "platform/Mutex.h"

class HXDebugWatermark : public HXWatermark {
 public:
  static constexpr float kFontSize = 35;
  static constexpr float kPanelAlpha = 0.75f;
  static constexpr float kPanelRadius = 15;
  static constexpr float kMargin = 15;

  // The text's look: a monospaced face at the font size, white at `white`, lines left-aligned.
  struct TextStyle {
    std::string family = "Courier";
    float pointSize = kFontSize;
    float white = 0.9f;
    float alpha = 1;
  };
  // Returns `panel` with `text` drawn over its whole rectangle from the top left, same
  // size; null when it cannot draw. Made by the folder that owns a text layout engine.
  using DrawText =
      std::function<std::shared_ptr<const Image>(const Image& panel, const std::string& text, const TextStyle& style)>;
  using Post = std::function<void(std::function<void()>)>;

  // `onBackground` empty: the default-priority global queue. Without `drawText` only the
  // panel is shown (and an error is logged once).
  static std::shared_ptr<HXDebugWatermark> create(DrawText drawText, Post onBackground = {});

  // A different text is drawn (on the background queue); the same text does nothing.
  void setString(const std::string& text);
  std::string string() const;

  // (length of the longest line, number of lines); lines end at '\n'.
  static Size2D findSize(const std::string& text);
  // A panel of cols x 0.61 x size by rows x 1.25 x size points, black at 0.75 with round corners.
  static std::shared_ptr<const Image> generateImage(float fontSize, int cols, int rows);

  HXDebugWatermark(DrawText drawText, Post onBackground, std::shared_ptr<const Image> blank);

 private:
  void update() REQUIRES(mutex_);
  void render();

  const DrawText drawText_;
  const Post onBackground_;
  std::weak_ptr<HXDebugWatermark> weakThis_;
  mutable Mutex mutex_;
  std::string string_ GUARDED_BY(mutex_);
  bool busy_ GUARDED_BY(mutex_) = false;
  // Background queue, one drawing at a time (busy_).
  int lastCols_ = 0;
  int lastRows_ = 0;
  bool warnedNoText_ = false;
};
