/*
 * Shows in a two-column table the registry's devices whose saveDeviceConfig() is true, and sends
 * the buttons to the registry, the selected device, the settings cache or the injected popover
 * factory. deviceListRefreshed rebuilds deviceArray_ and the rows together and restores the
 * selection by device identity; it runs at construction, in viewWillAppear and on each refresh
 * notification. selectedDevice maps the selected row back to an index in deviceArray_, so the rows
 * must stay in the same order as the array. updateButtons enables the controls from that selection
 * and from whether a popover factory was given.
 */
#include "capture/ui/HXDeviceListViewController.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "capture/HXAVDeviceEnumerator.h"
#include "capture/HXBaseDevice.h"
#include "capture/HXImageDevice.h"
#include "capture/HXRemoteDevice.h"
#include "foundation/HXSettings.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"

namespace {
// Column indices shared by the header setup, the column width and the filling of each row.
constexpr int kNameColumn = 0;
constexpr int kDescriptionColumn = 1;
}  // namespace

HXDeviceListViewController::HXDeviceListViewController(Environment environment, QWidget* parent)
    : HXViewController("HXDeviceListViewController", parent),
      env_(std::move(environment)),
      settings_(env_.settings ? *env_.settings : HXSettings::sharedManager()),
      center_(env_.notificationCenter ? *env_.notificationCenter : NotificationCenter::defaultCenter()) {
  setMinimumSize(560, 320);
  auto* layout = new QVBoxLayout(this);
  auto* intro = new QLabel("Network cameras, network streams, images and colours that keep their settings.", this);
  intro->setWordWrap(true);
  layout->addWidget(intro);
  table_ = new QTableWidget(0, 2, this);
  table_->setObjectName("deviceListTableView");
  table_->setHorizontalHeaderLabels({"Name", "Description"});
  // Each column also carries an identifier in UserRole, apart from its visible label.
  table_->horizontalHeaderItem(kNameColumn)->setData(Qt::UserRole, "DeviceName");
  table_->horizontalHeaderItem(kDescriptionColumn)->setData(Qt::UserRole, "DeviceDescription");
  table_->horizontalHeader()->setStretchLastSection(true);
  table_->setColumnWidth(kNameColumn, 200);
  table_->verticalHeader()->hide();
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  // Cells are display only; a name changes only through the Edit popover.
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  layout->addWidget(table_, 1);

  auto* buttons = new QHBoxLayout();
  add_ = new QPushButton("Add...", this);
  add_->setObjectName("addDevice");
  edit_ = new QPushButton("Edit...", this);
  edit_->setObjectName("editDevice");
  remove_ = new QPushButton("Remove", this);
  remove_->setObjectName("removeDevice");
  advanced_ = new QPushButton("Device Settings...", this);
  advanced_->setObjectName("openAdvancedMenu");
  reset_ = new QPushButton("Reset Cache", this);
  reset_->setObjectName("resetCache");
  reset_->setToolTip("Forget the stored settings of every device; the devices stay until the next start");
  for (QPushButton* b : {add_, edit_, remove_, advanced_}) buttons->addWidget(b);
  buttons->addStretch(1);
  buttons->addWidget(reset_);
  layout->addLayout(buttons);
  // Without a factory the Add and Edit buttons only get this tooltip; updateButtons keeps them
  // disabled.
  if (!env_.addDevicePopover) {
    for (QPushButton* b : {add_, edit_}) b->setToolTip("Adding and editing devices is not available in this version");
  }

  connect(add_, &QPushButton::clicked, this, [this] { addDevice(add_); });
  connect(edit_, &QPushButton::clicked, this, [this] { editDevice(edit_); });
  connect(remove_, &QPushButton::clicked, this, [this] { removeDevice(); });
  connect(advanced_, &QPushButton::clicked, this, [this] { openAdvancedMenu(); });
  connect(reset_, &QPushButton::clicked, this, [this] { resetCache(); });
  connect(table_, &QTableWidget::itemSelectionChanged, this, [this] { updateButtons(); });

  // The slots post "DeviceMenusRefreshed" after rebuilding their menus; the registry's
  // own "DeviceEnumeratorRefresh" is followed too, so that no change waits for a slot.
  QPointer<HXDeviceListViewController> self(this);
  // The callbacks hold only a QPointer, so a notification delivered after this controller is
  // destroyed does nothing; each observer is kept in refreshObservers_ together with its center.
  for (const char* name : {"DeviceMenusRefreshed", HXAVDeviceEnumerator::kRefreshNotification})
    refreshObservers_.emplace_back(center_, center_.addObserver(
                                                name, nullptr,
                                                [self](const Notification&) {
                                                  if (self) self->deviceListRefreshed();
                                                },
                                                DispatchQueue::main()));
  // Fills the table once, so it has rows before it is first shown.
  deviceListRefreshed();
}

