/*
 * Builds the live-production main window's own controls on top of HXMainBaseWindowController.
 * These are a sources column, an overlay area and a replay row in the top band. The column holds a
 * preview grid or a separate eight-camera window, a transition bar, device choosers with CUT
 * buttons, audio strips whose meters a timer polls, the destination panel and a preferences
 * window. Camera and audio choices go to the mixers' slot objects, looked up by source number.
 * Notification observers run on the main queue behind guarded pointers; they refresh device menus
 * and open the overlay manager, PiP, OCR and clip windows. Those windows are created once, on
 * first request.
 */
#include "app/ui/HXGoLiveWindowController.h"

#include "app/HXHotKeyManager.h"
#include "app/ui/HXAVSettingsViewController.h"
#include "app/ui/HX8CameraWindowController.h"
#include "app/ui/HXAdvancedPreferencesViewController.h"
#include "app/ui/HXDestinationPanel.h"
#include "app/ui/HXHotKeyViewController.h"
#include "app/ui/HXNetworkPreferencesViewController.h"
#include "app/ui/HXPreferencesWindowController.h"
#include "app/HXAudioPanelLayout.h"
#include "destinations/ui/HXStreamingServiceViewController.h"
#include "capture/ui/HXAddDeviceViewController.h"
#include "capture/ui/HXDeviceListViewController.h"
#include "mixer/ui/HXPipWindowController.h"
#include "ocr/ui/HXOCRWindowController.h"
#include "cloud/NZBroadcast.h"
#include "cloud/NZBroadcastDetails.h"
#include "cloud/NZLoginEndpoints.h"
#include "cloud/NZLoginInfo.h"
#include "cloud/NZSectionInfo.h"
#include "destinations/HXSelectedBroadcastObserver.h"
#include "destinations/HXStreamingService.h"
#include "destinations/HXStreamingServiceManager.h"
#include "foundation/HXSettings.h"
#include "overlays/HXOpenOverlayManagerMessage.h"
#include "overlays/HXOverlayDownloadManager.h"
#include "overlays/ui/HXOverlayManagerWindowController.h"
#include "overlays/ui/HXOverlayViewController.h"
#include "overlays/ui/NZOverlayFormTabContainer.h"
#include "overlays/NZOverlayInputUtilities.h"
#include "overlays/HXOverlayManager.h"
#include "remote/ui/HXRemoteHostWindowController.h"
#include "replay/HXReplayManager.h"
#include "replay/ui/HXReplayViewController.h"
#include "replay/ui/HXClipEditorWindowController.h"
#include "scoreboard/ui/HXScoreboardTestWindowController.h"

#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

#include "audio/HXAudioMixer.h"
#include "audio/HXAudioObject.h"
#include "audio/ui/HXLevelIndicator2.h"
#include "audio/ui/HXVolumeFader.h"
#include "capture/HXAVDeviceEnumerator.h"
#include "capture/HXBaseDevice.h"
#include "capture/HXCameraConstants.h"
#include "foundation/ui/HXHotKeyRouter.h"
#include "foundation/HXSettings.h"
#include "mixer/HXAVObject.h"
#include "mixer/HXAudioSourceConfiguration.h"
#include "mixer/HXTransitionControl.h"
#include "mixer/HXVideoMixer.h"
#include "mixer/ui/HXCameraPreviewViewController.h"
#include "mixer/ui/HXCameraTransitionViewController.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"

namespace {

// This is the first entry of every chooser, and a selection that named() cannot match to a device
// unbinds the slot.
constexpr const char* kNone = "None";
// How often the strips' meters take the sources' levels.
constexpr int kMeterIntervalMs = 50;

// The shared look of the "CAMERAS", "AUDIO" and "DESTINATION" headings.
QString sectionStyle() { return "color: rgb(160,160,160); font-size: 11px; font-weight: bold; letter-spacing: 1px;"; }

// Fills a chooser with "None" and the devices' names, selecting the bound one.
void fill(QComboBox* chooser, const std::vector<std::shared_ptr<HXBaseDevice>>& devices,
          const std::shared_ptr<HXBaseDevice>& selected) {
  // The chooser is rebuilt from scratch. For devices A and B with B bound, the items are None, A,
  // B and index 2 is selected; with nothing bound, or a device not in the list, index 0 stays.
  chooser->clear();
  chooser->addItem(kNone);
  int current = 0;
  for (const auto& d : devices) {
    chooser->addItem(QString::fromStdString(d->name()));
    // Compared by pointer identity, not by name.
    if (d == selected) current = chooser->count() - 1;
  }
  chooser->setCurrentIndex(current);
}

// The device of that name in the list, or null ("None").
std::shared_ptr<HXBaseDevice> named(const std::vector<std::shared_ptr<HXBaseDevice>>& devices, const QString& name) {
  // With duplicate names, the first device in the list wins.
  for (const auto& d : devices)
    if (QString::fromStdString(d->name()) == name) return d;
  return nullptr;
}

}  // namespace

