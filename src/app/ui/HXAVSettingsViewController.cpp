/*
 * Runs the Audio/Video preferences pane, which binds a fixed table of mixer slots to per-slot
 * option controls and NDI driver checks. Choosing a table row defers a main-queue read of that
 * row's slot, caches its scale-to-fill, low-latency and delay values, and redraws the option
 * groups under the showing_ flag so that programmatic control updates are not written back. User
 * edits go through the setters, which write to the selected slot only when a value really changes.
 * The NDI switch and the driver folder feed NDIHXcheck, which scans the folder and shows or hides
 * the warning on the main queue.
 */
#include "app/ui/HXAVSettingsViewController.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QTableWidget>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "app/HXVideoDelay.h"
#include "capture/HXAVDeviceEnumerator.h"
#include "capture/HXBaseDevice.h"
#include "foundation/HXSettings.h"
#include "foundation/ui/HXAlertUtils.h"
#include "mixer/HXAVObject.h"
#include "mixer/HXBaseAVObject.h"
#include "mixer/HXMixerProtocol.h"
#include "mixer/HXVideoMixer.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"

namespace fs = std::filesystem;

namespace {

// The delay slider counts whole frames at this rate, so its range 0 to 10 s becomes 0 to 600, and
// 0.75 s sits at 45.
constexpr int kFramesPerSecond = 60;
// The only required driver file that matches by name alone; every other name must also be found in
// an entry that isNibrary accepts.
constexpr const char* kPluginRegister = "Application.NDIPluginRegister";

// Three decimals, so 0.5 s shows as "0.500"; commitEditing compares the field against this exact
// text to tell whether the user typed something new.
QString delayText(double seconds) { return QString::number(seconds, 'f', 3); }

// Compares owners rather than raw pointers, so a notification object held as shared_ptr<void>
// still matches the selected slot when both share one control block; either side null gives false.
bool sameObject(const std::shared_ptr<void>& a, const std::shared_ptr<HXBaseAVObject>& b) {
  return a && b && !a.owner_before(b) && !b.owner_before(a);
}

// A driver library: the macOS driver ships ".dylib" files; a Linux build of it ".so".
bool isLibrary(const std::string& file) {
  // A substring test, so a versioned name such as "libavcodec-ndi.58.so.1" also counts as a
  // library.
  return file.find(".dylib") != std::string::npos || file.find(".so") != std::string::npos;
}

}  // namespace

const std::array<HXAVSettingsViewController::SourceRow, HXAVSettingsViewController::kSourceRowCount>&
HXAVSettingsViewController::sourceRows() {
  // Row order is the table's display order; sourceID is the enum passed to the mixer's
  // getObjectForEnum and is not the row index, and label is shown only when the row has no slot.
  static const std::array<SourceRow, kSourceRowCount> rows = {{{1, "Camera 1", false},
                                                               {2, "Camera 2", false},
                                                               {3, "Camera 3", false},
                                                               {4, "Camera 4", false},
                                                               {13, "Audio 1", true},
                                                               {9, "PIP Camera", false},
                                                               {22, "Program Output 1", false},
                                                               {23, "Program Output 2", false},
                                                               {24, "Overlay Input", false},
                                                               {25, "Overlay Output", false},
                                                               {10, "OCR Camera", false}}};
  return rows;
}

// Each entry is matched as a substring of a folder entry's file name, so versioned file names
// still satisfy it.
const std::vector<std::string>& HXAVSettingsViewController::ndiHXDriverFiles() {
  static const std::vector<std::string> files = {
      kPluginRegister,    "libavcodec-ndi",   "libavdevice-ndi",
      "libavfilter-ndi",  "libavformat-ndi",  "libavutil-ndi",
      "libProcessing.NDI.Plugins.IPCam", "libswresample-ndi", "libswscale-ndi"};
  return files;
}

