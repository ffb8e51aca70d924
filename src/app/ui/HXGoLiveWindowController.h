// The main production window the application shows after login: the program view and,
// beside it, the sources panel: the camera preview grid with tally (a click makes a
// camera the target, a double click takes it), the camera transition bar, the device
// choosers with their CUT buttons, and the audio strips with level meters and faders.
// GUI thread only.
#pragma once

#include <memory>
#include <vector>

#include "app/ui/HXMainBaseWindowController.h"

class HXAudioObject;
class HXAVObject;
class HXAudioSourceConfiguration;
class HXBaseDevice;
class HXCameraPreviewViewController;
class HXCameraTransitionViewController;
class HXLevelIndicator2;
class HXVolumeFader;
class HXDestinationPanel;
class HXPreferencesWindowController;
class QComboBox;
class QLabel;
class QPushButton;
class QTimer;

class HXGoLiveWindowController : public HXMainBaseWindowController {
  Q_OBJECT

 public:
  static constexpr int kCameraRows = 4;

  explicit HXGoLiveWindowController(Environment environment, QWidget* parent = nullptr);
  ~HXGoLiveWindowController() override;

  QComboBox* cameraChooser(int index) const { return cameraChoosers_.at(index); }
  QPushButton* cutButton(int index) const { return cutButtons_.at(index); }
  QComboBox* audioChooser() const { return audioChooser_; }
  QLabel* sessionLabel() const { return sessionLabel_; }
  HXCameraPreviewViewController* cameraPreviewGrid() const { return previewGrid_; }
  HXCameraTransitionViewController* transitionBar() const { return transitionBar_; }
  // An audio strip: its two meters and its fader.
  struct AudioStrip {
    std::string name;
    HXLevelIndicator2* left = nullptr;
    HXLevelIndicator2* right = nullptr;
    HXVolumeFader* fader = nullptr;
  };
  const std::vector<AudioStrip>& audioStrips() const { return audioStrips_; }
  // A preview was clicked: once makes the source the transition target, twice cuts to it.
  void selectPreview(int32_t sourceID, bool doubleClick);
  // Feeds the strips' meters with the sources' latest levels (the meter timer's work).
  void updateAudioMeters();
  HXDestinationPanel* destinationPanel() const { return destinationPanel_; }
  // The one preferences window, made with this window.
  HXPreferencesWindowController* preferencesWindow() const { return preferencesWindow_.get(); }
  QPushButton* preferencesButton() const { return preferencesButton_; }
  void showPreferencesWindow();
  void setEndpoints(const std::string& username, const std::string& domain) override;

  // The replay button (also the "CaptureReplay" hot key).
  void replayButtonPressed();

  // Re-reads the devices each slot offers into the choosers.
  void reloadDeviceMenus();

 protected:
  void setupCustomControls() override;

 private:
  void chooseCameraDevice(int index);
  void chooseAudioDevice();
  void cutToCamera(int index);
  std::shared_ptr<HXAVObject> cameraSlot(int index) const;
  std::shared_ptr<HXAudioObject> audioSlot() const;
  // The devices that offer audio input.
  std::vector<std::shared_ptr<HXBaseDevice>> microphones() const;
  QWidget* buildAudioStrips(QWidget* parent);
  // The configuration a strip shows: the master mix (index 0) or Audio 1.
  std::shared_ptr<HXAudioSourceConfiguration> stripConfiguration(std::size_t index) const;

  std::vector<QComboBox*> cameraChoosers_;
  std::vector<QPushButton*> cutButtons_;
  QComboBox* audioChooser_ = nullptr;
  QLabel* sessionLabel_ = nullptr;
  HXCameraPreviewViewController* previewGrid_ = nullptr;
  HXCameraTransitionViewController* transitionBar_ = nullptr;
  std::vector<AudioStrip> audioStrips_;
  QTimer* meterTimer_ = nullptr;
  HXDestinationPanel* destinationPanel_ = nullptr;
  QPushButton* preferencesButton_ = nullptr;
  std::unique_ptr<HXPreferencesWindowController> preferencesWindow_;
  std::vector<ScopedObserver> menuObservers_;
  bool reloading_ = false;
};
