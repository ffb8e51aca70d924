/*
 * A Qt dialog, usually shown as a frameless popover beside an anchor widget, that adds a network
 * or image device or edits an existing one. The constructor builds the widgets and fills in
 * environment defaults, viewDidLoad sets the first state, and each menu choice runs a
 * configureViewFor method whose show and enable flags updateViews then applies. The updating_ flag
 * keeps menu changes made by code from re-entering the selection handlers. Confirming validates
 * the address where one is needed, then saveNew registers a device or saveEdit rewrites one and
 * moves its stored settings, and the dialog closes only on success.
 */
#include "capture/ui/HXAddDeviceViewController.h"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

#include "capture/HXAVDeviceEnumerator.h"
#include "capture/HXJVCDevice.h"
#include "capture/HXZektDevice.h"
#include "foundation/HXColor.h"
#include "foundation/HXSettings.h"
#include "foundation/HXUtils.h"
#include "foundation/ui/HXAlertUtils.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"

namespace {

// Casts to unsigned char first, since std::tolower is undefined for negative char values other
// than EOF.
std::string lowercase(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// Only remote and image devices have a description; any other kind gives an empty string.
std::string descriptionOf(const HXBaseDevice& device) {
  if (auto* remote = dynamic_cast<const HXRemoteDevice*>(&device)) return remote->description();
  if (auto* image = dynamic_cast<const HXImageDevice*>(&device)) return image->description();
  return {};
}

std::string text(const QLineEdit* field) { return field->text().toStdString(); }

}  // namespace

// settings_ and center_ are references to the environment's objects when given, else to the shared
// instances, so those objects must outlive the dialog.
HXAddDeviceViewController::HXAddDeviceViewController(Environment environment,
                                                     std::shared_ptr<HXBaseDevice> deviceToEdit, QWidget* parent)
    : HXViewController("HXAddDeviceViewController", parent),
      env_(std::move(environment)),
      settings_(env_.settings ? *env_.settings : HXSettings::sharedManager()),
      center_(env_.notificationCenter ? *env_.notificationCenter : NotificationCenter::defaultCenter()),
      deviceToEdit_(deviceToEdit),
      editing_(deviceToEdit != nullptr) {
  // Comparing owners both ways finds a weak_ptr that never pointed anywhere; one whose target has
  // expired is kept as is, so an injected registry that is gone is not replaced by the shared one.
  const std::weak_ptr<HXAVDeviceEnumerator> unset;
  if (!env_.registry.owner_before(unset) && !unset.owner_before(env_.registry))
    env_.registry = HXAVDeviceEnumerator::sharedManager();
  if (env_.colorBarImagePath.empty())
    env_.colorBarImagePath = std::filesystem::path(HXUtils::bundlePath()) / "resources" / "colorBar.png";
  if (!env_.alert)
    env_.alert = [](QWidget* owner, const std::string& title, const std::string& body) {
      HXAlertUtils::alert(owner, title, body);
    };
  // When the environment supplies none, alert and chooseImageFile fall back to the real alert and
  // file dialog; a cancelled file dialog answers an empty path.
  if (!env_.chooseImageFile)
    env_.chooseImageFile = [](QWidget* owner) {
      return QFileDialog::getOpenFileName(owner, "Choose an Image", {}, "Images (*.png *.jpg *.jpeg)").toStdString();
    };

  networkDeviceTypes_ = {kGenericDevice, kAxisCamera, kJVCCamera, kZektDevice};
  imageDeviceTypes_ = {kCustomImage, kColorBar, kBlackImage};
  supportedProtocols_ = {kFromURI, "rtsp", "rtmp", "http", "https"};
  // When editing, deviceClasses_ stays empty and the class menu is never filled.
  if (!editing_) deviceClasses_ = {kManualEntry, kBonjour, kImageFromFile};

  setObjectName("HXAddDeviceViewController");
  setMinimumWidth(380);
  auto* layout = new QVBoxLayout(this);
  auto* title = new QLabel(editing_ ? "Edit Device" : "Add Device", this);
  QFont titleFont = title->font();
  titleFont.setBold(true);
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.2);
  title->setFont(titleFont);
  layout->addWidget(title);

