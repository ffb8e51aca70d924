/*
 * Builds the HotKeys preferences pane and keeps its controls in step with the hot key manager. The
 * constructor lays out the mapping chooser with New, Edit and Delete, a title field and one
 * function chooser per key, then fills them through reloadMappings. Outside editing, picking a
 * mapping makes it the manager's selection at once. New or Edit puts a working copy in
 * editMapping_, which the key choosers change until Save hands it to the manager or Cancel drops
 * it. updateEnabledState switches the controls between these two modes after each step.
 */
#include "app/ui/HXHotKeyViewController.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include "app/HXHotKeyManager.h"
#include "foundation/HXSettings.h"
#include "foundation/ui/HXAlertUtils.h"
#include "platform/Log.h"

HXHotKeyViewController::HXHotKeyViewController(HXHotKeyManager* manager, Alert alert, QWidget* parent)
    : HXViewController("HXHotKeyViewController", parent), manager_(manager), alert_(std::move(alert)) {
  // An empty alert falls back to HXAlertUtils::alert on this pane, so savePressed can always call
  // alert_ without a check.
  if (!alert_) alert_ = [this](const std::string& t, const std::string& b) { HXAlertUtils::alert(this, t, b); };
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 16, 20, 16);

  auto* top = new QHBoxLayout();
  top->addWidget(new QLabel("Mapping in force:", this));
  mappingChooser_ = new QComboBox(this);
  mappingChooser_->setMinimumWidth(220);
  top->addWidget(mappingChooser_, 1);
  newButton_ = new QPushButton("New", this);
  editButton_ = new QPushButton("Edit", this);
  deleteButton_ = new QPushButton("Delete", this);
  for (auto* b : {newButton_, editButton_, deleteButton_}) top->addWidget(b);
  layout->addLayout(top);

  stateLabel_ = new QLabel(this);
  stateLabel_->setStyleSheet("color: rgb(140,140,140);");
  layout->addWidget(stateLabel_);

  auto* grid = new QGridLayout();
  grid->addWidget(new QLabel("Title:", this), 0, 0);
  titleTextField_ = new QLineEdit(this);
  titleTextField_->setPlaceholderText("Name of the mapping");
  grid->addWidget(titleTextField_, 0, 1, 1, 3);
  for (int i = 0; i < HXHotKeyMapping::kKeyCount; ++i) {
    auto* chooser = new QComboBox(this);
    chooser->setObjectName(QString::fromStdString(HXHotKeyMapping::keyName(i)));
    chooser->setMinimumWidth(280);
    functionChoosers_[static_cast<std::size_t>(i)] = chooser;
    // Two columns: F1-F6 left, F7-F12 right.
    const int row = 1 + i % 6, column = i < 6 ? 0 : 2;
    // For i = 7 (the eighth key): row 1 + 7 % 6 = 2 and column 2, so the label sits at (2, 2) and
    // its chooser at (2, 3). Row 0 holds the title field across columns 1 to 3.
    auto* label = new QLabel(QString::fromStdString(HXHotKeyMapping::keyName(i)), this);
    label->setStyleSheet("font-weight: bold;");
    grid->addWidget(label, row, column);
    grid->addWidget(chooser, row, column + 1);
    // The lambda captures i, so each chooser reports its own key index to chooseFunction.
    connect(chooser, qOverload<int>(&QComboBox::activated), this, [this, i](int index) { chooseFunction(i, index); });
  }
  layout->addLayout(grid);

  auto* bottom = new QHBoxLayout();
  bottom->addStretch(1);
  cancelButton_ = new QPushButton("Cancel", this);
  saveButton_ = new QPushButton("Save", this);
  saveButton_->setDefault(true);
  bottom->addWidget(cancelButton_);
  bottom->addWidget(saveButton_);
  layout->addLayout(bottom);
  layout->addStretch(1);

  connect(newButton_, &QPushButton::clicked, this, [this] { newPressed(); });
  connect(editButton_, &QPushButton::clicked, this, [this] { editPressed(); });
  connect(deleteButton_, &QPushButton::clicked, this, [this] { deletePressed(); });
  connect(cancelButton_, &QPushButton::clicked, this, [this] { cancelPressed(); });
  connect(saveButton_, &QPushButton::clicked, this, [this] { savePressed(); });
  connect(mappingChooser_, qOverload<int>(&QComboBox::activated), this, [this](int index) { chooseMapping(index); });
  reloadMappings();
}

HXHotKeyViewController::~HXHotKeyViewController() = default;

HXHotKeyManager& HXHotKeyViewController::manager() const {
  // A null manager_ means the shared manager; every method reaches the manager only through here.
  return manager_ ? *manager_ : HXHotKeyManager::sharedManager();
}

void HXHotKeyViewController::reloadMappings() {
  // While this is set, chooseMapping and chooseFunction return early, so clearing and refilling
  // the choosers cannot change the selection or the mapping being edited.
  reloading_ = true;
  const auto all = manager().mappings();
  const auto selected = manager().selectedMapping();
  mappingChooser_->clear();
  for (const auto& m : all)
    mappingChooser_->addItem(QString::fromStdString(m.title()), QString::fromStdString(m.identifier()));
  // If the selected identifier is not in the list, findData gives -1 and no item is current.
  if (selected) mappingChooser_->setCurrentIndex(mappingChooser_->findData(QString::fromStdString(selected->identifier())));
  const auto& functions = manager().hotKeyFunctions();
  // Every key chooser gets the same functions in the manager's order, each item carrying the
  // function's key as data.
  for (auto* chooser : functionChoosers_) {
    chooser->clear();
    for (const auto& f : functions) chooser->addItem(QString::fromStdString(f->descript()), QString::fromStdString(f->key()));
  }
  reloading_ = false;
  // An open edit is shown in preference to the selection, so reloading while editing keeps the
  // unsaved choices on screen.
  if (editMapping_) showMapping(*editMapping_);
  else if (selected) showMapping(*selected);
  updateEnabledState();
}

