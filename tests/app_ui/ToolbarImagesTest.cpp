// Every pane of the preferences toolbar has a drawn image; an unknown name has none.
#include <gtest/gtest.h>

#include <QIcon>
#include <QImage>

#include "app/ui/HXToolbarImages.h"

TEST(ToolbarImages, EveryPaneImageIsDrawn) {
  for (const char* name : {"noun_Cloud_677869_000000", "noun_add remove_1179426_000000", "noun_Camera_1854980_000000",
                           "noun_replay_74759_000000", "noun_Hot_1133183_000000", "noun_scoreboard_681552_000000",
                           "noun_Network_150161", "noun_hourglass_922671_000000", "noun_Gear_137871_000000",
                           "noun_Share_1736506_000000"}) {
    const QImage image = HXToolbarImages::imageNamed(name).pixmap(64, 64).toImage();
    ASSERT_FALSE(image.isNull()) << name;
    // Something is drawn, and the corners stay clear.
    int inked = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) inked += image.pixelColor(x, y).alpha() > 0;
    EXPECT_GT(inked, 200) << name;
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0) << name;
  }
  EXPECT_TRUE(HXToolbarImages::imageNamed("no such image").isNull());
}