  auto* kinds = new QFormLayout();
  classMenu_ = new QComboBox(this);
  classMenu_->setObjectName("deviceClasses");
  typeMenu_ = new QComboBox(this);
  typeMenu_->setObjectName("loadedDeviceTypes");
  kinds->addRow("Source:", classMenu_);
  kinds->addRow("Kind:", typeMenu_);
  // The form labels are kept so that edit mode can hide them along with their menus.
  classRow_ = kinds->labelForField(classMenu_);
  typeRow_ = kinds->labelForField(typeMenu_);
  layout->addLayout(kinds);

  // The address fields.
  networkConfigView_ = new QWidget(this);
  networkConfigView_->setObjectName("networkConfigView");
  auto* form = new QFormLayout(networkConfigView_);
  form->setContentsMargins(0, 0, 0, 0);
  nameField_ = new QLineEdit(networkConfigView_);
  nameField_->setObjectName("deviceName");
  nameField_->setPlaceholderText("Address and port when empty");
  urlField_ = new QLineEdit(networkConfigView_);
  urlField_->setObjectName("url");
  urlField_->setPlaceholderText("rtsp://192.168.1.20/stream");
  protocolMenu_ = new QComboBox(networkConfigView_);
  protocolMenu_->setObjectName("protocol");
  portField_ = new QLineEdit(networkConfigView_);
  portField_->setObjectName("port");
  portField_->setPlaceholderText("Default");
  userField_ = new QLineEdit(networkConfigView_);
  userField_->setObjectName("user");
  passwordField_ = new QLineEdit(networkConfigView_);
  passwordField_->setObjectName("passwordTextField");
  passwordField_->setEchoMode(QLineEdit::Password);
  form->addRow("Name:", nameField_);
  form->addRow("Address:", urlField_);
  form->addRow("Protocol:", protocolMenu_);
  form->addRow("Port:", portField_);
  form->addRow("User:", userField_);
  form->addRow("Password:", passwordField_);
  layout->addWidget(networkConfigView_);

  // The image file selector.
  fileSelectorView_ = new QWidget(this);
  fileSelectorView_->setObjectName("fileSelectorView");
  auto* fileRow = new QHBoxLayout(fileSelectorView_);
  fileRow->setContentsMargins(0, 0, 0, 0);
  fileLabel_ = new QLabel("No file chosen", fileSelectorView_);
  fileLabel_->setObjectName("filePath");
  fileButton_ = new QPushButton("Choose File...", fileSelectorView_);
  fileButton_->setObjectName("fileImageOpenPressed");
  fileRow->addWidget(fileLabel_, 1);
  fileRow->addWidget(fileButton_);
  layout->addWidget(fileSelectorView_);

  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  auto* cancel = new QPushButton("Cancel", this);
  cancel->setObjectName("cancel");
  confirm_ = new QPushButton(this);
  confirm_->setObjectName("addDevice");
  confirm_->setDefault(true);
  buttons->addWidget(cancel);
  buttons->addWidget(confirm_);
  layout->addLayout(buttons);

  // Programmatic changes set updating_, so only user choices reach the setters, which set the
  // menus' text again themselves.
  connect(classMenu_, &QComboBox::currentTextChanged, this, [this](const QString& value) {
    if (!updating_) setSelectedDeviceClassString(value.toStdString());
  });
  connect(typeMenu_, &QComboBox::currentTextChanged, this, [this](const QString& value) {
    if (!updating_) setSelectedDeviceTypeString(value.toStdString());
  });
  connect(fileButton_, &QPushButton::clicked, this, [this] { fileImageOpenPressed(); });
  connect(confirm_, &QPushButton::clicked, this, [this] { addDevice(); });
  connect(cancel, &QPushButton::clicked, this, [this] { closePopover(); });

  // Runs last, after every widget it touches exists.
  viewDidLoad();
}

HXAddDeviceViewController::~HXAddDeviceViewController() = default;

