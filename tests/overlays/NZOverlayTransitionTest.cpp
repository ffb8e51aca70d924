// Overlay transitions: frame order, the page's variables, where the cut falls, and runs
// stepped by a manual clock; a tear-down while the mixer thread plays the frames.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "mixer/CompositeImage.h"
#include "overlays/NZOverlayTransition.h"
#include "overlays/OverlayOpenInstance.h"
#include "platform/NotificationCenter.h"
#include "support/Eventually.h"
#include "support/ManualClock.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Every frame is a copy of this one fixture picture, so only the number of frames in a package
// matters.
const fs::path kFrame = fs::path(STREVIO_FIXTURES_DIR) / "overlay_transition/frame.png";

class NZOverlayTransitionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Counts each CutToTargetCamera notification in cuts_, which the tests compare with positions
    // in a run.
    observer_ = ScopedObserver(center_, center_.addObserver("CutToTargetCamera", nullptr,
                                                            [this](const Notification&) { ++cuts_; }));
  }

  // A package of `frames` numbered PNG frames and an optional page text.
  std::shared_ptr<OverlayOpenInstance> package(const std::string& name, int frames, const std::string& html = {}) {
    const fs::path folder = dir_.path() / name;
    fs::create_directories(folder / "images");
    // Frames are named 1.png to N.png; frames == 0 leaves only the empty images folder.
    for (int i = 1; i <= frames; ++i) fs::copy_file(kFrame, folder / "images" / (std::to_string(i) + ".png"));
    // Without html no overlay.html is written, so the page variables keep their defaults.
    if (!html.empty()) std::ofstream(folder / "overlay.html") << html;
    auto instance = std::make_shared<OverlayOpenInstance>();
    // The trailing slash matches the container paths the package opener returns.
    instance->containerPath = folder.string() + "/";
    instance->index = 2;
    return instance;
  }

  // Waits for the background load; EXPECT_TRUE rather than ASSERT_TRUE, since gtest's fatal
  // assertions only compile in functions returning void.
  std::shared_ptr<NZOverlayTransition> loaded(std::shared_ptr<OverlayOpenInstance> instance) {
    auto transition = NZOverlayTransition::create({&center_, clock_, nullptr});
    transition->setInstance(instance);
    EXPECT_TRUE(eventually([&] { return !transition->loading(); }));
    return transition;
  }

  TempDir dir_;
  NotificationCenter center_;
  // Declared after center_, so it is destroyed before the center it was added to.
  ScopedObserver observer_;
  std::atomic<int> cuts_{0};
  // Shared by every transition made in loaded(); its time decides which frame comes next.
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
};

}  // namespace

// The rows expect plain numbers to sort by value (2 before 10, 6 before 007 and 7), other names to
// sort as text (frame10 before frame2), and only names ending in lowercase png to be kept, so
// b.PNG is dropped but c.apng stays.
TEST(NZOverlayTransitionParts, FramesInNumericOrder) {
  struct Case {
    std::vector<std::string> names;
    std::vector<std::string> frames;
  };
  const Case cases[] = {
      {{"10.png", "notes.txt", "2.png", "1.png"}, {"1.png", "2.png", "10.png"}},
      {{"frame2.png", "frame10.png"}, {"frame10.png", "frame2.png"}},
      {{"b.PNG", "a.png", "c.apng"}, {"a.png", "c.apng"}},
      {{"007.png", "7.png", "6.png"}, {"6.png", "007.png", "7.png"}},
  };
  for (const auto& c : cases) EXPECT_EQ(NZOverlayTransition::frameFiles(c.names), c.frames);
}

TEST(NZOverlayTransitionParts, PageVariablesAndTheCut) {
  struct Page {
    const char* html;
    std::optional<float> cutDelay;
    std::optional<std::string> name;
  };
  // 1 reads as 1.0, a non-numeric value leaves cutDelay empty, and a missing transitionName stays
  // empty here.
  const Page pages[] = {
      {"<script>\n var transitionCutDelay = 10.5;\n var transitionName = \"Big Wipe\";\n</script>", 10.5f, "Big Wipe"},
      {"var transitionCutDelay = 0.5;", 0.5f, std::nullopt},
      {"var transitionCutDelay = 1;", 1.0f, std::nullopt},
      {"var transitionCutDelay = soon;", std::nullopt, std::nullopt},
  };
  for (const auto& p : pages) {
    const auto v = NZOverlayTransition::parseOverlayHTML(p.html);
    EXPECT_EQ(v.cutDelay, p.cutDelay) << p.html;
    EXPECT_EQ(v.name, p.name) << p.html;
  }
  EXPECT_EQ(NZOverlayTransition::parseOverlayHTML("var transitionAbbreviatedName = \"BW\";").abbreviatedName, "BW");

  struct Cut {
    size_t frames;
    float cutDelay;
    int32_t cutFrame;
    float placedDelay;
  };
  // The rows fit a 0.0333 s frame: no delay cuts three quarters in (60 frames give frame 45 at 45
  // × 0.0333 = 1.4985 s), 0.5 s lands on frame 15, and 5 s is beyond a 30-frame run, so the cut
  // moves to the last frame at 0.999 s.
  const Cut cuts[] = {{60, 0, 45, 1.4985f}, {60, 0.5f, 15, 0.5f}, {3, 0, 2, 0.074925f}, {30, 5.0f, 29, 0.999f},
                      {1, 0, 0, 0.024975f}};
  for (const auto& c : cuts) {
    NZOverlayTransition::Frames f;
    NZOverlayTransition::placeCut(f, c.frames, c.cutDelay);
    EXPECT_EQ(f.cutFrame, c.cutFrame) << c.frames << " " << c.cutDelay;
    EXPECT_NEAR(f.cutDelay, c.placedDelay, 1e-5) << c.frames << " " << c.cutDelay;
  }
}