// The hot-key targets hold guarded pointers, so a key press after the window is gone does nothing;
// each target also checks that its button exists.
HXGoLiveWindowController::HXGoLiveWindowController(Environment environment, QWidget* parent)
    : HXMainBaseWindowController(std::move(environment), parent) {
  resize(1280, 760);
  // The hot key manager starts loading its mappings now, before the first key press.
  HXHotKeyManager::MainWindow hotKeyTargets;
  QPointer<HXGoLiveWindowController> self(this);
  hotKeyTargets.replayButtonPressed = [self] {
    if (self) self->replayButtonPressed();
  };
  hotKeyTargets.clickPreTestButton = [self] {
    if (self && self->preTestButton()) self->preTestButton()->click();
  };
  hotKeyTargets.clickStreamButton = [self] {
    if (self && self->streamButton()) self->streamButton()->click();
  };
  HXHotKeyManager::sharedManager().setMainWindow(std::move(hotKeyTargets));
  // This is a global handler; it captures nothing from the window and forwards every key code to
  // the shared manager.
  HXHotKeyRouter::setHandler([](char16_t code) { HXHotKeyManager::sharedManager().hotKeyPressed(code); });
}

// The overlay area goes into the window's root layout first; the column is built inside
// cameraPreviewContainer_ and later sized to fit it.
void HXGoLiveWindowController::setupCustomControls() {
  setupOverlayArea();
  auto* panel = new QWidget(cameraPreviewContainer_);
  panel->setObjectName("sourcesPanel");
  panel->setStyleSheet(
      "QWidget#sourcesPanel { background: rgb(31,31,31); border-radius: 6px; }"
      "QLabel { color: rgb(230,230,230); background: transparent; }"
      "QComboBox { background: rgb(45,45,45); color: white; padding: 4px; border: 1px solid rgb(70,70,70); }"
      "QPushButton { background: rgb(0,153,220); color: white; font-weight: bold; padding: 5px 12px;"
      " border-radius: 4px; }"
      "QPushButton:disabled { background: rgb(60,60,60); color: rgb(120,120,120); }");
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(14, 14, 14, 14);
  layout->setSpacing(10);
  sessionLabel_ = new QLabel(panel);
  sessionLabel_->setObjectName("sessionLabel");
  layout->addWidget(sessionLabel_);
  auto* cameras = new QLabel("CAMERAS", panel);
  cameras->setStyleSheet(sectionStyle());
  layout->addWidget(cameras);
  std::weak_ptr<HXVideoMixer> videoMixer;
  if (engine()) videoMixer = engine()->videoMixer();
  // Four camera slots: the grid sits here; eight: a window of their own; else neither.
  const int32_t cameraSlots = engine() ? engine()->settings().maxCameraSupport() : 0;
  // With four slots the grid is embedded in the column, with eight a separate window is shown, and
  // with any other count, including the 0 used when there is no engine, there is no preview.
  if (cameraSlots == 4) {
    previewGrid_ = new HXCameraPreviewViewController(
        HXCameraConstants::kCamera1, videoMixer,
        [this](int32_t source, bool doubleClick) { selectPreview(source, doubleClick); }, panel);
    layout->addWidget(previewGrid_);
  } else if (cameraSlots == 8) {
    // engine() is non-null here, since without an engine cameraSlots is 0.
    previewWindow_ = std::make_unique<HX8CameraWindowController>(videoMixer, engine()->transitionControl());
    previewWindow_->showWindow();
  }
  transitionBar_ = new HXCameraTransitionViewController(engine() ? engine()->transitionControl() : nullptr, panel);
  layout->addWidget(transitionBar_);
  if (auto control = engine() ? engine()->transitionControl() : nullptr) control->updatePreviewColors();
  // Replay and clips sit in the window's top band, where the column has no room.
  if (topBar_ && topBar_->layout()) topBar_->layout()->addWidget(buildReplayRow(topBar_));
  auto* grid = new QGridLayout();
  grid->setHorizontalSpacing(8);
  for (int i = 0; i < kCameraRows; ++i) {
    auto* name = new QLabel(QString("Camera %1").arg(i + 1), panel);
    auto* chooser = new QComboBox(panel);
    chooser->setObjectName(QString("cameraChooser%1").arg(i + 1));
    chooser->setMinimumWidth(150);
    auto* cut = new QPushButton("CUT", panel);
    cut->setObjectName(QString("cutButton%1").arg(i + 1));
    cut->setToolTip(QString("Cut Camera %1 to program").arg(i + 1));
    grid->addWidget(name, i, 0);
    grid->addWidget(chooser, i, 1);
    grid->addWidget(cut, i, 2);
    cameraChoosers_.push_back(chooser);
    cutButtons_.push_back(cut);
    // activated fires only on user choices, so the setCurrentIndex calls in fill() during a menu
    // reload do not come back through chooseCameraDevice.
    connect(chooser, qOverload<int>(&QComboBox::activated), this, [this, i] { chooseCameraDevice(i); });
    connect(cut, &QPushButton::clicked, this, [this, i] { cutToCamera(i); });
  }
  layout->addLayout(grid);
  auto* audio = new QLabel("AUDIO", panel);
  audio->setStyleSheet(sectionStyle());
  layout->addWidget(audio);
  auto* audioRow = new QGridLayout();
  audioRow->addWidget(new QLabel("Audio 1", panel), 0, 0);
  audioChooser_ = new QComboBox(panel);
  audioChooser_->setObjectName("audioChooser1");
  audioRow->addWidget(audioChooser_, 0, 1);
  audioRow->setColumnStretch(1, 1);
  // As with the cameras, only a user choice reaches chooseAudioDevice.
  connect(audioChooser_, qOverload<int>(&QComboBox::activated), this, [this] { chooseAudioDevice(); });
  layout->addLayout(audioRow);
  // The audio panel floats over its place in the column: collapsed it fills the place,
  // expanded it reaches left over the program, its right edge kept.
  audioMeterSlot_ = new QWidget(panel);
  audioMeterSlot_->setObjectName("audioMeterSlot");
  audioMeterSlot_->setFixedWidth(static_cast<int>(HXAudioPanelLayout::kCollapsedWidth));
  audioMeterSlot_->installEventFilter(this);
  panel->installEventFilter(this);  // the column moves the place with it
  layout->addWidget(audioMeterSlot_, 1, Qt::AlignRight);
  audioMeterView_ = new QWidget(this);
  audioMeterView_->setObjectName("audioMeterView");
  audioMeterView_->setAttribute(Qt::WA_StyledBackground);
  audioMeterView_->setStyleSheet(panel->styleSheet() +
                                 "QWidget#audioMeterView { background: rgb(31,31,31); border-radius: 4px; }");
  auto* meterLayout = new QVBoxLayout(audioMeterView_);
  meterLayout->setContentsMargins(0, 0, 0, 0);
  meterLayout->setSpacing(4);
  audioResizeButton_ = new QPushButton("EXPAND", audioMeterView_);
  audioResizeButton_->setObjectName("audioResizeButton");
  audioResizeButton_->setToolTip("Widen or narrow the audio panel");
  audioResizeButton_->setStyleSheet("font-size: 9px; padding: 2px 6px;");
  connect(audioResizeButton_, &QPushButton::clicked, this,
          [] { NotificationCenter::defaultCenter().post("AudioMixerResize"); });
  meterLayout->addWidget(audioResizeButton_, 0, Qt::AlignRight);
  meterLayout->addWidget(buildAudioStrips(audioMeterView_), 1);
  // The slot reserves the view's minimum height, since the view itself is outside the column's
  // layout.
  audioMeterSlot_->setMinimumHeight(audioMeterView_->minimumSizeHint().height());
  placeAudioPanel();
  // At 50 ms the meters refresh about twenty times a second.
  meterTimer_ = new QTimer(this);
  meterTimer_->setInterval(kMeterIntervalMs);
  connect(meterTimer_, &QTimer::timeout, this, [this] { updateAudioMeters(); });
  meterTimer_->start();
  layout->addSpacing(10);
  auto* destination = new QLabel("DESTINATION", panel);
  destination->setStyleSheet(sectionStyle());
  layout->addWidget(destination);
  destinationPanel_ = new HXDestinationPanel(engine(), panel);
  layout->addWidget(destinationPanel_);
  preferencesButton_ = new QPushButton("PREFERENCES", panel);
  preferencesButton_->setObjectName("preferencesButton");
  preferencesButton_->setToolTip("Destinations and settings");
  connect(preferencesButton_, &QPushButton::clicked, this, [this] { showPreferencesWindow(); });
  layout->addWidget(preferencesButton_);
  HXAVSettingsViewController::Environment avSettings;
  avSettings.videoMixer = engine()->videoMixer();
  avSettings.audioMixer = engine()->audioMixer();
  // A weak pointer keeps this closure from holding the device registry alive; once the registry is
  // gone it returns an empty list.
  avSettings.devices = [registry = std::weak_ptr(engine()->devices())] {
    auto devices = registry.lock();
    return devices ? devices->devices() : HXAVDeviceEnumerator::DeviceList{};
  };
  HXDeviceListViewController::Environment deviceList;
  deviceList.registry = engine()->devices();
  deviceList.settings = &engine()->settings();
  {
    HXAddDeviceViewController::Environment addDevice;
    addDevice.registry = engine()->devices();
    addDevice.settings = &engine()->settings();
    deviceList.addDevicePopover = HXAddDeviceViewController::popoverFactory(std::move(addDevice));
  }
  // Seven preference panes, in this order, handed to a single preferences window that exists from
  // here on and is only shown on request.
  preferencesWindow_ = std::make_unique<HXPreferencesWindowController>(
      std::vector<HXPreferencesPane*>{new HXStreamingServiceViewController(engine()->serviceManager()),
                                      new HXDeviceListViewController(deviceList),
                                      new HXAVSettingsViewController(engine()->settings(), avSettings),
                                      new HXReplayViewController(),
                                      new HXHotKeyViewController(),
                                      new HXNetworkPreferencesViewController(engine()->settings(),
                                                                             engine()->serviceManager()),
                                      new HXAdvancedPreferencesViewController(engine()->settings())},
      "Preferences");

  // Device menus follow the device list.
  QPointer<HXGoLiveWindowController> self(this);
  auto& center = NotificationCenter::defaultCenter();
  // Both notifications lead to the same reload; each observer is stored with its center and token,
  // and it runs on the main queue.
  for (const char* name : {"DeviceEnumeratorRefresh", "DeviceMenusRefreshed"}) {
    menuObservers_.emplace_back(center, center.addObserver(name, nullptr,
                                                           [self](const Notification&) {
                                                             if (self) self->reloadDeviceMenus();
                                                           },
                                                           DispatchQueue::main()));
  }
  // The first fill, so the menus do not wait for a notification.
  reloadDeviceMenus();
  // The column is laid over its container whole: the container never gets smaller than
  // the column needs, so no control is squeezed (the window's minimum follows).
  cameraPreviewContainer_->setMinimumSize(panel->minimumSizeHint());
  setupWindowNotifications();
  // The remote host window exists from load on; it is shown only when asked.
  remoteHostWindowController_ = std::make_unique<HXRemoteHostWindowController>();
}

