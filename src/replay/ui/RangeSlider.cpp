/*
 * Implements the trim bar. The selection is stored as fractions of [minValue, maxValue]: setField
 * converts values in and toValue converts them back out. A pointer press picks a knob, and each
 * move calls moveDraggedSlider. That method opens the notification flag and hands a new selection
 * to setSelection, which is the one place signals and the control callback are sent, and which
 * closes the flag again. The geometry methods return y-up rectangles used by both hit testing and
 * paintEvent, and paintEvent flips them into Qt's y-down space.
 */
#include "replay/ui/RangeSlider.h"

#include <QEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {

// Halves away from zero.
double roundHalfAway(double v) { return std::round(v); }

}  // namespace

RangeSlider::RangeSlider(QWidget* parent) : QWidget(parent) {}

RangeSlider::RangeSlider(const QRect& frame, QWidget* parent) : QWidget(parent) { setGeometry(frame); }

void RangeSlider::setMinValue(double v) {
  minValue_ = v;
  update();
}

void RangeSlider::setMaxValue(double v) {
  maxValue_ = v;
  update();
}

// Clearing the flag makes setSelection skip the start/end/position signals and the control
// callback; lengthChanged is still sent when the span changes.
void RangeSlider::setAlt_start(double v) {
  allowSelectionNotification_ = false;
  setStart(v);
}

void RangeSlider::setAlt_end(double v) {
  allowSelectionNotification_ = false;
  setEnd(v);
}

void RangeSlider::setAlt_position(double v) {
  allowSelectionNotification_ = false;
  setPosition(v);
}

// Example: min 0, max 100, start 0.2, end 0.5 gives 30; with integer snapping and inclusive length
// it gives 31.
double RangeSlider::length() const {
  double l = (maxValue_ - minValue_) * (selection_.end - selection_.start);
  if (snapsToIntegers_ && inclusiveLengthForSnapTo_) l += 1.0;
  return l;
}

void RangeSlider::setColorStyle(RangeSliderColorStyle style) {
  colorStyle_ = style;
  update();
}

void RangeSlider::setKnobStyle(RangeSliderKnobStyle style) {
  knobStyle_ = style;
  update();
}

void RangeSlider::setField(double SelectionRange::*field, double v) {
  SelectionRange next = selection_;
  // Maps the value to a fraction of the range: min 0, max 100, v 25 gives 0.25. Nothing is
  // clamped, so values outside the range give fractions below 0 or above 1.
  next.*field = (v - minValue_) / (maxValue_ - minValue_);
  setSelection(next);
  update();
}

void RangeSlider::setSelection(const SelectionRange& next) {
  // NaN compares unequal, so it counts as a change.
  const SelectionRange old = selection_;
  // Measured before selection_ is overwritten, so lengthChanged fires only when end minus start
  // actually differs.
  const bool spanChanged = (next.end - next.start) != (old.end - old.start);
  selection_ = next;
  // Only a pointer update announces the fields; an observer that moves a knob from code
  // while being told clears the flag and silences the rest of this write.
  bool announced = false;
  struct Field {
    double SelectionRange::*member;
    void (RangeSlider::*signal)(double);
  };
  static constexpr Field kFields[] = {{&SelectionRange::start, &RangeSlider::startChanged},
                                      {&SelectionRange::end, &RangeSlider::endChanged},
                                      {&SelectionRange::position, &RangeSlider::positionChanged}};
  // Fields are checked in start, end, position order; only those whose fraction moved are sent,
  // each converted back to a value.
  for (const Field& f : kFields) {
    // Re-read on every pass, since a slot may have cleared the flag through an alt_ setter.
    if (!allowSelectionNotification_) break;
    if (selection_.*(f.member) == old.*(f.member)) continue;
    announced = true;
    emit(this->*(f.signal))(toValue(selection_.*(f.member)));
  }
  if (spanChanged) emit lengthChanged(length());
  if (announced && onControlChanged_) onControlChanged_(*this);
  // Closing the flag after every write keeps later code-driven setters quiet until the next drag
  // reopens it.
  allowSelectionNotification_ = false;
}

