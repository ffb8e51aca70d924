// The panel that unfolds under the preset chooser: shows every value of the selected
// preset, lets the operator edit bitrate, size, key-frame interval and frame rate
// within fixed limits (edits change the shown preset at once), and saves the result as
// a custom preset or deletes a custom preset. GUI thread only.
#pragma once

#include <memory>
#include <string>

#include "foundation/ui/HXViewController.h"

class HXEncoderConfig;
class HXEncoderConfigManager;
class HXEncoderConfigViewController;
class HXSettings;
class QLabel;
class QLineEdit;
class QPushButton;

class HXEncoderDetailsViewController : public HXViewController {
  Q_OBJECT

 public:
  HXEncoderDetailsViewController(HXEncoderConfigManager& store, HXSettings& settings, QWidget* parent = nullptr);

  void setDelegate(HXEncoderConfigViewController* delegate) { delegate_ = delegate; }
  void setEncoderConfig(std::shared_ptr<HXEncoderConfig> config);
  const std::shared_ptr<HXEncoderConfig>& encoderConfig() const { return encoderConfig_; }

  // Off: every editable field is applied and locked.
  void setCustomizationEnabled(bool enabled);
  bool customizationEnabled() const { return customizationEnabled_; }
  const std::string& customPresetName() const { return customPresetName_; }
  void setCustomPresetName(std::string name) { customPresetName_ = std::move(name); }

  // Reads one field, clamps it to its limits, writes it to the preset and shows the
  // applied value.
  void validate(QLineEdit* field);

  void saveButtonPressed();
  void removeButtonPressed();

  QLineEdit* videoBitrateTF() const { return videoBitrateTF_; }
  QLineEdit* videoWidthTF() const { return videoWidthTF_; }
  QLineEdit* videoHeightTF() const { return videoHeightTF_; }
  QLineEdit* keyFrameTF() const { return keyFrameTF_; }
  QLineEdit* frameRateTF() const { return frameRateTF_; }
  QLineEdit* audioChannelsTF() const { return audioChannelsTF_; }
  QPushButton* saveButton() const { return saveButton_; }
  QPushButton* removeButton() const { return removeButton_; }

 private:
  void showConfig();

  HXEncoderConfigManager& store_;
  HXSettings& settings_;
  HXEncoderConfigViewController* delegate_ = nullptr;
  std::shared_ptr<HXEncoderConfig> encoderConfig_;
  bool customizationEnabled_ = false;
  std::string customPresetName_;

  QLineEdit* videoBitrateTF_;
  QLineEdit* videoWidthTF_;
  QLineEdit* videoHeightTF_;
  QLineEdit* keyFrameTF_;
  QLineEdit* frameRateTF_;
  QLineEdit* audioChannelsTF_;
  QLabel* summaryLabel_;
  QPushButton* customizeButton_;
  QPushButton* saveButton_;
  QPushButton* removeButton_;
};