// The overlay manager is given an empty overlay VC so it stops using this window's render loop;
// the hot-key targets are cleared from the shared manager.
HXGoLiveWindowController::~HXGoLiveWindowController() {
  if (overlayViewController_ && engine() && engine()->overlayManager()) engine()->overlayManager()->setOverlayVC({});
  HXHotKeyManager::sharedManager().clearMainWindow();
}

// The overlay area spans the window below the program and the sources; the overlay
// manager takes its pages' snapshots on the mixer thread.
void HXGoLiveWindowController::setupOverlayArea() {
  // Without a vertical root layout or an engine there is no overlay area. overlayViewController_
  // then stays null, which the destructor and openOverlayFromFileSystem check.
  auto* root = qobject_cast<QVBoxLayout*>(layout());
  if (!root || !engine()) return;
  // The shared web files the form pages load from "../Shared".
  NZOverlayInputUtilities::setupUtilityFiles();
  HXOverlayViewController::Environment env;
  env.settings = &engine()->settings();
  std::shared_ptr<HXPipManager> pips;
  if (auto mixer = engine()->videoMixer()) pips = mixer->pipManager();
  // Each call makes a new form container under `parent`, sharing the captured PiP manager.
  env.makeFormTabContainer = [pips](QWidget* parent) -> HXOverlayContainerViewController* {
    NZOverlayFormViewTab::Environment forms;
    forms.odm = &HXOverlayDownloadManager::sharedManager();
    forms.pipManager = pips;
    return new NZOverlayFormTabContainer(std::move(forms), parent);
  };
  overlayViewController_ = new HXOverlayViewController(std::move(env), this);
  overlayViewController_->setObjectName("overlayArea");
  overlayViewController_->setMinimumHeight(200);
  overlayViewController_->setMaximumHeight(260);
  root->addWidget(overlayViewController_);
  if (auto overlays = engine()->overlayManager()) overlays->setOverlayVC(overlayViewController_->renderLoop());
}


