/*
 * Tests MediaTime, a time held as an integer value over an int32 timescale, with flags and special
 * kinds for invalid, positive and negative infinity and indefinite. Cases cover rescaling under
 * each rounding mode along with the rounded flag. They also cover exact ordering across scales and
 * kinds, sums, ratios, conversion to and from seconds, and the text description. Values at the
 * int64 and int32 extremes check that overflow becomes infinity and that precision is kept where
 * doubles would lose it.
 */
#include "platform/MediaTime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using R = MediaTime::Rounding;
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int32_t kScaleMax = std::numeric_limits<int32_t>::max();

// True when the result's flags carry kHasBeenRounded, expected whenever the result was inexact.
bool rounded(const MediaTime& t) { return (t.flags & MediaTime::kHasBeenRounded) != 0; }

}  // namespace

TEST(MediaTime, ConvertScaleTable) {
  const struct {
    int64_t value;
    int32_t scale;
    int32_t newScale;
    R rounding;
    int64_t expected;
    bool wasRounded;
  } cases[] = {
      {100000, 48000, 60000, R::HalfAwayFromZero, 125000, false},
      {1001, 30000, 90000, R::TowardZero, 3003, false},
      {1, 3, 10, R::HalfAwayFromZero, 3, true},
      {5, 10, 1, R::HalfAwayFromZero, 1, true},
      {5, 10, 1, R::TowardZero, 0, true},
      {5, 10, 1, R::AwayFromZero, 1, true},
      {5, 10, 1, R::TowardPositiveInfinity, 1, true},
      {5, 10, 1, R::TowardNegativeInfinity, 0, true},
      {-5, 10, 1, R::HalfAwayFromZero, -1, true},
      {-5, 10, 1, R::TowardZero, 0, true},
      {-5, 10, 1, R::AwayFromZero, -1, true},
      {-5, 10, 1, R::TowardPositiveInfinity, 0, true},
      {-5, 10, 1, R::TowardNegativeInfinity, -1, true},
      {-4, 10, 1, R::HalfAwayFromZero, 0, true},
      {-6, 10, 1, R::HalfAwayFromZero, -1, true},
      {-1, 10, 1, R::AwayFromZero, -1, true},
      // Needs more than 64 bits in between: kMax * 2 / 3.
      {kMax, 3, 2, R::TowardZero, 6148914691236517204, true},
  };
  // kMax times 2 exceeds int64 before the division by 3. The expected value is
  // 18446744073709551614 / 3 cut toward zero.
  for (const auto& c : cases) {
    const MediaTime t = MediaTime::make(c.value, c.scale).convertScale(c.newScale, c.rounding);
    SCOPED_TRACE(testing::Message() << c.value << "/" << c.scale << " -> " << c.newScale
                                    << " mode " << static_cast<int>(c.rounding));
    ASSERT_TRUE(t.isNumeric());
    EXPECT_EQ(t.value, c.expected);
    EXPECT_EQ(t.timescale, c.newScale);
    EXPECT_EQ(rounded(t), c.wasRounded);
  }
}

TEST(MediaTime, ConvertScaleEdges) {
  // kMax at 1000 per second cannot fit, so the result saturates to positive infinity. kMin at
  // twice the scale goes to negative infinity, a zero timescale gives invalid, and the special
  // kinds pass through rescaling unchanged.
  const MediaTime overflow = MediaTime::make(kMax, 1).convertScale(1000);
  EXPECT_TRUE(overflow.isPositiveInfinity());
  EXPECT_TRUE(MediaTime::make(kMin, 1).convertScale(2).isNegativeInfinity());
  EXPECT_FALSE(MediaTime::make(1, 1).convertScale(0).isValid());
  EXPECT_TRUE(MediaTime::positiveInfinity().convertScale(600).isPositiveInfinity());
  EXPECT_TRUE(MediaTime::indefinite().convertScale(600).isIndefinite());
  EXPECT_FALSE(MediaTime::invalid().convertScale(600).isValid());
}

TEST(MediaTime, OrderingAcrossScalesAndKinds) {
  // 1/2 equals 24000/48000, and 1/3 lies between 0.333333 and 0.333334.
  EXPECT_EQ(MediaTime::make(1, 2), MediaTime::make(24000, 48000));
  EXPECT_LT(MediaTime::make(1, 3), MediaTime::make(333334, 1000000));
  EXPECT_GT(MediaTime::make(1, 3), MediaTime::make(333333, 1000000));
  // Beyond double precision: still exact.
  EXPECT_LT(MediaTime::make(kMax - 1, 3), MediaTime::make(kMax, 3));
  // Like kMax - 1 and kMax over 3, which share one double, the same value over a larger scale must
  // compare smaller by exact arithmetic.
  EXPECT_GT(MediaTime::make(kMax, kScaleMax - 1), MediaTime::make(kMax, kScaleMax));

  // Ascending: invalid < -inf < numeric < +inf < indefinite.
  const MediaTime order[] = {MediaTime::invalid(),          MediaTime::negativeInfinity(),
                             MediaTime::make(kMin, 1),      MediaTime::make(-1, 1000),
                             MediaTime::zero(),             MediaTime::make(kMax, 1),
                             MediaTime::positiveInfinity(), MediaTime::indefinite()};
  // Every pair is compared both ways, so compare must return exactly -1, 0 or 1 and stay
  // antisymmetric.
  for (size_t i = 0; i < std::size(order); ++i) {
    for (size_t j = 0; j < std::size(order); ++j) {
      EXPECT_EQ(MediaTime::compare(order[i], order[j]), i < j ? -1 : (i > j ? 1 : 0))
          << order[i].description() << " vs " << order[j].description();
    }
  }
  // A zero timescale counts as invalid, so it equals the invalid constant.
  EXPECT_EQ(MediaTime::invalid(), MediaTime::make(1, 0));
  MediaTime later = MediaTime::make(0, 1);
  // A later epoch outranks any value at an earlier one, even 0 against 100.
  later.epoch = 1;
  EXPECT_GT(later, MediaTime::make(100, 1));
}

