// The popover in which the operator adds a network source (typed by hand or picked from
// the discovered ones) or a still image, or edits the address, credentials and name of a
// network source. It checks the address, makes the device of the chosen kind, registers
// it and has it store its settings; the password goes to the device's encrypted
// credential store only. A small tool window beside its anchor that closes when the
// operator turns to another window. GUI thread only.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "capture/HXImageDevice.h"
#include "capture/HXRemoteDevice.h"
#include "foundation/ui/HXViewController.h"

class HXAVDeviceEnumerator;
class HXSettings;
class NotificationCenter;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

class HXAddDeviceViewController : public HXViewController {
  Q_OBJECT

 public:
  static constexpr const char* kManualEntry = "Network (Manual Entry)";
  static constexpr const char* kBonjour = "Network (Auto Discovery/Bonjour)";
  static constexpr const char* kImageFromFile = "Image (From File)";
  static constexpr const char* kFromURI = "<From URI>";
  static constexpr const char* kGenericDevice = "Generic IP Device";
  static constexpr const char* kAxisCamera = "Axis IP Camera";
  static constexpr const char* kJVCCamera = "JVC Pro Cam";
  static constexpr const char* kZektDevice = "Automated Strevio";
  static constexpr const char* kCustomImage = "Custom";
  static constexpr const char* kColorBar = "Color Bar";
  static constexpr const char* kBlackImage = "Black Image";

  using NetworkDeviceFactory = std::function<std::shared_ptr<HXRemoteDevice>(
      const std::string& name, const std::string& host, const std::string& protocol, const std::string& port,
      const std::string& user, const std::string& password)>;

  // Collaborators; every empty field takes the process default.
  struct Environment {
    std::weak_ptr<HXAVDeviceEnumerator> registry;       // HXAVDeviceEnumerator::sharedManager()
    HXSettings* settings = nullptr;                     // HXSettings::sharedManager()
    NotificationCenter* notificationCenter = nullptr;   // default center
    HXRemoteDevice::Environment networkDevice;          // for the network devices made here
    HXImageDevice::Options imageDevice;                 // for the image devices made here
    std::filesystem::path colorBarImagePath;            // "resources/colorBar.png" of the bundle
    // Makes an Axis camera; unset while the application has no Axis support.
    NetworkDeviceFactory makeAxisDevice;
    // Tells the operator of a refused entry (default: an alert with one OK button).
    std::function<void(QWidget* owner, const std::string& title, const std::string& body)> alert;
    // Asks for a PNG or JPEG file; empty when cancelled (default: a file dialog).
    std::function<std::string(QWidget* owner)> chooseImageFile;
  };

  // Adds a device (`deviceToEdit` none) or edits `deviceToEdit`.
  HXAddDeviceViewController(Environment environment, std::shared_ptr<HXBaseDevice> deviceToEdit,
                            QWidget* parent = nullptr);
  ~HXAddDeviceViewController() override;

  // initAsPopoverRelativeToView:editDevice: the popover shown at the right edge of `view`;
  // it lives as long as the answer is kept.
  static std::shared_ptr<HXAddDeviceViewController> showAsPopoverRelativeToView(
      QWidget* view, std::shared_ptr<HXBaseDevice> device, Environment environment);
  // The Devices pane's way of opening it.
  static std::function<std::shared_ptr<void>(QWidget*, std::shared_ptr<HXBaseDevice>)> popoverFactory(
      Environment environment);

  bool enableEditMode() const { return editing_; }
  bool showNetworkConfigView() const { return showNetworkConfigView_; }
  bool showFileSelectorView() const { return showFileSelectorView_; }
  bool enableFileDialog() const { return enableFileDialog_; }
  bool enableNetworkConfiguration() const { return enableNetworkConfiguration_; }
  const std::vector<std::string>& deviceClasses() const { return deviceClasses_; }
  const std::vector<std::string>& loadedDeviceTypes() const { return loadedDeviceTypes_; }
  const std::vector<std::string>& supportedProtocols() const { return supportedProtocols_; }
  const std::string& selectedDeviceClassString() const { return selectedDeviceClassString_; }
  const std::string& selectedDeviceTypeString() const { return selectedDeviceTypeString_; }
  std::string addOrEditString() const;
  const std::string& filePath() const { return filePath_; }

  void setSelectedDeviceClassString(const std::string& value);
  void setSelectedDeviceTypeString(const std::string& value);
  void setFilePath(std::string path);
  void configureViewForGenericDevice();
  void configureViewForBonjourDevice();
  void configureViewForImageDevice();
  void bindNetworkPropertiesToDevice(const std::shared_ptr<HXBaseDevice>& device);
  void fileImageOpenPressed();
  // The confirm button: checks, then adds or saves; true when the popover closed.
  bool addDevice();

  QComboBox* deviceClassMenu() const { return classMenu_; }
  QComboBox* deviceTypeMenu() const { return typeMenu_; }
  QComboBox* protocolMenu() const { return protocolMenu_; }
  QLineEdit* nameField() const { return nameField_; }
  QLineEdit* urlField() const { return urlField_; }
  QLineEdit* portField() const { return portField_; }
  QLineEdit* userField() const { return userField_; }
  QLineEdit* passwordTextField() const { return passwordField_; }
  QPushButton* confirmButton() const { return confirm_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void viewDidLoad();
  void setMenu(QComboBox* menu, const std::vector<std::string>& entries);
  void updateViews();
  bool validateAddress();
  bool saveEdit();
  bool saveNew();
  std::shared_ptr<HXBaseDevice> makeNetworkDevice(const std::string& kind, const std::string& name,
                                                  const std::string& url, const std::string& protocol,
                                                  const std::string& port, const std::string& user,
                                                  const std::string& password);
  std::shared_ptr<HXBaseDevice> makeImageDevice();
  std::shared_ptr<HXBaseDevice> findDiscovered(const std::string& entry, bool byTitleOnly) const;
  void alert(const std::string& title, const std::string& body);
  std::string protocolArgument() const;
  void closePopover();

  Environment env_;
  HXSettings& settings_;
  NotificationCenter& center_;
  std::weak_ptr<HXBaseDevice> deviceToEdit_;
  bool editing_ = false;
  bool showNetworkConfigView_ = true;
  bool showFileSelectorView_ = false;
  bool enableFileDialog_ = false;
  bool enableNetworkConfiguration_ = true;
  std::vector<std::string> deviceClasses_;
  std::vector<std::string> networkDeviceTypes_;
  std::vector<std::string> imageDeviceTypes_;
  std::vector<std::string> loadedDeviceTypes_;
  std::vector<std::string> supportedProtocols_;
  std::string selectedDeviceClassString_;
  std::string selectedDeviceTypeString_;
  std::string filePath_;
  bool updating_ = false;

  QWidget* classRow_;
  QWidget* typeRow_;
  QComboBox* classMenu_;
  QComboBox* typeMenu_;
  QWidget* networkConfigView_;
  QWidget* fileSelectorView_;
  QComboBox* protocolMenu_;
  QLineEdit* nameField_;
  QLineEdit* urlField_;
  QLineEdit* portField_;
  QLineEdit* userField_;
  QLineEdit* passwordField_;
  QLabel* fileLabel_;
  QPushButton* fileButton_;
  QPushButton* confirm_;
};