void HXGoLiveWindowController::openOverlayFromFileSystem() {
  if (!overlayViewController_) return;
  // Only a container of the NZOverlayFormTabContainer type opens the add-form dialog; any other
  // does nothing.
  if (auto* forms = qobject_cast<NZOverlayFormTabContainer*>(overlayViewController_->formTabContainer()))
    forms->showAddFormViewDialog();
}

void HXGoLiveWindowController::showPreferencesWindow() {
  if (preferencesWindow_) preferencesWindow_->showWindow();
}

void HXGoLiveWindowController::setEndpoints(const std::string& username, const std::string& domain) {
  // The overlay library of this user: its cloud endpoints when online, then the
  // overlays and transitions that were open when the program last closed.
  auto& library = HXOverlayDownloadManager::sharedManager();
  const auto login = HXSettings::sharedManager().loginResponse();
  // The full set-up with cloud endpoints needs a login response that carries endpoints and a
  // session that is not offline; otherwise only the user is set, before the library restores its
  // state either way.
  if (login && login->endpoints() && !HXSettings::sharedManager().currentSessionIsOffline())
    library.setUp(login->endpoints()->myDictionary(), username, domain);
  else
    library.setUser(username, domain);
  library.restore();
  if (!sessionLabel_ || !engine()) return;
  const bool offline = engine()->settings().currentSessionIsOffline();
  // For an online user "op" on domain "studio" the label reads "Signed in: op (studio)"; empty
  // parts are left out.
  QString text = offline ? "Offline session" : "Signed in";
  if (!username.empty()) text += QString(": %1").arg(QString::fromStdString(username));
  if (!domain.empty()) text += QString(" (%1)").arg(QString::fromStdString(domain));
  sessionLabel_->setText(text);
}

