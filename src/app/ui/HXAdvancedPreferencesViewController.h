// The Advanced pane of the preferences window: whether the program's video size, frame
// rate and scaling quality follow the computer's hardware profile, and the hand-made
// choices used when they do not. Every value is read from and written to the advanced
// settings, which keep them and reconfigure the mixer. GUI thread only; settings changes
// from other threads are shown on the main queue.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/ui/HXPreferencesPane.h"
#include "foundation/ui/HXViewController.h"

class HXAdvancedSettings;
class HXSettings;
class QCheckBox;
class QComboBox;
class QPushButton;

class HXAdvancedPreferencesViewController : public HXViewController, public HXPreferencesPane {
  Q_OBJECT

 public:
  explicit HXAdvancedPreferencesViewController(HXSettings& settings, QWidget* parent = nullptr);
  ~HXAdvancedPreferencesViewController() override;

  std::string identifier() const override { return "AdvancedPreferences"; }
  std::string toolbarItemImage() const override { return "noun_Gear_137871_000000"; }
  std::string toolbarItemLabel() const override { return "Advanced"; }
  QWidget* view() override { return this; }

  HXSettings& settings() const { return settings_; }
  HXAdvancedSettings& advancedSettings() const;
  // Automatic settings on again; the hand-made choices stay stored.
  void restoreDefaultsButtonPressed();
  void moreInfoButtonPressed();
  // Shows the settings' current values.
  void reload();

  QCheckBox* automaticCheckbox() const { return automatic_; }
  QComboBox* videoSizePopUp() const { return sizes_; }
  QComboBox* frameRatePopUp() const { return rates_; }
  QComboBox* scalingQualityPopUp() const { return qualities_; }
  QPushButton* restoreDefaultsButton() const { return restore_; }

 private:
  HXSettings& settings_;
  QCheckBox* automatic_;
  QComboBox* sizes_;
  QComboBox* rates_;
  QComboBox* qualities_;
  QPushButton* restore_;
  QPushButton* moreInfo_;
  std::vector<uint64_t> tokens_;
  bool reloading_ = false;
};
