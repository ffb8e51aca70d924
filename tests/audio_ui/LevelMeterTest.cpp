// The level meter's scale, colours, peak hold and redraw rule on a stepped clock, the
// silent channel's empty bar, and the fader's track and knob geometry.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>

#include <chrono>
#include <climits>
#include <cmath>

#include "audio/ui/HXLevelIndicator2.h"
#include "audio/ui/HXVolumeFader.h"

using namespace std::chrono_literals;
using Band = HXLevelIndicator2::Band;

namespace {

// A meter 100 pixels tall on a clock the test steps.
struct SteppedMeter {
  SteppedMeter() : meter(nullptr, [this] { return now; }) {
    meter.resize(10, 100);
    meter.show();
    QApplication::processEvents();
  }
  ~SteppedMeter() { QApplication::processEvents(); }
  std::chrono::steady_clock::time_point now{std::chrono::seconds(100)};
  HXLevelIndicator2 meter;
};

}  // namespace

TEST(LevelMeter, ScaleAndColourBands) {
  struct Case {
    float decibels;
    float value;
    Band band;
  };
  const Case cases[] = {
      {-70.0f, 0.0f, Band::Normal},     {-20.0f, 14.2857f, Band::Normal}, {-10.1f, 17.1143f, Band::Normal},
      {-9.9f, 17.1714f, Band::Warning}, {0.0f, 20.0f, Band::Warning},     {5.0f, 21.4286f, Band::Warning},
      {5.1f, 21.4571f, Band::Critical}, {10.0f, 22.8571f, Band::Critical},
  };
  for (const auto& c : cases) {
    const float v = HXLevelIndicator2::meterValue(c.decibels);
    EXPECT_NEAR(v, c.value, 1e-3) << c.decibels;
    EXPECT_EQ(HXLevelIndicator2::bandFor(v), c.band) << c.decibels;
  }
  // A level that is not a number counts as silence.
  EXPECT_EQ(HXLevelIndicator2::meterValue(NAN), -INFINITY);
}

TEST(LevelMeter, PixelValuesStayWithinTheMeter) {
  struct Case {
    float value;
    double height;
    int32_t pixels;
  };
  const Case cases[] = {
      {0.0f, 100, 0},
      {20.0f, 100, 83},       // 82.54 rounds up
      {HXLevelIndicator2::kMaxValue, 100, 100},
      {12.115f, 100, 50},     // the middle
      {-INFINITY, 100, -HXLevelIndicator2::kPeakIndicatorHeight},  // silence: not INT_MIN
      {-1e30f, 100, -HXLevelIndicator2::kPeakIndicatorHeight},
      {INFINITY, 100, 100},   // an overload fills the view, no overflow
      {1e30f, 100, 100},
      {NAN, 100, 0},
      {20.0f, 0, 0},          // no scale taken yet
  };
  for (const auto& c : cases)
    EXPECT_EQ(HXLevelIndicator2::pixelValueFor(c.value, c.height), c.pixels) << c.value << " on " << c.height;
}

TEST(LevelMeter, PeakHoldsHalfASecondThenFallsAThirdOfTheGapPerLevel) {
  SteppedMeter m;
  ASSERT_EQ(m.meter.scaleHeight(), 100);
  m.meter.setAudioLevel(0.0f);  // 20
  EXPECT_FLOAT_EQ(m.meter.peak(), 20.0f);
  m.now += 400ms;
  m.meter.setAudioLevel(-70.0f);  // 0, within the hold
  EXPECT_FLOAT_EQ(m.meter.peak(), 20.0f);
  EXPECT_EQ(m.meter.pixelValue(), 0);
  m.now += 101ms;  // 0.501 s after the peak was raised
  m.meter.setAudioLevel(-70.0f);
  EXPECT_NEAR(m.meter.peak(), 40.0f / 3, 1e-4);
  m.meter.setAudioLevel(-70.0f);  // the decay does not renew the peak's time
  EXPECT_NEAR(m.meter.peak(), 80.0f / 9, 1e-4);
  m.meter.setAudioLevel(-20.0f);  // a higher level raises it again and restarts the hold
  EXPECT_NEAR(m.meter.peak(), 14.2857f, 1e-3);
  m.now += 100ms;
  m.meter.setAudioLevel(-70.0f);
  EXPECT_NEAR(m.meter.peak(), 14.2857f, 1e-3);
}

