// The audio panel's toggle between 127 and 658 points keeps the right edge of a
// collapsed panel; any width but 658 counts as collapsed.
#include <gtest/gtest.h>

#include "app/HXAudioPanelLayout.h"

TEST(AudioPanelLayout, TogglesBetweenCollapsedAndExpanded) {
  struct Case {
    HXLayoutFrame from;
    HXLayoutFrame to;
  };
  const Case cases[] = {
      {{1000, 20, 127, 300}, {469, 20, 658, 300}},   // collapsed: grows to the left
      {{469, 20, 658, 300}, {1000, 20, 127, 300}},   // expanded: back to the first origin
      {{800, 0, 200, 90}, {269, 0, 658, 90}},        // an odd width counts as collapsed
      {{10, 0, 657.6, 90}, {541, 0, 127, 90}},       // rounds to 658: expanded
      {{10, 0, 658.5, 90}, {-521, 0, 658, 90}},      // rounds to 659: collapsed
      {{0, 0, 0, 0}, {-531, 0, 658, 0}},             // a missing panel counts as zero
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HXAudioPanelLayout::toggle(c.from), c.to) << c.from.x << " " << c.from.width;
  }
  // Two toggles from 127 return to the first frame; the right edge never moves.
  const HXLayoutFrame start{1000, 20, 127, 300};
  const auto once = HXAudioPanelLayout::toggle(start);
  EXPECT_EQ(once.x + once.width, start.x + start.width);
  EXPECT_EQ(HXAudioPanelLayout::toggle(once), start);
  EXPECT_EQ(HXAudioPanelLayout::mixerOriginX(658, 600), 58);
}