void HXHotKeyViewController::showMapping(const HXHotKeyMapping& mapping) {
  titleTextField_->setText(QString::fromStdString(mapping.title()));
  for (int i = 0; i < HXHotKeyMapping::kKeyCount; ++i) {
    auto* chooser = functionChooser(i);
    const int at = chooser->findData(QString::fromStdString(mapping.function(i)->key()));
    // A function not in the list shows as the first item; only the display changes, not the
    // mapping.
    chooser->setCurrentIndex(at < 0 ? 0 : at);
  }
}

void HXHotKeyViewController::updateEnabledState() {
  const bool editing = editMapping_.has_value();
  const auto selected = manager().selectedMapping();
  mappingChooser_->setEnabled(!editing);
  newButton_->setEnabled(!editing);
  editButton_->setEnabled(!editing && selected);
  // Built-in mappings stay: only the operator's own can go.
  deleteButton_->setEnabled(!editing && selected && selected->custom());
  titleTextField_->setEnabled(editing);
  for (auto* chooser : functionChoosers_) chooser->setEnabled(editing);
  cancelButton_->setEnabled(editing);
  saveButton_->setEnabled(editing);
  stateLabel_->setText(editing ? "Editing: choose a function for each key, then Save."
                               : "Keys F1 to F12 perform the mapping in force. New or Edit makes your own.");
}

void HXHotKeyViewController::chooseMapping(int index) {
  // Choosing takes effect at once in the manager, without Save.
  if (reloading_ || editMapping_ || index < 0) return;
  const std::string id = mappingChooser_->itemData(index).toString().toStdString();
  // Matches by identifier; an identifier with no match leaves the selection as it was.
  for (const auto& m : manager().mappings()) {
    if (m.identifier() == id) {
      manager().setSelectedMapping(m);
      showMapping(m);
      break;
    }
  }
  updateEnabledState();
}

void HXHotKeyViewController::chooseFunction(int key, int functionIndex) {
  if (reloading_ || !editMapping_ || functionIndex < 0) return;
  // The chosen item's data is the function key, which the manager turns back into its function
  // object.
  editMapping_->setFunction(key, manager().functionForKey(functionChooser(key)->itemData(functionIndex).toString().toStdString()));
}

void HXHotKeyViewController::newPressed() {
  HXHotKeyMapping m;
  m.setCustom(true);
  editMapping_ = std::move(m);
  showMapping(*editMapping_);
  updateEnabledState();
  titleTextField_->setFocus();
}

void HXHotKeyViewController::editPressed() {
  const auto selected = manager().selectedMapping();
  if (!selected) return;
  // Going through toDict and initWithDict gives a separate copy, so edits do not touch the
  // manager's mapping until Save.
  editMapping_ = HXHotKeyMapping::initWithDict(
      selected->toDict(), [this](const nlohmann::json& key) { return manager().functionForKey(key); });
  // A built-in mapping is never replaced: editing one makes the operator's own copy,
  // which can then be selected like any custom mapping.
  if (!editMapping_->custom()) {
    // A fresh identifier makes Save add a new mapping instead of overwriting the built-in one.
    editMapping_->setIdentifier(HXSettings::UUIDString());
    editMapping_->setCustom(true);
    editMapping_->setTitle(selected->title() + " (custom)");
  }
  showMapping(*editMapping_);
  updateEnabledState();
}

void HXHotKeyViewController::deletePressed() {
  const auto selected = manager().selectedMapping();
  if (!selected || !selected->custom()) return;
  manager().removeMapping(*selected);
  // Here refreshMappings gets no identifier, while savePressed passes the one just saved.
  manager().refreshMappings(std::nullopt);
  reloadMappings();
}

void HXHotKeyViewController::cancelPressed() {
  // The edit is dropped first, so the reload shows the manager's selection again.
  editMapping_.reset();
  reloadMappings();
}

void HXHotKeyViewController::savePressed() {
  if (!editMapping_) return;
  // The title is trimmed, so one made only of spaces counts as empty and the edit stays open.
  editMapping_->setTitle(titleTextField_->text().trimmed().toStdString());
  if (editMapping_->title().empty()) {
    alert_("Hot Key Error", "Hot key mapping title cannot be empty.");
    return;
  }
  // On failure editMapping_ is kept, so the operator can change it and save again.
  if (!manager().addOrUpdateMapping(*editMapping_)) {
    alert_("Hot Key Error", "The hot key mapping could not be saved.");
    return;
  }
  // The identifier is copied because editMapping_ is reset two lines below.
  const std::string id = editMapping_->identifier();
  manager().refreshMappings(id);
  // Resetting before the reload leaves the pane showing the manager's selection rather than the
  // finished edit.
  editMapping_.reset();
  reloadMappings();
}
