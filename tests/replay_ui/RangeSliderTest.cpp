// The trim bar driven by real mouse events: which knob a press takes, how a drag
// pushes the other knobs, what it announces, snapping, and the drawing geometry.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include "replay/ui/RangeSlider.h"

namespace {

using Knobs = RangeSlider::RangeSliderKnobStyle;

// Press at view x (the knob row's middle), then drag through `xs`.
void drag(RangeSlider& s, int pressX, std::initializer_list<int> xs) {
  const int y = s.height() / 2;
  QTest::mousePress(&s, Qt::LeftButton, Qt::NoModifier, QPoint(pressX, y));
  for (int x : xs) QTest::mouseMove(&s, QPoint(x, y));
  QTest::mouseRelease(&s, Qt::LeftButton, Qt::NoModifier, QPoint(xs.size() ? *(xs.end() - 1) : pressX, y));
}

struct Spies {
  explicit Spies(RangeSlider& s)
      : start(&s, &RangeSlider::startChanged),
        end(&s, &RangeSlider::endChanged),
        position(&s, &RangeSlider::positionChanged),
        length(&s, &RangeSlider::lengthChanged) {
    s.setOnControlChanged([this](RangeSlider&) { ++controlChanged; });
  }
  void clear() {
    start.clear();
    end.clear();
    position.clear();
    length.clear();
    controlChanged = 0;
  }
  QSignalSpy start, end, position, length;
  int controlChanged = 0;
};

void expectSelection(const RangeSlider& s, double start, double end, double position) {
  EXPECT_DOUBLE_EQ(s.selection().start, start);
  EXPECT_DOUBLE_EQ(s.selection().end, end);
  EXPECT_DOUBLE_EQ(s.selection().position, position);
}

}  // namespace

TEST(RangeSlider, GeometryOfBarSelectionAndKnobs) {
  struct Case {
    Knobs style;
    double knobX[3];  // start, end, position
    double knobW, knobH;
  };
  const Case cases[] = {{Knobs::square, {46.5, 146.5, 96.5}, 8, 20}, {Knobs::circular, {40.5, 140.5, 90.5}, 20, 20}};
  for (const auto& c : cases) {
    RangeSlider s(QRect(0, 0, 200, 24), nullptr);
    s.setKnobStyle(c.style);
    s.setSelection({0.25, 0.75, 0.5});
    EXPECT_EQ(s.barRect(), QRectF(0.5, 9.5, 199, 5));
    EXPECT_EQ(s.selectionRect(), QRectF(49.5, 9.5, 99, 5));
    const QRectF frames[] = {s.startSliderFrame(), s.endSliderFrame(), s.positionSliderFrame()};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(frames[i], QRectF(c.knobX[i], 2.5, c.knobW, c.knobH)) << i;
  }
  // Values outside the range are stored; their knobs stay inside the view.
  RangeSlider s(QRect(0, 0, 200, 24), nullptr);
  s.setAlt_start(-1.0);
  s.setAlt_end(3.0);
  EXPECT_DOUBLE_EQ(s.start(), -1.0);
  EXPECT_EQ(s.startSliderFrame().x(), 0.5);
  EXPECT_EQ(s.endSliderFrame().x(), 191.5);  // W - w - 1
  // A start above the end leaves no selection band to draw.
  s.setSelection({0.8, 0.2, 0.5});
  EXPECT_LE(s.selectionRect().width(), 0);
}

TEST(RangeSlider, StartKnobWinsOverlapsAndPushesWithoutPullingBack) {
  RangeSlider s(QRect(0, 0, 200, 24), nullptr);
  s.setSelection({0.5, 0.5, 0.5});
  Spies spy(s);
  drag(s, 100, {150});
  ASSERT_EQ(s.currentSliderDragging(), RangeSlider::DraggedSlider::start);
  expectSelection(s, 0.75, 0.75, 0.75);
  EXPECT_EQ(spy.start.count(), 1);
  EXPECT_EQ(spy.end.count(), 1);
  EXPECT_EQ(spy.position.count(), 1);
  EXPECT_EQ(spy.length.count(), 0);  // the span stayed 0
  EXPECT_EQ(spy.controlChanged, 1);
  // Back left: end and position stay where they were pushed.
  drag(s, 150, {50});
  expectSelection(s, 0.25, 0.75, 0.75);
  EXPECT_EQ(spy.length.count(), 1);
  EXPECT_DOUBLE_EQ(spy.length.takeLast().at(0).toDouble(), 0.5);
}

TEST(RangeSlider, EndAndPositionDragsWidenAndAnnounce) {
  struct Case {
    RangeSlider::SelectionRange from;
    int pressX, toX;
    RangeSlider::SelectionRange want;
    int starts, ends, positions;
  };
  const Case cases[] = {
      // End knob dragged left of the start takes start and position along.
      {{0.5, 0.75, 0.6}, 150, 40, {0.2, 0.2, 0.2}, 1, 1, 1},
      // Position dragged past the end widens the selection.
      {{0.25, 0.5, 0.4}, 80, 180, {0.25, 0.9, 0.9}, 0, 1, 1},
      // Beyond either end of the control: fraction 0.
      {{0.25, 0.5, 0.4}, 80, -30, {0.0, 0.5, 0.0}, 1, 0, 1},
  };
  for (const auto& c : cases) {
    RangeSlider s(QRect(0, 0, 200, 24), nullptr);
    s.setSelection(c.from);
    Spies spy(s);
    drag(s, c.pressX, {c.toX});
    SCOPED_TRACE(c.toX);
    expectSelection(s, c.want.start, c.want.end, c.want.position);
    EXPECT_EQ(spy.start.count(), c.starts);
    EXPECT_EQ(spy.end.count(), c.ends);
    EXPECT_EQ(spy.position.count(), c.positions);
    EXPECT_EQ(spy.length.count(), 1);
    EXPECT_EQ(spy.controlChanged, 1);
  }
  // Past the right end: fraction 1.
  RangeSlider s(QRect(0, 0, 200, 24), nullptr);
  drag(s, 2, {400});  // the start knob sits at 0
  expectSelection(s, 1.0, 1.0, 1.0);
}

