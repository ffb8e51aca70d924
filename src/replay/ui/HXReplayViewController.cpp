/*
 * Builds the Replay preferences pane in its constructor and keeps it as a two-way view of the
 * replay manager and its six channels. Edits in the widgets go straight to the manager or channel
 * through signal handlers. Each handler checks reloading_, so reload(), which writes model values
 * back into the widgets, is not taken for user edits. Changes made elsewhere arrive through
 * observer tokens whose callbacks hop to the main queue and call reload; the destructor removes
 * those tokens. The folder chooser and the browser come from Environment, with a dialog and
 * QDesktopServices as defaults, and turning the server on or off runs on a background queue.
 */
#include "replay/ui/HXReplayViewController.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>

#include "foundation/HXPropertyObservers.h"
#include "foundation/HXUtils.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"
#include "replay/HXEncodedReplayObject.h"
#include "replay/HXReplayManager.h"
#include "replay/HXReplayObject.h"

namespace {

// The box is made without a parent. addWidget then reparents it to the widget that owns the
// layout, the options group box.
QCheckBox* addOption(QVBoxLayout* layout, const char* objectName, const char* text, const char* tip) {
  auto* box = new QCheckBox(text);
  box->setObjectName(objectName);
  box->setToolTip(tip);
  layout->addWidget(box);
  return box;
}

}  // namespace

// An empty Environment means the shared manager, the default folder dialog and the desktop
// browser.
HXReplayViewController::HXReplayViewController() : HXReplayViewController(Environment{}) {}

