// The debug watermark: its text grid and panel, drawing only on a change of text, and
// the panel with its text burnt into program frames while the manager's switch or the
// developer switch is on.
#include <gtest/gtest.h>

#include <deque>
#include <thread>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "OverlayPixels.h"
#include "overlays/HXDebugWatermark.h"
#include "overlays/HXOverlayManager.h"
#include "overlays/HXWatermarkManager.h"
#include "overlays/HXWatermarkUtils.h"
#include "platform/Mutex.h"
#include "platform/NotificationCenter.h"
#include "support/Eventually.h"
#include "support/HandDrainedQueue.h"

namespace {

using namespace overlay_pixels;

constexpr BGRA kBlue{200, 0, 0, 255};
constexpr BGRA kWhite{255, 255, 255, 255};
// Three quarters black over kBlue.
constexpr BGRA kPanelOverBlue{50, 0, 0, 255};

using Queue = HandDrainedQueue;

// Stands in for the text layout: marks a 20 x 10 white block at the panel's top left
// where the first characters go, and records what it was asked to draw.
struct TextMarker {
  Mutex mutex;
  std::vector<std::string> texts;
  HXDebugWatermark::TextStyle style;
  std::vector<std::string> drawn() {
    MutexLock lock(mutex);
    return texts;
  }
  HXDebugWatermark::DrawText drawer() {
    return [this](const Image& panel, const std::string& text, const HXDebugWatermark::TextStyle& s) {
      {
        MutexLock lock(mutex);
        texts.push_back(text);
        style = s;
      }
      const int w = panel.pixels->width(), h = panel.pixels->height();
      auto out = PixelBuffer::create(w, h, kPixelFormatBGRA);
      PixelBufferLock src(panel.pixels.get());
      PixelBufferLock dst(out.get());
      for (int y = 0; y < h; ++y) {
        const auto* s8 = static_cast<const uint8_t*>(panel.pixels->baseAddress()) + std::size_t(y) * panel.pixels->bytesPerRow();
        auto* d = static_cast<uint8_t*>(out->baseAddress()) + std::size_t(y) * out->bytesPerRow();
        for (int x = 0; x < w * 4; ++x) d[x] = (y >= 15 && y < 25 && x >= 60 && x < 140) ? 255 : s8[x];
      }
      return std::make_shared<const Image>(Image{out, panel.extent});
    };
  }
};

TEST(HXDebugWatermarkTest, TextGridAndPanel) {
  struct Case {
    std::string text;
    Size2D grid;
  } cases[] = {
      {"", {0, 1}},
      {"abc", {3, 1}},
      {"ab\nabcd\n", {4, 3}},
      {"  [DEBUG]  \n N/A ", {11, 2}},
      {"caf\xC3\xA9", {4, 1}},  // characters, not bytes
      {std::string(30, 'x') + "\n1\n2\n3\n4\n5\n6\n7\n8", {30, 9}},
  };
  for (const Case& c : cases) EXPECT_EQ(HXDebugWatermark::findSize(c.text), c.grid) << c.text;

  // 30 x 9 characters at 35 points: 640.5 x 393.75 points, whole pixels up.
  auto panel = HXDebugWatermark::generateImage(35, 30, 9);
  ASSERT_TRUE(panel);
  EXPECT_EQ(panel->pixels->width(), 641);
  EXPECT_EQ(panel->pixels->height(), 394);
  Rendered r(*CompositeImage::withImage(panel), 641, 394);
  EXPECT_TRUE(near(r.at(320, 197), BGRA{0, 0, 0, 191}));  // black at three quarters
  EXPECT_EQ(r.at(0, 0), (BGRA{0, 0, 0, 0}));              // rounded corners
  EXPECT_EQ(r.at(640, 393), (BGRA{0, 0, 0, 0}));
  EXPECT_TRUE(near(r.at(15, 0), BGRA{0, 0, 0, 191}));     // straight edge past the corner
  EXPECT_FALSE(HXDebugWatermark::generateImage(35, 0, 1));
}

TEST(HXDebugWatermarkTest, DrawsOnlyWhenTheTextChanges) {
  Queue queue;
  TextMarker marker;
  auto debug = HXDebugWatermark::create(marker.drawer(), queue.post());
  ASSERT_TRUE(debug);
  debug->setString("one\ntwo");
  debug->setString("one\ntwo");
  queue.drain();
  EXPECT_EQ(marker.drawn(), (std::vector<std::string>{"one\ntwo"}));
  EXPECT_EQ(marker.style.family, "Courier");
  EXPECT_EQ(marker.style.pointSize, 35);
  // Panel of 3 x 2 characters in the top left corner, 15 points in.
  EXPECT_EQ(debug->base()->pixels->width(), 65);  // 3 x 21.35 = 64.05
  EXPECT_EQ(debug->rect(), Rect2D::make(15, 720 - 15 - 88, 65, 88));

  // A text set while a drawing is queued is the one drawn; the newest text always lands.
  debug->setString("three");
  debug->setString("four!");
  queue.drain();
  EXPECT_EQ(marker.drawn(), (std::vector<std::string>{"one\ntwo", "four!"}));
  EXPECT_EQ(debug->rect().origin.y, 720 - 15 - 44);  // one row now
}

// The mixer thread sets a new text for most frames and composites while the global
// queue draws: one drawing at a time, and the last text set is the one that stays.
TEST(HXDebugWatermarkTest, TextChangesWhileFramesAreComposited) {
  TextMarker marker;
  auto debug = HXDebugWatermark::create(marker.drawer());  // the real global queue
  ASSERT_TRUE(debug);
  std::string last;
  std::size_t changes = 0;
  std::thread mixer([&] {
    for (int i = 0; i < 300; ++i) {
      const std::string text = "frame " + std::to_string(i / 3) + (i % 50 < 25 ? "" : "\nsecond line");
      if (text != last) ++changes;
      last = text;
      debug->setString(text);
      Rendered frame(*HXWatermarkUtils::applyWatermarkToCIImage(*debug, solidPicture(320, 180, kBlue)), 320, 180);
      ASSERT_TRUE(frame.ok());
    }
  });
  mixer.join();
  ASSERT_TRUE(eventually([&] {
    const auto texts = marker.drawn();
    return !texts.empty() && texts.back() == last;
  }));
  EXPECT_EQ(debug->string(), last);
  EXPECT_LE(marker.drawn().size(), changes);  // never more drawings than changes
}

struct Switches {
  bool managerSwitch;
  bool developerSwitch;
  bool shown;
};

class DebugWatermarkOnProgram : public ::testing::TestWithParam<Switches> {};

TEST_P(DebugWatermarkOnProgram, BurntIntoTheFrameWhileSwitchedOn) {
  const Switches sw = GetParam();
  Queue queue;
  TextMarker marker;
  HXWatermarkManager::Environment we;
  we.onMain = queue.post();
  we.onBackground = queue.post();
  we.debugLines = [](const std::string& separator) { return "Service [Site]" + separator + "12.0 MB"; };
  we.drawDebugText = marker.drawer();
  auto watermarks = HXWatermarkManager::create(std::move(we));
  watermarks->setDebugWatermarkActive(sw.managerSwitch);
  NotificationCenter center;
  HXOverlayManager::Environment oe;
  oe.notificationCenter = &center;
  oe.watermarkManager = watermarks;
  oe.autoselectDebugWatermark = [&] { return sw.developerSwitch; };
  auto overlays = HXOverlayManager::create(std::move(oe));

  for (auto [w, h] : {std::pair{1280, 720}, std::pair{1920, 1080}}) {
    SCOPED_TRACE(w);
    overlays->addWatermarkToImage(solidPicture(w, h, kBlue), w, h);
    queue.drain();  // the text is drawn off the mixer thread
    Rendered frame(*overlays->addWatermarkToImage(solidPicture(w, h, kBlue), w, h), w, h);
    ASSERT_TRUE(frame.ok());
    const double s = w / 1280.0;
    // Panel 16 x 21.35 by 3 x 43.75 points at (15, 15) from the top left.
    const int left = static_cast<int>(15 * s), top = h - 1 - static_cast<int>(15 * s);
    const BGRA inside = frame.at(left + static_cast<int>(150 * s), top - static_cast<int>(60 * s));
    const BGRA text = frame.at(left + static_cast<int>(20 * s), top - static_cast<int>(20 * s));
    EXPECT_EQ(frame.at(left - 3, top - static_cast<int>(60 * s)), kBlue);  // left of the panel
    EXPECT_EQ(frame.at(w / 2, h / 2), kBlue);
    if (sw.shown) {
      EXPECT_TRUE(near(inside, kPanelOverBlue, 3)) << inside[0];
      EXPECT_TRUE(near(text, kWhite, 3)) << text[0];
    } else {
      EXPECT_EQ(inside, kBlue);
      EXPECT_EQ(text, kBlue);
    }
  }
  if (sw.shown) {
    ASSERT_FALSE(marker.drawn().empty());
    EXPECT_EQ(marker.drawn().back(), "  [DEBUG]  \n Service [Site] \n 12.0 MB ");
    EXPECT_EQ(marker.drawn().size(), 1u);  // the same text every frame: drawn once
  } else {
    EXPECT_TRUE(marker.drawn().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Switches, DebugWatermarkOnProgram,
                         ::testing::Values(Switches{false, false, false}, Switches{true, false, true},
                                           Switches{false, true, true}, Switches{true, true, true}));

}  // namespace