// Camera rows map to consecutive source numbers from kCamera1; the result is null when the mixer
// has no object there or the object is not an HXAVObject.
std::shared_ptr<HXAVObject> HXGoLiveWindowController::cameraSlot(int index) const {
  return std::dynamic_pointer_cast<HXAVObject>(
      engine()->videoMixer()->getObjectForEnum(HXCameraConstants::kCamera1 + index));
}

std::shared_ptr<HXAudioObject> HXGoLiveWindowController::audioSlot() const {
  return std::dynamic_pointer_cast<HXAudioObject>(engine()->audioMixer()->getObjectForEnum(HXCameraConstants::kAudio1));
}

// Only devices that report audio input, in the registry's order.
std::vector<std::shared_ptr<HXBaseDevice>> HXGoLiveWindowController::microphones() const {
  std::vector<std::shared_ptr<HXBaseDevice>> found;
  for (const auto& d : engine()->devices()->devices())
    if (d->supportsAudioInput()) found.push_back(d);
  return found;
}

void HXGoLiveWindowController::reloadDeviceMenus() {
  // The flag makes a nested call, arriving while menus are being refilled, return at once.
  if (!engine() || reloading_) return;
  reloading_ = true;
  for (int i = 0; i < kCameraRows; ++i) {
    auto slot = cameraSlot(i);
    // A chooser is disabled when its slot is missing; a CUT button needs a slot with a bound
    // device.
    cameraChoosers_[i]->setEnabled(slot != nullptr);
    cutButtons_[i]->setEnabled(slot && slot->selectedDevice() != nullptr);
    if (slot) fill(cameraChoosers_[i], slot->devices(), slot->selectedDevice());
  }
  if (auto audio1 = audioSlot()) fill(audioChooser_, microphones(), audio1->selectedDevice());
  reloading_ = false;
}

void HXGoLiveWindowController::chooseCameraDevice(int index) {
  auto slot = cameraSlot(index);
  if (!slot) return;
  // The device is found by the chooser's text, so a "None" choice binds null to the slot.
  auto device = named(slot->devices(), cameraChoosers_[index]->currentText());
  HXLogInfo("Camera {} device: {}", index + 1, device ? device->name() : kNone);
  slot->setSelectedDevice(device);
  cutButtons_[index]->setEnabled(device != nullptr);
}

void HXGoLiveWindowController::chooseAudioDevice() {
  auto audio1 = audioSlot();
  if (!audio1) return;
  auto device = named(microphones(), audioChooser_->currentText());
  HXLogInfo("Audio 1 device: {}", device ? device->name() : kNone);
  audio1->setSelectedDevice(device);
}

void HXGoLiveWindowController::cutToCamera(int index) {
  const int32_t source = HXCameraConstants::kCamera1 + index;
  // Row index 2, for example, cuts to source kCamera1 + 2, the third camera.
  engine()->transitionControl()->transitionToSource(source, HXTransitionControl::kCut, 0);
}

void HXGoLiveWindowController::selectPreview(int32_t sourceID, bool doubleClick) {
  auto control = engine() ? engine()->transitionControl() : nullptr;
  if (!control) return;
  // A double click's first click has already made the source the target.
  if (doubleClick) control->transitionToSource(sourceID, HXTransitionControl::kCut, 0);
  else control->setTargetCameraSource(sourceID);
}

std::shared_ptr<HXAudioSourceConfiguration> HXGoLiveWindowController::stripConfiguration(std::size_t index) const {
  if (!engine() || !engine()->audioMixer()) return nullptr;
  // Strip 0 is the master and reads the audio mixer's own configuration; any other index reads the
  // Audio 1 slot's configuration.
  if (index == 0) return engine()->audioMixer()->audioConfiguration();
  auto slot = audioSlot();
  return slot ? slot->audioConfiguration() : nullptr;
}

QWidget* HXGoLiveWindowController::buildAudioStrips(QWidget* parent) {
  auto* box = new QWidget(parent);
  box->setObjectName("audioStrips");
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 4, 0, 0);
  row->setSpacing(18);
  for (const char* name : {"Master", "Audio 1"}) {
    auto* strip = new QWidget(box);
    auto* column = new QVBoxLayout(strip);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* controls = new QHBoxLayout();
    controls->setSpacing(3);
    // Two strips, "Master" then "Audio 1"; each index is its position in audioStrips_, which is
    // the index stripConfiguration expects.
    AudioStrip s{name, new HXLevelIndicator2(strip), new HXLevelIndicator2(strip),
                 new HXVolumeFader(Qt::Vertical, strip)};
    s.left->setFixedWidth(8);
    s.right->setFixedWidth(8);
    s.fader->setObjectName(QString("fader %1").arg(name));
    controls->addWidget(s.left);
    controls->addWidget(s.right);
    controls->addWidget(s.fader);
    column->addLayout(controls, 1);
    auto* label = new QLabel(name, strip);
    label->setAlignment(Qt::AlignCenter);
    column->addWidget(label);
    row->addWidget(strip);
    const std::size_t index = audioStrips_.size();
    // The fader takes its stored value before valueChanged is connected, so this start-up value is
    // not written back.
    if (auto configuration = stripConfiguration(index)) s.fader->setValue(configuration->faderValue());
    // The handler reads the fader through audioStrips_ at call time, by index, after the strip has
    // been pushed.
    connect(s.fader, &QSlider::valueChanged, this, [this, index] {
      if (auto configuration = stripConfiguration(index))
        configuration->setFaderValue(static_cast<float>(audioStrips_[index].fader->value()));
    });
    audioStrips_.push_back(s);
  }
  row->addStretch(1);
  box->setMinimumHeight(120);
  return box;
}