QRectF RangeSlider::barRect() const {
  const double H = height();
  const double W = width();
  // Bar thickness is a quarter of (height - 4): H 24 gives 5, and y = floor(19 / 2) + 0.5 = 9.5,
  // centring it; the .5 offsets put edges on pixel centres.
  const double b = roundHalfAway((H - 4.0) * 0.25);
  const double y = std::floor((H - b) * 0.5) + 0.5;
  return QRectF(0.5, y, std::floor(W - 1.0), b);
}

QRectF RangeSlider::selectionRect() const {
  const QRectF bar = barRect();
  const double W = width();
  // Fractions scale by W - 1: with W 101, start 0.25 and end 0.75, x is 25.5 and width 50.
  return QRectF(std::floor(selection_.start * (W - 1.0)) + 0.5, bar.y(),
                std::floor((selection_.end - selection_.start) * (W - 1.0)), bar.height());
}

QRectF RangeSlider::knobFrame(double v, bool isStart) const {
  const double W = width();
  const double H = height();
  // h is half the knob width, so v * W - h centres the knob on its fraction.
  double w = 8.0, h = 4.0;
  if (knobStyle_ == RangeSliderKnobStyle::circular) {
    w = H - 4.0;
    h = (H - 4.0) * 0.5;
  }
  double x = v * W - h;
  // The start knob clamps low then high, the others high then low, so in a view narrower than a
  // knob the start knob can go negative while the others stay at 0. Example: W 100, square knob, v
  // 1 gives x 96, clamped to 91.
  if (isStart) {
    x = std::max(x, 0.0);
    x = std::min(x, W - w - 1.0);
  } else {
    x = std::min(x, W - w - 1.0);
    x = std::max(x, 0.0);
  }
  return QRectF(std::floor(x) + 0.5, 2.5, std::floor(w), std::floor(H - 4.0));
}

QColor RangeSlider::dimmed(QColor c, bool dimAlpha) const {
  if (isEnabled()) return c;
  QColor hsv = c.toHsv();
  // When disabled, saturation falls to 35 %, and alpha falls to 0.35 only when dimAlpha is set;
  // the stroke colour keeps its own 0.7 alpha.
  QColor out = QColor::fromHsvF(hsv.hsvHueF(), hsv.hsvSaturationF() * 0.35, hsv.valueF(), dimAlpha ? 0.35 : c.alphaF());
  return out;
}

QColor RangeSlider::barFillStartColor() const {
  return dimmed(colorStyle_ == RangeSliderColorStyle::yellow ? QColor(255, 255, 0) : QColor(76, 187, 251), true);
}

QColor RangeSlider::barFillEndColor() const {
  return dimmed(colorStyle_ == RangeSliderColorStyle::yellow ? QColor(255, 196, 0) : QColor(20, 133, 243), true);
}

QColor RangeSlider::selectionStrokeColor() const {
  QColor c = colorStyle_ == RangeSliderColorStyle::yellow ? QColor(255, 170, 16) : QColor(12, 118, 227);
  c.setAlphaF(0.7);
  return dimmed(c, false);
}

void RangeSlider::changeEvent(QEvent* event) {
  // Colours depend on isEnabled(), so an enable change must repaint.
  if (event->type() == QEvent::EnabledChange) update();
  QWidget::changeEvent(event);
}