std::shared_ptr<HXAddDeviceViewController> HXAddDeviceViewController::showAsPopoverRelativeToView(
    QWidget* view, std::shared_ptr<HXBaseDevice> device, Environment environment) {
  auto* controller = new HXAddDeviceViewController(std::move(environment), std::move(device));
  // The anchor's window may take it down first, as its child.
  std::shared_ptr<HXAddDeviceViewController> popover(
      controller, [guard = QPointer<HXAddDeviceViewController>(controller)](HXAddDeviceViewController*) {
        // deleteLater defers destruction to the event loop, so dropping the last owner inside one
        // of the dialog's own handlers does not delete it mid-call.
        if (guard) guard->deleteLater();
      });
  // A frameless tool window of the anchor's window: above it, without a task bar entry,
  // outlined like a popover.
  popover->setParent(view ? view->window() : nullptr, Qt::Tool | Qt::FramelessWindowHint);
  popover->setWindowTitle(QString::fromStdString(popover->enableEditMode() ? "Edit Device" : "Add Device"));
  popover->setAttribute(Qt::WA_StyledBackground);
  popover->setStyleSheet("#HXAddDeviceViewController { border: 1px solid palette(dark); border-radius: 6px; }");
  popover->adjustSize();
  if (view) {
    // Placed 8 pixels right of the anchor's right edge and centred on its middle: an anchor at
    // global (100, 200) sized 300x40 gives edge (400, 220), and a 380x250 popover gets top-left
    // (408, 95).
    const QPoint edge = view->mapToGlobal(QPoint(view->width(), view->height() / 2));
    QRect frame(QPoint(edge.x() + 8, edge.y() - popover->height() / 2), popover->size());
    // Kept on the anchor's screen.
    if (QScreen* screen = view->screen()) {
      const QRect room = screen->availableGeometry();
      // Right and bottom are pulled in first and top-left last, so a popover larger than the
      // screen keeps its top-left corner visible.
      frame.moveRight(std::min(frame.right(), room.right()));
      frame.moveBottom(std::min(frame.bottom(), room.bottom()));
      frame.moveTopLeft(QPoint(std::max(frame.left(), room.left()), std::max(frame.top(), room.top())));
    }
    popover->move(frame.topLeft());
  }
  popover->show();
  popover->raise();
  popover->activateWindow();
  return popover;
}

std::function<std::shared_ptr<void>(QWidget*, std::shared_ptr<HXBaseDevice>)>
HXAddDeviceViewController::popoverFactory(Environment environment) {
  // Each popover gets a copy of the same environment; the returned pointer keeps the popover, and
  // releasing it deletes the widget later.
  return [environment](QWidget* anchor, std::shared_ptr<HXBaseDevice> device) -> std::shared_ptr<void> {
    return showAsPopoverRelativeToView(anchor, std::move(device), environment);
  };
}

void HXAddDeviceViewController::viewDidLoad() {
  showNetworkConfigView_ = true;
  showFileSelectorView_ = false;
  setMenu(protocolMenu_, supportedProtocols_);
  if (!editing_) {
    setMenu(classMenu_, deviceClasses_);
    setSelectedDeviceClassString(deviceClasses_.front());
  } else {
    // Editing keeps the kind: the way-in and kind menus stay empty and hidden.
    for (QWidget* w : {static_cast<QWidget*>(classMenu_), static_cast<QWidget*>(typeMenu_), classRow_, typeRow_})
      if (w) w->hide();
    // A device already gone, or one that is neither image nor RTMP, keeps the default network view
    // with its fields unbound.
    auto device = deviceToEdit_.lock();
    if (device && dynamic_cast<HXImageDevice*>(device.get())) {
      configureViewForImageDevice();
    } else if (device && device->isRTMP()) {
      showNetworkConfigView_ = true;
      showFileSelectorView_ = false;
      // Set before binding, which turns it off again for descriptions containing one of the preset
      // vendor keywords.
      enableNetworkConfiguration_ = true;
      bindNetworkPropertiesToDevice(device);
    }
  }
  updateViews();
}