TEST(RangeSlider, BarClickMovesThePositionUnlessNotAllowed) {
  for (const bool allowed : {true, false}) {
    SCOPED_TRACE(allowed);
    RangeSlider s(QRect(0, 0, 200, 24), nullptr);
    s.setAllowClicksOnBarToMoveSliders(allowed);
    s.setSelection({0.1, 0.5, 0.2});
    Spies spy(s);
    QTest::mousePress(&s, Qt::LeftButton, Qt::NoModifier, QPoint(160, 12));
    if (allowed) {
      expectSelection(s, 0.1, 0.8, 0.8);
      EXPECT_EQ(spy.position.count(), 1);
      EXPECT_DOUBLE_EQ(spy.position.at(0).at(0).toDouble(), 0.8);
      EXPECT_EQ(spy.end.count(), 1);
      EXPECT_EQ(spy.controlChanged, 1);
    } else {
      EXPECT_FALSE(s.currentSliderDragging());
      QTest::mouseMove(&s, QPoint(20, 12));
      expectSelection(s, 0.1, 0.5, 0.2);
      EXPECT_EQ(spy.position.count() + spy.start.count() + spy.end.count() + spy.length.count(), 0);
      EXPECT_EQ(spy.controlChanged, 0);
    }
    QTest::mouseRelease(&s, Qt::LeftButton, Qt::NoModifier, QPoint(20, 12));
  }
}

TEST(RangeSlider, DisabledIgnoresThePointerAndDimsItsColours) {
  RangeSlider s(QRect(0, 0, 200, 24), nullptr);
  const QColor fill = s.barFillStartColor();
  const QColor stroke = s.selectionStrokeColor();
  EXPECT_EQ(fill, QColor(76, 187, 251));
  s.setEnabled(false);
  Spies spy(s);
  drag(s, 100, {150});
  expectSelection(s, 0.0, 1.0, 0.0);
  EXPECT_EQ(spy.position.count() + spy.start.count() + spy.end.count() + spy.length.count(), 0);
  const QColor dim = s.barFillStartColor();
  EXPECT_NEAR(dim.hsvSaturationF(), fill.hsvSaturationF() * 0.35, 0.01);
  EXPECT_NEAR(dim.alphaF(), 0.35, 0.01);
  EXPECT_NEAR(s.selectionStrokeColor().alphaF(), 0.7, 0.01);
  EXPECT_NEAR(s.selectionStrokeColor().hsvSaturationF(), stroke.hsvSaturationF() * 0.35, 0.01);
  // Values can still be set from code.
  s.setAlt_position(0.5);
  EXPECT_DOUBLE_EQ(s.position(), 0.5);
}

TEST(RangeSlider, SnapsToWholeUnitsAndCountsInclusiveLength) {
  struct Case {
    int x;
    double fraction;
  };
  // Range 0..4 over 200 points: x 124 is 2.48 units (2), x 125 is 2.5 (3).
  for (const Case c : {Case{124, 0.5}, Case{125, 0.75}}) {
    RangeSlider s(QRect(0, 0, 200, 24), nullptr);
    s.setMaxValue(4);
    s.setSnapsToIntegers(true);
    s.setSelection({0.0, 1.0, 0.1});
    drag(s, 20, {c.x});  // the position knob
    EXPECT_DOUBLE_EQ(s.selection().position, c.fraction) << c.x;
  }
  RangeSlider s(QRect(0, 0, 100, 24), nullptr);
  s.setMaxValue(4);
  s.setSelection({0.25, 0.75, 0.5});
  EXPECT_DOUBLE_EQ(s.length(), 2.0);
  s.setSnapsToIntegers(true);
  EXPECT_DOUBLE_EQ(s.length(), 3.0);
  s.setInclusiveLengthForSnapTo(false);
  EXPECT_DOUBLE_EQ(s.length(), 2.0);
  // A new range keeps the fractions.
  s.setMaxValue(8);
  EXPECT_DOUBLE_EQ(s.start(), 2.0);
}

TEST(RangeSlider, CodeUpdatesAnnounceOnlyTheLength) {
  RangeSlider s(QRect(0, 0, 200, 24), nullptr);
  Spies spy(s);
  s.setAlt_start(0.25);
  s.setAlt_position(0.5);
  EXPECT_EQ(spy.start.count() + spy.position.count() + spy.end.count(), 0);
  EXPECT_EQ(spy.length.count(), 1);
  EXPECT_EQ(spy.controlChanged, 0);
  expectSelection(s, 0.25, 1.0, 0.5);
}

TEST(RangeSlider, ObserverMovingAKnobFromCodeSilencesTheRestOfThatWrite) {
  RangeSlider s(QRect(0, 0, 200, 24), nullptr);
  s.setSelection({0.5, 0.5, 0.5});
  Spies spy(s);
  // The first announcement (start) makes the observer set the position from code.
  QObject::connect(&s, &RangeSlider::startChanged, [&](double) { s.setAlt_position(0.9); });
  drag(s, 100, {150});
  EXPECT_EQ(spy.start.count(), 1);
  EXPECT_EQ(spy.end.count(), 0);
  EXPECT_EQ(spy.controlChanged, 1);
  EXPECT_DOUBLE_EQ(s.selection().position, 0.9);
}
