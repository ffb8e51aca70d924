/*
 * Tests NZOverlayPosition: lengths parsed by unit, frames and switches read from position JSON
 * against a 1280 by 720 canvas, frames mapped onto view and render sizes, a saved position read
 * back unchanged, and fallbacks when the file is missing or cannot be written.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "overlays/NZOverlayPosition.h"
#include "support/TempDir.h"

namespace {

// Gives the callback the position uses to ask for the rendered video size, fixed here at w by h.
NZOverlayPosition::RenderedVideoSize video(double w, double h) {
  return [w, h] { return Size2D{w, h}; };
}

TEST(NZOverlayPositionTest, LengthsFollowTheirUnit) {
  struct Case {
    const char* text;
    float extent;
    float expected;
  };
  // A plain number of magnitude 1 or less is a fraction of the extent ("0.5" gives 640, "-1" gives
  // -1280), a larger one is pixels ("300" stays 300), "px" is always pixels and "%" a percentage;
  // surrounding whitespace is skipped, and empty, unreadable, nan and out-of-range text give 0.
  const std::vector<Case> cases = {
      {"0.5", 1280, 640},   {"0.5px", 1280, 0.5f}, {"50%", 1280, 640}, {"-1", 1280, -1280}, {"1", 1280, 1280},
      {"1px", 1280, 1},     {" 12px\n", 1280, 12}, {"", 1280, 0},      {"300", 720, 300},   {"25%", 720, 180},
      {"abc", 1280, 0},     {"nan", 1280, 0},      {"1e999", 1280, 0}, {"2.5e2px", 720, 250},
  };
  for (const auto& c : cases) {
    EXPECT_FLOAT_EQ(NZOverlayPosition::normalizedPixelsOf(c.extent, c.text), c.expected) << '"' << c.text << '"';
  }
}

TEST(NZOverlayPositionTest, FilesGiveFramesAndSwitches) {
  struct Case {
    const char* json;
    Rect2D frame;
    Rect2D defaultFrame;
    bool movable;
    bool permanent;
  };
  // Traced: y counts up from the bottom, so a top-justified 100-high box 10 from the edge starts
  // at 720 - 10 - 100 = 610, and a centred 200-wide box starts at (1280 - 200) / 2 = 540. Right
  // and bottom give 1280 - 20 - 200 = 1060 and 30. The switches accept "true", "YES" and true, and
  // "0" is false.
  const std::vector<Case> cases = {
      // Justified rectangles.
      {R"({"destination":{"location":{"x":"0","y":"10"},"size":{"w":"200","h":"100"},
           "justification":{"x":"center","y":"top"}}})",
       Rect2D::make(540, 610, 200, 100), Rect2D::make(540, 610, 200, 100), false, false},
      {R"({"destination":{"location":{"x":"20","y":"30"},"size":{"w":"200","h":"100"},
           "justification":{"x":"right","y":"bottom"}},"movable":"true","permanent":"YES"})",
       Rect2D::make(1060, 30, 200, 100), Rect2D::make(1060, 30, 200, 100), true, true},
      {R"({"destination":{"location":{"x":"20","y":"30"},"size":{"w":"200","h":"100"},
           "justification":{"y":"center"}},"movable":true,"permanent":"0"})",
       Rect2D::make(0, 340, 200, 100), Rect2D::make(0, 340, 200, 100), true, false},
      // Without a justification object: left and top.
      {R"({"destination":{"location":{"x":"10%","y":"10"},"size":{"w":"0.5","h":"100"}}})",
       Rect2D::make(128, 610, 640, 100), Rect2D::make(128, 610, 640, 100), false, false},
      // Switches are not read without "destination".
      {R"({"movable":"true"})", Rect2D::make(0, 0, 1280, 720), Rect2D::make(0, 0, 1280, 720), false, false},
      {R"({"savedPosition":{"x":"100","y":"50"}})", Rect2D::make(100, 50, 1280, 720), Rect2D::make(0, 0, 1280, 720),
       false, false},
      {R"({"destination":{"size":{"w":"200","h":"100"},"justification":{"x":"left","y":"bottom"}},
           "savedPosition":{"x":"300px","y":"-20px"}})",
       Rect2D::make(300, -20, 200, 100), Rect2D::make(0, 0, 200, 100), false, false},
      // Not JSON, or the wrong shape: the whole canvas.
      {"{not json", Rect2D::make(0, 0, 1280, 720), Rect2D::make(0, 0, 1280, 720), false, false},
      {R"([1,2])", Rect2D::make(0, 0, 1280, 720), Rect2D::make(0, 0, 1280, 720), false, false},
      {R"({"destination":7,"savedPosition":"x"})", Rect2D::make(0, 0, 1280, 720), Rect2D::make(0, 0, 1280, 720),
       false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    // A savedPosition moves only the frame's origin; the default frame keeps the destination, or
    // the whole canvas when there is none.
    const auto p = NZOverlayPosition::initWithPositionJson(c.json, video(1280, 720));
    EXPECT_EQ(p.frame(), c.frame);
    EXPECT_EQ(p.defaultFrame(), c.defaultFrame);
    EXPECT_EQ(p.isMovable(), c.movable);
    EXPECT_EQ(p.isPermanent(), c.permanent);
  }
}

TEST(NZOverlayPositionTest, ViewAndRenderRectangles) {
  struct Case {
    Rect2D frame;
    Size2D size;
    Rect2D inView;
    Rect2D rendered;
  };
  // The scale is the parent width over 1280, so 1920 gives 1.5 and (100, 50, 400, 100) becomes
  // (150, 75, 600, 150). A frame past the right edge is pulled back inside: 1000 + 400 exceeds
  // 1280, so x becomes 1280 - 400 = 880.
  const std::vector<Case> cases = {
      {Rect2D::make(100, 50, 400, 100), {1920, 1080}, Rect2D::make(150, 75, 600, 150),
       Rect2D::make(150, 75, 600, 150)},
      {Rect2D::make(1000, 0, 400, 100), {1280, 720}, Rect2D::make(880, 0, 400, 100), Rect2D::make(880, 0, 400, 100)},
      // Larger than the video: cut to its size, a positive origin then 0.
      {Rect2D::make(50, 10, 1400, 800), {1280, 720}, Rect2D::make(0, 0, 1280, 720), Rect2D::make(0, 0, 1280, 720)},
      // A negative origin stays.
      {Rect2D::make(-40, -20, 200, 100), {1920, 1080}, Rect2D::make(-60, -30, 300, 150),
       Rect2D::make(-60, -30, 300, 150)},
  };
  for (const auto& c : cases) {
    // The video size equals the parent size, so the view and render rectangles match in every
    // case.
    NZOverlayPosition p(video(c.size.width, c.size.height));
    p.setFrame(c.frame);
    EXPECT_EQ(p.frameWithParentSize(c.size), c.inView);
    EXPECT_EQ(p.renderFrame(), c.rendered);
  }
  const NZOverlayPosition p(video(1920, 1080));
  EXPECT_EQ(p.scaleSizeForParentSize({1920, 1080}), (Size2D{1.5, 1.5}));
}

TEST(NZOverlayPositionTest, SavedPositionReadsBackUnchanged) {
  TempDir dir;
  const auto file = dir.path() / "position.json";
  {
    std::ofstream(file) << R"({"destination":{"location":{"x":"1px","y":"0.5px"},"size":{"w":"200.5","h":"100"},
      "justification":{"x":"left","y":"bottom"}},"movable":"true"})";
  }
  auto p = NZOverlayPosition::initWithPositionJsonPath(file, video(1280, 720));
  // "1px" and "0.5px" are pixels and "200.5" is above 1, so none of them is read as a fraction.
  ASSERT_EQ(p.defaultFrame(), Rect2D::make(1, 0.5, 200.5, 100));
  // Origins of magnitude 1 or less, which plain numbers would turn into canvas fractions.
  p.setFrame(Rect2D::make(0.5, -1, 200.5, 100));
  p.setIsPermanent(true);
  // Saving writes the origin with its "px" unit, as the last check shows, so 0.5 and -1 read back
  // as pixels and not as canvas fractions.
  ASSERT_TRUE(p.savePositionJson());
  const auto back = NZOverlayPosition::initWithPositionJsonPath(file, video(1280, 720));
  EXPECT_EQ(back.frame(), p.frame());
  EXPECT_EQ(back.defaultFrame(), p.defaultFrame());
  EXPECT_TRUE(back.isMovable());
  EXPECT_TRUE(back.isPermanent());
  EXPECT_EQ(back.positionJson()["savedPosition"]["x"], "0.5px");
}

TEST(NZOverlayPositionTest, UnreadableFileGivesTheWholeCanvasAndFailedWriteKeepsFields) {
  TempDir dir;
  // The file cannot be read, so the frame is the 1280 by 720 canvas while the render frame follows
  // the 1920 by 1080 video.
  auto p = NZOverlayPosition::initWithPositionJsonPath(dir.path() / "missing" / "position.json", video(1920, 1080));
  EXPECT_EQ(p.frame(), Rect2D::make(0, 0, 1280, 720));
  EXPECT_EQ(p.renderFrame(), Rect2D::make(0, 0, 1920, 1080));
  p.setFrame(Rect2D::make(10, 10, 100, 100));
  EXPECT_FALSE(p.savePositionJson());  // its folder does not exist
  // The failed save leaves the frame set in memory as it was.
  EXPECT_EQ(p.frame(), Rect2D::make(10, 10, 100, 100));
}

}  // namespace
