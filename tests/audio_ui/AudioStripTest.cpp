// The audio strip bound to a source's configuration: fader and buttons write it, changes
// made on other threads come back to the controls, and the meters show its levels.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include <thread>

#include "audio/ui/HXAudioViewController.h"
#include "audio/ui/HXLevelIndicator2.h"
#include "audio/ui/HXVolumeFader.h"
#include "mixer/HXAudioSourceConfiguration.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "support/TempDir.h"

namespace {

std::shared_ptr<HXAudioSourceConfiguration> makeConfiguration(UserDefaults& defaults) {
  // The configuration announces its changes later from a pool thread: the centre
  // outlives every test.
  static NotificationCenter* center = new NotificationCenter();
  HXAudioSourceConfiguration::Environment env;
  env.defaults = &defaults;
  env.notificationCenter = center;
  auto c = HXAudioSourceConfiguration::create(env);
  c->setSourceTitle("Video Clip");
  c->setAudioEnabled(true);
  return c;
}

}  // namespace

TEST(AudioStrip, ControlsWriteTheConfigurationAndFollowItsChanges) {
  TempDir dir;
  UserDefaults defaults(dir.path() / "defaults.json");
  auto config = makeConfiguration(defaults);
  HXAudioViewController strip;
  EXPECT_FALSE(strip.fader()->isEnabled());  // idle without a configuration
  strip.setConfigurationModel(config);
  strip.setShowAFV(false);
  strip.setIsSelected(true);
  EXPECT_TRUE(strip.afvButton()->isHidden());
  EXPECT_EQ(strip.titleLabel()->text(), "Video Clip");
  EXPECT_FALSE(strip.muteButton()->isChecked());

  // The operator's controls.
  strip.fader()->setValue(0.5);
  EXPECT_FLOAT_EQ(config->faderValue(), 0.5f);
  strip.muteButton()->click();
  EXPECT_FALSE(config->audioEnabled());
  strip.previewButton()->click();
  EXPECT_TRUE(config->audioPreviewEnabled());
  strip.muteButton()->click();
  EXPECT_TRUE(config->audioEnabled());

  // Changes made elsewhere, on another thread, reach the controls on the GUI thread and
  // are not written back.
  std::thread([&] {
    config->setFaderValue(1.0f);
    config->setAudioEnabled(false);
    config->setAudioPreviewEnabled(false);
  }).join();
  QApplication::processEvents();
  EXPECT_NEAR(strip.fader()->value(), 1.0, 1e-3);
  EXPECT_TRUE(strip.muteButton()->isChecked());
  EXPECT_FALSE(strip.previewButton()->isChecked());
  EXPECT_FALSE(config->audioEnabled());
  EXPECT_FLOAT_EQ(config->faderValue(), 1.0f);

  // Meters show the configuration's levels.
  config->setLeftLevel(-6.0f);
  config->setRightLevel(-40.0f);
  strip.updateMeters();
  EXPECT_FLOAT_EQ(strip.leftMeter()->floatValue(), HXLevelIndicator2::meterValue(-6.0f));
  EXPECT_FLOAT_EQ(strip.rightMeter()->floatValue(), HXLevelIndicator2::meterValue(-40.0f));

  // Unbound: the strip no longer writes the old configuration.
  strip.setConfigurationModel(nullptr);
  strip.fader()->setValue(0.2);
  EXPECT_FLOAT_EQ(config->faderValue(), 1.0f);
  config->setFaderValue(0.7f);
  QApplication::processEvents();
}
