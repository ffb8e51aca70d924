// The trim bar of a clip panel: a horizontal bar with a highlighted selection between
// a start and an end knob, and a position knob for the playhead. The selection is kept
// as fractions of [minValue, maxValue]. Pointer changes announce start/end/position
// (and length when the span changes); the alt_ setters move knobs from code without
// announcing start/end/position, so the owner's own updates never come back to it.
// Geometry is worked out with y growing upward (origin bottom left) and flipped only
// when painting. GUI thread only.
#pragma once

#include <QColor>
#include <QRectF>
#include <QWidget>

#include <functional>
#include <optional>

class RangeSlider : public QWidget {
  Q_OBJECT

 public:
  struct SelectionRange {
    double start = 0.0;
    double end = 1.0;
    double position = 0.0;
  };
  enum class DraggedSlider { start, end, position };
  enum class RangeSliderColorStyle { yellow, aqua };
  enum class RangeSliderKnobStyle { square, circular };

  explicit RangeSlider(QWidget* parent = nullptr);
  RangeSlider(const QRect& frame, QWidget* parent);

  // The value range; the owner keeps maxValue above minValue.
  double minValue() const { return minValue_; }
  void setMinValue(double v);
  double maxValue() const { return maxValue_; }
  void setMaxValue(double v);

  double start() const { return toValue(selection_.start); }
  double end() const { return toValue(selection_.end); }
  double position() const { return toValue(selection_.position); }
  // Setters by name: stored unclamped; they announce "length" when the span changes.
  void setStart(double v) { setField(&SelectionRange::start, v); }
  void setEnd(double v) { setField(&SelectionRange::end, v); }
  void setPosition(double v) { setField(&SelectionRange::position, v); }
  double alt_start() const { return start(); }
  double alt_end() const { return end(); }
  double alt_position() const { return position(); }
  void setAlt_start(double v);
  void setAlt_end(double v);
  void setAlt_position(double v);
  // (maxValue - minValue) * span, plus 1 when snapping inclusively to integers.
  double length() const;

  const SelectionRange& selection() const { return selection_; }
  void setSelection(const SelectionRange& next);

  bool snapsToIntegers() const { return snapsToIntegers_; }
  void setSnapsToIntegers(bool v) { snapsToIntegers_ = v; }
  bool inclusiveLengthForSnapTo() const { return inclusiveLengthForSnapTo_; }
  void setInclusiveLengthForSnapTo(bool v) { inclusiveLengthForSnapTo_ = v; }
  bool allowClicksOnBarToMoveSliders() const { return allowClicksOnBarToMoveSliders_; }
  void setAllowClicksOnBarToMoveSliders(bool v) { allowClicksOnBarToMoveSliders_ = v; }
  RangeSliderColorStyle colorStyle() const { return colorStyle_; }
  void setColorStyle(RangeSliderColorStyle style);
  RangeSliderKnobStyle knobStyle() const { return knobStyle_; }
  void setKnobStyle(RangeSliderKnobStyle style);
  std::optional<DraggedSlider> currentSliderDragging() const { return currentSliderDragging_; }
  // Called after an announced change of start, end or position.
  void setOnControlChanged(std::function<void(RangeSlider&)> callback) { onControlChanged_ = std::move(callback); }

  // Geometry in view units, y upward.
  QRectF barRect() const;
  QRectF selectionRect() const;
  QRectF startSliderFrame() const { return knobFrame(selection_.start, true); }
  QRectF endSliderFrame() const { return knobFrame(selection_.end, false); }
  QRectF positionSliderFrame() const { return knobFrame(selection_.position, false); }
  // The two bar fill colours and the selection outline, dimmed while disabled.
  QColor barFillStartColor() const;
  QColor barFillEndColor() const;
  QColor selectionStrokeColor() const;

 signals:
  void startChanged(double value);
  void endChanged(double value);
  void positionChanged(double value);
  void lengthChanged(double value);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  double toValue(double fraction) const { return minValue_ + (maxValue_ - minValue_) * fraction; }
  void setField(double SelectionRange::*field, double v);
  QRectF knobFrame(double fraction, bool isStart) const;
  // Pointer x (view units) to the dragged knob.
  void moveDraggedSlider(double x);
  QColor dimmed(QColor c, bool dimAlpha) const;

  double minValue_ = 0.0;
  double maxValue_ = 1.0;
  bool snapsToIntegers_ = false;
  bool inclusiveLengthForSnapTo_ = true;
  bool allowClicksOnBarToMoveSliders_ = true;
  RangeSliderColorStyle colorStyle_ = RangeSliderColorStyle::aqua;
  RangeSliderKnobStyle knobStyle_ = RangeSliderKnobStyle::square;
  SelectionRange selection_;
  std::optional<DraggedSlider> currentSliderDragging_;
  bool allowSelectionNotification_ = false;
  std::function<void(RangeSlider&)> onControlChanged_;
};
