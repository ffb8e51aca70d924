#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "OverlayPixels.h"
#include "foundation/HXVideoFrame.h"
#include "mixer/NZImage.h"
#include "overlays/HXOverlayManager.h"
#include "platform/NotificationCenter.h"
#include "platform/PublishedValue.h"
#include "support/ManualClock.h"

namespace {

using namespace overlay_pixels;
using namespace std::chrono_literals;

constexpr BGRA kBlue{200, 0, 0, 255};
constexpr BGRA kHalfRed{0, 0, 128, 128};  // premultiplied red at half alpha
constexpr BGRA kGreen{0, 180, 0, 255};

// The page controller's side: the test publishes snapshot lists.
class Pages : public HXOverlayViewControllerProtocol {
 public:
  OverlayList getRenderedOverlays() override { return fresh.exchange(nullptr); }
  bool addSelectedOverlaysToActive() override { return selected.load(); }
  void clearActiveOverlays() override { ++clears; }
  void publish(std::vector<CompositeImagePtr> pictures) {
    auto list = std::make_shared<std::vector<std::shared_ptr<NZImage>>>();
    for (auto& p : pictures) list->push_back(std::make_shared<NZImage>(p));
    fresh.store(std::move(list));
  }
  PublishedValue<OverlayList> fresh;
  std::atomic<bool> selected{true};
  std::atomic<int> clears{0};
};

class Destination : public HXOverlayCaptureProtocol {
 public:
  void captureOverlayImages(const HXOverlayViewControllerProtocol::OverlayList& images) override {
    ++calls;
    last = images;
  }
  int calls = 0;
  HXOverlayViewControllerProtocol::OverlayList last;
};

class HXOverlayManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HXOverlayManager::Environment e;
    e.clock = clock_;
    e.notificationCenter = &center_;
    e.adBreakActive = [this] { return adBreak_.load(); };
    manager_ = HXOverlayManager::create(std::move(e));
    manager_->setOverlayVC(pages_);
    manager_->registerOverlayDestination(destination_);
  }
  // Overlays on air for cameras 1 to 8, the way the mixer's "OverlayAdd" does it.
  void overlaysOn() {
    for (int s = 1; s <= 8; ++s) manager_->enableSourceForOverlay(s);
    manager_->addSelectedOverlays();
  }
  Rendered compose(int32_t source, int w = 1280, int h = 720, BGRA program = kBlue) {
    auto out = manager_->addOverlayToImage(solidPicture(w, h, program), w, h, source);
    EXPECT_TRUE(out);
    EXPECT_EQ(out->extent(), Rect2D::make(0, 0, w, h));
    return Rendered(*out, w, h);
  }

  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  NotificationCenter center_;
  std::atomic<bool> adBreak_{false};
  std::shared_ptr<Pages> pages_ = std::make_shared<Pages>();
  std::shared_ptr<Destination> destination_ = std::make_shared<Destination>();
  std::shared_ptr<HXOverlayManager> manager_;
};

TEST_F(HXOverlayManagerTest, OverlayHasSharpAlphaEdgesAndLaterPicturesLieOnTop) {
  overlaysOn();
  // A half-transparent banner with an opaque green box over its right end.
  pages_->publish({solidPicture(200, 100, kHalfRed, 100, 50), solidPicture(50, 50, kGreen, 250, 50)});
  const auto r = compose(1);
  const BGRA mixed{100, 0, 128, 255};  // red at half alpha over blue
  EXPECT_TRUE(near(r.at(100, 50), mixed)) << r.at(100, 50)[0];
  EXPECT_TRUE(near(r.at(249, 149), mixed));
  EXPECT_TRUE(near(r.at(99, 50), kBlue));   // just left of the banner
  EXPECT_TRUE(near(r.at(100, 150), kBlue));  // just above it
  EXPECT_TRUE(near(r.at(250, 50), kGreen));
  EXPECT_TRUE(near(r.at(299, 99), kGreen));
  EXPECT_EQ(destination_->calls, 1);
  ASSERT_TRUE(destination_->last);
  EXPECT_EQ(destination_->last->size(), 2u);
}