// center_ is a reference bound from env_, so env_ must stay declared before center_ in the class
// for it to be initialised first.
HXAVSettingsViewController::HXAVSettingsViewController(HXSettings& settings, Environment environment, QWidget* parent)
    : HXViewController("HXAVSettingsViewController", parent),
      settings_(settings),
      env_(std::move(environment)),
      center_(env_.notificationCenter ? *env_.notificationCenter : NotificationCenter::defaultCenter()) {
  setMinimumSize(640, 420);
  auto* layout = new QHBoxLayout(this);

  // Sources.
  auto* left = new QVBoxLayout();
  // One row per sourceRows() entry; getSelectedObjectForRow maps a row index back to that entry.
  table_ = new QTableWidget(kSourceRowCount, 1, this);
  table_->setObjectName("sourceTableView");
  table_->setHorizontalHeaderLabels({"Source"});
  table_->horizontalHeaderItem(0)->setData(Qt::UserRole, "SourceColumn");
  table_->horizontalHeader()->setStretchLastSection(true);
  table_->verticalHeader()->hide();
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setMinimumWidth(200);
  // Item text is written only here in this file: the slot's name when the mixer already has it,
  // otherwise the fixed label.
  for (int row = 0; row < kSourceRowCount; ++row) {
    auto slot = getSelectedObjectForRow(row);
    table_->setItem(row, 0,
                    new QTableWidgetItem(QString::fromStdString(slot ? slot->name() : sourceRows()[row].label)));
  }
  left->addWidget(table_, 1);
  refresh_ = new QPushButton("Refresh Devices", this);
  refresh_->setObjectName("btnDevices");
  refresh_->setToolTip("Look for cameras, microphones and capture cards again");
  left->addWidget(refresh_);
  layout->addLayout(left);

  auto* right = new QVBoxLayout();
  // Per-source options: one group per kind of source.
  auto* optionsContainer = new QGroupBox("Source Options", this);
  optionsContainer->setObjectName("optionsContainer");
  auto* options = new QVBoxLayout(optionsContainer);

  videoOptions_ = new QWidget(optionsContainer);
  videoOptions_->setObjectName("videoOptions");
  auto* video = new QGridLayout(videoOptions_);
  video->setContentsMargins(0, 0, 0, 0);
  scaleToFill_ = new QCheckBox("Scale to fill", videoOptions_);
  scaleToFill_->setObjectName("enableScaleToFill");
  scaleToFill_->setToolTip("Fill the picture, cropping the source where its shape differs");
  video->addWidget(scaleToFill_, 0, 0, 1, 3);
  video->addWidget(new QLabel("Video delay", videoOptions_), 1, 0);
  delaySlider_ = new QSlider(Qt::Horizontal, videoOptions_);
  delaySlider_->setObjectName("videoDelaySlider");
  delaySlider_->setRange(static_cast<int>(kMinVideoDelay * kFramesPerSecond),
                         static_cast<int>(kMaxVideoDelay * kFramesPerSecond));
  video->addWidget(delaySlider_, 1, 1);
  delayField_ = new QLineEdit(videoOptions_);
  delayField_->setObjectName("videoDelay");
  delayField_->setMaximumWidth(80);
  delayField_->setToolTip("Seconds, from 0 to 10, kept as whole frames at 60 per second");
  video->addWidget(delayField_, 1, 2);
  video->addWidget(new QLabel("s", videoOptions_), 1, 3);
  // Shown only by commitEditing on a refused value, and hidden again on any keystroke or redraw of
  // the delay.
  delayError_ = new QLabel("Enter a delay from 0 to 10 seconds.", videoOptions_);
  delayError_->setObjectName("videoDelayError");
  delayError_->setStyleSheet("color: rgb(220, 60, 50);");
  delayError_->hide();
  video->addWidget(delayError_, 2, 0, 1, 4);
  options->addWidget(videoOptions_);

  audioOptions_ = new QWidget(optionsContainer);
  audioOptions_->setObjectName("audioOptions");
  auto* audio = new QVBoxLayout(audioOptions_);
  audio->setContentsMargins(0, 0, 0, 0);
  auto* audioNote = new QLabel("Audio 1 takes its device, level and delay in the audio mixer.", audioOptions_);
  audioNote->setWordWrap(true);
  audio->addWidget(audioNote);
  options->addWidget(audioOptions_);

  outputOptions_ = new QWidget(optionsContainer);
  outputOptions_->setObjectName("outputOptions");
  auto* output = new QVBoxLayout(outputOptions_);
  output->setContentsMargins(0, 0, 0, 0);
  lowLatency_ = new QCheckBox("Low latency output", outputOptions_);
  lowLatency_->setObjectName("enableLowLatencyOutput");
  lowLatency_->setToolTip("Send frames to the output as soon as they are mixed");
  output->addWidget(lowLatency_);
  options->addWidget(outputOptions_);

  advanced_ = new QPushButton("Device Settings...", optionsContainer);
  advanced_->setObjectName("advancedButton");
  advanced_->setToolTip("The selected device's own settings");
  options->addWidget(advanced_, 0, Qt::AlignLeft);
  options->addStretch(1);
  right->addWidget(optionsContainer, 1);

  // NDI.
  auto* ndi = new QGroupBox("NDI", this);
  ndi->setObjectName("addDeviceContainer");
  auto* ndiLayout = new QGridLayout(ndi);
  ndiSearch_ = new QCheckBox("Search the network for NDI sources", ndi);
  ndiSearch_->setObjectName("ndiSearchLink");
  ndiLayout->addWidget(ndiSearch_, 0, 0, 1, 3);
  ndiLayout->addWidget(new QLabel("HX driver folder", ndi), 1, 0);
  ndiFolder_ = new QLineEdit(ndi);
  ndiFolder_->setObjectName("ndiDriverFolder");
  ndiFolder_->setPlaceholderText("Not set");
  ndiLayout->addWidget(ndiFolder_, 1, 1);
  auto* choose = new QPushButton("Choose...", ndi);
  ndiLayout->addWidget(choose, 1, 2);
  ndiWarning_ = new QLabel("NDI HX driver not found: NDI HX cameras may not be discovered.", ndi);
  ndiWarning_->setObjectName("ndiDriverWarningLabel");
  ndiWarning_->setStyleSheet("color: rgb(230, 140, 30);");
  ndiWarning_->setWordWrap(true);
  ndiWarning_->hide();
  ndiLayout->addWidget(ndiWarning_, 2, 0, 1, 2);
  ndiDownload_ = new QPushButton("Download Driver", ndi);
  ndiDownload_->setObjectName("ndiDriverDownloadLink");
  ndiDownload_->hide();
  // The warning label and this button are shown and enabled together only by
  // updateNDIHXWarning(true).
  ndiDownload_->setEnabled(false);
  ndiLayout->addWidget(ndiDownload_, 2, 2);
  ndiLink_ = new QLabel(ndi);
  ndiLink_->setObjectName("ndiLink");
  ndiLink_->setTextInteractionFlags(Qt::TextBrowserInteraction);
  // The href is only for display; activation ignores it and calls ndiURLImageClick, which opens
  // kNDIWebAddress through openURL.
  ndiLink_->setText(QString("<a href=\"%1\" style=\"color: rgb(60, 130, 255); text-decoration: underline;\">"
                            "About NDI</a>")
                        .arg(kNDIWebAddress));
  ndiLink_->setCursor(Qt::PointingHandCursor);
  ndiLayout->addWidget(ndiLink_, 3, 0, 1, 3);
  right->addWidget(ndi);
  layout->addLayout(right, 1);

  connect(table_, &QTableWidget::itemSelectionChanged, this, [this] { tableViewSelectionDidChange(); });
  // showing_ is true while showSelection or showVideoDelay sets controls from the cached values;
  // without the guard the slider's valueChanged would write a frame-rounded delay back into the
  // slot.
  connect(scaleToFill_, &QCheckBox::toggled, this, [this](bool on) {
    if (!showing_) setEnableScaleToFill(on);
  });
  connect(lowLatency_, &QCheckBox::toggled, this, [this](bool on) {
    if (!showing_) setEnableLowLatencyOutput(on);
  });
  connect(delaySlider_, &QSlider::valueChanged, this, [this](int frames) {
    if (!showing_) setVideoDelay(static_cast<double>(frames) / kFramesPerSecond);
  });
  // The result of commitEditing is dropped here; a refused value just leaves the error label
  // visible.
  connect(delayField_, &QLineEdit::editingFinished, this, [this] { commitEditing(); });
  connect(delayField_, &QLineEdit::textEdited, this, [this] { delayError_->hide(); });
  connect(ndiSearch_, &QCheckBox::toggled, this, [this](bool on) {
    if (!showing_) setSearchForNDIDevice(on);
  });
  // Written only when the text differs from the stored folder, so leaving the field unchanged does
  // not reset foundNDIHXDriver_ or trigger a rescan.
  connect(ndiFolder_, &QLineEdit::editingFinished, this, [this] {
    if (ndiFolder_->text().toStdString() != settings_.ndiHXDriverFolder())
      setNDIHXDriverFolder(ndiFolder_->text().toStdString());
  });
  // The dialog starts at the field's current text; a cancelled dialog returns an empty string and
  // changes nothing.
  connect(choose, &QPushButton::clicked, this, [this] {
    const QString folder = QFileDialog::getExistingDirectory(this, "NDI HX Driver Folder", ndiFolder_->text());
    if (!folder.isEmpty()) setNDIHXDriverFolder(folder.toStdString());
  });
  connect(ndiDownload_, &QPushButton::clicked, this, [this] { downloadNDIHXDrivers(); });
  connect(ndiLink_, &QLabel::linkActivated, this, [this] { ndiURLImageClick(); });
  connect(refresh_, &QPushButton::clicked, this, [this] { refreshDevices(); });
  connect(advanced_, &QPushButton::clicked, this, [this] { advancedButtonPressed(); });

  // As loaded: the first source selected (on the main queue), the stored NDI search.
  ndiFolder_->setText(QString::fromStdString(settings_.ndiHXDriverFolder()));
  // Runs with no slot yet, so the video group is shown with every control disabled until the
  // deferred selection arrives.
  showSelection();
  // Emits itemSelectionChanged, which only queues refreshSelection, so the first slot's values
  // land on a later main-queue turn.
  table_->selectRow(0);
  // searchForNDIDevice_ starts false, so a stored true counts as a change: it is written back and
  // the switch is disabled for 500 ms; a stored false only syncs the box and hides the warning.
  setSearchForNDIDevice(settings_.searchForNDIDevices());

  // Callbacks run later on the main queue and may outlive the pane; the QPointer turns them into
  // no-ops once it is destroyed.
  QPointer<HXAVSettingsViewController> self(this);
  observers_.emplace_back(center_, center_.addObserver(
                                       "DeviceMenusRefreshed", nullptr,
                                       [self](const Notification& n) {
                                         // Only a refresh of the selected slot's own device menus
                                         // re-reads the selection; other objects are ignored.
                                         if (self && sameObject(n.object(), self->selectedHXAVObject()))
                                           self->refreshSelection();
                                       },
                                       DispatchQueue::main()));
  observers_.emplace_back(center_, center_.addObserver(
                                       "DeviceAlert", nullptr,
                                       [self](const Notification& n) {
                                         if (self) self->deviceAlert(n);
                                       },
                                       DispatchQueue::main()));
}