HXDeviceListViewController::~HXDeviceListViewController() = default;

QWidget* HXDeviceListViewController::initialKeyView() { return table_; }

void HXDeviceListViewController::viewWillAppear() { deviceListRefreshed(); }

std::string HXDeviceListViewController::deviceDescription(const HXBaseDevice& device) {
  // Only image and network devices have a description; any other kind gets an empty cell.
  if (auto* image = dynamic_cast<const HXImageDevice*>(&device)) return image->description();
  if (auto* remote = dynamic_cast<const HXRemoteDevice*>(&device)) return remote->description();
  return {};
}

void HXDeviceListViewController::deviceListRefreshed() {
  DeviceList kept;
  // If the registry is gone the list stays empty; null entries and devices whose
  // saveDeviceConfig() is false are skipped, so [camera (true), null, built-in (false)] gives one
  // row.
  if (auto registry = env_.registry.lock())
    for (const auto& device : registry->devices())
      if (device && device->saveDeviceConfig()) kept.push_back(device);
  // The selection follows its device across the reload.
  const auto selected = selectedDevice();
  deviceArray_ = std::move(kept);
  table_->setRowCount(static_cast<int>(deviceArray_.size()));
  int reselect = -1;
  for (size_t row = 0; row < deviceArray_.size(); ++row) {
    const auto& device = deviceArray_[row];
    table_->setItem(static_cast<int>(row), kNameColumn, new QTableWidgetItem(QString::fromStdString(device->name())));
    table_->setItem(static_cast<int>(row), kDescriptionColumn,
                    new QTableWidgetItem(QString::fromStdString(deviceDescription(*device))));
    if (device == selected) reselect = static_cast<int>(row);
  }
  // If the selected device is no longer kept, the selection is cleared rather than moving to
  // another row.
  if (reselect >= 0)
    table_->selectRow(reselect);
  else
    table_->clearSelection();
  updateButtons();
}

std::shared_ptr<HXBaseDevice> HXDeviceListViewController::selectedDevice() const {
  const auto rows = table_->selectionModel()->selectedRows();
  if (rows.isEmpty()) return nullptr;
  // A row outside deviceArray_ yields null instead of indexing past the end.
  const auto row = static_cast<size_t>(rows.first().row());
  return row < deviceArray_.size() ? deviceArray_[row] : nullptr;
}

void HXDeviceListViewController::updateButtons() {
  const bool selection = selectedDevice() != nullptr;
  // Add depends only on the factory, Edit needs a selection and the factory, and Remove and Device
  // Settings need only a selection.
  add_->setEnabled(static_cast<bool>(env_.addDevicePopover));
  edit_->setEnabled(selection && env_.addDevicePopover);
  remove_->setEnabled(selection);
  advanced_->setEnabled(selection);
}

void HXDeviceListViewController::addDevice(QWidget* sender) {
  // Storing the answer keeps the popover alive; a later add or edit replaces it and drops the one
  // before.
  if (env_.addDevicePopover) addDevicePopover_ = env_.addDevicePopover(sender, nullptr);
}

void HXDeviceListViewController::editDevice(QWidget* sender) {
  auto device = selectedDevice();
  if (device && env_.addDevicePopover) addDevicePopover_ = env_.addDevicePopover(sender, device);
}

void HXDeviceListViewController::removeDevice() {
  auto device = selectedDevice();
  auto registry = env_.registry.lock();
  // The table follows at the next "DeviceMenusRefreshed", after the registry's change.
  if (device && registry) registry->removeDevice(device, true);
}

void HXDeviceListViewController::openAdvancedMenu() {
  // The device opens its own configuration view; nothing here depends on what that view shows.
  if (auto device = selectedDevice()) device->openAdvancedConfigurationView();
}

void HXDeviceListViewController::resetCache() {
  // Only the stored settings are removed: deviceArray_, the registry and the table are left as
  // they are.
  for (const std::string& key : settings_.retrieveDeviceList()) settings_.removeDeviceFromCache(key);
  HXLogInfo("Device settings cache emptied");
}