// env_ is declared before manager_, so it is already moved in when manager_ reads
// env_.replayManager.
HXReplayViewController::HXReplayViewController(Environment environment, QWidget* parent)
    : HXViewController("HXReplayViewController", parent),
      env_(std::move(environment)),
      manager_(env_.replayManager ? env_.replayManager : &HXReplayManager::sharedManager()) {
  if (!env_.chooseFolder) {
    // The default chooser opens a non-modal dialog and returns at once. WA_DeleteOnClose frees the
    // dialog after it closes.
    env_.chooseFolder = [this](const std::string& start, std::function<void(std::optional<std::string>)> done) {
      auto* dialog = new QFileDialog(window(), "Choose Replay Folder", QString::fromStdString(start));
      dialog->setAttribute(Qt::WA_DeleteOnClose);
      dialog->setFileMode(QFileDialog::Directory);
      dialog->setOption(QFileDialog::ShowDirsOnly, true);
      // `done` is moved into one shared instance held by both the accept and the cancel handlers.
      // Only one of fileSelected or rejected fires per dialog, so `done` runs once.
      auto shared = std::make_shared<std::function<void(std::optional<std::string>)>>(std::move(done));
      // Both connections use `this` as context, so they are dropped if the pane is destroyed
      // before the dialog answers.
      connect(dialog, &QFileDialog::fileSelected, this,
              [shared](const QString& folder) { (*shared)(folder.toStdString()); });
      connect(dialog, &QFileDialog::rejected, this, [shared] { (*shared)(std::nullopt); });
      dialog->open();
    };
  }
  if (!env_.openUrl)
    env_.openUrl = [](const std::string& url) { return QDesktopServices::openUrl(QUrl(QString::fromStdString(url))); };

  auto* layout = new QVBoxLayout(this);

  // Channels: the operator's first concern, so they come first.
  auto* channels = new QGroupBox("Replay Channels", this);
  auto* grid = new QGridLayout(channels);
  grid->addWidget(new QLabel("Source"), 0, 0);
  grid->addWidget(new QLabel("Replay length"), 0, 1);
  // The six channels in this fixed order decide the row order that channelCheckbox() and
  // channelDuration() index into.
  const std::shared_ptr<HXReplayObject> list[] = {manager_->replay1(), manager_->replay2(),
                                                  manager_->replay3(), manager_->replay4(),
                                                  manager_->replayClock(), manager_->replayLive()};
  // The QPointer turns null once the pane is destroyed. Tasks already queued on the main queue
  // then do nothing.
  QPointer<HXReplayViewController> self(this);
  for (const auto& channel : list) {
    ChannelRow row;
    row.channel = channel;
    row.enabled = new QCheckBox(QString::fromStdString(channel->name()), channels);
    row.enabled->setObjectName(QString::fromStdString("replayEnabled " + channel->name()));
    row.duration = new QSpinBox(channels);
    row.duration->setObjectName(QString::fromStdString("replayDuration " + channel->name()));
    row.duration->setSuffix(" s");
    row.duration->setMinimumWidth(80);
    // Grid row 0 holds the column titles, so channel k (from 0) goes in grid row k + 1.
    const int r = static_cast<int>(rows_.size()) + 1;
    grid->addWidget(row.enabled, r, 0);
    grid->addWidget(row.duration, r, 1);
    // rows_ holds the channel's shared_ptr for as long as the pane lives, and the connections die
    // with the pane. This keeps the raw pointer valid whenever the handlers run.
    HXReplayObject* raw = channel.get();
    // toggled also fires when reload() calls setChecked, and reloading_ stops that echo.
    // reloadLater re-reads the whole pane after this signal has returned, instead of changing
    // widgets inside their own signal.
    connect(row.enabled, &QCheckBox::toggled, this, [this, raw](bool on) {
      if (reloading_) return;
      raw->setReplayEnabled(on);
      reloadLater();
    });
    // A duration edit does not reload by itself. The channel's replayDuration observer below
    // triggers the refresh.
    connect(row.duration, qOverload<int>(&QSpinBox::valueChanged), this, [this, raw](int seconds) {
      if (!reloading_) raw->setReplayDuration(static_cast<float>(seconds));
    });
    // Observer callbacks may come on any thread, so each one only queues reload() on the main
    // queue. Each token is kept so the destructor can remove it.
    for (const char* property : {"replayEnabled", "replayDuration"})
      row.tokens.push_back(channel->observers().add(property, [self] {
        DispatchQueue::main()->async([self] {
          if (self) self->reload();
        });
      }));
    rows_.push_back(std::move(row));
  }
  available_ = new QLabel(channels);
  available_->setObjectName("replaySecondsAvailableString");
  // With six channels the label sits in grid row 7, under the last channel, spanning both columns.
  grid->addWidget(available_, static_cast<int>(rows_.size()) + 1, 0, 1, 2);
  grid->setColumnStretch(0, 1);
  layout->addWidget(channels);

  auto* folderRow = new QHBoxLayout();
  folderRow->addWidget(new QLabel("Replay Folder:"));
  path_ = new QLabel(this);
  path_->setObjectName("configuredReplayPath");
  path_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  folderRow->addWidget(path_, 1);
  pathButton_ = new QPushButton("Choose...", this);
  pathButton_->setObjectName("replayPathButton");
  folderRow->addWidget(pathButton_);
  layout->addLayout(folderRow);

  auto* options = new QGroupBox("Replay Options", this);
  auto* optionLayout = new QVBoxLayout(options);
  realtime_ = addOption(optionLayout, "enableRealtimeEncoding", "Real-time encoding (longer replays)",
                        "Encode replays as they are captured; needed by the replay server");
  fullResolution_ = addOption(optionLayout, "preferFullResolution", "Full resolution", "Replays at the program size");
  fullFrameRate_ = addOption(optionLayout, "preferFullFrameRate", "Full frame rate", "Replays at the source's rate");
  threading_ = addOption(optionLayout, "enableThreading", "Write replays in parallel",
                         "Channels write their clips at the same time");
  highCompression_ = addOption(optionLayout, "enableHighCompression", "High compression", "Smaller replay files");
  auto* rateForm = new QFormLayout();
  rate_ = new QDoubleSpinBox(options);
  rate_->setObjectName("replayRate");
  // The rate box accepts 0.15 to 1.0 in steps of 0.05. Values outside that range are clamped by
  // the box when reload sets them.
  rate_->setRange(0.15, 1.0);
  rate_->setSingleStep(0.05);
  rate_->setDecimals(2);
  rate_->setSuffix(" x");
  rateForm->addRow("Replay playback rate", rate_);
  optionLayout->addLayout(rateForm);
  layout->addWidget(options);

  auto* serverBox = new QGroupBox("Replay Server", this);
  auto* serverLayout = new QHBoxLayout(serverBox);
  server_ = new QCheckBox("Serve replay channels on the local network", serverBox);
  server_->setObjectName("enableReplayServer");
  serverLayout->addWidget(server_, 1);
  serverAddress_ = new QLabel(serverBox);
  serverAddress_->setObjectName("replayServerIP");
  serverLayout->addWidget(serverAddress_);
  statusButton_ = new QPushButton("Open Status Page", serverBox);
  statusButton_->setObjectName("replayStatusButton");
  serverLayout->addWidget(statusButton_);
  layout->addWidget(serverBox);
  layout->addStretch(1);

  // All five option boxes follow the same pattern through a pointer to a manager setter: ignore
  // echoes while reloading, write, then schedule a reload.
  const auto bindBool = [this](QCheckBox* box, void (HXReplayManager::*setter)(bool)) {
    connect(box, &QCheckBox::toggled, this, [this, setter](bool on) {
      if (reloading_) return;
      (manager_->*setter)(on);
      reloadLater();
    });
  };
  bindBool(realtime_, &HXReplayManager::setEnableRealtimeEncoding);
  bindBool(fullResolution_, &HXReplayManager::setPreferFullResolution);
  bindBool(fullFrameRate_, &HXReplayManager::setPreferFullFrameRate);
  bindBool(threading_, &HXReplayManager::setEnableThreading);
  bindBool(highCompression_, &HXReplayManager::setEnableHighCompression);
  connect(rate_, qOverload<double>(&QDoubleSpinBox::valueChanged), this, [this](double rate) {
    if (!reloading_) manager_->setReplayRate(static_cast<float>(rate));
  });
  // The server switch bypasses the direct write, because starting or stopping the server is moved
  // off the GUI thread in setReplayServer.
  connect(server_, &QCheckBox::toggled, this, [this](bool on) {
    if (!reloading_) setReplayServer(on);
  });
  connect(pathButton_, &QPushButton::clicked, this, [this] { replayPathButtonPressed(); });
  connect(statusButton_, &QPushButton::clicked, this, [this] { replayStatusButtonPressed(); });
  // The available-seconds text changes on its own as the manager records. This observer keeps the
  // label current while the pane is open.
  availableToken_ = manager_->observers().add("replaySecondsAvailableString", [self] {
    DispatchQueue::main()->async([self] {
      if (self) self->reload();
    });
  });

  // reload runs before the minimum size is measured, so the labels already hold their text when
  // the layout's size is taken.
  reload();
  // Never squeezed below what its rows need.
  setMinimumSize(layout->minimumSize().expandedTo(QSize(560, 0)));
  manager_->refreshReplayBindings();
}