HXAVSettingsViewController::~HXAVSettingsViewController() = default;

QWidget* HXAVSettingsViewController::initialKeyView() { return table_; }

// ---------------------------------------------------------------- sources

std::shared_ptr<HXBaseAVObject> HXAVSettingsViewController::getSelectedObjectForRow(int64_t row) const {
  // A negative row wraps to a huge unsigned value, so -1 is refused by the same test as 11 or
  // more.
  const auto index = static_cast<uint64_t>(row);
  if (index >= kSourceRowCount) return nullptr;
  auto videoMixer = env_.videoMixer.lock();
  const auto table = videoMixer ? videoMixer->deviceDictionary() : nullptr;
  // With no video mixer the size counts as 0, so every row but 0 gives none here, the audio row
  // included; an index equal to the dictionary size still passes.
  if (index > (table ? table->size() : 0)) return nullptr;
  const SourceRow& source = sourceRows()[index];
  if (source.audioMixer) {
    auto audioMixer = env_.audioMixer.lock();
    return audioMixer ? audioMixer->getObjectForEnum(source.sourceID) : nullptr;
  }
  return videoMixer ? videoMixer->getObjectForEnum(source.sourceID) : nullptr;
}

void HXAVSettingsViewController::tableViewSelectionDidChange() { refreshSelection(); }