TEST_F(HXOverlayManagerTest, SourcesThatCarryOverlaysAndThoseThatDoNot) {
  overlaysOn();
  pages_->publish({solidPicture(1280, 720, kHalfRed)});
  struct Case {
    int32_t source;
    bool adBreak;
    bool overlaid;
  };
  const std::vector<Case> cases = {
      {1, false, true}, {9, false, false},  // picture-in-picture camera: no bit
      {33, false, true},                     // 33 shares camera 1's bit
      {1, true, false},                      // an ad break withholds them
      {8, false, true},                      // the last list shows again at once
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    adBreak_ = c.adBreak;
    const int before = destination_->calls;
    const auto r = compose(c.source);
    EXPECT_EQ(near(r.at(640, 360), kBlue), !c.overlaid);
    EXPECT_EQ(destination_->calls, before + 1);
    EXPECT_EQ(destination_->last != nullptr, c.overlaid);
    EXPECT_TRUE(manager_->currentOverlays());  // kept while the status is on
  }
  // Status off: the list is dropped, so the next switch-on starts from a fresh snapshot.
  center_.post(HXOverlayManager::kStatusOffNotification);
  EXPECT_EQ(manager_->currentOverlayStatus(), 0);
  EXPECT_EQ(manager_->activeOverlayFlag(), 0u);
  EXPECT_TRUE(near(compose(1).at(640, 360), kBlue));
  EXPECT_FALSE(manager_->currentOverlays());
}

TEST_F(HXOverlayManagerTest, SwitchingOnNeedsAPageOrTheVideoSourceOverlay) {
  pages_->selected = false;
  manager_->enableSourceForOverlay(3);
  manager_->addSelectedOverlays();
  EXPECT_EQ(manager_->currentOverlayStatus(), 0);
  EXPECT_EQ(manager_->activeOverlayFlag(), 0u);
  manager_->setVideoSourceOverlayEnabled(true);
  manager_->addSelectedOverlays();
  EXPECT_EQ(manager_->currentOverlayStatus(), 1);
  EXPECT_EQ(manager_->activeOverlayFlag(), 1u << 3);
  manager_->disableSourceForOverlay(3);
  EXPECT_EQ(manager_->activeOverlayFlag(), 0u);
  manager_->clearAllOverlays();
  EXPECT_EQ(pages_->clears.load(), 1);
  EXPECT_EQ(manager_->currentOverlayStatus(), 1);  // the controller reports the end
}

TEST_F(HXOverlayManagerTest, VideoSourceOverlayLiesAtopScaledToTheProgramHeight) {
  manager_->setVideoSourceOverlayEnabled(true);
  overlaysOn();
  pages_->publish({solidPicture(100, 100, kHalfRed, 0, 0)});
  // A 1080-line frame over a 720-line program: green in its left 960 x 1080.
  auto frame = std::make_shared<HXVideoFrame>();
  auto pb = solid(1920, 1080, {0, 0, 0, 0});
  {
    PixelBufferLock lock(pb->pixels.get());
    for (int y = 0; y < 1080; ++y) {
      auto* p = static_cast<uint8_t*>(pb->pixels->baseAddress()) + std::size_t(y) * pb->pixels->bytesPerRow();
      for (int x = 0; x < 960; ++x) p[x * 4 + 1] = 180, p[x * 4 + 3] = 255;
    }
  }
  frame->setCiImage(pb);
  manager_->setVideoSourceOverlay(frame);
  const auto r = compose(2);
  EXPECT_TRUE(near(r.at(50, 50), kGreen));    // over the page snapshot too
  EXPECT_TRUE(near(r.at(638, 360), kGreen));  // 960 * 720 / 1080 = 640
  EXPECT_TRUE(near(r.at(642, 360), kBlue));
}

