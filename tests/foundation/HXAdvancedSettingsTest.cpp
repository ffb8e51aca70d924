/*
 * Checks the advanced encoding settings on a fresh store: the automatic configuration and the log
 * line announcing it, the pickers that map a height or a rate onto the offered choices, how a
 * selection is held back while automatic mode is on, which stored values survive a restart, and
 * which notifications and property observers each setter fires. Each test launches through
 * SettingsLaunch on its own temporary directory, so stored values carry over only when a second
 * launch reads the same path.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "SettingsTestSupport.h"
#include "foundation/HXAdvancedSettings.h"
#include "support/LogCapture.h"

namespace {

// Gives each test an empty directory and a launch on it. dir is declared before launch, so it is
// built first and its path exists when launch is constructed.
struct AdvancedSettingsTest : ::testing::Test {
  TempDir dir;
  SettingsLaunch launch{dir.path()};  // automatic height 720, frame rate 30
};

}  // namespace

TEST_F(AdvancedSettingsTest, EmptyStoreGivesTheAutomaticConfiguration) {
  LogCapture logs;
  auto settings = launch.start();
  HXAdvancedSettings& advanced = settings->advanced();
  EXPECT_TRUE(advanced.enableAutomaticEncodingSettings());
  EXPECT_EQ(advanced.selectedScalingQuality().stringValue(), "Fast-GPU");
  EXPECT_EQ(advanced.selectedVideoSize(), HXSize(1280, 720));
  EXPECT_EQ(advanced.selectedFrameRate(), 30.0f);
  EXPECT_EQ(settings->configuredMaxVideoSize(), HXSize(1280, 720));
  EXPECT_EQ(settings->configuredMaxFrameRate(), 30.0);
  EXPECT_TRUE(logs.contains("configuration updated: [1280 x 720] @ 30"));

  // The offered qualities and frame rates are compared as ordered sequences, so reordering them in
  // the settings fails here.
  std::vector<std::string> names;
  for (const auto& q : advanced.selectableScalingQualities()) names.push_back(q.stringValue());
  EXPECT_EQ(names, (std::vector<std::string>{"Fast-GPU", "Medium Quality-CPU", "High Quality-CPU",
                                             "High Quality Slow-GPU"}));
  EXPECT_EQ(advanced.selectableFrameRates(), (std::vector<float>{60, 30, 15}));
}

TEST_F(AdvancedSettingsTest, DefaultPickers) {
  auto settings = launch.start();
  HXAdvancedSettings& advanced = settings->advanced();
  struct {
    float height;
    HXSize size;
  } sizes[] = {{1000, {1280, 720}}, {300, {1920, 1080}}, {1080, {1920, 1080}},
               {360, {640, 360}},   {539, {640, 360}},   {540, {960, 540}}};
  // The rows pin the step boundaries: 539 still gives 640x360 and 540 already gives 960x540. 1000
  // gives 1280x720 and 300 gives 1920x1080, so a height off the offered steps is not simply
  // rounded to the nearest one.
  for (const auto& s : sizes) EXPECT_EQ(advanced.videoSizeFromHeight(s.height), s.size) << s.height;

  struct {
    float rate;
    float expected;
    bool logged;
  } rates[] = {{29.97f, 30, false}, {59.94f, 60, false}, {25, 15, false}, {10, 30, true},
               {60, 60, false},     {45, 30, false},     {14.6f, 15, false}, {14.5f, 30, true}};
  // Each row gives the expected rate and whether a miss is logged. 29.97 and 14.6 still reach 30
  // and 15, 25 gives 15 and 45 gives 30. 14.5 and 10 match nothing, so the answer is 30 and a
  // "Frame rate not found" line is written.
  for (const auto& r : rates) {
    LogCapture logs;
    EXPECT_EQ(advanced.frameRateFromFloat(r.rate), r.expected) << r.rate;
    // The logged rate is formatted with {:f} (six decimals), so the expected text is built with
    // the same format.
    EXPECT_EQ(logs.contains(fmt::format("Frame rate not found: [{:f}]", r.rate)), r.logged) << r.rate;
  }
  // A literal check of the exact text, so the format the loop derives is also pinned.
  LogCapture logs;
  advanced.frameRateFromFloat(10);
  EXPECT_TRUE(logs.contains("Frame rate not found: [10.000000]"));
}

TEST_F(AdvancedSettingsTest, SelectionWaitsForAutomaticModeToBeSwitchedOff) {
  auto settings = launch.start();
  HXAdvancedSettings& advanced = settings->advanced();
  advanced.setSelectedVideoSize(HXSize(960, 540));
  // While automatic mode is on, the new selection is kept but not shown: both the selection and
  // the configured maximum stay at the automatic 1280x720 until the mode is switched off.
  EXPECT_EQ(advanced.selectedVideoSize(), HXSize(1280, 720));
  EXPECT_EQ(settings->configuredMaxVideoSize(), HXSize(1280, 720));
  advanced.setEnableAutomaticEncodingSettings(false);
  EXPECT_EQ(advanced.selectedVideoSize(), HXSize(960, 540));
  EXPECT_EQ(settings->configuredMaxVideoSize(), HXSize(960, 540));
}

// A first launch stores selections and a second on the same directory restores them. Then
// unsupported or wrongly typed values are written straight into the store, to show that each is
// ignored in favour of the default.
TEST_F(AdvancedSettingsTest, StoredSelectionsAreRestoredWhenOffered) {
  {
    auto settings = launch.start();
    settings->advanced().setEnableAutomaticEncodingSettings(false);
    settings->advanced().setSelectedFrameRate(15);
    settings->advanced().setSelectedScalingQuality(HXScalingQuality(3));
    settings->advanced().setSelectedVideoSize(HXSize(1000, 540));  // matched by height
  }
  // The block above has ended, so the first settings object is gone before this launch reads the
  // same directory.
  SettingsLaunch second(dir.path());
  auto settings = second.start();
  EXPECT_FALSE(settings->advanced().enableAutomaticEncodingSettings());
  EXPECT_EQ(settings->advanced().selectedFrameRate(), 15.0f);
  EXPECT_EQ(settings->advanced().selectedScalingQuality(), HXScalingQuality(3));
  EXPECT_EQ(settings->advanced().selectedVideoSize(), HXSize(960, 540));
  EXPECT_EQ(settings->configuredMaxFrameRate(), 15.0);

  // Values not offered, or of the wrong kind, leave the defaults.
  second.defaults->setObject(HXAdvancedSettings::kSelectedFrameRateKey, 24);
  second.defaults->setObject(HXAdvancedSettings::kScalingQualityKey, {{"scalingValue", 0}});
  second.defaults->setObject(HXAdvancedSettings::kSelectedVideoSizeKey, "1280 x 720");
  second.defaults->setObject(HXAdvancedSettings::kEnableAutoEncoderKey, "no");
  // Each stored value is refused: 24 is not an offered rate, quality 0 is not offered, and the
  // size and the switch are text where other kinds are stored. So this launch starts in automatic
  // mode.
  auto third = second.start();
  EXPECT_TRUE(third->advanced().enableAutomaticEncodingSettings());
  // Automatic mode must be off before the selections are read, since while it is on they read as
  // the automatic ones.
  third->advanced().setEnableAutomaticEncodingSettings(false);
  EXPECT_EQ(third->advanced().selectedFrameRate(), 30.0f);
  EXPECT_EQ(third->advanced().selectedScalingQuality(), HXScalingQuality(4));
  EXPECT_EQ(third->advanced().selectedVideoSize(), HXSize(1280, 720));
}

TEST_F(AdvancedSettingsTest, EverySetterAnnouncesOnce) {
  auto settings = launch.start();
  HXAdvancedSettings& advanced = settings->advanced();
  int mixer = 0;
  int sizes = 0;
  ScopedObserver a(launch.center, launch.center.addObserver("VideoMixerNeedsUpdate", nullptr,
                                                            [&](const Notification&) { ++mixer; }));
  ScopedObserver b(launch.center, launch.center.addObserver("ConfigurationVideoSizeDidChange", nullptr,
                                                            [&](const Notification&) { ++sizes; }));
  const std::vector<std::function<void()>> setters = {
      [&] { advanced.setEnableAutomaticEncodingSettings(false); },
      [&] { advanced.setSelectedScalingQuality(HXScalingQuality(2)); },
      [&] { advanced.setSelectedVideoSize(HXSize(640, 360)); },
      [&] { advanced.setSelectedFrameRate(60); },
  };
  for (size_t i = 0; i < setters.size(); ++i) {
    // Both counters are reset before each setter, so every setter is shown to post
    // VideoMixerNeedsUpdate once and ConfigurationVideoSizeDidChange twice on its own.
    mixer = sizes = 0;
    setters[i]();
    EXPECT_EQ(mixer, 1) << "setter " << i;
    EXPECT_EQ(sizes, 2) << "setter " << i;
  }
}

TEST_F(AdvancedSettingsTest, ObserversOfTheSelectionsFollowAutomaticMode) {
  auto settings = launch.start();
  HXAdvancedSettings& advanced = settings->advanced();
  std::vector<std::string> changed;
  for (const char* p : {"selectedScalingQuality", "selectedVideoSize", "selectedFrameRate"})
    advanced.addPropertyObserver(p, [&changed, p] { changed.push_back(p); });
  // Switching automatic mode off changes what all three selections read. So each selection's
  // observer fires once, in the order quality, size, rate.
  advanced.setEnableAutomaticEncodingSettings(false);
  EXPECT_EQ(changed, (std::vector<std::string>{"selectedScalingQuality", "selectedVideoSize",
                                               "selectedFrameRate"}));
}
