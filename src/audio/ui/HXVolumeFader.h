// The strip's volume fader: a slider with a thin black track and a knob, valued from
// 0 to 1.143 (1.0 is unity). The knob and track geometry are pure functions of the
// control's frame and value. GUI thread only.
#pragma once

#include <QRectF>
#include <QSizeF>
#include <QSlider>

class HXVolumeFader : public QSlider {
  Q_OBJECT

 public:
  static constexpr double kMaximum = 1.143;
  static constexpr int kTrackWidth = 3;
  // The knob picture's size (width across the track, height along it).
  static constexpr QSizeF kKnobSize{22.0, 11.0};
  // Slider steps per unit of value.
  static constexpr int kStepsPerUnit = 1000;

  explicit HXVolumeFader(Qt::Orientation orientation = Qt::Vertical, QWidget* parent = nullptr);

  double value() const;
  void setValue(double value);

  // The drawn track inside `bounds`: 10 points short of each end when vertical.
  static QRectF trackRect(const QRectF& bounds, bool vertical);
  // The knob rectangle in y-up coordinates of a control of size `frame`: value t of the
  // range puts it t of the way along; `flipped` counts from the other end (vertical).
  static QRectF knobRect(const QSizeF& frame, double value, double minimum, double maximum, bool vertical,
                         bool flipped);

 protected:
  void paintEvent(QPaintEvent* event) override;
};