void HXGoLiveWindowController::updateAudioMeters() {
  for (std::size_t i = 0; i < audioStrips_.size(); ++i) {
    auto configuration = stripConfiguration(i);
    if (!configuration) continue;
    // An input without a device is silent, whatever level it last held.
    const auto slot = i == 0 ? nullptr : audioSlot();
    const bool silent = i != 0 && (!slot || !slot->selectedDevice());
    audioStrips_[i].left->setAudioLevel(silent ? -INFINITY : configuration->leftLevel());
    audioStrips_[i].right->setAudioLevel(silent ? -INFINITY : configuration->rightLevel());
  }
}

// ---------------------------------------------------------------- replay, clips, panel

QWidget* HXGoLiveWindowController::buildReplayRow(QWidget* parent) {
  // The busy indicator is inserted at index 0, left of the buttons, and stays hidden until a
  // replay is captured or the window closes.
  auto* row = new QWidget(parent);
  row->setStyleSheet(
      "QPushButton { background: rgb(0,153,220); color: white; font-weight: bold; padding: 4px 14px;"
      " border-radius: 4px; }"
      "QPushButton:disabled { background: rgb(60,60,60); color: rgb(120,120,120); }");
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(8);
  replayButton_ = new QPushButton("REPLAY", row);
  replayButton_->setObjectName("replayButton");
  replayButton_->setToolTip("Capture a replay");
  connect(replayButton_, &QPushButton::clicked, this, [this] { replayButtonPressed(); });
  clipsButton_ = new QPushButton("CLIPS", row);
  clipsButton_->setObjectName("clipsButton");
  clipsButton_->setToolTip("Clips, replays and ads");
  connect(clipsButton_, &QPushButton::clicked, this, [this] { clipsButtonPressed(); });
  busyIndicator_ = new QProgressBar(row);
  busyIndicator_->setObjectName("busyIndicator");
  busyIndicator_->setRange(0, 0);  // no figure: it only spins
  busyIndicator_->setTextVisible(false);
  busyIndicator_->setFixedSize(60, 8);
  busyIndicator_->setStyleSheet("QProgressBar { background: rgb(45,45,45); border: none; }"
                                "QProgressBar::chunk { background: white; }");
  busyIndicator_->hide();
  h->addWidget(replayButton_);
  h->addWidget(clipsButton_);
  h->insertWidget(0, busyIndicator_);
  return row;
}

void HXGoLiveWindowController::setupWindowNotifications() {
  QPointer<HXGoLiveWindowController> self(this);
  auto& center = NotificationCenter::defaultCenter();
  // Each handler gets the window only while it still exists; every observer runs on the main queue
  // and is kept in windowObservers_.
  auto observe = [&](const char* name, std::function<void(HXGoLiveWindowController&, const Notification&)> handle) {
    windowObservers_.emplace_back(center, center.addObserver(
                                              name, nullptr,
                                              [self, handle](const Notification& n) {
                                                if (self) handle(*self, n);
                                              },
                                              DispatchQueue::main()));
  };
  // The overlay library's request names its type, tab and item; a bare request opens the
  // overlays' "Open" tab.
  observe("ShowOverlayManager", [](auto& w, const Notification& n) {
    // The cast does no type check, so a non-null object must be an HXOpenOverlayManagerMessage; a
    // null object opens type "Overlay", tab 0, index -1.
    const auto message = std::static_pointer_cast<HXOpenOverlayManagerMessage>(n.object());
    if (message)
      w.showOverlayManager(message->overlayType, message->tabType, static_cast<int32_t>(message->index));
    else
      w.showOverlayManager("Overlay", 0, -1);
  });
  observe("ShowPipWindow", [](auto& w, const Notification& n) { w.showPipWindow(w.deviceNamedBy(n.object())); });
  observe("ShowOcrWindow", [](auto& w, const Notification& n) { w.showOcrWindow(w.deviceNamedBy(n.object())); });
  observe("ReplayFinished", [](auto& w, const Notification&) { w.replayFinished(); });
  observe("ReplayStatusUpdate", [](auto& w, const Notification&) { w.replayStatusUpdate(); });
  observe("AudioMixerResize", [](auto& w, const Notification&) { w.audioMixerResize(); });
  // Both requests go through the same handler, which only acts while no clip window exists.
  observe("LoadNewVideClip", [](auto& w, const Notification& n) { w.clipsRequestedWithoutWindow(n); });
  observe("LocalAdEnable", [](auto& w, const Notification& n) { w.clipsRequestedWithoutWindow(n); });
}