void RangeSlider::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const double H = height();
  // Geometry is y-up; Qt paints y-down.
  auto flip = [H](const QRectF& r) { return QRectF(r.x(), H - r.y() - r.height(), r.width(), r.height()); };
  const QRectF bar = flip(barRect());
  // Corner radius is a third of the bar thickness, shared by bar and selection.
  const double r = barRect().height() / 3.0;
  QPainterPath barPath;
  barPath.addRoundedRect(bar, r, r);
  QPainterPath selPath;
  const QRectF sel = flip(selectionRect());
  selPath.addRoundedRect(sel, r, r);

  auto knobPath = [&](const QRectF& frame, bool alwaysOval) {
    QPainterPath path;
    if (alwaysOval || knobStyle_ == RangeSliderKnobStyle::circular)
      path.addEllipse(flip(frame));
    else
      path.addRect(flip(frame));
    return path;
  };
  const QPainterPath startKnob = knobPath(startSliderFrame(), false);
  const QPainterPath endKnob = knobPath(endSliderFrame(), false);
  // The position knob is always an ellipse, whatever the knob style.
  const QPainterPath positionKnob = knobPath(positionSliderFrame(), true);

  // Bar background: lighter at the bottom.
  QLinearGradient background(bar.bottomLeft(), bar.topLeft());
  background.setColorAt(0, QColor::fromRgbF(0.85, 0.85, 0.85));
  background.setColorAt(1, QColor::fromRgbF(0.70, 0.70, 0.70));
  p.fillPath(barPath, background);

  // An empty selection gets no fill or stroke.
  if (sel.width() > 0) {
    QLinearGradient fill(sel.topLeft(), sel.bottomLeft());
    fill.setColorAt(0, barFillStartColor());
    fill.setColorAt(1, barFillEndColor());
    p.fillPath(selPath, fill);
    p.strokePath(selPath, QPen(selectionStrokeColor()));
  }
  QColor outline(0, 0, 0);
  outline.setAlphaF(0.25);
  p.strokePath(barPath, QPen(outline));

  // Shadow and underlay of the knobs: offset 2 right and 2 down.
  QColor shadow(0, 0, 0);
  shadow.setAlphaF(0.12);
  QColor underlay(255, 170, 16);
  underlay.setAlphaF(0.7);
  for (const QPainterPath* knob : {&startKnob, &endKnob, &positionKnob}) {
    p.fillPath(knob->translated(2, 2), shadow);
    p.fillPath(*knob, underlay);
  }
  // Faces are drawn position first and start last, so where knobs overlap the start knob shows on
  // top, matching the hit-test order in mousePressEvent.
  for (const QPainterPath* knob : {&positionKnob, &endKnob, &startKnob}) {
    const QRectF k = knob->boundingRect();
    QLinearGradient face(k.topLeft(), k.bottomLeft());
    face.setColorAt(0, QColor::fromRgbF(0.92, 0.92, 0.92));
    face.setColorAt(1, QColor::fromRgbF(0.80, 0.80, 0.80));
    p.fillPath(*knob, face);
    p.strokePath(*knob, QPen(outline));
  }
}

void RangeSlider::mousePressEvent(QMouseEvent* event) {
  if (!isEnabled()) return;
  // The pointer y is flipped into the y-up space of the knob frames.
  const QPointF at(event->position().x(), height() - event->position().y());
  // Knobs are tested start, end, position in turn, so overlapping knobs resolve to start first.
  if (startSliderFrame().contains(at)) {
    currentSliderDragging_ = DraggedSlider::start;
  } else if (endSliderFrame().contains(at)) {
    currentSliderDragging_ = DraggedSlider::end;
  } else if (positionSliderFrame().contains(at)) {
    currentSliderDragging_ = DraggedSlider::position;
  } else if (allowClicksOnBarToMoveSliders_) {
    currentSliderDragging_ = DraggedSlider::position;
    moveDraggedSlider(at.x());
  } else {
    // Clearing the drag makes later moves do nothing until a knob is pressed.
    currentSliderDragging_.reset();
  }
}

void RangeSlider::mouseMoveEvent(QMouseEvent* event) {
  // Moves drag only while the left button is held.
  if (!isEnabled() || !(event->buttons() & Qt::LeftButton)) return;
  moveDraggedSlider(event->position().x());
}

void RangeSlider::moveDraggedSlider(double x) {
  if (!currentSliderDragging_) return;
  double f = x / width();
  // Written as !(f < 1) so a NaN, as from a zero width, also becomes 1.
  if (!(f < 1.0)) f = 1.0;
  if (f <= 0.0) f = 0.0;
  if (snapsToIntegers_) {
    const double range = maxValue_ - minValue_;
    // Snaps to whole value steps: range 10 and f 0.34 give round(3.4) / 10 = 0.3.
    f = roundHalfAway(f * range) / range;
  }
  allowSelectionNotification_ = true;
  SelectionRange next = selection_;
  switch (*currentSliderDragging_) {
    // Each case pushes the other fields so start <= position <= end still holds if it held before:
    // dragging start to 0.7 with end at 0.5 moves end and position to 0.7 too.
    case DraggedSlider::start:
      next = {f, std::max(selection_.end, f), std::max(selection_.position, f)};
      break;
    case DraggedSlider::end:
      next = {std::min(selection_.start, f), f, std::min(selection_.position, f)};
      break;
    case DraggedSlider::position:
      next = {std::min(selection_.start, f), std::max(selection_.end, f), f};
      break;
  }
  setSelection(next);
  update();
}