// The selection is read inside the queued block, so it reflects the table as it stands when the
// block runs rather than when the call was made.
void HXAVSettingsViewController::refreshSelection() {
  QPointer<HXAVSettingsViewController> self(this);
  DispatchQueue::main()->async([self] {
    if (!self) return;
    const auto rows = self->table_->selectionModel()->selectedRows();
    // An empty selection clears the slot, which disables the controls in showSelection.
    self->setSelectedHXAVObject(rows.isEmpty() ? nullptr : self->getSelectedObjectForRow(rows.first().row()));
  });
}

// A null slot keeps the previous cached values; they stay on the disabled controls until another
// slot is chosen.
void HXAVSettingsViewController::setSelectedHXAVObject(const std::shared_ptr<HXBaseAVObject>& slot) {
  selected_ = slot;
  if (slot) {
    enableScaleToFill_ = slot->fitVideoWidth();
    enableLowLatencyOutput_ = slot->lowLatencyOutput();
    videoDelay_ = slot->videoDelaySeconds();
  }
  // Recomputed on every selection change and exposed only through hasNDIDeviceActive.
  hasNDIDeviceActive_ = checkforActiveNDIDevice();
  showSelection();
}

void HXAVSettingsViewController::showSelection() {
  showing_ = true;
  auto slot = selected_.lock();
  const bool audio = slot && slot->isAudioDevice();
  const bool output = slot && slot->isOutputDevice();
  // With no slot the video group stays visible; a slot that is both audio and output shows both of
  // those groups and hides video.
  videoOptions_->setVisible(!slot || (!audio && !output));
  audioOptions_->setVisible(audio);
  outputOptions_->setVisible(output);
  for (QWidget* control : {static_cast<QWidget*>(scaleToFill_), static_cast<QWidget*>(lowLatency_),
                           static_cast<QWidget*>(delaySlider_), static_cast<QWidget*>(delayField_)})
    control->setEnabled(slot != nullptr);
  // Only a bound device has settings of its own.
  auto videoSlot = std::dynamic_pointer_cast<HXAVObject>(slot);
  // Base slots and video slots without a bound device leave the button disabled.
  advanced_->setEnabled(videoSlot && videoSlot->selectedDevice());
  scaleToFill_->setChecked(enableScaleToFill_);
  lowLatency_->setChecked(enableLowLatencyOutput_);
  showVideoDelay();
  showing_ = false;
}

