/*
 * Draws a vertical level meter fed from any thread. `setAudioLevel` converts decibels to a meter
 * value under the mutex, updates the held peak and the pixel heights, and queues a partial repaint
 * only when either height moved by 2 pixels or more. The queued repaint also marks the meter
 * hidden when none of it is visible. While hidden, levels are dropped and only a queued visibility
 * check can clear the mark. `paintEvent` snapshots the shared fields under the lock and paints
 * from them. The pixel scale is fixed by the first non-empty resize.
 */
#include "audio/ui/HXLevelIndicator2.h"
#include "platform/Mutex.h"

#include <QMetaObject>
#include <QPainter>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>
#include <cstdlib>

HXLevelIndicator2::HXLevelIndicator2(QWidget* parent, Clock clock)
    : QWidget(parent), clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })) {
  setMinimumWidth(6);
}

float HXLevelIndicator2::meterValue(float decibels) {
  if (std::isnan(decibels)) return -INFINITY;
  // For example, -70 dB gives 0, 0 dB gives 20 and 5 dB gives 21.43, the critical threshold.
  return (decibels + 70.0f) / 3.5f;
}

int32_t HXLevelIndicator2::pixelValueFor(float value, double scaleHeight) {
  if (scaleHeight <= 0 || std::isnan(value)) return 0;
  // For example, value 20 on a 200-pixel scale gives 20 / 24.23 * 200 = 165.08, which rounds to
  // 165.
  const double pixels = double(value) / double(kMaxValue - kMinValue) * scaleHeight;
  const double low = -kPeakIndicatorHeight;
  // The lower bound lets silence sit the marker's height below the bottom edge, so the marker is
  // drawn out of sight.
  const double clamped = std::clamp(pixels, low, scaleHeight);  // -inf and +inf included
  return static_cast<int32_t>(std::lround(clamped));
}

HXLevelIndicator2::Band HXLevelIndicator2::bandFor(float value) {
  if (value > kCriticalValue) return Band::Critical;
  if (value > kWarningValue) return Band::Warning;
  return Band::Normal;
}

bool HXLevelIndicator2::setAudioLevel(float decibels) {
  UniqueLock lock(mutex_);
  // While hidden, the level is neither stored nor counted.
  if (hidden_) {
    lock.unlock();
    // The first level after the meter shows again only finds it visible.
    QMetaObject::invokeMethod(
        this, [this] {
          if (!visibleRegion().isEmpty()) {
            MutexLock l(mutex_);
            hidden_ = false;
          }
        },
        Qt::QueuedConnection);
    return false;
  }
  const float v = meterValue(decibels);
  floatValue_ = v;
  const auto now = clock_();
  // A new high resets the hold timer. Otherwise, once 0.5 s have passed, the peak falls a third of
  // the way toward the level on every call: peak 18 and level 12 give 16.
  if (v > peak_) {
    peak_ = v;
    peakTime_ = now;
  } else if (now - peakTime_ > kPeakHold) {
    peak_ = (2 * peak_ + v) / 3;
  }
  const int32_t oldPixel = pixelValue_;
  const int32_t oldPeakPixel = peakPixelValue_;
  pixelValue_ = pixelValueFor(v, scaleHeight_);
  peakPixelValue_ = pixelValueFor(peak_, scaleHeight_);
  // Pixel values stay within the scale, so the differences cannot overflow.
  if (std::abs(oldPixel - pixelValue_) < 2 && std::abs(oldPeakPixel - peakPixelValue_) < 2) return false;
  ++redrawRequests_;
  const int32_t newPeakPixel = peakPixelValue_;
  // The lock is released before queuing so the GUI thread can take it in the repaint.
  lock.unlock();
  requestRedraw(oldPeakPixel, newPeakPixel);
  return false;
}

void HXLevelIndicator2::requestRedraw(int32_t oldPeakPixel, int32_t newPeakPixel) {
  QMetaObject::invokeMethod(
      this,
      [this, oldPeakPixel, newPeakPixel] {
        // Only the strip from the bottom up to the higher marker changes.
        const int top = std::max(oldPeakPixel, newPeakPixel) + 2 * kPeakIndicatorHeight;
        update(QRect(0, height() - top, width(), top));
        // The hidden mark set here is what makes `setAudioLevel` drop levels until the widget is
        // visible again.
        if (visibleRegion().isEmpty()) {
          MutexLock lock(mutex_);
          hidden_ = true;
        }
      },
      Qt::QueuedConnection);
}

float HXLevelIndicator2::floatValue() const {
  MutexLock lock(mutex_);
  return floatValue_;
}
float HXLevelIndicator2::peak() const {
  MutexLock lock(mutex_);
  return peak_;
}
int32_t HXLevelIndicator2::pixelValue() const {
  MutexLock lock(mutex_);
  return pixelValue_;
}
int32_t HXLevelIndicator2::peakPixelValue() const {
  MutexLock lock(mutex_);
  return peakPixelValue_;
}
double HXLevelIndicator2::scaleHeight() const {
  MutexLock lock(mutex_);
  return scaleHeight_;
}
int HXLevelIndicator2::redrawRequests() const {
  MutexLock lock(mutex_);
  return redrawRequests_;
}
bool HXLevelIndicator2::isMarkedHidden() const {
  MutexLock lock(mutex_);
  return hidden_;
}

void HXLevelIndicator2::setOverrideMeterColor(std::optional<QColor> color) {
  {
    MutexLock lock(mutex_);
    overrideMeterColor_ = color;
  }
  update();
}

void HXLevelIndicator2::resizeEvent(QResizeEvent* event) {
  MutexLock lock(mutex_);
  // The scale is taken once; later size changes only change what is drawn.
  if (scaleHeight_ <= 0 && event->size().height() > 0) scaleHeight_ = event->size().height();
}

void HXLevelIndicator2::paintEvent(QPaintEvent*) {
  float value, peak;
  int32_t p, peakPixel;
  std::optional<QColor> override;
  {
    MutexLock lock(mutex_);
    value = floatValue_;
    peak = peak_;
    p = pixelValue_;
    peakPixel = peakPixelValue_;
    override = overrideMeterColor_;
  }
  QPainter painter(this);
  const int w = width();
  const int h = height();
  // Meter coordinates grow upwards from the bottom edge.
  auto upRect = [h, w](int y, int height) { return QRect(0, h - (y + height), w, height); };
  // The black backdrop covers everything above the bar.
  painter.fillRect(upRect(p + 1, h - (p + 1)), Qt::black);
  QColor bar = override ? *override
               : bandFor(value) == Band::Critical ? QColor(Qt::red)
               : bandFor(value) == Band::Warning  ? QColor(Qt::yellow)
                                                  : QColor(Qt::green);
  // A zero or negative bar height draws no bar.
  if (p > 0) painter.fillRect(upRect(0, p), bar);
  QColor marker = Qt::gray;
  // The marker stays gray when it sits at the bar's height or in the normal band.
  if (peakPixel != p && bandFor(peak) == Band::Critical) marker = Qt::red;
  else if (peakPixel != p && bandFor(peak) == Band::Warning) marker = Qt::yellow;
  painter.fillRect(upRect(peakPixel, kPeakIndicatorHeight), marker);
}