// Removing the tokens stops new callbacks. Any that were already queued find the QPointer null and
// return.
HXReplayViewController::~HXReplayViewController() {
  manager_->observers().remove(availableToken_);
  for (auto& row : rows_)
    for (auto token : row.tokens) row.channel->observers().remove(token);
}

// Each time the pane is shown, the manager is asked to refresh its bindings and the widgets are
// re-read, so changes made while it was hidden appear.
void HXReplayViewController::viewWillAppear() {
  manager_->refreshReplayBindings();
  reload();
}

void HXReplayViewController::reloadLater() {
  QPointer<HXReplayViewController> self(this);
  DispatchQueue::main()->async([self] {
    if (self) self->reload();
  });
}

// reloading_ stays true across every setter below, and there is no early return. Every signal that
// these setChecked and setValue calls emit is therefore ignored by the handlers.
void HXReplayViewController::reload() {
  reloading_ = true;
  for (auto& row : rows_) {
    const auto& c = *row.channel;
    row.enabled->setChecked(c.replayEnabled());
    // A source without a device that can replay cannot be enabled.
    row.enabled->setEnabled(c.supportsReplay() || c.replayEnabled());
    const float max = c.maxReplayDuration();
    // The upper bound is the channel's maximum in whole seconds. A maximum of 45.7 gives 1..45,
    // and NaN or anything below 1 gives 1..1. setValue then clamps the rounded duration into that
    // range, so 12.6 s shows as 13.
    row.duration->setRange(1, std::isnan(max) || max < 1.0f ? 1 : static_cast<int>(max));
    row.duration->setValue(static_cast<int>(std::lround(c.replayDuration())));
    // The duration box follows the checkbox, so a channel that cannot be enabled cannot have its
    // length edited either.
    row.duration->setEnabled(row.enabled->isEnabled());
  }
  available_->setText(QString::fromStdString("Replay time available: " + manager_->replaySecondsAvailableString() +
                                             " seconds"));
  path_->setText(QString::fromStdString(manager_->configuredReplayPath()));
  realtime_->setChecked(manager_->enableRealtimeEncoding());
  fullResolution_->setChecked(manager_->preferFullResolution());
  fullFrameRate_->setChecked(manager_->preferFullFrameRate());
  threading_->setChecked(manager_->enableThreading());
  highCompression_->setChecked(manager_->enableHighCompression());
  rate_->setValue(manager_->replayRate());
  server_->setChecked(manager_->enableReplayServer());
  // The switch is greyed out while a start or stop is in flight, so a second request cannot
  // overlap the first.
  server_->setEnabled(!serverSwitching_);
  const std::string ip = manager_->replayServerIP();
  serverAddress_->setText(QString::fromStdString(ip));
  // An empty address hides the label instead of leaving a blank gap next to the switch.
  serverAddress_->setVisible(!ip.empty());
  statusButton_->setEnabled(manager_->enableReplayServer());
  reloading_ = false;
}