TEST_F(NZOverlayTransitionTest, ARunPlaysEveryFrameAndCutsOnceAtItsFrame) {
  auto transition = loaded(package("sixty", 60, "var transitionAbbreviatedName = \"SW\";"));
  ASSERT_TRUE(transition->frames());
  EXPECT_EQ(transition->frames()->images.size(), 60u);
  EXPECT_EQ(transition->frames()->cutFrame, 45);
  EXPECT_TRUE(transition->isConfigured());
  EXPECT_EQ(transition->abbreviatedName(), "SW");
  EXPECT_EQ(transition->name(), "Custom");
  // A second run checks that a finished run resets and cuts again.
  for (int run = 0; run < 2; ++run) {
    transition->setInProgress(true);
    int shown = 0;
    int cutAt = -1;
    while (auto frame = transition->getNextImageWithSize({1280, 720})) {
      EXPECT_EQ(frame->extent().size.width, 1280);
      // Records the frame whose fetch raised the cut count to this run's total.
      if (cutAt < 0 && cuts_ == run + 1) cutAt = shown;
      ++shown;
      // One 33.3 ms frame time per fetch, so each call shows the next frame.
      clock_->advance(std::chrono::microseconds(33300));
      ASSERT_LT(shown, 100);
    }
    EXPECT_EQ(shown, 60);
    EXPECT_EQ(cutAt, 45);
    EXPECT_EQ(cuts_, run + 1);
    EXPECT_FALSE(transition->inProgress());
  }
}

TEST_F(NZOverlayTransitionTest, LateFramesStillCutOnceAndASingleFrameCuts) {
  auto transition = loaded(package("late", 60, "var transitionCutDelay = 0.5;"));
  EXPECT_EQ(transition->frames()->cutFrame, 15);
  transition->setInProgress(true);
  ASSERT_TRUE(transition->getNextImageWithSize({640, 360}));
  clock_->advance(800ms);  // past the cut at once
  // The 800 ms jump skips past frame 15; the cut must still fire here once and not again on the
  // next fetch.
  ASSERT_TRUE(transition->getNextImageWithSize({640, 360}));
  clock_->advance(10ms);
  ASSERT_TRUE(transition->getNextImageWithSize({640, 360}));
  EXPECT_EQ(cuts_, 1);

  cuts_ = 0;
  // No page file, so the cut defaults to frame 0 and fires on the first fetch.
  auto single = loaded(package("single", 1));
  single->setInProgress(true);
  EXPECT_TRUE(single->getNextImageWithSize({640, 360}));
  EXPECT_EQ(cuts_, 1);
  // 40 ms is past the single 33.3 ms frame, so the next fetch ends the run.
  clock_->advance(40ms);
  EXPECT_FALSE(single->getNextImageWithSize({640, 360}));
  EXPECT_FALSE(single->inProgress());
}

// Loads with no frames: not configured, instance kept, and a started run ends at its first fetch
// without a cut.
TEST_F(NZOverlayTransitionTest, APackageWithoutFramesIsTornDown) {
  auto transition = loaded(package("empty", 0));
  EXPECT_FALSE(transition->isConfigured());
  EXPECT_EQ(transition->abbreviatedName(), "");
  EXPECT_TRUE(transition->hasInstance());
  transition->setInProgress(true);
  EXPECT_FALSE(transition->getNextImageWithSize({640, 360}));
  EXPECT_FALSE(transition->inProgress());
  EXPECT_EQ(cuts_, 0);
}

TEST_F(NZOverlayTransitionTest, TearDownWhileTheMixerPlaysKeepsTheRunsFrames) {
  auto first = package("first", 30);
  auto second = package("second", 5);
  auto transition = loaded(first);
  // Each clock reading now moves time by 200 µs, so the mixer advances without manual steps.
  clock_->setStepPerReading(std::chrono::microseconds(200));
  std::atomic<bool> stop{false};
  std::atomic<int> frames{0};
  std::thread mixer([&] {
    while (!stop) {
      if (!transition->inProgress()) transition->setInProgress(true);
      if (transition->getNextImageWithSize({320, 180})) ++frames;
    }
  });
  for (int i = 0; i < 60; ++i) {
    // Cycles through no instance (i divisible by 3), first (odd i) and second, replacing loads
    // under the running mixer; every tenth swap waits for loading to settle.
    transition->setInstance(i % 3 == 0 ? nullptr : (i % 2 ? first : second));
    if (i % 10 == 0) ASSERT_TRUE(eventually([&] { return !transition->loading(); }));
  }
  // The checks are that frames were produced, that the thread joins and that loading settles.
  ASSERT_TRUE(eventually([&] { return frames > 0; }));
  stop = true;
  mixer.join();
  ASSERT_TRUE(eventually([&] { return !transition->loading(); }));
}