TEST(MediaTime, SumAndDifference) {
  // The least common timescale is 150: 5/150 + 6/150 = 11/150, exact.
  const MediaTime a = MediaTime::make(1, 30) + MediaTime::make(1, 25);
  EXPECT_EQ(a.value, 11);
  EXPECT_EQ(a.timescale, 150);
  EXPECT_FALSE(rounded(a));

  // 1/3 - 1/2 = 2/6 - 3/6 = -1/6.
  const MediaTime d = MediaTime::make(1, 3) - MediaTime::make(1, 2);
  EXPECT_EQ(d.value, -1);
  EXPECT_EQ(d.timescale, 6);

  // Least common timescale too large: the larger scale, rounded and flagged.
  const MediaTime big = MediaTime::make(1, kScaleMax) + MediaTime::make(1, kScaleMax - 1);
  // Consecutive scales share no factor, so their least common multiple overflows int32.
  // 1/(kScaleMax-1) at kScaleMax is just over 1 and rounds to 1, giving 2.
  EXPECT_EQ(big.timescale, kScaleMax);
  EXPECT_EQ(big.value, 2);
  EXPECT_TRUE(rounded(big));

  // kMax + 1 overflows and saturates to positive infinity.
  EXPECT_TRUE((MediaTime::make(kMax, 1) + MediaTime::make(1, 1)).isPositiveInfinity());

  const MediaTime five = MediaTime::make(5, 1);
  const MediaTime inf = MediaTime::positiveInfinity();
  const MediaTime ninf = MediaTime::negativeInfinity();
  // Opposite infinities cancel to indefinite, and a finite term leaves an infinity as it is.
  // Indefinite absorbs numbers, and invalid makes the result invalid.
  EXPECT_TRUE((inf - inf).isIndefinite());
  EXPECT_TRUE((inf + ninf).isIndefinite());
  EXPECT_TRUE((inf + five).isPositiveInfinity());
  EXPECT_TRUE((five - inf).isNegativeInfinity());
  EXPECT_TRUE((ninf - inf).isNegativeInfinity());
  EXPECT_TRUE((MediaTime::indefinite() + five).isIndefinite());
  EXPECT_FALSE((MediaTime::invalid() + inf).isValid());
}

TEST(MediaTime, MultiplyAndSeconds) {
  // 10/30 times 1/4 is 2.5 on the same timescale of 30.
  const MediaTime r = MediaTime::make(10, 30).multiplyByRatio(1, 4);
  EXPECT_EQ(r.value, 3);  // 2.5 rounds away from zero
  EXPECT_TRUE(rounded(r));
  // -2.5 goes to -3 by the same rule, two negative factors give +5, and a zero denominator yields
  // invalid.
  EXPECT_EQ(MediaTime::make(-10, 30).multiplyByRatio(1, 4).value, -3);
  EXPECT_EQ(MediaTime::make(10, 30).multiplyByRatio(-1, -2).value, 5);
  EXPECT_FALSE(MediaTime::make(10, 30).multiplyByRatio(1, 0).isValid());
  EXPECT_EQ(MediaTime::make(7, 30).multiply(-3).value, -21);
  // Doubling kMax saturates to infinity; infinity times -1 flips sign, and times 0 it is
  // indefinite.
  EXPECT_TRUE(MediaTime::make(kMax, 30).multiply(2).isPositiveInfinity());
  EXPECT_TRUE(MediaTime::positiveInfinity().multiply(-1).isNegativeInfinity());
  EXPECT_TRUE(MediaTime::positiveInfinity().multiply(0).isIndefinite());

  // -0.0015 s at 1000 per second is -1.5 ticks, rounded away from zero to -2.
  const MediaTime s = MediaTime::fromSeconds(-0.0015, 1000);
  EXPECT_EQ(s.value, -2);
  EXPECT_EQ(MediaTime::fromSeconds(1.5, 1000).value, 1500);
  // NaN seconds are invalid, and 1e300 seconds overflow to positive infinity. Going back, invalid
  // and indefinite give NaN, and negative infinity gives -infinity.
  EXPECT_FALSE(MediaTime::fromSeconds(std::nan(""), 1000).isValid());
  EXPECT_TRUE(MediaTime::fromSeconds(1e300, 1000).isPositiveInfinity());
  EXPECT_DOUBLE_EQ(MediaTime::make(3, 4).seconds(), 0.75);
  EXPECT_TRUE(std::isnan(MediaTime::invalid().seconds()));
  EXPECT_TRUE(std::isnan(MediaTime::indefinite().seconds()));
  EXPECT_EQ(MediaTime::negativeInfinity().seconds(), -std::numeric_limits<double>::infinity());
}

TEST(MediaTime, Description) {
  // Numeric times print as value/timescale with seconds to three decimals: 1/30 is 0.0333...,
  // shown as 0.033.
  EXPECT_EQ(MediaTime::make(1, 30).description(), "{1/30 = 0.033}");
  EXPECT_EQ(MediaTime::make(-90000, 90000).description(), "{-90000/90000 = -1.000}");
  EXPECT_EQ(MediaTime::invalid().description(), "INVALID");
  EXPECT_EQ(MediaTime::positiveInfinity().description(), "+INFINITY");
  EXPECT_EQ(MediaTime::negativeInfinity().description(), "-INFINITY");
  EXPECT_EQ(MediaTime::indefinite().description(), "INDEFINITE");
}
