// The preset chooser and its details panel under the offscreen platform, over a preset
// store read from a scratch folder.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>

#include <filesystem>
#include <fstream>
#include <thread>

#include "encoding/HXEncoderConfigManager.h"
#include "encoding/ui/HXEncoderConfigViewController.h"
#include "encoding/ui/HXEncoderConfigViewDelegate.h"
#include "encoding/ui/HXEncoderDetailsViewController.h"
#include "foundation/HXEncoderConfig.h"
#include "foundation/HXSettings.h"
#include "foundation/HXSystemProfileUtils.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "support/IsolatedSettings.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// Presets with recommended r, maximum 1.5 r and minimum r / 2.
nlohmann::json preset(const std::string& name, int width, int height, int64_t bitrate) {
  // The example bitrate of 1500000 gives a maximum of 4500000 / 2 = 2250000 and a minimum of
  // 750000. Integer division rounds an odd half down.
  return {{"short_name", name}, {"description", name + " preset"}, {"width", width}, {"height", height},
          {"bitrate", bitrate}, {"max_bitrate", bitrate * 3 / 2}, {"min_bitrate", bitrate / 2},
          {"frame_rate", 30}, {"max_key_frame", 2}};
}

// Test delegate that keeps the last configuration the chooser pushed and counts the pushes. It
// also owns the widget that the chooser treats as its window.
class Window : public HXEncoderConfigViewDelegate {
 public:
  // Only the latest configuration is kept. PresetSelectionByIndex compares `last` with the
  // selection after each reload.
  void updateEncoderConfig(const std::shared_ptr<HXEncoderConfig>& config) override {
    last = config;
    ++updates;
  }
  // The chooser resizes this widget when the details panel is unfolded or folded.
  QWidget* delegateWindow() override { return &widget; }
  QWidget widget;
  std::shared_ptr<HXEncoderConfig> last;
  int updates = 0;
};

class EncoderPresetViewsTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so `dir_` already exists here and `center_` exists
  // before `settings_` uses it.
  EncoderPresetViewsTest() : defaults_(dir_.path() / "UserDefaults.json") {
    settings_ = HXSettings::create(isolatedSettingsEnvironment(dir_.path(), defaults_, center_));
    // The 1920x1080 and 60 fps limits let all three presets be offered at first. Tests lower the
    // size limit to narrow the list or the field ranges.
    settings_->setConfiguredMaxVideoSize(HXSize(1920, 1080));
    settings_->setConfiguredMaxFrameRate(60);
    // The three profiles sit at indices 0 (1.5 Mb/s), 1 (3 Mb/s) and 2 (6 Mb/s). The tests pick
    // presets by these indices.
    const nlohmann::json presets = {
        {"default",
         {{"encode_global", {{"codec", "h264"}, {"audio_codec", "aac"}, {"audio_channels", 2}}},
          {"encode_profiles",
           {preset("720p", 1280, 720, 1500000), preset("720p3", 1280, 720, 3000000),
            preset("1080p", 1920, 1080, 6000000)}}}}};
    // The preset file is written before the store is built from `storeEnv`, which names this path.
    std::ofstream(dir_.path() / "encoder_presets.json") << presets.dump();
    HXEncoderConfigManager::Environment storeEnv;
    storeEnv.settings = settings_.get();
    storeEnv.notificationCenter = &center_;
    storeEnv.presetsPath = dir_.path() / "encoder_presets.json";
    // The custom file starts out absent, so the store begins with no saved custom presets.
    storeEnv.customPath = dir_.path() / "custom_presets.json";
    store_ = std::make_unique<HXEncoderConfigManager>(storeEnv);
  }

  // Sets the delegate so that `window_` receives every configuration update.
  std::unique_ptr<HXEncoderConfigViewController> chooser(const std::string& list = "default") {
    auto view = std::make_unique<HXEncoderConfigViewController>(
        list, HXEncoderConfigViewController::Environment{store_.get(), settings_.get(), &center_});
    view->setDelegate(&window_);
    return view;
  }
  // Records a passing stream test; the bandwidth is in bits per second.
  void passedTest(double bandwidth) {
    settings_->setStreamTestResult({{"didPass", true}, {"bandwidth", bandwidth}});
  }

  TempDir dir_;
  UserDefaults defaults_;
  NotificationCenter center_;
  std::shared_ptr<HXSettings> settings_;
  std::unique_ptr<HXEncoderConfigManager> store_;
  Window window_;
};

