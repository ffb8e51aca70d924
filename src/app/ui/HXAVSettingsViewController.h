// The Audio/Video pane of the preferences window: a fixed table of the mixers' main
// inputs and outputs and, for the selected one, its scale-to-fill, low-latency output
// and video delay; the NDI search switch with its HX driver check, a device refresh and
// the selected device's own settings. Switches apply at once; a typed delay applies when
// its edit ends (Return, leaving the field, or the window committing the pane), and a
// delay that is not a number from 0 to 10 s is refused and keeps the pane. GUI thread
// only; notifications are shown on the main queue.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/ui/HXPreferencesPane.h"
#include "foundation/ui/HXViewController.h"
#include "platform/NotificationCenter.h"

class HXBaseAVObject;
class HXBaseDevice;
class HXMixerProtocol;
class HXSettings;
class HXVideoMixer;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QTableWidget;

class HXAVSettingsViewController : public HXViewController, public HXPreferencesPane {
  Q_OBJECT

 public:
  struct SourceRow {
    int32_t sourceID;
    const char* label;
    bool audioMixer;  // the slot comes from the audio mixer, else the video mixer
  };
  static constexpr int kSourceRowCount = 11;
  static const std::array<SourceRow, kSourceRowCount>& sourceRows();
  // Files the HX driver folder must hold, in the order they are checked.
  static const std::vector<std::string>& ndiHXDriverFiles();
  static constexpr const char* kNDIWebAddress = "https://ndi.video/";
  static constexpr const char* kNDIHXDriverDownloadAddress = "https://ndi.video/tools/";
  static constexpr double kMaxVideoDelay = 10;
  static constexpr double kMinVideoDelay = 0;

  // Collaborators; every empty field takes the process default.
  struct Environment {
    std::weak_ptr<HXVideoMixer> videoMixer;
    std::weak_ptr<HXMixerProtocol> audioMixer;
    // The registry's devices; empty: HXAVDeviceEnumerator::sharedManager()->devices().
    std::function<std::vector<std::shared_ptr<HXBaseDevice>>()> devices;
    NotificationCenter* notificationCenter = nullptr;  // default center
    std::function<void(const std::string& address)> openURL;  // the default browser
  };

  HXAVSettingsViewController(HXSettings& settings, Environment environment, QWidget* parent = nullptr);
  ~HXAVSettingsViewController() override;

  std::string identifier() const override { return "AVSettings"; }
  std::string toolbarItemImage() const override { return "noun_Camera_1854980_000000"; }
  std::string toolbarItemLabel() const override { return "Audio/Video"; }
  QWidget* view() override { return this; }
  QWidget* initialKeyView() override;
  // The selected slot's values are read afresh each time the pane is shown.
  void viewWillAppear() override { refreshSelection(); }
  // Applies a typed delay still being edited; false (nothing written) when it is not a
  // number from 0 to 10.
  bool commitEditing() override;

  // The slot of a table row; none for rows past the table or past the video mixer's slots.
  std::shared_ptr<HXBaseAVObject> getSelectedObjectForRow(int64_t row) const;
  std::shared_ptr<HXBaseAVObject> selectedHXAVObject() const { return selected_.lock(); }
  void setSelectedHXAVObject(const std::shared_ptr<HXBaseAVObject>& slot);
  // Re-reads the slot of the table's selected row (on the main queue).
  void refreshSelection();

  bool enableScaleToFill() const { return enableScaleToFill_; }
  void setEnableScaleToFill(bool on);
  bool enableLowLatencyOutput() const { return enableLowLatencyOutput_; }
  void setEnableLowLatencyOutput(bool on);
  double videoDelay() const { return videoDelay_; }
  // Stores the value rounded to whole frames at 60 per second; the slot gets it unrounded.
  void setVideoDelay(double seconds);

  bool searchForNDIDevice() const { return searchForNDIDevice_; }
  void setSearchForNDIDevice(bool on);
  bool hasNDIDeviceActive() const { return hasNDIDeviceActive_; }
  bool foundNDIHXDriver() const { return foundNDIHXDriver_; }
  bool checkforActiveNDIDevice() const;
  void NDIHXcheck();
  void updateNDIHXWarning(bool show);
  void setNDIHXDriverFolder(const std::string& folder);

  void refreshDevices();
  void advancedButtonPressed();
  void downloadNDIHXDrivers();
  void ndiURLImageClick();

  QTableWidget* sourceTableView() const { return table_; }
  QCheckBox* scaleToFillCheckbox() const { return scaleToFill_; }
  QCheckBox* lowLatencyCheckbox() const { return lowLatency_; }
  QLineEdit* videoDelayField() const { return delayField_; }
  QSlider* videoDelaySlider() const { return delaySlider_; }
  QCheckBox* ndiSearchLink() const { return ndiSearch_; }
  QLabel* ndiDriverWarningLabel() const { return ndiWarning_; }
  QPushButton* ndiDriverDownloadLink() const { return ndiDownload_; }
  QLineEdit* ndiDriverFolderField() const { return ndiFolder_; }
  QPushButton* refreshDevicesButton() const { return refresh_; }
  QPushButton* advancedButton() const { return advanced_; }
  QWidget* videoOptions() const { return videoOptions_; }
  QWidget* audioOptions() const { return audioOptions_; }
  QWidget* outputOptions() const { return outputOptions_; }

 private:
  void tableViewSelectionDidChange();
  void showSelection();
  void showVideoDelay();
  void deviceAlert(const Notification& notification);
  void openURL(const std::string& address) const;

  HXSettings& settings_;
  Environment env_;
  NotificationCenter& center_;
  std::weak_ptr<HXBaseAVObject> selected_;
  bool enableScaleToFill_ = false;
  bool enableLowLatencyOutput_ = false;
  double videoDelay_ = 0;
  bool searchForNDIDevice_ = false;
  bool hasNDIDeviceActive_ = false;
  bool foundNDIHXDriver_ = false;
  bool showing_ = false;

  QTableWidget* table_;
  QWidget* videoOptions_;
  QWidget* audioOptions_;
  QWidget* outputOptions_;
  QCheckBox* scaleToFill_;
  QCheckBox* lowLatency_;
  QLineEdit* delayField_;
  QSlider* delaySlider_;
  QLabel* delayError_;
  QCheckBox* ndiSearch_;
  QLabel* ndiLink_;
  QLabel* ndiWarning_;
  QPushButton* ndiDownload_;
  QLineEdit* ndiFolder_;
  QPushButton* refresh_;
  QPushButton* advanced_;
  std::vector<ScopedObserver> observers_;
};
