// The main production window the application shows after login: the program view and,
// beside it, the sources panel where the operator picks the device of each camera and
// of the first audio input and cuts a camera to program. GUI thread only.
#pragma once

#include <memory>
#include <vector>

#include "app/ui/HXMainBaseWindowController.h"

class HXAudioObject;
class HXAVObject;
class HXBaseDevice;
class HXDestinationPanel;
class HXPreferencesWindowController;
class QComboBox;
class QLabel;
class QPushButton;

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
  HXDestinationPanel* destinationPanel() const { return destinationPanel_; }
  // The one preferences window, made with this window.
  HXPreferencesWindowController* preferencesWindow() const { return preferencesWindow_.get(); }
  QPushButton* preferencesButton() const { return preferencesButton_; }
  void showPreferencesWindow();
  void setEndpoints(const std::string& username, const std::string& domain) override;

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

  std::vector<QComboBox*> cameraChoosers_;
  std::vector<QPushButton*> cutButtons_;
  QComboBox* audioChooser_ = nullptr;
  QLabel* sessionLabel_ = nullptr;
  HXDestinationPanel* destinationPanel_ = nullptr;
  QPushButton* preferencesButton_ = nullptr;
  std::unique_ptr<HXPreferencesWindowController> preferencesWindow_;
  std::vector<ScopedObserver> menuObservers_;
  bool reloading_ = false;
};