std::string HXAddDeviceViewController::addOrEditString() const { return editing_ ? "Save" : "Add"; }

// Restores the previous updating_ value instead of clearing it, so a call nested in another
// guarded change keeps that guard.
void HXAddDeviceViewController::setMenu(QComboBox* menu, const std::vector<std::string>& entries) {
  const bool was = updating_;
  updating_ = true;
  menu->clear();
  for (const auto& entry : entries) menu->addItem(QString::fromStdString(entry));
  updating_ = was;
}

void HXAddDeviceViewController::updateViews() {
  networkConfigView_->setVisible(showNetworkConfigView_);
  fileSelectorView_->setVisible(showFileSelectorView_);
  for (QWidget* w : {static_cast<QWidget*>(urlField_), static_cast<QWidget*>(protocolMenu_),
                     static_cast<QWidget*>(portField_)})
    w->setEnabled(enableNetworkConfiguration_);
  fileButton_->setEnabled(enableFileDialog_);
  fileLabel_->setText(filePath_.empty() ? QString("No file chosen")
                                        : QFileInfo(QString::fromStdString(filePath_)).fileName());
  confirm_->setText(QString::fromStdString(addOrEditString()));
  // Resizing only while shown lets the popover fit the sections now visible; before it is shown,
  // the creator's adjustSize does this.
  if (isVisible()) adjustSize();
}

void HXAddDeviceViewController::setSelectedDeviceClassString(const std::string& value) {
  selectedDeviceClassString_ = value;
  // Configured first, so that loadedDeviceTypes_ holds the new class's kinds before the first of
  // them is selected below; an unknown value leaves the previous kinds in place.
  if (value == kBonjour)
    configureViewForBonjourDevice();
  else if (value == kManualEntry)
    configureViewForGenericDevice();
  else if (value == kImageFromFile)
    configureViewForImageDevice();
  {
    const bool was = updating_;
    updating_ = true;
    classMenu_->setCurrentText(QString::fromStdString(value));
    updating_ = was;
  }
  // In the discovery class, selecting the first kind also binds the first discovered device's
  // fields; with no kinds the selection is an empty string.
  setSelectedDeviceTypeString(loadedDeviceTypes_.empty() ? std::string() : loadedDeviceTypes_.front());
  updateViews();
}

void HXAddDeviceViewController::configureViewForGenericDevice() {
  showNetworkConfigView_ = true;
  enableNetworkConfiguration_ = true;
  showFileSelectorView_ = false;
  loadedDeviceTypes_ = networkDeviceTypes_;
  setMenu(typeMenu_, loadedDeviceTypes_);
  setMenu(protocolMenu_, supportedProtocols_);
  protocolMenu_->setCurrentText(kFromURI);
  // Clears every address field for manual entry.
  bindNetworkPropertiesToDevice(nullptr);
  updateViews();
}

void HXAddDeviceViewController::configureViewForBonjourDevice() {
  showNetworkConfigView_ = true;
  enableNetworkConfiguration_ = false;
  showFileSelectorView_ = false;
  loadedDeviceTypes_.clear();
  if (auto registry = env_.registry.lock())
    for (const auto& device : registry->discoveredDevices())
      if (device && device->isRTMP()) loadedDeviceTypes_.push_back(device->title().empty() ? device->name() : device->title());
  setMenu(typeMenu_, loadedDeviceTypes_);
  updateViews();
}

void HXAddDeviceViewController::configureViewForImageDevice() {
  showNetworkConfigView_ = false;
  showFileSelectorView_ = true;
  loadedDeviceTypes_ = imageDeviceTypes_;
  setMenu(typeMenu_, loadedDeviceTypes_);
  updateViews();
}

void HXAddDeviceViewController::setSelectedDeviceTypeString(const std::string& value) {
  selectedDeviceTypeString_ = value;
  // The file button works only for a custom image; the colour bar and the black image need no
  // file.
  enableFileDialog_ = value == kCustomImage;
  {
    const bool was = updating_;
    updating_ = true;
    typeMenu_->setCurrentText(QString::fromStdString(value));
    updating_ = was;
  }
  if (selectedDeviceClassString_ == kBonjour) {
    auto device = findDiscovered(value, false);
    bindNetworkPropertiesToDevice(device);
    // Forced off after binding, whatever the binding chose; when a device is found, the name field
    // then shows its title in place of the name the binding wrote.
    enableNetworkConfiguration_ = false;
    if (device) nameField_->setText(QString::fromStdString(device->title()));
  }
  updateViews();
}