// Called both from inside showSelection, where showing_ is already true, and on its own, so it
// restores the earlier flag instead of clearing it.
void HXAVSettingsViewController::showVideoDelay() {
  const bool was = showing_;
  showing_ = true;
  // lround snaps to the nearest frame: 0.75 s gives 45.
  delaySlider_->setValue(static_cast<int>(std::lround(videoDelay_ * kFramesPerSecond)));
  delayField_->setText(delayText(videoDelay_));
  delayError_->hide();
  showing_ = was;
}

// ---------------------------------------------------------------- options

void HXAVSettingsViewController::setEnableScaleToFill(bool on) {
  // Without a slot the toggle is dropped and the cached value is kept; an unchanged value writes
  // nothing.
  auto slot = selected_.lock();
  if (!slot || on == enableScaleToFill_) return;
  enableScaleToFill_ = on;
  slot->setFitVideoWidth(on);
}

void HXAVSettingsViewController::setEnableLowLatencyOutput(bool on) {
  auto slot = selected_.lock();
  if (!slot || on == enableLowLatencyOutput_) return;
  enableLowLatencyOutput_ = on;
  slot->setLowLatencyOutput(on);
}

void HXAVSettingsViewController::setVideoDelay(double seconds) {
  auto slot = selected_.lock();
  // When HXVideoDelay::isChange reports no change from the cached value, neither the cache nor the
  // slot is touched.
  if (!slot || !HXVideoDelay::isChange(videoDelay_, seconds)) return;
  videoDelay_ = HXVideoDelay::roundedToFrame(seconds);
  HXLogInfo("video delays = {}", seconds);
  // The slot rounds to whole frames itself.
  slot->setVideoDelaySeconds(static_cast<float>(seconds));
  // Redraws the slider and field from the rounded cache under the showing_ guard, so the slider's
  // valueChanged cannot call back into this setter.
  showVideoDelay();
}

