// One audio strip bound to a source's audio configuration: its name, a left and a right
// level meter, the volume fader and the mute, preview (listen) and audio-follow-video
// buttons. The controls write the configuration; changes made elsewhere (the mixer, a
// clip player, the remote bus) come back to the controls. The meters read the levels
// the configuration holds, on a 20 Hz timer or on `updateMeters`. GUI thread only; the
// configuration may change on any thread.
#pragma once

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/HXPropertyObservers.h"

class HXAudioSourceConfiguration;
class HXLevelIndicator2;
class HXVolumeFader;
class QLabel;
class QPushButton;
class QTimer;

class HXAudioViewController : public QWidget {
  Q_OBJECT

 public:
  explicit HXAudioViewController(QWidget* parent = nullptr);
  ~HXAudioViewController() override;

  // Binds the strip to `model` (none: an idle strip).
  void setConfigurationModel(std::shared_ptr<HXAudioSourceConfiguration> model);
  std::shared_ptr<HXAudioSourceConfiguration> configurationModel() const { return model_; }
  void setIsSelected(bool selected);
  bool isSelected() const { return selected_; }
  // Shows or hides the audio-follow-video button.
  void setShowAFV(bool show);
  bool showAFV() const { return showAFV_; }

  // Reads the configuration's levels into the meters (silence without a model).
  void updateMeters();
  // Reads the configuration's fader and flags into the controls.
  void refreshControls();

  HXVolumeFader* fader() const { return fader_; }
  QPushButton* muteButton() const { return mute_; }
  QPushButton* previewButton() const { return preview_; }
  QPushButton* afvButton() const { return afv_; }
  HXLevelIndicator2* leftMeter() const { return left_; }
  HXLevelIndicator2* rightMeter() const { return right_; }
  QLabel* titleLabel() const { return title_; }

 private:
  void unbind();

  std::shared_ptr<HXAudioSourceConfiguration> model_;
  std::vector<HXPropertyObservers::Token> tokens_;
  bool selected_ = false;
  bool showAFV_ = true;
  bool refreshing_ = false;  // controls being set from the model: no write-back
  QLabel* title_ = nullptr;
  HXLevelIndicator2* left_ = nullptr;
  HXLevelIndicator2* right_ = nullptr;
  HXVolumeFader* fader_ = nullptr;
  QPushButton* mute_ = nullptr;
  QPushButton* preview_ = nullptr;
  QPushButton* afv_ = nullptr;
  QTimer* meterTimer_ = nullptr;
};