std::shared_ptr<HXBaseDevice> HXAddDeviceViewController::findDiscovered(const std::string& entry,
                                                                        bool byTitleOnly) const {
  auto registry = env_.registry.lock();
  // Null for no registry or an empty entry, so an empty kinds menu matches nothing.
  if (!registry || entry.empty()) return nullptr;
  std::shared_ptr<HXBaseDevice> found;
  for (const auto& device : registry->discoveredDevices()) {
    if (!device || !device->isRTMP()) continue;
    // By title alone when saving; for display, name or title, matching how the discovered kinds
    // were listed.
    const bool match = byTitleOnly ? device->title() == entry
                                   : (device->name() == entry || (device->name().empty() && device->title() == entry) ||
                                      device->title() == entry);
    if (match) found = device;  // the last one wins
  }
  return found;
}

void HXAddDeviceViewController::bindNetworkPropertiesToDevice(const std::shared_ptr<HXBaseDevice>& device) {
  auto* remote = dynamic_cast<HXRemoteDevice*>(device.get());
  // Anything not remote, null included, leaves all five text fields empty.
  if (!remote) {
    for (QLineEdit* field : {portField_, nameField_, urlField_, userField_, passwordField_}) field->clear();
    return;
  }
  const std::string description = lowercase(remote->description());
  // Known vendor devices keep their preset addresses, so the address fields are locked; here the
  // flag is only ever cleared, never set.
  if (contains(description, "axis") || contains(description, "jvc") || contains(description, "automated strevio"))
    enableNetworkConfiguration_ = false;
  std::string url = remote->hostString();
  const std::string path = remote->pathString();
  const std::string port = remote->portString();
  if (!path.empty()) url = url + (port.empty() ? "" : ":" + port) + path;
  const std::string protocol = remote->protocolString();
  // An empty protocol selects the from-URI entry.
  protocolMenu_->setCurrentText(protocol.empty() ? QString(kFromURI) : QString::fromStdString(protocol));
  urlField_->setText(QString::fromStdString(url));
  portField_->setText(QString::fromStdString(port));
  nameField_->setText(QString::fromStdString(remote->name()));
  userField_->setText(QString::fromStdString(remote->user()));
  passwordField_->setText(QString::fromStdString(remote->password()));
  updateViews();
}

void HXAddDeviceViewController::setFilePath(std::string path) {
  filePath_ = std::move(path);
  updateViews();
}

void HXAddDeviceViewController::fileImageOpenPressed() {
  if (!enableFileDialog_) return;
  // An empty answer clears any earlier choice, so the label reads "No file chosen" again.
  setFilePath(env_.chooseImageFile(this));
}

void HXAddDeviceViewController::alert(const std::string& title, const std::string& body) {
  env_.alert(this, title, body);
}

std::string HXAddDeviceViewController::protocolArgument() const {
  const std::string protocol = protocolMenu_->currentText().toStdString();
  // The from-URI entry becomes an empty string for the device's protocol.
  return protocol == kFromURI ? std::string() : protocol;
}

bool HXAddDeviceViewController::validateAddress() {
  const std::string url = text(urlField_);
  if (url.empty()) {
    alert("URI cannot be empty", "Please enter a URI");
    return false;
  }
  const auto separator = url.find("://");
  if (separator == std::string::npos) {
    if (protocolMenu_->currentText() == kFromURI) {
      alert(fmt::format("Error: Invalid URI \"{}\"", url),
            "The format of the URI is invalid. Please ensure the format includes a protocol such as rtmp or rtsp. "
            "E.g. \"{protocol}://{host/port}\"");
      return false;
    }
    return true;
  }
  const std::string scheme = url.substr(0, separator);
  const std::string scheme_lower = lowercase(scheme);
  if (scheme_lower == kFromURI ||
      std::find(supportedProtocols_.begin(), supportedProtocols_.end(), scheme_lower) == supportedProtocols_.end()) {
    alert(fmt::format("Error: Invalid Protocol \"{}\"", scheme),
          "The custom protocol is not supported, please use a supported protocol in the dropdown");
    return false;
  }
  return true;
}

