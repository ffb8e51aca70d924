/*
 * Create and edit form for a custom destination's broadcast: description, server URL, stream name,
 * optional credentials and an encoder preset. The show methods fill or clear the fields and
 * remember the edited broadcast's identifier in broadcastId_. The encoder view reports preset
 * changes into selectedEncoderConfig_. On Save the fields are checked and packed into a JSON
 * record, which becomes an HXRtmpBroadcast so its URL can be validated. The broadcast is then
 * written through the service, and the service's broadcasts are reloaded with the saved one named.
 */
#include "destinations/ui/HXRtmpBroadcastWindowController.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QUuid>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include <algorithm>

#include "destinations/HXRTMPStreamingService.h"
#include "destinations/HXRtmpBroadcast.h"
#include "destinations/ui/HXWindowSheet.h"
#include "encoding/HXServiceEncoderSettings.h"
#include "encoding/ui/HXEncoderConfigViewController.h"
#include "foundation/HXEncoderConfig.h"
#include "foundation/ui/HXSecureTextField.h"
#include "platform/Log.h"

namespace {

// Every text field of the form shares this setup: object name, placeholder and a minimum width of
// 320.
QLineEdit* entry(QWidget* parent, const char* name, const char* placeholder) {
  auto* field = new QLineEdit(parent);
  field->setObjectName(name);
  field->setPlaceholderText(placeholder);
  field->setMinimumWidth(320);
  return field;
}

std::string text(const QLineEdit* field) { return field->text().toStdString(); }

}  // namespace

HXRtmpBroadcastWindowController::HXRtmpBroadcastWindowController(std::weak_ptr<HXRTMPStreamingService> service,
                                                                 std::string presetName,
                                                                 HXEncoderConfigManager* presets, QWidget* parent)
    : HXWindowController("HXRtmpBroadcastWindowController", parent),
      service_(std::move(service)),
      presetName_(std::move(presetName)),
      presets_(presets) {
  setWindowTitle(kCreateTitle);
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout();
  eventDescriptionTextField_ = entry(this, "eventDescriptionTextField", "My event");
  rtmpURLTextField_ = entry(this, "rtmpURLTextField", "rtmp://host/application, udp://host:port or srt://host:port");
  streamNameTextField_ = entry(this, "streamNameTextField", "Stream name or key");
  usernameTextField_ = entry(this, "usernameTextField", "Optional");
  passwordSecureTextField_ = new HXSecureTextField(this);
  passwordSecureTextField_->setObjectName("passwordSecureTextField");
  passwordSecureTextField_->setPlaceholderText("Optional");
  form->addRow("Event Description", eventDescriptionTextField_);
  form->addRow("Server URL", rtmpURLTextField_);
  form->addRow("Stream Name / Key", streamNameTextField_);
  form->addRow("User Name", usernameTextField_);
  form->addRow("Password", passwordSecureTextField_);
  layout->addLayout(form);

  // The encoder view sits in its own margin-free container widget inside the form.
  encoderConfigSubview_ = new QWidget(this);
  encoderConfigSubview_->setObjectName("encoderConfigSubview");
  auto* host = new QVBoxLayout(encoderConfigSubview_);
  host->setContentsMargins(0, 0, 0, 0);
  HXEncoderConfigViewController::Environment environment;
  environment.store = presets_;
  encoderViewController_ = new HXEncoderConfigViewController(presetName_, environment, encoderConfigSubview_);
  encoderViewController_->setDelegate(this);
  host->addWidget(encoderViewController_);
  layout->addWidget(encoderConfigSubview_);

  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  cancelButton_ = new QPushButton("Cancel", this);
  cancelButton_->setObjectName("cancelButton");
  saveButton_ = new QPushButton("Save", this);
  saveButton_->setObjectName("saveButton");
  saveButton_->setDefault(true);
  buttons->addWidget(cancelButton_);
  buttons->addWidget(saveButton_);
  layout->addLayout(buttons);
  connect(cancelButton_, &QPushButton::clicked, this, [this] { cancelButtonPressed(); });
  connect(saveButton_, &QPushButton::clicked, this, [this] { saveButtonPressed(); });
  // This seeds the config, so a Save without any preset change still carries the view's initial
  // selection.
  selectedEncoderConfig_ = encoderViewController_->selectedEncoderConfig();
}

HXRtmpBroadcastWindowController::~HXRtmpBroadcastWindowController() { encoderViewController_->setDelegate(nullptr); }

void HXRtmpBroadcastWindowController::updateEncoderConfig(const std::shared_ptr<HXEncoderConfig>& config) {
  selectedEncoderConfig_ = config;
}

void HXRtmpBroadcastWindowController::clearFields() {
  // The secure password field is cleared with the others as a QLineEdit.
  for (QLineEdit* field : {eventDescriptionTextField_, rtmpURLTextField_, streamNameTextField_, usernameTextField_,
                           passwordSecureTextField_})
    field->clear();
}