void HXReplayViewController::setReplayServer(bool on) {
  // Starting the server may first install its program and waits for it to listen:
  // never on the GUI thread.
  serverSwitching_ = true;
  // This reload shows the greyed-out switch before the background work starts.
  reload();
  QPointer<HXReplayViewController> self(this);
  // The manager pointer is copied into the task, so the background thread never touches the pane
  // itself.
  HXReplayManager* manager = manager_;
  DispatchQueue::global(DispatchQueue::QoS::UserInitiated)->async([self, manager, on] {
    manager->setEnableReplayServer(on);
    // The result is shown on the main queue. If the pane has gone, the QPointer is null and
    // nothing is touched.
    DispatchQueue::main()->async([self] {
      if (!self) return;
      self->serverSwitching_ = false;
      self->reload();
    });
  });
}

void HXReplayViewController::replayPathButtonPressed() {
  QPointer<HXReplayViewController> self(this);
  // The chooser always starts in the user's documents folder. A cancel, an empty path, or a pane
  // destroyed meanwhile leaves the setting as it was.
  env_.chooseFolder(HXUtils::userDocumentsPath(), [self](std::optional<std::string> folder) {
    if (!self || !folder || folder->empty()) return;
    // safeCreatePath gives an empty string when the folder cannot be made, and that case sends
    // nullopt.
    const std::string created = HXUtils::safeCreatePath(*folder);
    // A folder that cannot be made clears the stored choice: the default applies from
    // the next start, the current folder until then.
    self->manager_->setConfiguredReplayPath(created.empty() ? std::nullopt : std::optional<std::string>(created));
    self->reload();
  });
}

void HXReplayViewController::replayStatusButtonPressed() {
  const std::string address = manager_->replayStatusURLString();
  const QUrl url(QString::fromStdString(address), QUrl::StrictMode);
  // The manager's text is used only as a real address: it must parse in strict mode and have a
  // host. Text containing "Not found" is refused as well, and the error is only logged.
  if (!url.isValid() || url.host().isEmpty() || address.find("Not found") != std::string::npos) {
    HXLogError("Replay status page has no address: {}", address);
    return;
  }
  env_.openUrl(address);
}