bool HXAddDeviceViewController::addDevice() {
  // Editing checks the address only when the network view is shown; adding checks it for every
  // class except image files, discovered devices included.
  if (editing_ ? showNetworkConfigView_ : selectedDeviceClassString_ != kImageFromFile)
    if (!validateAddress()) return false;
  const bool done = editing_ ? saveEdit() : saveNew();
  // A failed save keeps the dialog open so the entries can be corrected.
  if (done) closePopover();
  return done;
}

bool HXAddDeviceViewController::saveEdit() {
  auto device = std::dynamic_pointer_cast<HXRemoteDevice>(deviceToEdit_.lock());
  // Image and other non-RTMP devices report success with no change, so the dialog simply closes.
  if (!device || !device->isRTMP()) return true;  // only network devices change
  const std::string url = text(urlField_);
  const std::string port = text(portField_);
  std::string name = text(nameField_);
  if (name.empty()) name = port.empty() ? url : fmt::format("{}:{}", url, port);
  const std::string oldName = device->name();
  // The duplicate check runs only on a rename, so saving under the same name does not find the
  // device itself.
  if (name != oldName) {
    const auto known = settings_.retrieveDeviceList();
    if (std::find(known.begin(), known.end(), name) != known.end()) {
      alert(fmt::format("Device \"{}\" is already in list", name), "Please enter a unique device name.");
      return false;
    }
  }
  device->setUser(text(userField_));
  device->setPassword(text(passwordField_));
  device->setProtocolString(protocolArgument());
  device->setPortString(port);
  device->setHostString(url);
  device->checkHostString();
  // The stored settings and password move to the new name.
  settings_.removeDeviceFromCache(oldName);
  // Called while the device still has its old name, before setName below.
  device->forgetStoredPassword();
  device->setName(name);
  center_.post(HXAVDeviceEnumerator::kRefreshNotification);
  center_.post("DeviceMenusRefreshed");
  // Saved only after the rename and the notifications, under the new name.
  settings_.saveSettingsForDevice(name, device->generateSettingsDictionary());
  // A source on the air follows its new address at once.
  const auto connection = device->controller();
  // Reconnects when the device is active or its connection is up or retrying; otherwise nothing is
  // reopened here.
  if (device->deviceIsActive() ||
      (connection && (connection->isConnected() || connection->asyncReconnectActive())))
    device->reconnect();
  HXLogInfo("Network device \"{}\" updated", name);
  return true;
}

std::shared_ptr<HXBaseDevice> HXAddDeviceViewController::makeNetworkDevice(
    const std::string& kind, const std::string& name, const std::string& url, const std::string& protocol,
    const std::string& port, const std::string& user, const std::string& password) {
  const auto& env = env_.networkDevice;
  // The parameter argument is always empty here.
  if (kind == kGenericDevice) return HXRemoteDevice::create(name, url, protocol, port, "", user, password, env);
  if (kind == kJVCCamera) return HXJVCDevice::create(name, url, protocol, port, "", user, password, env);
  if (kind == kZektDevice) return HXZektDevice::create(name, url, protocol, port, "", user, password, env);
  if (kind == kAxisCamera) {
    // The kAxisCamera kind exists only through the environment's factory; without one the user is
    // told and null is returned, while an unknown kind returns null with no alert.
    if (env_.makeAxisDevice) return env_.makeAxisDevice(name, url, protocol, port, user, password);
    alert("Axis IP cameras are not available", "This version cannot add Axis IP cameras.");
  }
  return nullptr;
}