TEST_F(HXOverlayManagerTest, FadeToBlackEasesInAndStaysBlackAfterAGap) {
  struct Step {
    std::chrono::milliseconds at;  // since the start of the fade
    int blue;                      // the program's blue 200, dissolved into black
    int32_t state;
  };
  const std::vector<Step> steps = {
      {0ms, 200, 2},
      {500ms, static_cast<int>(std::lround(200 * std::cos(0.3 * M_PI))), 2},  // dissolve time 0.412
      {900ms, 0, 3},
  };
  manager_->startFadeToBlack();
  auto start = clock_->elapsed();
  for (const auto& s : steps) {
    clock_->advance(s.at - (clock_->elapsed() - start));
    const auto r = compose(1);
    EXPECT_NEAR(r.at(640, 360)[0], s.blue, 3) << s.at.count();
    EXPECT_EQ(manager_->currentOverlayTransition(), s.state) << s.at.count();
  }
  manager_->endFadeToBlack();
  EXPECT_TRUE(near(compose(1).at(640, 360), kBlue));

  // No frame between 5/6 s and 5/3 s: still black at 1.8 s, not dissolving again.
  manager_->startFadeToBlack();
  clock_->advance(1800ms);
  EXPECT_TRUE(near(compose(1).at(640, 360), BGRA{0, 0, 0, 255}));
  EXPECT_EQ(manager_->currentOverlayTransition(), 3);
  EXPECT_EQ(manager_->blackImage()->extent(), Rect2D::make(0, 0, 1280, 720));
}

TEST_F(HXOverlayManagerTest, FlatteningGivesStraightAlpha) {
  const auto empty = HXOverlayManager::convertOverlayGroupToBitmap({}, 64, 36);
  ASSERT_TRUE(empty);
  const auto list = std::vector<std::shared_ptr<NZImage>>{std::make_shared<NZImage>(solidPicture(32, 36, kHalfRed))};
  const auto flat = HXOverlayManager::convertOverlayGroupToBitmap(list, 64, 36);
  ASSERT_TRUE(flat);
  PixelBufferLock lock(flat->pixels.get());
  const auto* p = static_cast<const uint8_t*>(flat->pixels->baseAddress());
  EXPECT_EQ(p[2], 255);  // red, not premultiplied
  EXPECT_EQ(p[3], 128);
  EXPECT_EQ(p[40 * 4 + 3], 0);  // transparent beyond it
}

// Run under ThreadSanitizer: the main thread switches overlays, sources, the fade and
// the destination while the mixer thread composes.
TEST_F(HXOverlayManagerTest, SwitchingWhileComposingIsRaceFree) {
  // Both sides run a fixed number of steps: no stop flag, no count that depends on pacing.
  constexpr int kSteps = 300;
  std::thread mixer([&] {
    for (int frame = 0; frame < kSteps; ++frame) {
      auto out = manager_->addOverlayToImage(solidPicture(64, 36, kBlue), 64, 36, 1 + frame % 10);
      EXPECT_TRUE(manager_->addWatermarkToImage(out, 64, 36));
    }
  });
  for (int i = 0; i < kSteps; ++i) {
    pages_->publish({solidPicture(16, 16, kHalfRed, i % 48, 0)});
    manager_->enableSourceForOverlay(i % 10);
    manager_->addSelectedOverlays();
    if (i % 7 == 0) manager_->startFadeToBlack();
    if (i % 11 == 0) manager_->endFadeToBlack();
    if (i % 13 == 0) center_.post(HXOverlayManager::kStatusOffNotification);
    manager_->registerOverlayDestination(i % 2 ? destination_ : nullptr);
    manager_->disableSourceForOverlay((i + 5) % 10);
  }
  mixer.join();
}

}  // namespace