std::shared_ptr<HXBaseDevice> HXGoLiveWindowController::deviceNamedBy(const std::shared_ptr<void>& object) const {
  // The object is untyped: only a device of the registry is taken, by identity.
  if (!object || !engine()) return nullptr;
  // Matched by address against the registry's devices; an object that is not one of them gives
  // null.
  for (const auto& d : engine()->devices()->devices())
    if (static_cast<const void*>(d.get()) == object.get()) return d;
  return nullptr;
}

void HXGoLiveWindowController::replayButtonPressed() {
  HXLogInfo("Replay triggered.");
  // With replay devices configured, the button stays disabled and the indicator spins until
  // replayFinished undoes both.
  if (HXReplayManager::sharedManager().replayDevicesConfigured() != 0) {
    if (busyIndicator_) busyIndicator_->show();
    if (replayButton_) replayButton_->setEnabled(false);
    NotificationCenter::defaultCenter().post("ReplayCapture");
    return;
  }
  // Without a configured replay source the operator is sent to the replay settings.
  NotificationCenter::defaultCenter().post("ShowReplaySettings", std::shared_ptr<void>(std::shared_ptr<void>(), this));
}

// Deferred to the main queue; the clip window is created on first use and reused after that.
void HXGoLiveWindowController::clipsButtonPressed() {
  QPointer<HXGoLiveWindowController> self(this);
  DispatchQueue::main()->async([self] {
    if (!self) return;
    HXLogInfo("Video clip button pressed");
    if (!self->clipEditorWindowController_)
      self->clipEditorWindowController_ = std::make_unique<HXClipEditorWindowController>();
    self->clipEditorWindowController_->showWindow();
  });
}

void HXGoLiveWindowController::replayFinished() {
  QPointer<HXGoLiveWindowController> self(this);
  DispatchQueue::main()->async([self] {
    if (!self) return;
    self->busyIndicator_->hide();
    self->replayButton_->setEnabled(true);
    if (auto* clips = self->clipEditorWindowController_.get()) {
      clips->showWindow();
      clips->raise();
    }
  });
}

// The outer check avoids queueing at all; the inner one covers several updates queued before the
// first one ran. Here the window is shown and then lowered behind this one.
void HXGoLiveWindowController::replayStatusUpdate() {
  if (clipEditorWindowController_) return;
  QPointer<HXGoLiveWindowController> self(this);
  DispatchQueue::main()->async([self] {
    // Several updates in a row make one window.
    if (!self || self->clipEditorWindowController_) return;
    self->clipEditorWindowController_ = std::make_unique<HXClipEditorWindowController>();
    self->clipEditorWindowController_->show();
    self->clipEditorWindowController_->lower();  // it exists without covering this window
  });
}

// The copied notification is posted again on a later main-queue turn. By then the window exists,
// so this handler returns early and does not loop.
void HXGoLiveWindowController::clipsRequestedWithoutWindow(const Notification& notification) {
  if (clipEditorWindowController_) return;
  clipEditorWindowController_ = std::make_unique<HXClipEditorWindowController>();
  clipEditorWindowController_->showWindow();
  // The panels make their players on the main queue first; the clips follow them.
  auto again = std::make_shared<Notification>(notification);
  DispatchQueue::main()->async([again] { NotificationCenter::defaultCenter().post(*again); });
}

void HXGoLiveWindowController::audioMixerResize() {
  QPointer<HXGoLiveWindowController> self(this);
  DispatchQueue::main()->async([self] {
    if (!self || !self->audioMeterView_) return;
    const QRect g = self->audioMeterView_->geometry();
    // The new frame comes from toggling the current one, and the expanded state is taken from its
    // width.
    const HXLayoutFrame next =
        HXAudioPanelLayout::toggle({double(g.x()), double(g.y()), double(g.width()), double(g.height())});
    self->audioPanelExpanded_ = HXAudioPanelLayout::isExpanded(next.width);
    self->audioMeterView_->setGeometry(int(next.x), int(next.y), int(next.width), int(next.height));
    self->audioResizeButton_->setText(self->audioPanelExpanded_ ? "COLLAPSE" : "EXPAND");
    HXLogInfo("Audio panel {} points wide", int(next.width));
    self->audioMeterView_->raise();
    self->audioMeterView_->update();
  });
}

void HXGoLiveWindowController::placeAudioPanel() {
  if (!audioMeterSlot_ || !audioMeterView_) return;
  // The slot's origin is mapped into window coordinates, since the view is a child of the window.
  const QPoint at = audioMeterSlot_->mapTo(this, QPoint(0, 0));
  HXLayoutFrame frame{double(at.x()), double(at.y()), double(audioMeterSlot_->width()),
                      double(audioMeterSlot_->height())};
  // The slot always gives the collapsed frame; when expanded, that frame is toggled once.
  if (audioPanelExpanded_) frame = HXAudioPanelLayout::toggle(frame);
  audioMeterView_->setGeometry(int(frame.x), int(frame.y), int(frame.width), int(frame.height));
  audioMeterView_->raise();
}