std::shared_ptr<HXBaseDevice> HXAddDeviceViewController::makeImageDevice() {
  const auto& kind = selectedDeviceTypeString_;
  if (kind == kCustomImage) {
    if (filePath_.empty()) return nullptr;
    // Named after the file: /home/user/logo.png gives logo.png. With no file chosen the result is
    // null.
    return HXImageDevice::initWithNameAndImagePath(std::filesystem::path(filePath_).filename().string(), filePath_,
                                                   env_.imageDevice);
  }
  if (kind == kColorBar)
    return HXImageDevice::initWithNameAndImagePath("Color Bar Image", env_.colorBarImagePath.string(),
                                                   env_.imageDevice);
  if (kind == kBlackImage)
    return HXImageDevice::initWithNameAndBackgroundColor("Black Image", HXColor{0, 0, 0, 1}, env_.imageDevice);
  return nullptr;
}

bool HXAddDeviceViewController::saveNew() {
  const std::string url = text(urlField_);
  const std::string port = text(portField_);
  std::string name = text(nameField_);
  // Image devices take their own names, so the name field and the default name apply only to
  // network classes.
  if (selectedDeviceClassString_ != kImageFromFile && name.empty())
    name = port.empty() ? url : fmt::format("{}:{}", url, port);
  // Checked after the default name is made, so that no device replaces another's settings.
  if (selectedDeviceClassString_ != kImageFromFile && !settings_.retrieveSettingsForDevice(name).empty()) {
    alert(fmt::format("Device \"{}\" is already in list", name), "Please enter a unique device name.");
    return false;
  }

  std::shared_ptr<HXBaseDevice> device;
  if (selectedDeviceClassString_ == kBonjour) {
    auto found = findDiscovered(selectedDeviceTypeString_, true);
    if (!found) return true;  // no title: nothing to add
    // The kind comes from keywords in the found device's description; a device that is neither
    // remote nor image has an empty description and is refused.
    const std::string description = lowercase(descriptionOf(*found));
    const char* kind = contains(description, "axis")                ? kAxisCamera
                       : contains(description, "jvc")               ? kJVCCamera
                       : contains(description, "automated strevio") ? kZektDevice
                                                                    : nullptr;
    if (!kind) {
      alert("This device cannot be added", "It is not a known network camera.");
      return false;
    }
    // Created with an empty protocol and empty credentials; the fields' user and password are
    // applied afterwards, and only when both are filled in.
    device = makeNetworkDevice(kind, name, url, "", port, "", "");
    if (!device) return false;
    auto remote = std::dynamic_pointer_cast<HXRemoteDevice>(device);
    const std::string user = text(userField_);
    const std::string password = text(passwordField_);
    if (remote && !user.empty() && !password.empty()) {
      remote->setUser(user);
      remote->setPassword(password);
    }
  } else if (selectedDeviceClassString_ == kManualEntry) {
    device = makeNetworkDevice(selectedDeviceTypeString_, name, url, protocolArgument(), port, text(userField_),
                               text(passwordField_));
    // Null (no factory for the kind, or an unknown kind) keeps the dialog open.
    if (!device) return false;
  } else {
    // With no image device, nothing is registered and true is still returned.
    device = makeImageDevice();
  }
  if (device) {
    // Marked for saving before it joins the registry, and its settings cache is written after
    // that.
    device->setSaveDeviceConfig(true);
    if (auto registry = env_.registry.lock()) registry->addDevice(device);
    device->updateSettingsCache();
    HXLogInfo("Device \"{}\" added", device->name());
  }
  return true;
}

void HXAddDeviceViewController::closePopover() {
  // When embedded instead of a window, the dialog is only hidden.
  hide();
  if (isWindow()) close();
}

void HXAddDeviceViewController::changeEvent(QEvent* event) {
  HXViewController::changeEvent(event);
  // Like a popover: turning to another window closes it (its own alerts excepted).
  if (event->type() == QEvent::ActivationChange && isWindow() && isVisible() && !isActiveWindow()) {
    QWidget* active = QApplication::activeWindow();
    // No active window means another application took focus; the dialog then stays open.
    if (active && active != this && active->parentWidget() != this) closePopover();
  }
}