// The rows run in order against one configuration. The bitrate field is in kbps: "2,500" shows
// 2500 and applies 2500000, and 200000 is capped at 100000. Frame rates settle on 15, 30 or 60: 24
// and 58.9 give 30, 59 gives 60, and 10 gives 15. Key frames stay within 1 to 10, and fractions
// are kept.
TEST_F(EncoderPresetViewsTest, DetailsFieldsAreClampedToTheirLimits) {
  // Lowered before the chooser is built, so width is capped at 1280 and height at 720. The
  // minimums are 160 and 90.
  settings_->setConfiguredMaxVideoSize(HXSize(1280, 720));
  auto view = chooser();
  auto* details = view->detailsViewController();
  auto config = view->selectedEncoderConfig();
  ASSERT_TRUE(config);
  struct Row {
    QLineEdit* field;
    const char* text;
    const char* shown;
    std::function<double()> applied;
    double expected;
  };
  // Turns a getter into a reader of the configuration's current value as a double. It captures the
  // shared pointer, so each read sees the latest validate.
  const auto v = [&](const nlohmann::json& (HXEncoderConfig::*get)() const) {
    return [config, get] { return HXEncoderConfig::doubleValue(((*config).*get)()); };
  };
  const Row rows[] = {
      {details->videoBitrateTF(), "2,500", "2500", v(&HXEncoderConfig::recommendedBitrate), 2500000},
      {details->videoBitrateTF(), "200000", "100000", v(&HXEncoderConfig::recommendedBitrate), 100000000},
      {details->videoBitrateTF(), "99999999999999", "100000", v(&HXEncoderConfig::recommendedBitrate), 100000000},
      {details->videoBitrateTF(), "50", "100", v(&HXEncoderConfig::recommendedBitrate), 100000},
      {details->videoBitrateTF(), "fast", "100", v(&HXEncoderConfig::recommendedBitrate), 100000},
      {details->videoWidthTF(), "100", "160", v(&HXEncoderConfig::width), 160},
      {details->videoWidthTF(), "1920", "1280", v(&HXEncoderConfig::width), 1280},
      {details->videoWidthTF(), "640", "640", v(&HXEncoderConfig::width), 640},
      {details->videoHeightTF(), "50", "90", v(&HXEncoderConfig::height), 90},
      {details->videoHeightTF(), "1080", "720", v(&HXEncoderConfig::height), 720},
      {details->keyFrameTF(), "12", "10", v(&HXEncoderConfig::keyFrameInterval), 10},
      {details->keyFrameTF(), "-3", "1", v(&HXEncoderConfig::keyFrameInterval), 1},
      {details->keyFrameTF(), "0", "1", v(&HXEncoderConfig::keyFrameInterval), 1},
      {details->keyFrameTF(), "abc", "1", v(&HXEncoderConfig::keyFrameInterval), 1},
      {details->keyFrameTF(), "2.5", "2.5", v(&HXEncoderConfig::keyFrameInterval), 2.5},
      {details->frameRateTF(), "24", "30", v(&HXEncoderConfig::frameRate), 30},
      {details->frameRateTF(), "58.9", "30", v(&HXEncoderConfig::frameRate), 30},
      {details->frameRateTF(), "59", "60", v(&HXEncoderConfig::frameRate), 60},
      {details->frameRateTF(), "10", "15", v(&HXEncoderConfig::frameRate), 15},
  };
  for (const auto& r : rows) {
    // Labels a failing row by the field's object name and the text typed into it.
    SCOPED_TRACE(std::string(r.field->objectName().toStdString()) + " " + r.text);
    r.field->setText(r.text);
    details->validate(r.field);
    EXPECT_EQ(r.field->text().toStdString(), r.shown);
    EXPECT_EQ(r.applied(), r.expected);
  }
  // Customisation off applies every field's text.
  details->videoWidthTF()->setText("5");
  // Turning customisation off applies the pending "5", which the width minimum raises to 160, and
  // makes the fields read-only.
  details->setCustomizationEnabled(false);
  EXPECT_EQ(HXEncoderConfig::integerValue(config->width()), 160);
  EXPECT_TRUE(details->videoWidthTF()->isReadOnly());
}

