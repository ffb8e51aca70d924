/*
 * Builds the record-to-file destination's form and keeps its values in an
 * HXOfflineRecordingBuilder. The builder corrects the recording name, composes the full output
 * path and does the actual create or save against the service. showCreateWindow and showEditWindow
 * reset the builder, reload the encoder presets, sync the builder's encoder config with the view's
 * selection and refresh every control before showing. Edits to the name field and folder choices
 * pass through the builder and update the path label at once. The encoder view reports preset
 * changes through updateEncoderConfig.
 */
#include "destinations/ui/HXOfflineBroadcastWindowController.h"

#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "destinations/HXStreamingService.h"
#include "encoding/HXServiceEncoderSettings.h"
#include "encoding/ui/HXEncoderConfigViewController.h"
#include "transport/HXBaseBroadcast.h"

HXOfflineBroadcastWindowController::HXOfflineBroadcastWindowController(std::weak_ptr<HXStreamingService> service,
                                                                       std::string defaultFolder,
                                                                       HXEncoderConfigManager* presets,
                                                                       QWidget* parent)
    : HXWindowController("HXOfflineBroadcastWindowController", parent),
      service_(std::move(service)),
      builder_(std::move(defaultFolder)) {
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout();
  eventNameTextField_ = new QLineEdit(this);
  eventNameTextField_->setObjectName("eventNameTextField");
  eventNameTextField_->setMinimumWidth(320);
  form->addRow("Recording Name", eventNameTextField_);
  auto* folderRow = new QHBoxLayout();
  outputPathLabel_ = new QLabel(this);
  outputPathLabel_->setObjectName("fullOutputPath");
  outputPathLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  folderButton_ = new QPushButton("Choose...", this);
  folderButton_->setObjectName("pcOutputDirectory");
  folderRow->addWidget(outputPathLabel_, 1);
  folderRow->addWidget(folderButton_);
  form->addRow("Output File", folderRow);
  layout->addLayout(form);

  HXEncoderConfigViewController::Environment environment;
  environment.store = presets;
  encoderViewController_ = new HXEncoderConfigViewController("default", environment, this);
  encoderViewController_->setDelegate(this);
  encoderViewController_->setHintsEnabled(false);
  layout->addWidget(encoderViewController_);
  // The builder starts with whatever preset the view selects on construction, before any show
  // call.
  builder_.setSelectedEncoderConfig(encoderViewController_->selectedEncoderConfig());

  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  cancelButton_ = new QPushButton("Cancel", this);
  createButton_ = new QPushButton("Create", this);
  createButton_->setObjectName("createButton");
  saveButton_ = new QPushButton("Save", this);
  saveButton_->setObjectName("saveButton");
  buttons->addWidget(cancelButton_);
  buttons->addWidget(createButton_);
  buttons->addWidget(saveButton_);
  layout->addLayout(buttons);

  connect(eventNameTextField_, &QLineEdit::textEdited, this, [this] { controlTextDidChange(); });
  connect(folderButton_, &QPushButton::clicked, this, [this] { chooseFolder(); });
  connect(cancelButton_, &QPushButton::clicked, this, [this] { cancelButtonPressed(); });
  connect(createButton_, &QPushButton::clicked, this, [this] { createButtonPressed(); });
  connect(saveButton_, &QPushButton::clicked, this, [this] { saveButtonPressed(); });
}

HXOfflineBroadcastWindowController::~HXOfflineBroadcastWindowController() {
  // Child widgets are deleted by QWidget's destructor, which runs after this one. The delegate is
  // cleared so the encoder view cannot call into the partly destroyed window.
  encoderViewController_->setDelegate(nullptr);
}

void HXOfflineBroadcastWindowController::updateEncoderConfig(const std::shared_ptr<HXEncoderConfig>& config) {
  builder_.setSelectedEncoderConfig(config);
}

void HXOfflineBroadcastWindowController::refresh() {
  setWindowTitle(QString::fromStdString(builder_.windowTitle()));
  eventNameTextField_->setText(QString::fromStdString(builder_.eventName()));
  outputPathLabel_->setText(QString::fromStdString(builder_.fullOutputPath()));
  createButton_->setVisible(!builder_.enableEditMode());
  saveButton_->setVisible(builder_.enableEditMode());
  (builder_.enableEditMode() ? saveButton_ : createButton_)->setDefault(true);
}

void HXOfflineBroadcastWindowController::showCreateWindow() {
  builder_.showCreate();
  // Index 0 picks the first preset for a new recording.
  encoderViewController_->reloadPresets(0);
  // The config is read again after the reload, since the reload may change what the view selects.
  builder_.setSelectedEncoderConfig(encoderViewController_->selectedEncoderConfig());
  refresh();
  showWindow();
}

void HXOfflineBroadcastWindowController::showEditWindow(const std::shared_ptr<HXBaseBroadcast>& broadcast) {
  if (!broadcast) return;
  builder_.showEdit(*broadcast);
  size_t index = 0;
  // The preset index defaults to 0. It becomes the position of the broadcast's selected config in
  // its preset list when a match is found by ==; with presets A, B, C and C selected, the index is
  // 2.
  if (auto presets = broadcast->encoderSettings(); presets && broadcast->selectedEncoderConfig()) {
    const auto list = presets->encoderConfigs();
    const auto found = std::find(list.begin(), list.end(), broadcast->selectedEncoderConfig());
    if (found != list.end()) index = static_cast<size_t>(found - list.begin());
  }
  encoderViewController_->reloadPresets(index);
  builder_.setSelectedEncoderConfig(encoderViewController_->selectedEncoderConfig());
  refresh();
  showWindow();
}

void HXOfflineBroadcastWindowController::controlTextDidChange() {
  // textEdited fires only for the operator's typing, so the setText below does not come back here.
  // The cursor is saved first because setText moves it to the end.
  const int cursor = eventNameTextField_->cursorPosition();
  const std::string& corrected = builder_.setEventName(eventNameTextField_->text().toStdString());
  eventNameTextField_->setText(QString::fromStdString(corrected));
  eventNameTextField_->setCursorPosition(cursor);
  outputPathLabel_->setText(QString::fromStdString(builder_.fullOutputPath()));
}

void HXOfflineBroadcastWindowController::setOutputFolder(const std::string& folder) {
  builder_.setOutputFolder(folder);
  outputPathLabel_->setText(QString::fromStdString(builder_.fullOutputPath()));
}

void HXOfflineBroadcastWindowController::chooseFolder() {
  const QString folder = QFileDialog::getExistingDirectory(this, "Choose a Directory",
                                                           QString::fromStdString(builder_.outputFolder()));
  // A cancelled dialog returns an empty string and leaves the folder as it was.
  if (!folder.isEmpty()) setOutputFolder(folder.toStdString());
}

bool HXOfflineBroadcastWindowController::createButtonPressed() {
  auto service = service_.lock();
  // The name is read again from the field, so the builder has the latest text even without an edit
  // signal.
  builder_.setEventName(eventNameTextField_->text().toStdString());
  // A lost service or a refused create keeps the window open with its entries.
  if (!service || !builder_.create(*service)) return false;
  close();
  return true;
}

bool HXOfflineBroadcastWindowController::saveButtonPressed() {
  auto service = service_.lock();
  builder_.setEventName(eventNameTextField_->text().toStdString());
  if (!service) return false;
  if (!builder_.save(*service)) {
    // After a refused save the field shows the builder's own name again.
    eventNameTextField_->setText(QString::fromStdString(builder_.eventName()));
    return false;
  }
  close();
  return true;
}

void HXOfflineBroadcastWindowController::cancelButtonPressed() { close(); }
