// The main window's layout rule and the launch texts, as tables.
#include <gtest/gtest.h>

#include "app/HXLaunchInfo.h"
#include "app/HXMainWindowLayout.h"

TEST(MainWindowLayout, ProgramKeepsWhole16By9StepsAndPreviewFillsItsContainer) {
  struct Case {
    double cw, ch, sw, sh;
    bool aspect;
    HXLayoutFrame frame;
    bool resized;
  };
  const Case cases[] = {
      // Not a full step of room in both directions: the size stays, centred, at the top.
      {1290, 800, 1280, 720, true, {5, 80, 1280, 720}, false},
      // Room to grow: n = min(87, 88).
      {1400, 800, 1280, 720, true, {4, 17, 1392, 783}, true},
      // Larger than the container: shrunk at once.
      {1000, 600, 1280, 720, true, {4, 42, 992, 558}, true},
      // The preview container is filled whatever its shape.
      {300, 500, 100, 100, false, {0, 0, 300, 500}, true},
      {300, 500, 300, 500, false, {0, 0, 300, 500}, false},
  };
  for (const auto& c : cases) {
    const auto r = HXMainWindowLayout::layout(c.cw, c.ch, c.sw, c.sh, c.aspect);
    EXPECT_EQ(r.frame, c.frame) << c.cw << "x" << c.ch << " around " << c.sw << "x" << c.sh;
    EXPECT_EQ(r.resized, c.resized) << c.cw << "x" << c.ch;
  }
}

TEST(LaunchInfo, PlatformTextFromTheVersionLine) {
  EXPECT_EQ(HXLaunchInfo::platformString("Version 12 (Build 6.1.0-18-amd64)"), "Linux 12 6.1.0-18-amd64");
  EXPECT_EQ(HXLaunchInfo::platformString("Version 10.15.7 (Build 19H2)"), "Linux 10.15.7 19H2");
  EXPECT_EQ(HXLaunchInfo::platformString("Version 12"), "Linux 12");
  EXPECT_EQ(HXLaunchInfo::platformString(""), "Linux ");
  const std::string running = HXLaunchInfo::operatingSystemVersionText();
  EXPECT_EQ(running.rfind("Version ", 0), 0u) << running;
  EXPECT_NE(running.find("(Build "), std::string::npos) << running;
}