TEST(LevelMeter, MovesOfLessThanTwoPixelsAreNotRedrawn) {
  SteppedMeter m;
  m.meter.setAudioLevel(-30.0f);  // 11.43 -> 47 pixels
  const int after = m.meter.redrawRequests();
  EXPECT_EQ(after, 1);
  // 0.3 dB is about one pixel: the bar and the held peak move by less than 2.
  m.meter.setAudioLevel(-29.7f);
  EXPECT_EQ(m.meter.redrawRequests(), after);
  m.meter.setAudioLevel(-25.0f);
  EXPECT_EQ(m.meter.redrawRequests(), after + 1);
}

// A silent channel reports minus infinity: the bar is empty (all unlit) and the peak
// marker drops below the view after the hold, with no overflow on the way.
TEST(LevelMeter, SilentChannelShowsAnEmptyMeter) {
  SteppedMeter m;
  m.meter.setAudioLevel(-INFINITY);
  EXPECT_EQ(m.meter.pixelValue(), -HXLevelIndicator2::kPeakIndicatorHeight);
  m.meter.setAudioLevel(-20.0f);
  m.now += 600ms;
  m.meter.setAudioLevel(-INFINITY);
  EXPECT_EQ(m.meter.peak(), -INFINITY);
  EXPECT_EQ(m.meter.peakPixelValue(), -HXLevelIndicator2::kPeakIndicatorHeight);
  EXPECT_NE(m.meter.pixelValue(), INT_MIN);
  QApplication::processEvents();
  const QImage shown = m.meter.grab().toImage();
  for (int y = 0; y < shown.height(); ++y)
    ASSERT_EQ(QColor(shown.pixel(5, y)), QColor(Qt::black)) << "row " << y;

  // A loud level draws a red bar from the bottom up.
  m.meter.setAudioLevel(10.0f);  // 22.86 of 24.23: 94 pixels
  QApplication::processEvents();
  const QImage loud = m.meter.grab().toImage();
  EXPECT_EQ(QColor(loud.pixel(5, 99)), QColor(Qt::red));
  EXPECT_EQ(QColor(loud.pixel(5, 100 - 93)), QColor(Qt::red));
  EXPECT_EQ(QColor(loud.pixel(5, 0)), QColor(Qt::black));  // unlit above the marker
}

TEST(VolumeFader, TrackAndKnobGeometry) {
  struct TrackCase {
    QRectF bounds;
    bool vertical;
    QRectF track;
  };
  const TrackCase tracks[] = {
      {{0, 0, 22, 120}, true, {9.5, 10, 3, 100}},
      {{5, 5, 200, 20}, false, {5, 13.5, 200, 3}},
  };
  for (const auto& c : tracks) EXPECT_EQ(HXVolumeFader::trackRect(c.bounds, c.vertical), c.track);

  struct KnobCase {
    double value;
    bool vertical;
    bool flipped;
    QRectF knob;
  };
  const double top = 120 - HXVolumeFader::kKnobSize.height();  // 109
  const KnobCase knobs[] = {
      // The strip's range ends: at the top of the track and at the bottom, flipped or not.
      {HXVolumeFader::kMaximum, true, false, {0, top, 22, 11}},
      {HXVolumeFader::kMaximum, true, true, {0, 0, 22, 11}},
      {0.0, true, false, {0, 0, 22, 11}},
      {0.0, true, true, {0, top, 22, 11}},
      {HXVolumeFader::kMaximum / 2, true, false, {0, top / 2, 22, 11}},
      // Horizontal: the picture lies on its side.
      {HXVolumeFader::kMaximum, false, false, {200 - 11, 0, 11, 22}},
      {0.0, false, true, {0, 0, 11, 22}},
  };
  for (const auto& c : knobs) {
    const QSizeF frame = c.vertical ? QSizeF(22, 120) : QSizeF(200, 22);
    const QRectF r = HXVolumeFader::knobRect(frame, c.value, 0, HXVolumeFader::kMaximum, c.vertical, c.flipped);
    EXPECT_NEAR(r.x(), c.knob.x(), 1e-9) << c.value << c.vertical << c.flipped;
    EXPECT_NEAR(r.y(), c.knob.y(), 1e-9) << c.value << c.vertical << c.flipped;
    EXPECT_EQ(r.size(), c.knob.size());
  }

  HXVolumeFader fader;
  EXPECT_DOUBLE_EQ(fader.value(), 1.0);  // unity at creation
  fader.setValue(HXVolumeFader::kMaximum);
  EXPECT_DOUBLE_EQ(fader.value(), HXVolumeFader::kMaximum);
  fader.setValue(5.0);  // beyond the range: held at the top
  EXPECT_DOUBLE_EQ(fader.value(), HXVolumeFader::kMaximum);
}