TEST_F(EncoderPresetViewsTest, SavingMakesACustomPresetAndDeletingShowsTheFirst) {
  auto view = chooser();
  auto* details = view->detailsViewController();
  auto config = view->selectedEncoderConfig();
  ASSERT_TRUE(config);
  // Kept to show that saving gives the configuration a new uuid.
  const std::string firstUuid = config->uuid().get<std::string>();
  details->setCustomizationEnabled(true);
  details->videoBitrateTF()->setText("2500");
  // With an empty name, the description is built from size and bitrate: 2500 kbps is shown as 2.50
  // Mbps.
  details->setCustomPresetName("");
  details->saveButtonPressed();
  EXPECT_EQ(config->descript(), "1280 x 720 @ 2.50 Mbps - (Custom)");
  EXPECT_EQ(config->name(), "720p");
  // The saved limits are half and twice the new bitrate, 1250000 and 5000000. The file presets use
  // 1.5 times for their maximum.
  EXPECT_EQ(HXEncoderConfig::integerValue(config->minBitrate()), 1250000);
  EXPECT_EQ(HXEncoderConfig::integerValue(config->maxBitrate()), 5000000);
  EXPECT_TRUE(config->isCustom());
  EXPECT_NE(config->uuid().get<std::string>(), firstUuid);
  const auto saved = store_->loadCustomProfiles();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0]["description"], "1280 x 720 @ 2.50 Mbps - (Custom)");
  // There are three offered presets plus the one custom preset. Index 3 is needed later.
  ASSERT_EQ(view->presetCount(), 4u);
  // After the save the chooser shows the first preset.
  EXPECT_EQ(view->selectedEncoderConfig(), store_->serviceSettingsForName("default")->encoderConfigs()[0]);

  struct Named {
    const char* name;
    const char* description;
  };
  // A plain name gets " - (Custom)" appended. A name that already contains the word, here in
  // capitals, is kept as typed.
  const Named names[] = {{"Evening Game", "Evening Game - (Custom)"}, {"my CUSTOM one", "my CUSTOM one"}};
  for (const auto& n : names) {
    // Selects a preset at index 1 before each save.
    view->reloadPresets(1);
    details->setCustomPresetName(n.name);
    details->saveButtonPressed();
    EXPECT_EQ(store_->loadCustomProfiles().back()["description"], n.description);
  }

  // Show the first custom preset (the fourth) and delete it.
  view->reloadPresets(3);
  // Custom presets follow the three offered ones, so index 3 is the first custom preset.
  ASSERT_TRUE(view->selectedEncoderConfig()->isCustom());
  details->removeButtonPressed();
  // Three customs were saved, so two remain after the removal.
  EXPECT_EQ(store_->loadCustomProfiles().size(), 2u);
  EXPECT_EQ(view->selectedEncoderConfig(), store_->serviceSettingsForName("default")->encoderConfigs()[0]);
}

