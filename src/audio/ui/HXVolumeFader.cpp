/*
 * Implements the fader: an integer slider of 0 to 1143 steps, which `value` and `setValue` show as
 * 0 to 1.143 by dividing or multiplying by 1000. `paintEvent` draws the track from `trackRect` and
 * the knob from `knobRect`. The knob rectangle is computed in y-up terms and mirrored into widget
 * coordinates for a vertical fader.
 */
#include "audio/ui/HXVolumeFader.h"

#include <QPainter>

#include <cmath>

HXVolumeFader::HXVolumeFader(Qt::Orientation orientation, QWidget* parent) : QSlider(orientation, parent) {
  setRange(0, static_cast<int>(std::lround(kMaximum * kStepsPerUnit)));
  // 1.0 becomes step 1000, unity gain.
  setValue(1.0);
  // The knob width fixes the narrow side: 22 by 60 vertical, 60 by 22 horizontal.
  setMinimumSize(orientation == Qt::Vertical ? QSize(int(kKnobSize.width()), 60)
                                             : QSize(60, int(kKnobSize.width())));
}

double HXVolumeFader::value() const { return QSlider::value() / double(kStepsPerUnit); }

// Rounds to the nearest step, so 0.4567 is stored as 457 and reads back as 0.457.
void HXVolumeFader::setValue(double value) { QSlider::setValue(static_cast<int>(std::lround(value * kStepsPerUnit))); }

QRectF HXVolumeFader::trackRect(const QRectF& b, bool vertical) {
  // On a 22-point-wide bounds the track starts (22 - 3) / 2 = 9.5 points in.
  if (vertical) return {b.x() + (b.width() - kTrackWidth) / 2, b.y() + 10, double(kTrackWidth), b.height() - 20};
  return {b.x(), b.y() + (b.height() - kTrackWidth) / 2, b.width(), double(kTrackWidth)};
}

QRectF HXVolumeFader::knobRect(const QSizeF& frame, double value, double minimum, double maximum, bool vertical,
                               bool flipped) {
  const float kw = float(kKnobSize.width());
  const float kh = float(kKnobSize.height());
  // An empty or inverted range puts the knob at the start instead of dividing by zero.
  double t = maximum > minimum ? (value - minimum) / (maximum - minimum) : 0.0;
  if (vertical) {
    if (flipped) t = 1 - t;
    return {0, (frame.height() - kh) * t, kw, kh};
  }
  // Horizontal knobs swap the picture's sides, so the 11-point side runs along the track.
  return {(frame.width() - kh) * t, 0, kh, kw};
}

void HXVolumeFader::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const bool vertical = orientation() == Qt::Vertical;
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::black);
  painter.drawRoundedRect(trackRect(QRectF(rect()), vertical), kTrackWidth / 2.0, kTrackWidth / 2.0);
  // Widget y grows downwards: a vertical knob rectangle in y-up terms is mirrored.
  QRectF knob = knobRect(QSizeF(size()), value(), 0, kMaximum, vertical, false);
  // For example, height 100 and value 1.0 give t = 0.875, knob y 77.9 and bottom 88.9, so the knob
  // moves to y 11.1 from the top.
  if (vertical) knob.moveTop(height() - knob.bottom());
  knob.moveLeft(vertical ? (width() - knob.width()) / 2 : knob.left());
  if (!vertical) knob.moveTop((height() - knob.height()) / 2);
  QLinearGradient shade(knob.topLeft(), knob.bottomLeft());
  shade.setColorAt(0, QColor(235, 235, 235));
  shade.setColorAt(1, QColor(150, 150, 150));
  painter.setBrush(shade);
  painter.setPen(QPen(QColor(60, 60, 60), 1));
  painter.drawRoundedRect(knob.adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
  painter.setPen(QPen(QColor(30, 30, 30), 1));
  if (vertical)
    painter.drawLine(QPointF(knob.left() + 3, knob.center().y()), QPointF(knob.right() - 3, knob.center().y()));
}