void HXRtmpBroadcastWindowController::showCreateWindow() {
  setWindowTitle(kCreateTitle);
  // Without an identifier, the next save makes a new record instead of replacing the last edited
  // one.
  broadcastId_.reset();
  clearFields();
  encoderViewController_->reloadPresets(HXEncoderConfigViewController::kBestPreset);
  selectedEncoderConfig_ = encoderViewController_->selectedEncoderConfig();
  showWindow();
}

void HXRtmpBroadcastWindowController::showEditWindow(const std::shared_ptr<HXRtmpBroadcast>& broadcast) {
  if (!broadcast) return;
  const std::string title = broadcast->title().value_or("");
  setWindowTitle(QString::fromStdString("Edit '" + title + "'"));
  // Keeping the identifier makes Save write the same record again with the edited values.
  broadcastId_ = broadcast->identifierString();
  eventDescriptionTextField_->setText(QString::fromStdString(title));
  rtmpURLTextField_->setText(QString::fromStdString(broadcast->rtmpUrl().value_or("")));
  streamNameTextField_->setText(QString::fromStdString(broadcast->streamName().value_or("")));
  usernameTextField_->setText(QString::fromStdString(broadcast->username().value_or("")));
  passwordSecureTextField_->setText(QString::fromStdString(broadcast->password().value_or("")));
  // The preset index is 0 unless the broadcast's selected config is found in its preset list; for
  // example, the second of three gives index 1.
  size_t index = 0;
  if (auto presets = broadcast->encoderSettings(); presets && broadcast->selectedEncoderConfig()) {
    const auto list = presets->encoderConfigs();
    const auto found = std::find(list.begin(), list.end(), broadcast->selectedEncoderConfig());
    if (found != list.end()) index = static_cast<size_t>(found - list.begin());
  }
  encoderViewController_->reloadPresets(index);
  selectedEncoderConfig_ = encoderViewController_->selectedEncoderConfig();
  showWindow();
}

void HXRtmpBroadcastWindowController::refuse(const char* title, const std::string& information) {
  // Shows the title and text in a sheet over this window, with an empty button list.
  HXWindowSheet{title, information, {}}.present(this);
}

bool HXRtmpBroadcastWindowController::saveButtonPressed() {
  const std::string description = text(eventDescriptionTextField_);
  const std::string address = text(rtmpURLTextField_);
  const std::string stream = text(streamNameTextField_);
  // Only the description and server URL are required; an empty stream name passes on to the URL
  // check below.
  if (description.empty()) {
    refuse(kErrorTitle, "Broadcast description cannot be empty.");
    return false;
  }
  if (address.empty()) {
    refuse(kErrorTitle, "Broadcast host URL cannot be empty.");
    return false;
  }
  auto service = service_.lock();
  if (!service) {
    HXLogError("Broadcast not saved: the custom destination is gone");
    return false;
  }

  nlohmann::json record = {
      {HXRtmpBroadcast::kIdentifierKey,
       broadcastId_ ? *broadcastId_ : QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString()},
      {HXRtmpBroadcast::kTitleKey, description},
      {HXRtmpBroadcast::kRtmpUrlKey, address},
      {HXRtmpBroadcast::kStreamNameKey, stream},
      {HXRtmpBroadcast::kUsernameKey, text(usernameTextField_)},
      {HXRtmpBroadcast::kPasswordKey, text(passwordSecureTextField_)}};
  // The preset is stored only when its uuid is a JSON string; otherwise the record carries no
  // encoder config key.
  if (selectedEncoderConfig_ && selectedEncoderConfig_->uuid().is_string())
    record[HXRtmpBroadcast::kEncoderConfigUuidKey] = selectedEncoderConfig_->uuid();
  // The record becomes a full broadcast first, so its own URL parsing decides validity before
  // anything is written.
  auto broadcast = std::make_shared<HXRtmpBroadcast>(record, presetName_, presets_);

  const auto url = broadcast->url();
  if (!url || !url->absoluteUrlString()) {
    refuse(kInvalidUrlTitle, address + "/" + stream +
                                 "\n\nis not a valid RTMP URL.\n\nPlease enter a URL of the form "
                                 "rtmp://hostname/applicationname/streamname");
    return false;
  }
  // A failed write leaves the window open with the entries rather than reporting a save.
  if (!service->addOrUpdateBroadcast(broadcast)) {
    refuse(kErrorTitle, "The broadcast could not be saved.");
    return false;
  }
  // Only after a successful write are the service's broadcasts reloaded, with the saved
  // broadcast's identifier passed along, and the window closed.
  service->updateBroadcasts({nullptr, broadcast->identifierString()});
  close();
  return true;
}

// Cancel writes nothing; the fields stay as they are until the next show call.
void HXRtmpBroadcastWindowController::cancelButtonPressed() { close(); }