bool HXGoLiveWindowController::eventFilter(QObject* watched, QEvent* event) {
  // Only resizes and moves of the slot or its parent, the column panel, reposition the view; every
  // event still goes on to the base class.
  const bool place = audioMeterSlot_ && (watched == audioMeterSlot_ || watched == audioMeterSlot_->parentWidget());
  if (place && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
    placeAudioPanel();
  return HXMainBaseWindowController::eventFilter(watched, event);
}

void HXGoLiveWindowController::cleanupOverlaysOnClose() {
  // The replay controls are locked before the overlay library cleans up.
  if (busyIndicator_) busyIndicator_->show();
  if (replayButton_) replayButton_->setEnabled(false);
  HXLogInfo("Clean up overlays");
  HXOverlayDownloadManager::sharedManager().cleanUp();
}

// ---------------------------------------------------------------- other subsystems' windows

HXOverlayManagerWindowController* HXGoLiveWindowController::overlayManagerWindowController() {
  if (!overlayManagerWindowController_) {
    HXOverlayManagerWindowController::Environment environment;
    environment.odm = &HXOverlayDownloadManager::sharedManager();
    // The section of the broadcast selected on the own cloud service preselects the
    // library's section filter.
    QPointer<HXGoLiveWindowController> self(this);
    // The result is nullopt unless the current service is of cloud type and its selected
    // broadcast, details and section all exist.
    environment.selectedBroadcastSection = [self]() -> std::optional<std::string> {
      if (!self || !self->engine()) return std::nullopt;
      const auto service = self->engine()->serviceManager().streamingService();
      if (!service || service->type() != StreamingServiceProtocol::kTypeCloud) return std::nullopt;
      const auto broadcast = std::dynamic_pointer_cast<NZBroadcast>(service->selectedBroadcast());
      const auto details = broadcast ? broadcast->details() : nullptr;
      const auto section = details ? details->section() : nullptr;
      return section ? NZBaseDictionary::stringValue(section->title()) : std::nullopt;
    };
    // ... and follows its later changes, and those of the current service.
    environment.observeSelectedBroadcast = [self](std::function<void()> changed) -> std::function<void()> {
      if (!self || !self->engine()) return {};
      // Holding the engine keeps the service manager alive for as long as the observer exists;
      // calling the returned function drops both.
      struct Observation {
        std::shared_ptr<HXEngine> engine;  // the registry lives as long as the observer
        std::unique_ptr<HXSelectedBroadcastObserver> observer;
      };
      auto observation = std::make_shared<Observation>();
      observation->engine = self->engine();
      observation->observer =
          std::make_unique<HXSelectedBroadcastObserver>(observation->engine->serviceManager(), std::move(changed));
      return [observation]() mutable { observation.reset(); };
    };
    overlayManagerWindowController_ = std::make_unique<HXOverlayManagerWindowController>(std::move(environment));
  }
  return overlayManagerWindowController_.get();
}

HXScoreboardTestWindowController* HXGoLiveWindowController::scoreboardTestWindowController() {
  // Created on first request and kept for later calls, like the PiP and OCR windows below.
  if (!scoreboardTestWindowController_)
    scoreboardTestWindowController_ = std::make_unique<HXScoreboardTestWindowController>();
  return scoreboardTestWindowController_.get();
}

HXPipWindowController* HXGoLiveWindowController::pipWindowController() {
  if (!pipWindowController_) pipWindowController_ = std::make_unique<HXPipWindowController>();
  return pipWindowController_.get();
}

HXOCRWindowController* HXGoLiveWindowController::ocrWindowController() {
  if (!ocrWindowController_) ocrWindowController_ = std::make_unique<HXOCRWindowController>();
  return ocrWindowController_.get();
}

void HXGoLiveWindowController::showOverlayManager(const std::string& overlayType, int32_t tabType, int32_t index) {
  overlayManagerWindowController()->showOverlayWindow(overlayType, tabType, 0, index);
}

void HXGoLiveWindowController::showPipWindow(const std::shared_ptr<HXBaseDevice>& device) {
  // The window is shown first; a null device leaves its current selection as it is.
  pipWindowController()->showWindow();
  if (device) pipWindowController()->setSelectedDevice(device);
}

void HXGoLiveWindowController::showOcrWindow(const std::shared_ptr<HXBaseDevice>& device) {
  ocrWindowController()->showWindow();
  if (device) ocrWindowController()->setSelectedDevice(device);
}

void HXGoLiveWindowController::showScoreboardTestWindow() { scoreboardTestWindowController()->showWindow(); }

void HXGoLiveWindowController::showRemoteHostWindow() {
  // The remote host window exists only after setupCustomControls has run.
  if (remoteHostWindowController_) remoteHostWindowController_->showWindow();
}
