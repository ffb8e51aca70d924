/*
 * Tests the watermark manager: the bit set of active notice kinds, the countdown text, notice
 * views rendered once and composited onto frames at the frame's scale, concurrent use from a mixer
 * thread and the main thread, the user watermark and its stored form, and HXWatermark placement.
 * The fixture gives the manager an Environment whose main and background hooks both post to one
 * hand-drained queue, so each test decides when queued view work runs by calling drain. The fake
 * Views records visibility, the countdown text and how often it rendered, and draws each notice as
 * a plain white box.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <fstream>
#include <map>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "OverlayPixels.h"
#include "overlays/HXOverlayManager.h"
#include "overlays/HXWatermark.h"
#include "overlays/HXWatermarkManager.h"
#include "overlays/HXWatermarkUtils.h"
#include "platform/Mutex.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "support/HandDrainedQueue.h"
#include "support/TempDir.h"

namespace {

using namespace overlay_pixels;
using W = HXWatermarkManager;

constexpr BGRA kWhite{255, 255, 255, 255};
// BGRA order, so the 200 is the blue channel; frame pixels that keep this colour show where no
// notice was drawn.
constexpr BGRA kBlue{200, 0, 0, 255};

// Notice views drawn as plain white boxes of the views' point sizes (one pixel a point).
class Views : public HXWatermarkNoticeViewsProtocol {
 public:
  // Stores the inverse of hidden, so shown[kind] being true means the view is visible.
  void setViewHidden(int32_t kind, bool hidden) override { shown[kind] = !hidden; }
  void setCountdownText(const std::string& text) override { countdown = text; }
  // Counts every render so tests can tell a composite that reuses the last rendering from a fresh
  // render; kinds other than the two notices get an empty Rendering.
  Rendering renderView(int32_t kind) override {
    ++renders;
    if (kind == W::kHXWatermarkTypeAdCountdown) return {solid(270, 40, kWhite), 270};
    if (kind == W::kHXWatermarkTypePrebroadcast) return {solid(560, 100, kWhite), 560};
    return {};
  }
  std::map<int32_t, bool> shown;
  std::string countdown;
  int renders = 0;
};

using Queues = HandDrainedQueue;

class HXWatermarkManagerTest : public ::testing::Test {
 protected:
  // The final drain runs whatever create queued, so every test starts with an empty queue and
  // KindBitsSwitchOnlyWhatChanges can treat any growth as work caused by its own call.
  void SetUp() override {
    W::Environment e;
    e.makeViews = [this] { return views_; };
    e.onMain = queues_.post();
    e.onBackground = queues_.post();
    // Read when the manager builds the countdown text; tests change countdown_ and then call
    // adBreakCountdownChanged to make it read again.
    e.currentAdBreakCountdown = [this] { return countdown_; };
    manager_ = W::create(std::move(e));
    queues_.drain();
  }
  Queues queues_;
  std::shared_ptr<Views> views_ = std::make_shared<Views>();
  // 59.4 seconds left shows as " 1:00", as traced in CountdownTexts.
  float countdown_ = 59.4f;
  std::shared_ptr<W> manager_;
};

// The expected texts are the whole seconds plus one, never less than one second, with minutes
// padded by a space to two characters: 59.4 gives 59 + 1 = 60, " 1:00"; 61.9 gives 62, " 1:02"; 0
// and -3 both give " 0:01".
TEST_F(HXWatermarkManagerTest, CountdownTexts) {
  const std::vector<std::pair<float, std::string>> cases = {
      {59.4f, " 1:00"}, {600.0f, "10:01"}, {0.0f, " 0:01"}, {61.9f, " 1:02"}, {-3.0f, " 0:01"}};
  for (const auto& [left, text] : cases) EXPECT_EQ(W::countdownText(left), text) << left;
}

// A removal succeeds only when every bit of the mask is on: with only 4 on, removing 5 is refused
// and 4 stays; once 1 is added the same removal clears both. Adding 0 or a bit already on changes
// nothing.
TEST_F(HXWatermarkManagerTest, KindBitsSwitchOnlyWhatChanges) {
  struct Case {
    bool add;
    int32_t kinds;
    bool changed;
    int32_t status;
  };
  const std::vector<Case> cases = {
      {true, 4, true, 4},   {true, 4, false, 4},  // twice: nothing queued
      {false, 5, false, 4},                       // bit 1 is not on
      {true, 0, false, 4},  {true, 1, true, 5},   {false, 5, true, 0},
  };
  for (const auto& c : cases) {
    // Taking the queue length before each call lets the check below require that work is queued
    // exactly when the call reports a change.
    const auto queued = queues_.work.size();
    EXPECT_EQ(c.add ? manager_->addWatermark(c.kinds) : manager_->removeWatermark(c.kinds), c.changed);
    EXPECT_EQ(manager_->currentWatermarkStatus(), c.status);
    EXPECT_EQ(queues_.work.size() > queued, c.changed);
    queues_.drain();
  }
  // A mixed set changes the bits but shows no view.
  views_->shown.clear();
  // With two kinds on at once the status is 5, but the queued view work makes no view visible.
  EXPECT_TRUE(manager_->addWatermark(5));
  EXPECT_EQ(manager_->currentWatermarkStatus(), 5);
  queues_.drain();
  EXPECT_TRUE(views_->shown.empty());
  // Clearing everything also makes the manager report no rendered watermark for kind 1.
  manager_->removeAllWatermarks();
  EXPECT_EQ(manager_->currentWatermarkStatus(), 0);
  EXPECT_FALSE(manager_->hasRenderedWatermark(1));
}

// Each thread only toggles its own kind, so every add and remove must report a change; a lost
// update from the other thread would make one of them return false or leave a bit set at the end.
// No makeViews is given because the posted work is thrown away.
TEST(HXWatermarkManagerBits, TwoThreadsSwitchingTheirOwnKindsNeverLoseABit) {
  W::Environment e;
  e.onMain = [](std::function<void()>) {};  // only the bits are under test
  e.onBackground = [](std::function<void()>) {};
  auto manager = W::create(std::move(e));
  auto toggle = [&](int32_t kind) {
    for (int i = 0; i < 2000; ++i) {
      EXPECT_TRUE(manager->addWatermark(kind));
      EXPECT_TRUE(manager->removeWatermark(kind));
    }
  };
  // The spawned thread toggles the prebroadcast notice while this thread toggles the countdown.
  std::thread mainThread(toggle, W::kHXWatermarkTypePrebroadcast);
  toggle(W::kHXWatermarkTypeAdCountdown);  // the mixer thread's kind
  mainThread.join();
  EXPECT_EQ(manager->currentWatermarkStatus(), 0);
}

// Run under ThreadSanitizer: the mixer thread composites and switches the ad-break
// countdown while the main thread switches the notice, renders and forgets everything.
TEST(HXWatermarkManagerThreads, CompositingWhileTheMainThreadSwitchesAndRenders) {
  // onMain is called from both the mixer and the main thread, so the queue it fills needs this
  // lock.
  Mutex mutex;
  std::deque<std::function<void()>> mainWork;  // guarded by mutex
  auto views = std::make_shared<Views>();     // used on the main thread only
  W::Environment e;
  e.makeViews = [views] { return views; };
  e.onMain = [&](std::function<void()> work) {
    MutexLock lock(mutex);
    mainWork.push_back(std::move(work));
  };
  // Background work runs at once on whichever thread posts it.
  e.onBackground = [](std::function<void()> work) { work(); };
  auto manager = W::create(std::move(e));
  // Each item is taken under the lock but run after releasing it, so work that posts more main
  // work can take the lock again; the loop ends at the first check that finds the queue empty.
  auto drainMain = [&] {
    for (;;) {
      std::function<void()> work;
      {
        MutexLock lock(mutex);
        if (mainWork.empty()) return;
        work = std::move(mainWork.front());
        mainWork.pop_front();
      }
      work();
    }
  };
  NotificationCenter center;
  // Written by the loop below and read through adVideoState, so it is atomic.
  std::atomic<int32_t> adState{0};
  HXOverlayManager::Environment oe;
  oe.notificationCenter = &center;
  oe.watermarkManager = manager;
  oe.adVideoState = [&] { return adState.load(); };
  auto overlays = HXOverlayManager::create(std::move(oe));

  constexpr int kSteps = 300;
  std::thread mixer([&] {
    for (int frame = 0; frame < kSteps; ++frame) {
      // The size passed alternates between 64 and 128 wide each frame while the picture stays 128
      // by 72; every composite must still succeed.
      EXPECT_TRUE(overlays->addWatermarkToImage(solidPicture(128, 72, kBlue), frame % 2 ? 128 : 64, 72));
    }
  });
  for (int i = 0; i < kSteps; ++i) {
    // The ad state is 1 on every third step (0, 3, 6, ...) and 0 otherwise.
    adState = i % 3 == 0;
    if (i % 2) manager->addWatermark(W::kHXWatermarkTypePrebroadcast);
    else manager->removeWatermark(W::kHXWatermarkTypePrebroadcast);
    // Every fiftieth step (49, 99, ...) clears all kinds, including a countdown the mixer side may
    // have switched on.
    if (i % 50 == 49) manager->removeAllWatermarks();
    drainMain();
  }
  mixer.join();
  // Runs main work the mixer queued after the loop's last drain.
  drainMain();
}

// The countdown is added, then the drain runs the view work, which sets the text, shows kind 4 and
// renders once.
TEST_F(HXWatermarkManagerTest, NoticesRenderOnceAndLandSizedForTheFrame) {
  ASSERT_TRUE(manager_->addWatermark(W::kHXWatermarkTypeAdCountdown));
  queues_.drain();
  EXPECT_EQ(views_->countdown, " 1:00");
  EXPECT_TRUE(views_->shown[4]);
  EXPECT_EQ(views_->renders, 1);
  EXPECT_EQ(manager_->displayScaleFactor(), 2.0);  // one pixel a point

  // 270 points wide: 810 pixels on 1080p, 540 on 720p, centred at the bottom edge.
  struct Case {
    int w, h, boxW, boxH;
  };
  // Traced for 1080p: 270 and 40 points become 810 by 120 pixels, left = (1920 - 810) / 2 = 555,
  // so the box spans columns 555 to 1364 and rows 0 to 119; column 554, column 1365 and row 120
  // must stay blue.
  for (const auto& c : std::vector<Case>{{1920, 1080, 810, 120}, {1280, 720, 540, 80}}) {
    SCOPED_TRACE(c.h);
    auto out = manager_->applyWatermarksToImage(solidPicture(c.w, c.h, kBlue));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->extent(), Rect2D::make(0, 0, c.w, c.h));
    Rendered r(*out, c.w, c.h);
    const int left = (c.w - c.boxW) / 2;
    EXPECT_TRUE(near(r.at(left, 0), kWhite));
    EXPECT_TRUE(near(r.at(left - 1, 0), kBlue));
    EXPECT_TRUE(near(r.at(left + c.boxW - 1, c.boxH - 1), kWhite));
    EXPECT_TRUE(near(r.at(left + c.boxW, 0), kBlue));
    EXPECT_TRUE(near(r.at(c.w / 2, c.boxH), kBlue));
  }
  // Composited many times, rendered once; a countdown change renders again.
  EXPECT_EQ(views_->renders, 1);
  // 600 seconds shows as "10:01", and the changed text is rendered again after the drain.
  countdown_ = 600;
  manager_->adBreakCountdownChanged();
  queues_.drain();
  EXPECT_EQ(views_->countdown, "10:01");
  EXPECT_EQ(views_->renders, 2);
  // Switched off: gone from the very next frame.
  manager_->removeWatermark(W::kHXWatermarkTypeAdCountdown);
  Rendered off(*manager_->applyWatermarksToImage(solidPicture(1280, 720, kBlue)), 1280, 720);
  EXPECT_TRUE(near(off.at(640, 0), kBlue));
}

// Traced: 1680 by 300 pixels on a 1920 by 1080 frame gives left (1920 - 1680) / 2 = 120 and row
// (1080 - 300) / 2 = 390, so the box covers columns 120 to 1799 and rows 390 to 689.
TEST_F(HXWatermarkManagerTest, PrebroadcastNoticeIsCentred) {
  manager_->addWatermark(W::kHXWatermarkTypePrebroadcast);
  queues_.drain();
  auto out = manager_->applyWatermarksToImage(solidPicture(1920, 1080, kBlue));
  Rendered r(*out, 1920, 1080);
  // 560 x 100 points at 3 pixels a point: 1680 x 300, centred.
  EXPECT_TRUE(near(r.at(120, 390), kWhite));
  EXPECT_TRUE(near(r.at(119, 390), kBlue));
  EXPECT_TRUE(near(r.at(1799, 689), kWhite));
  EXPECT_TRUE(near(r.at(960, 690), kBlue));
}

// With video state 1 the first frame switches the countdown bit on; the white box appears only
// after the drain renders the view. At 720p the 540 by 80 box covers column 640, row 10.
TEST_F(HXWatermarkManagerTest, OverlayManagerShowsTheAdCountdownWhileTheBreakRuns) {
  NotificationCenter center;
  int32_t videoState = 1;
  HXOverlayManager::Environment e;
  e.notificationCenter = &center;
  e.watermarkManager = manager_;
  e.adVideoState = [&] { return videoState; };
  auto overlays = HXOverlayManager::create(std::move(e));
  overlays->addWatermarkToImage(solidPicture(1280, 720, kBlue), 1280, 720);
  EXPECT_EQ(manager_->currentWatermarkStatus(), W::kHXWatermarkTypeAdCountdown);
  queues_.drain();
  Rendered on(*overlays->addWatermarkToImage(solidPicture(1280, 720, kBlue), 1280, 720), 1280, 720);
  EXPECT_TRUE(near(on.at(640, 10), kWhite));
  // Setting the state to 0 drops the countdown from the next frame and clears the bit, without a
  // drain.
  videoState = 0;
  Rendered off(*overlays->addWatermarkToImage(solidPicture(1280, 720, kBlue), 1280, 720), 1280, 720);
  EXPECT_TRUE(near(off.at(640, 10), kBlue));
  EXPECT_EQ(manager_->currentWatermarkStatus(), 0);
}

TEST_F(HXWatermarkManagerTest, UserWatermarkReferencesAndStoredForm) {
  TempDir dir;
  UserDefaults defaults(dir.path() / "defaults.json");
  // Loading from empty defaults returns an empty object and writes that object under the cache
  // key.
  EXPECT_EQ(W::loadCache(defaults), nlohmann::json::object());
  EXPECT_TRUE(defaults.hasKey(W::kCacheKey));

  auto watermark = HXWatermark::initWithImage(solid(200, 100, kWhite));
  manager_->setMainUserWatermark(watermark);
  manager_->setMainUserWatermarkActive(true);
  // Clearing the watermark clears its active flag, and setting it again does not turn the flag
  // back on.
  manager_->setMainUserWatermark({});
  EXPECT_FALSE(manager_->mainUserWatermarkActive());
  manager_->setMainUserWatermark(watermark);
  EXPECT_FALSE(manager_->mainUserWatermarkActive());
  EXPECT_EQ(manager_->mainUserWatermark(), watermark);

  // The saved form keeps numbers as strings, so x reads back as "105".
  W::saveCache(defaults, watermark->saveDict());
  EXPECT_EQ(W::loadCache(defaults)["watermark"]["x"], "105");
  // Saving null removes the key rather than storing a null.
  W::saveCache(defaults, nullptr);
  EXPECT_FALSE(defaults.hasKey(W::kCacheKey));
}

// Worked on a 200 by 100 image: the transform holds the centre 5 + 100 = 105, 5 + 50 = 55 and
// scale 1, the rect is that centre minus half the size, and normalRect divides it by the 1280 by
// 720 canvas.
TEST(HXWatermarkTest, PlacementOnTheCanvasAndOnFrames) {
  auto m = HXWatermark::initWithImage(solid(200, 100, kWhite));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->transform(), Rect2D::make(105, 55, 1, 1));
  EXPECT_EQ(m->rect(), Rect2D::make(5, 5, 200, 100));
  EXPECT_EQ(m->normalRect(), Rect2D::make(5.0 / 1280, 5.0 / 720, 200.0 / 1280, 100.0 / 720));
  const auto saved = m->saveDict()["watermark"];
  EXPECT_EQ(saved["x"], "105");
  EXPECT_EQ(saved["w"], "1");
  EXPECT_EQ(saved["alpha"], "1");

  // At scale 2 the size is 400 by 200, so the rect starts at 640 - 200 = 440 and 360 - 100 = 260.
  m->setTransform(Rect2D::make(640, 360, 2, 2));
  EXPECT_EQ(m->rect(), Rect2D::make(440, 260, 400, 200));
  // On 1080p: scaled by 3 and placed at (660, 390).
  Rendered r(*HXWatermarkUtils::applyWatermarkToCIImage(*m, solidPicture(1920, 1080, kBlue)), 1920, 1080);
  // The canvas scales by 1920 / 1280 = 1.5: the rect lands at 440 * 1.5 = 660 and 260 * 1.5 = 390,
  // 600 by 300, so column 1259 and row 689 are the last white ones.
  EXPECT_TRUE(near(r.at(660, 390), kWhite));
  EXPECT_TRUE(near(r.at(659, 390), kBlue));
  EXPECT_TRUE(near(r.at(1259, 689), kWhite));
  EXPECT_TRUE(near(r.at(1260, 689), kBlue));

  // Past the left edge: the left 50 canvas points (75 pixels) are cut off.
  m->setTransform(Rect2D::make(50, 360, 1, 1));  // rect x = -50
  // Half alpha blends white over blue: (255 + 200) / 2 and (255 + 0) / 2 give about 228 and 128.
  // The 150 visible canvas points become 225 pixels, so column 224 is tinted and 225 is blue.
  m->setAlpha(0.5f);
  Rendered cut(*HXWatermarkUtils::applyWatermarkToCIImage(*m, solidPicture(1920, 1080, kBlue)), 1920, 1080);
  const auto px = cut.at(0, 540);
  EXPECT_TRUE(near(px, BGRA{228, 128, 128, 255}, 3)) << px[0] << " " << px[1] << " " << px[2] << " " << px[3];
  EXPECT_TRUE(near(cut.at(224, 540), BGRA{228, 128, 128, 255}, 3));
  EXPECT_TRUE(near(cut.at(225, 540), kBlue));

  // Each corner is the centre of the size inset by the margin, with y growing upward: topRight
  // gives 1280 - 5 - 50 = 1225 and 720 - 5 - 25 = 690, topLeft 5 + 50 = 55, bottomRight 5 + 25 =
  // 30.
  const std::vector<std::pair<Rect2D, Rect2D>> corners = {
      {HXWatermarkUtils::topRight({100, 50}, 5), Rect2D::make(1225, 690, 1, 1)},
      {HXWatermarkUtils::topLeft({100, 50}, 5), Rect2D::make(55, 690, 1, 1)},
      {HXWatermarkUtils::bottomRight({100, 50}, 5), Rect2D::make(1225, 30, 1, 1)},
      {HXWatermarkUtils::center(), Rect2D::make(640, 360, 1, 1)},
  };
  for (const auto& [got, want] : corners) EXPECT_EQ(got, want);
}

// A missing file, a file that is not an image, a null dictionary and a dictionary whose url names
// a missing file each give no watermark.
TEST(HXWatermarkTest, MissingOrUnreadableFilesGiveNoWatermark) {
  TempDir dir;
  EXPECT_FALSE(HXWatermark::initWithURL(dir.path() / "missing.png"));
  std::ofstream(dir.path() / "bad.png") << "not a picture";
  EXPECT_FALSE(HXWatermark::initWithURL(dir.path() / "bad.png"));
  EXPECT_FALSE(HXWatermark::initWithDict(nullptr));
  EXPECT_FALSE(HXWatermark::initWithDict({{"url", (dir.path() / "missing.png").string()}}));
}

}  // namespace
