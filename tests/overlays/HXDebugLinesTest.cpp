// The debug watermark's eight lines for a given state of the station, and a change of
// that state reaching the program picture.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "OverlayPixels.h"
#include "overlays/HXDebugLines.h"
#include "overlays/HXOverlayManager.h"
#include "overlays/HXWatermarkManager.h"
#include "platform/NotificationCenter.h"

namespace {

using namespace overlay_pixels;
using Station = HXDebugLines::Station;

// A station with every field set; each case below changes one part of it.
Station full() {
  Station s;
  s.serviceName = "Cloud";
  s.siteTitle = "North Field";
  s.broadcastSelected = true;
  s.broadcastTitle = "Final";
  s.broadcastIdentifier = "b-42";
  s.streamingTime = "00:12:05";
  s.statusLabel = "LIVE";
  s.performance = "29.97 fps / 30.00 fps";
  s.render = "1920x1080 High";
  s.temperature = "48.0 C";
  s.memory = "812MB (+3MB) Free: 1500MB";
  return s;
}

// lines gives eight entries in a fixed order: service [site], broadcast title [identifier],
// streaming time, status, performance, render, temperature and memory. A missing site turns the
// whole first line into N/A, and an empty or unset field gives N/A.
TEST(HXDebugLinesTest, LinesForAState) {
  const std::string na = "N/A";
  struct Case {
    const char* name;
    std::function<void(Station&)> change;
    std::vector<std::string> lines;
  } cases[] = {
      {"everything", [](Station&) {},
       {"Cloud [North Field]", "Final [b-42]", "00:12:05", "LIVE", "29.97 fps / 30.00 fps", "1920x1080 High", "48.0 C",
        "812MB (+3MB) Free: 1500MB"}},
      {"nothing", [](Station& s) { s = Station{}; }, {na, na, na, na, na, na, na, na}},
      {"service without a site", [](Station& s) { s.siteTitle.reset(); },
       {na, "Final [b-42]", "00:12:05", "LIVE", "29.97 fps / 30.00 fps", "1920x1080 High", "48.0 C",
        "812MB (+3MB) Free: 1500MB"}},
      {"no broadcast, empty texts and no temperature",
       [](Station& s) {
         // With broadcastSelected false the broadcast line is N/A even though the title and
         // identifier stay set, and empty texts count as missing just like unset ones.
         s.broadcastSelected = false;
         s.statusLabel = "";
         s.performance = "";
         s.temperature.reset();
       },
       {"Cloud [North Field]", na, "00:12:05", na, na, "1920x1080 High", na, "812MB (+3MB) Free: 1500MB"}},
      {"broadcast without a title", [](Station& s) { s.broadcastTitle.reset(); },
       {"Cloud [North Field]", " [b-42]", "00:12:05", "LIVE", "29.97 fps / 30.00 fps", "1920x1080 High", "48.0 C",
        "812MB (+3MB) Free: 1500MB"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Station s = full();
    c.change(s);
    EXPECT_EQ(HXDebugLines::lines(s), c.lines);
  }
  // joined places the separator between the eight lines, with nothing before the first line or
  // after the last.
  EXPECT_EQ(HXDebugLines::joined(Station{}, " \n "), "N/A \n N/A \n N/A \n N/A \n N/A \n N/A \n N/A \n N/A");
}

// Without the station's lines the watermark still shows its eight rows, each "N/A";
// a changed state is drawn into the next frames.
TEST(HXDebugLinesTest, AChangeReachesTheProgramPicture) {
  // The bytes are in BGRA order, so 200 in the first byte is blue.
  constexpr BGRA kBlue{200, 0, 0, 255};
  // Main and background work go to the same queue, so drain runs everything the watermark posted,
  // in the order it was posted.
  std::deque<std::function<void()>> queue;
  auto post = [&](std::function<void()> w) { queue.push_back(std::move(w)); };
  auto drain = [&] {
    while (!queue.empty()) {
      auto w = std::move(queue.front());
      queue.pop_front();
      w();
    }
  };
  std::vector<std::string> drawn;
  Station station;
  bool stationKnown = false;
  HXWatermarkManager::Environment we;
  we.onMain = post;
  we.onBackground = post;
  // Records each text the watermark asks to draw and returns the panel unchanged, so the test sees
  // both the texts and the number of draws.
  we.drawDebugText = [&](const Image& panel, const std::string& text, const HXDebugWatermark::TextStyle&) {
    drawn.push_back(text);
    return std::make_shared<const Image>(panel);
  };
  auto watermarks = HXWatermarkManager::create(std::move(we));
  watermarks->setDebugWatermarkActive(true);
  NotificationCenter center;
  HXOverlayManager::Environment oe;
  oe.notificationCenter = &center;
  oe.watermarkManager = watermarks;
  auto overlays = HXOverlayManager::create(std::move(oe));

  constexpr int kW = 1280, kH = 720;
  // Each frame is added, the posted work is drained, and the frame is added again, so the returned
  // picture is made after all posted drawing has run.
  auto frame = [&] {
    overlays->addWatermarkToImage(solidPicture(kW, kH, kBlue), kW, kH);
    drain();
    return Rendered(*overlays->addWatermarkToImage(solidPicture(kW, kH, kBlue), kW, kH), kW, kH);
  };
  Rendered before = frame();
  ASSERT_TRUE(before.ok());
  ASSERT_EQ(drawn.size(), 1u);
  // The drawn text adds a [DEBUG] header row and pads every row with spaces; this manager has no
  // debugLines, so all eight rows read N/A.
  EXPECT_EQ(drawn.back(), "  [DEBUG]  \n N/A \n N/A \n N/A \n N/A \n N/A \n N/A \n N/A \n N/A ");

  // A watermark made with the station's lines, a state with a long render text.
  HXWatermarkManager::Environment we2;
  we2.onMain = post;
  we2.onBackground = post;
  we2.drawDebugText = [&](const Image& panel, const std::string& text, const HXDebugWatermark::TextStyle&) {
    drawn.push_back(text);
    return std::make_shared<const Image>(panel);
  };
  // station is read when the text is drawn, once stationKnown is set, so a later change to station
  // shows up in the next drawn text.
  we2.debugLines = [&](const std::string& separator) {
    return stationKnown ? HXDebugLines::joined(station, separator) : HXDebugLines::joined(Station{}, separator);
  };
  watermarks = HXWatermarkManager::create(std::move(we2));
  watermarks->setDebugWatermarkActive(true);
  HXOverlayManager::Environment oe2;
  oe2.notificationCenter = &center;
  oe2.watermarkManager = watermarks;
  overlays = HXOverlayManager::create(std::move(oe2));
  // drawn is cleared so the counts below start from the new managers.
  drawn.clear();

  Rendered idle = frame();
  // The panel of 11 columns (the "[DEBUG]" row) ends at 15 + 11 x 21.35 points.
  const int past = 15 + 12 * 22;
  // kH - 1 is the bottom pixel row; going 15 + 60 points up places the sample inside the panel's
  // height.
  const int row = kH - 1 - 15 - 60;
  EXPECT_EQ(idle.at(past, row), kBlue);
  EXPECT_NE(idle.at(20, row), kBlue);

  // Only the streaming time and render are set, so the other six lines stay N/A.
  stationKnown = true;
  station.render = "1920x1080 High, 30 fps, program 1";  // 34 columns
  station.streamingTime = "00:00:07";
  Rendered live = frame();
  // One draw comes from the idle frame and one from the changed text.
  ASSERT_EQ(drawn.size(), 2u);
  EXPECT_EQ(drawn.back(),
            "  [DEBUG]  \n N/A \n N/A \n 00:00:07 \n N/A \n N/A \n 1920x1080 High, 30 fps, program 1 \n N/A \n N/A ");
  EXPECT_NE(live.at(past, row), kBlue);  // the wider panel reaches the picture
  // The render row with its padding spaces is 36 columns wide, so the panel ends before 15 + 36 ×
  // 22 points and the picture there is still blue.
  EXPECT_EQ(live.at(15 + 36 * 22, row), kBlue);
}

}  // namespace
