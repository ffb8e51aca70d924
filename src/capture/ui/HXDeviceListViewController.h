// The Devices pane of the preferences window: the registered devices that keep their
// settings (network streams and cameras, still images and colours), with add, edit,
// remove, the device's own settings and emptying of the settings cache. The rows are a
// snapshot taken at creation, when the pane is shown and after every change of the
// registry's list. GUI thread only; notifications are handled on the main queue.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/ui/HXPreferencesPane.h"
#include "foundation/ui/HXViewController.h"
#include "platform/NotificationCenter.h"

class HXAVDeviceEnumerator;
class HXBaseDevice;
class HXSettings;
class QPushButton;
class QTableWidget;

class HXDeviceListViewController : public HXViewController, public HXPreferencesPane {
  Q_OBJECT

 public:
  using DeviceList = std::vector<std::shared_ptr<HXBaseDevice>>;
  // Opens the add-device popover next to `anchor`, editing `device` (none: adding one);
  // the answer is kept while it is shown.
  using AddDevicePopover = std::function<std::shared_ptr<void>(QWidget* anchor, std::shared_ptr<HXBaseDevice> device)>;

  struct Environment {
    std::weak_ptr<HXAVDeviceEnumerator> registry;
    HXSettings* settings = nullptr;                    // HXSettings::sharedManager()
    NotificationCenter* notificationCenter = nullptr;  // default center
    // None: adding and editing are not offered.
    AddDevicePopover addDevicePopover;
  };

  explicit HXDeviceListViewController(Environment environment, QWidget* parent = nullptr);
  ~HXDeviceListViewController() override;

  std::string identifier() const override { return "DeviceListPreferences"; }
  std::string toolbarItemImage() const override { return "noun_add remove_1179426_000000"; }
  std::string toolbarItemLabel() const override { return "Devices"; }
  QWidget* view() override { return this; }
  QWidget* initialKeyView() override;
  // The rows are taken afresh each time the pane is shown.
  void viewWillAppear() override;

  // The kept devices of the registry, in its order; the table reloaded.
  void deviceListRefreshed();
  const DeviceList& deviceArray() const { return deviceArray_; }
  // Description text of a kept device kind; empty for others.
  static std::string deviceDescription(const HXBaseDevice& device);

  void addDevice(QWidget* sender);
  void editDevice(QWidget* sender);
  void removeDevice();
  void openAdvancedMenu();
  // Empties the per-device settings cache; the devices and the table stay.
  void resetCache();

  QTableWidget* deviceListTableView() const { return table_; }
  QPushButton* addButton() const { return add_; }
  QPushButton* editButton() const { return edit_; }
  QPushButton* removeButton() const { return remove_; }
  QPushButton* advancedButton() const { return advanced_; }
  QPushButton* resetCacheButton() const { return reset_; }

 private:
  std::shared_ptr<HXBaseDevice> selectedDevice() const;
  void updateButtons();

  Environment env_;
  HXSettings& settings_;
  NotificationCenter& center_;
  DeviceList deviceArray_;
  std::shared_ptr<void> addDevicePopover_;
  QTableWidget* table_;
  QPushButton* add_;
  QPushButton* edit_;
  QPushButton* remove_;
  QPushButton* advanced_;
  QPushButton* reset_;
  std::vector<ScopedObserver> refreshObservers_;
};