// Also applies a pending folder edit, so committing the pane from the window saves a typed folder
// even if the field never lost focus.
bool HXAVSettingsViewController::commitEditing() {
  if (ndiFolder_->text().toStdString() != settings_.ndiHXDriverFolder())
    setNDIHXDriverFolder(ndiFolder_->text().toStdString());
  const QString text = delayField_->text().trimmed();
  // If the text still equals the formatted cache, or no slot is selected, nothing is parsed and
  // the commit succeeds.
  if (text == delayText(videoDelay_) || !selected_.lock()) return true;
  bool number = false;
  const double seconds = text.toDouble(&number);
  if (!number || !std::isfinite(seconds) || seconds < kMinVideoDelay || seconds > kMaxVideoDelay) {
    delayError_->show();
    return false;
  }
  delayError_->hide();
  setVideoDelay(seconds);
  // setVideoDelay may write nothing, so this redraw is what normalises the field, for example
  // "0.5" back to "0.500".
  showVideoDelay();
  return true;
}

// ---------------------------------------------------------------- NDI

bool HXAVSettingsViewController::checkforActiveNDIDevice() const {
  // An injected device source replaces the shared enumerator; null entries are skipped by the
  // predicate.
  std::vector<std::shared_ptr<HXBaseDevice>> devices;
  if (env_.devices)
    devices = env_.devices();
  else
    devices = HXAVDeviceEnumerator::sharedManager()->devices();
  return std::any_of(devices.begin(), devices.end(),
                     [](const auto& d) { return d && d->isNDI() && d->deviceIsActive(); });
}

// Only a real change writes the setting and starts the 500 ms lockout; the sync and driver check
// below run on every call.
void HXAVSettingsViewController::setSearchForNDIDevice(bool on) {
  if (on != searchForNDIDevice_) {
    searchForNDIDevice_ = on;
    settings_.setSearchForNDIDevices(on);
    // A quick second toggle would restart the discovery before it settled.
    ndiSearch_->setEnabled(false);
    QPointer<QCheckBox> button(ndiSearch_);
    // The timer is tied to this pane, and the QPointer also skips a checkbox that is already gone.
    QTimer::singleShot(500, this, [button] {
      if (button) button->setEnabled(true);
    });
  }
  {
    // Blocking signals stops setChecked from emitting toggled and re-entering this method.
    const QSignalBlocker block(ndiSearch_);
    ndiSearch_->setChecked(searchForNDIDevice_);
  }
  // Follows the stored setting rather than the member: searching runs the driver check, not
  // searching hides the warning.
  if (settings_.searchForNDIDevices())
    NDIHXcheck();
  else
    updateNDIHXWarning(false);
}

