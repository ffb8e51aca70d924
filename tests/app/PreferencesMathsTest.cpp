// The preferences' own arithmetic: where the tabs of a strip go, and video delays
// rounded to whole frames at 60 per second.
#include <gtest/gtest.h>

#include "foundation/HXTabLayout.h"
#include "app/HXVideoDelay.h"

using F = HXTabLayout::Frame;

TEST(TabLayout, TabsShareTheStripAtTheirWidthOrShrinkEvenly) {
  struct Case {
    HXTabLayout::Strip strip;
    int count;
    std::vector<F> frames;
  };
  const float sixth = 560.0f / 6;
  const std::vector<Case> cases = {
      // 560 available, 360 used, 200 spare: centred, left, right.
      {{600, 25, 20, 0, 120, HXTabLayout::kCentred}, 3, {{120, 0, 120, 25}, {240, 0, 120, 25}, {360, 0, 120, 25}}},
      {{600, 25, 20, 0, 120, HXTabLayout::kLeft}, 3, {{20, 0, 120, 25}, {140, 0, 120, 25}, {260, 0, 120, 25}}},
      {{600, 25, 20, 0, 120, HXTabLayout::kRight}, 3, {{220, 0, 120, 25}, {340, 0, 120, 25}, {460, 0, 120, 25}}},
      // Too many to fit: each gets an even share from the padding on, whatever the alignment.
      {{600, 25, 20, 0, 120, HXTabLayout::kRight},
       6,
       {{20, 0, sixth, 25},
        {20 + sixth, 0, sixth, 25},
        {20 + 2 * sixth, 0, sixth, 25},
        {20 + 3 * sixth, 0, sixth, 25},
        {20 + 4 * sixth, 0, sixth, 25},
        {20 + 5 * sixth, 0, sixth, 25}}},
      // Exactly full: no spare; vertical padding shortens the tabs.
      {{260, 30, 10, 4, 120, HXTabLayout::kCentred}, 2, {{10, 4, 120, 22}, {130, 4, 120, 22}}},
      // A fractional preferred width is truncated in the total only.
      {{300, 25, 0, 0, 100.5f, HXTabLayout::kCentred}, 2, {{49.5f, 0, 100.5f, 25}, {150, 0, 100.5f, 25}}},
      {{600, 25, 20, 0, 120, HXTabLayout::kCentred}, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "width " << c.strip.width << " count " << c.count << " alignment "
                                    << c.strip.alignment);
    const auto frames = HXTabLayout::frames(c.strip, c.count);
    ASSERT_EQ(frames.size(), c.frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
      EXPECT_FLOAT_EQ(frames[i].x, c.frames[i].x) << i;
      EXPECT_FLOAT_EQ(frames[i].y, c.frames[i].y) << i;
      EXPECT_FLOAT_EQ(frames[i].width, c.frames[i].width) << i;
      EXPECT_FLOAT_EQ(frames[i].height, c.frames[i].height) << i;
    }
  }
}

TEST(VideoDelay, RoundsToWholeFramesAt60AndIgnoresChangesBelowEpsilon) {
  const struct {
    double seconds;
    double frames;  // expected result in 60ths
  } rounding[] = {{0, 0}, {0.02, 1}, {0.0125, 1}, {0.0075, 0}, {0.1, 6}, {-0.03, -2}, {-0.0075, 0}, {1.0, 60},
                  {2.505, 150}};
  for (const auto& r : rounding)
    EXPECT_NEAR(HXVideoDelay::roundedToFrame(r.seconds), r.frames / 60.0, 1e-9) << r.seconds;

  const struct {
    double stored, next;
    bool change;
  } changes[] = {{0.1, 0.1, false}, {0.1, 0.1 + 1e-8, false}, {0, 1e-6, true}, {0.5, 0.4, true}};
  for (const auto& c : changes) EXPECT_EQ(HXVideoDelay::isChange(c.stored, c.next), c.change) << c.next;
}
