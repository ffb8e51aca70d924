// The vertical level meter of an audio strip: a level in decibels shows as the meter
// value (L + 70) / 3.5 (-70 dB empty, 0 dB at 20 of 24.23 units), green, yellow above
// the warning value and red above the critical one, with a peak marker that holds for
// 0.5 s and then falls a third of the gap per level. It redraws only when the bar or
// the marker moved by 2 pixels or more, and drops levels while out of sight.
// setAudioLevel: any thread (the widget must outlive its callers); the rest: GUI thread.
#pragma once

#include <QColor>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include "platform/Mutex.h"

class HXLevelIndicator2 : public QWidget {
  Q_OBJECT

 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr float kMinValue = 0.0f;
  static constexpr float kMaxValue = 24.23f;
  static constexpr float kWarningValue = 17.14f;
  static constexpr float kCriticalValue = 21.43f;
  static constexpr int32_t kPeakIndicatorHeight = 4;
  static constexpr std::chrono::milliseconds kPeakHold{500};

  enum class Band { Normal, Warning, Critical };

  explicit HXLevelIndicator2(QWidget* parent = nullptr, Clock clock = {});

  // The meter value of a level; a level that is not a number counts as silence.
  static float meterValue(float decibels);
  // The height in pixels of a meter value on a scale `scaleHeight` pixels tall, rounded
  // half away from zero. Kept within [-marker height, scaleHeight]: silence (-inf) and
  // overloads draw as an empty or full bar without overflowing.
  static int32_t pixelValueFor(float value, double scaleHeight);
  static Band bandFor(float value);

  // Answers false always (the level is taken, or dropped while hidden).
  bool setAudioLevel(float decibels);

  float floatValue() const;
  float peak() const;
  int32_t pixelValue() const;
  int32_t peakPixelValue() const;
  // The pixel scale, taken from the first non-empty size; 0 before.
  double scaleHeight() const;
  void setOverrideMeterColor(std::optional<QColor> color);
  // Redraw requests made so far (levels that moved the bar or the marker enough).
  int redrawRequests() const;
  bool isMarkedHidden() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void requestRedraw(int32_t oldPeakPixel, int32_t newPeakPixel);

  Clock clock_;
  mutable Mutex mutex_;
  float floatValue_ = -5.0f;
  float peak_ = -5.0f;
  std::chrono::steady_clock::time_point peakTime_{};
  int32_t pixelValue_ = 0;
  int32_t peakPixelValue_ = 0;
  double scaleHeight_ = 0;
  bool hidden_ = false;
  int redrawRequests_ = 0;
  std::optional<QColor> overrideMeterColor_;
};