// setText does not emit editingFinished, so updating the field here does not re-enter this method.
void HXAVSettingsViewController::setNDIHXDriverFolder(const std::string& folder) {
  settings_.setNDIHXDriverFolder(folder);
  ndiFolder_->setText(QString::fromStdString(folder));
  // Another folder is checked afresh.
  foundNDIHXDriver_ = false;
  if (settings_.searchForNDIDevices()) NDIHXcheck();
}

void HXAVSettingsViewController::NDIHXcheck() {
  // A success is cached until setNDIHXDriverFolder clears it; a failure leaves the flag false, so
  // each later call scans again.
  if (foundNDIHXDriver_) return;
  const std::string folder = settings_.ndiHXDriverFolder();
  std::error_code error;
  // The error_code overloads keep a missing or unreadable path from throwing; it is reported as a
  // missing folder.
  if (folder.empty() || !fs::is_directory(folder, error)) {
    HXLogWarning("WARNING: HX Driver Folder not found.  NDI Devices may not be discovered.");
    updateNDIHXWarning(true);
    return;
  }
  std::vector<std::string> entries;
  // Iteration stops at the first error and the entries gathered so far are used.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    entries.push_back(it->path().filename().string());
  // Sorting makes the match deterministic: the alphabetically first entry containing the name is
  // the one reported.
  std::sort(entries.begin(), entries.end());
  for (const std::string& name : ndiHXDriverFiles()) {
    auto found = std::find_if(entries.begin(), entries.end(), [&](const std::string& entry) {
      return entry.find(name) != std::string::npos && (name == kPluginRegister || isLibrary(entry));
    });
    // The first missing file shows the warning and ends the check, leaving foundNDIHXDriver_
    // false.
    if (found == entries.end()) {
      HXLogWarning("WARNING: No version of file {} found in HX Driver Folder", name);
      updateNDIHXWarning(true);
      return;
    }
    HXLogInfo("Located {} file as version {}.", name, *found);
  }
  // Success only sets the flag; this method does not hide the warning itself.
  foundNDIHXDriver_ = true;
}

void HXAVSettingsViewController::updateNDIHXWarning(bool show) {
  QPointer<HXAVSettingsViewController> self(this);
  // Queued on the main queue so that callers on any path update the widgets in one place; the
  // QPointer skips a destroyed pane.
  DispatchQueue::main()->async([self, show] {
    if (!self) return;
    for (QWidget* w : {static_cast<QWidget*>(self->ndiWarning_), static_cast<QWidget*>(self->ndiDownload_)}) {
      w->setVisible(show);
      w->setEnabled(show);
    }
  });
}

// ---------------------------------------------------------------- actions

void HXAVSettingsViewController::refreshDevices() { center_.post(HXAVDeviceEnumerator::kRefreshDevicesRequest); }

void HXAVSettingsViewController::advancedButtonPressed() {
  // Slots that are not HXAVObject have no device menu, so the press does nothing.
  if (auto slot = std::dynamic_pointer_cast<HXAVObject>(selected_.lock())) slot->openAdvancedDeviceMenu();
}

void HXAVSettingsViewController::downloadNDIHXDrivers() { openURL(kNDIHXDriverDownloadAddress); }

void HXAVSettingsViewController::ndiURLImageClick() { openURL(kNDIWebAddress); }

void HXAVSettingsViewController::openURL(const std::string& address) const {
  // An injected opener is always counted as opened; only QDesktopServices::openUrl can report a
  // failure.
  const bool opened = env_.openURL ? (env_.openURL(address), true)
                                   : QDesktopServices::openUrl(QUrl(QString::fromStdString(address)));
  if (!opened) HXLogWarning("Failed to open url: {}", address);
}

void HXAVSettingsViewController::deviceAlert(const Notification& notification) {
  const auto& info = notification.userInfo();
  auto text = [&](const char* key) {
    auto it = info.find(key);
    // A missing key or a non-string value gives an empty string, so the alert still appears with
    // blank text.
    return it != info.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  HXAlertUtils::alert(this, text("message"), text("details"));
}