// With a 4 Mb/s test result: the 3 Mb/s preset is Recommended, 1.5 Mb/s is Acceptable and 6 Mb/s
// is a WARNING. At 0.5 Mb/s, the 3 Mb/s preset becomes CRITICAL. A failed test or no result gives
// Unknown.
TEST_F(EncoderPresetViewsTest, HintGradesTheSelectionAgainstTheLastTest) {
  auto view = chooser();
  const auto offered = store_->serviceSettingsForName("default")->encoderConfigs();
  struct Case {
    const char* label;
    nlohmann::json result;
    size_t preset;
    const char* hint;
    QColor color;
    const char* minor;
  };
  const char* tryChanging = "Try changing the quality until you get the 'Recommended' description.";
  const Case cases[] = {
      {"4 Mb/s, 3 Mb/s preset", {{"didPass", true}, {"bandwidth", 4000000}}, 1, "Recommended", Qt::green,
       "Don't change a thing."},
      {"4 Mb/s, 1.5 Mb/s preset", {{"didPass", true}, {"bandwidth", 4000000}}, 0, "Acceptable", Qt::yellow,
       tryChanging},
      {"4 Mb/s, 6 Mb/s preset", {{"didPass", true}, {"bandwidth", 4000000}}, 2, "WARNING", QColor(255, 165, 0),
       tryChanging},
      {"0.5 Mb/s, 3 Mb/s preset", {{"didPass", true}, {"bandwidth", 500000}}, 1, "CRITICAL", Qt::red, tryChanging},
      {"failed test", {{"didPass", false}, {"bandwidth", 0}}, 1, "Unknown", Qt::lightGray, "These things take time."},
      {"no test", nullptr, 1, "Unknown", Qt::lightGray, "These things take time."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The result is stored before the selection changes, so the hint is graded against it.
    settings_->setStreamTestResult(c.result);
    view->setSelectedEncoderConfig(offered[c.preset]);
    EXPECT_EQ(view->hintString(), c.hint);
    EXPECT_EQ(view->hintColor(), c.color);
    EXPECT_EQ(view->descMinor(), c.minor);
  }
  passedTest(4000000);
  view->setSelectedEncoderConfig(offered[1]);
  // The major description pairs the grade with a longer phrase.
  EXPECT_EQ(view->descMajor(), "Recommended - What are you waiting for?");

  // A test finishing on another thread reaches the hint through the GUI thread.
  // (The settings keep the posted result themselves.)
  std::thread poster([this] {
    // The posted result is 0.5 Mb/s against the selected 3 Mb/s preset, so the grade drops to
    // CRITICAL.
    center_.post("StreamTestComplete", nullptr, {{"result", {{"didPass", true}, {"bandwidth", 500000}}}});
  });
  poster.join();
  // The hint is checked only after this call runs the update the post queued for the GUI thread.
  QApplication::processEvents();
  EXPECT_EQ(view->hintString(), "CRITICAL");
}

TEST_F(EncoderPresetViewsTest, PresetSelectionByIndex) {
  auto view = chooser();
  const auto offered = store_->serviceSettingsForName("default")->encoderConfigs();
  // At 4 Mb/s the 3 Mb/s preset is the largest that fits; the 6 Mb/s preset exceeds the bandwidth.
  passedTest(4000000);  // the 3 Mb/s preset is the best
  struct Case {
    size_t index;
    size_t expected;
  };
  // Index 3 is past the three presets and falls back to 0. `kBestPreset` picks index 1 from the
  // test result.
  const Case cases[] = {{2, 2}, {0, 0}, {3, 0}, {HXEncoderConfigViewController::kBestPreset, 1}, {1, 1}};
  for (const auto& c : cases) {
    view->reloadPresets(c.index);
    // The selection, the delegate, the popup and the details panel must all agree after each
    // reload.
    EXPECT_EQ(view->selectedEncoderConfig(), offered[c.expected]) << c.index;
    EXPECT_EQ(window_.last, offered[c.expected]);
    EXPECT_EQ(view->presetPopUp()->currentIndex(), static_cast<int>(c.expected));
    EXPECT_EQ(view->detailsViewController()->encoderConfig(), offered[c.expected]);
  }
  // A change of the size limits rebuilds the list and reselects the best preset.
  settings_->setConfiguredMaxVideoSize(HXSize(1280, 720));
  // The rebuild reaches the chooser only when queued events are processed.
  QApplication::processEvents();
  EXPECT_EQ(view->selectedEncoderConfig()->nameString(), "720p3");
  EXPECT_EQ(view->presetCount(), 2u);

  // A list name the store lacks gives no selection and an Unknown hint.
  auto unknown = chooser("no such list");
  EXPECT_EQ(unknown->selectedEncoderConfig(), nullptr);
  EXPECT_EQ(unknown->hintString(), "Unknown");
}

TEST_F(EncoderPresetViewsTest, UnfoldingGrowsTheWindowAndFoldingRestoresIt) {
  auto view = chooser();
  // The window gets a known geometry, so growth and restoration can be measured exactly.
  window_.widget.setGeometry(100, 100, 400, 200);
  const QRect before = window_.widget.geometry();
  view->disclosureButtonPressed();
  EXPECT_FALSE(view->detailsView()->isHidden());
  // Unfolding adds `kDetailsHeight` and keeps the top edge fixed, so the window grows downward.
  EXPECT_EQ(window_.widget.geometry().height(), before.height() + HXEncoderConfigViewController::kDetailsHeight);
  EXPECT_EQ(window_.widget.geometry().top(), before.top());
  view->disclosureButtonPressed();
  EXPECT_TRUE(view->detailsView()->isHidden());
  // Folding returns the whole geometry, not just the height, to its value before unfolding.
  EXPECT_EQ(window_.widget.geometry(), before);
}

}  // namespace
