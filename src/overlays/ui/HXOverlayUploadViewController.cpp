/*
 * Drives the Save page. Each refresh reloads the library's open overlays into the pop-up menu and
 * picks a selection in this order: the window's pending index, then the earlier selection found
 * again by name, then none. The selection fills the title and description from the library entry
 * with the matching id. Overwrite or Save as New checks the selection, the owner and the title,
 * then starts the upload. "UpdateUploadProgress" notifications move the bar and, when the upload
 * ends, show the result label and refresh the page.
 */
#include "overlays/ui/HXOverlayUploadViewController.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>

#include "overlays/HXOverlayDownloadManager.h"
#include "overlays/ui/HXOverlayTabItemViewControllerDelegate.h"

HXOverlayUploadViewController::HXOverlayUploadViewController(HXOverlayTabItemViewControllerDelegate* delegate,
                                                             HXOverlayDownloadManager* odm,
                                                             NotificationCenter* center, QWidget* parent)
    : HXViewController("HXOverlayUploadViewController", parent), delegate_(delegate), odm_(odm) {
  setStyleSheet("QLabel { color: #d8d8d8; } QLineEdit, QTextEdit, QComboBox { background: #1c1c1c; color: white;"
                " border: 1px solid #555; padding: 4px; }"
                "QPushButton { color: white; background: #3c3c3c; border: 1px solid #555; padding: 6px 14px; }"
                "QPushButton:disabled { color: #777; }");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 20, 24, 20);
  auto* form = new QFormLayout;
  titlePopUpButton_ = new QComboBox(this);
  titlePopUpButton_->setAccessibleName("Open overlay");
  titleTextField_ = new QLineEdit(this);
  titleTextField_->setAccessibleName("Title");
  descriptionTextView_ = new QTextEdit(this);
  descriptionTextView_->setAccessibleName("Description");
  descriptionTextView_->setAcceptRichText(false);
  form->addRow("Open overlay", titlePopUpButton_);
  form->addRow("Title", titleTextField_);
  form->addRow("Description", descriptionTextView_);
  layout->addLayout(form, 1);
  progressIndicator_ = new QProgressBar(this);
  progressIndicator_->setRange(0, 100);
  progressIndicator_->hide();
  layout->addWidget(progressIndicator_);
  uploadStatusLabel_ = new QLabel(this);
  uploadStatusLabel_->setAlignment(Qt::AlignCenter);
  uploadStatusLabel_->setStyleSheet("font-size: 14px; font-weight: bold;");
  uploadStatusLabel_->hide();
  layout->addWidget(uploadStatusLabel_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  overwriteButton_ = new QPushButton("Overwrite", this);
  saveAsNewButton_ = new QPushButton("Save as New", this);
  buttons->addWidget(overwriteButton_);
  buttons->addWidget(saveAsNewButton_);
  layout->addLayout(buttons);
  connect(overwriteButton_, &QPushButton::clicked, this, [this] { overwritePress(); });
  connect(saveAsNewButton_, &QPushButton::clicked, this, [this] { saveAsNewPress(); });
  connect(titlePopUpButton_, qOverload<int>(&QComboBox::activated), this,
          [this](int index) { titlePopUpButtonPress(index); });

  // A null center falls back to the default center. Each observer captures a QPointer, so a
  // notification that arrives after the controller is destroyed does nothing.
  auto& c = center ? *center : NotificationCenter::defaultCenter();
  QPointer<HXOverlayUploadViewController> self(this);
  observers_.emplace_back(c, c.addObserver(HXOverlayDownloadManager::kOveralyInstanceChange, nullptr,
                                           [self](const Notification&) {
                                             // Runs on whatever thread posted the change, with no
                                             // hop to another thread.
                                             if (self) self->refreshViews();
                                           }));
  observers_.emplace_back(c, c.addObserver(HXOverlayDownloadManager::kUpdateUploadProgress, nullptr,
                                           [self](const Notification& n) {
                                             const auto object = n.object();
                                             // AutoConnection runs the update at once when the
                                             // notification comes on the controller's thread, and
                                             // queues it to that thread otherwise. The object
                                             // pointer is captured by value, so it stays alive
                                             // until the queued call runs.
                                             QMetaObject::invokeMethod(
                                                 self.data(),
                                                 [self, object] {
                                                   if (self) self->updateUploadProgress(object);
                                                 },
                                                 Qt::AutoConnection);
                                           }));
  // Fills the menu and fields at once, so the page is correct before the first notification
  // arrives.
  refreshViews();
}

HXOverlayUploadViewController::~HXOverlayUploadViewController() = default;

void HXOverlayUploadViewController::alert(const std::string& message) {
  delegate_->showAlert(message, false, [](bool) {});
}

void HXOverlayUploadViewController::setSelectionIndex(int index) {
  selectionIndex_ = index;
  // Blocks the combo's signals so a change made by code does not look like a user's choice.
  const QSignalBlocker block(titlePopUpButton_);
  titlePopUpButton_->setCurrentIndex(index);
}

void HXOverlayUploadViewController::refreshViews() {
  openOverlays_ = odm_->overlayOpenInstances();
  // With no open overlays the menu is not rebuilt here; the last branch of
  // updateTextFieldsWithOverlayInfo empties and disables it.
  if (!openOverlays_.empty()) {
    const QString previousTitle = titlePopUpButton_->currentText();
    QStringList names;
    // An instance with no name shows as an empty entry. When names repeat, the later lookup by
    // name finds the first one.
    for (const auto& i : openOverlays_) names << QString::fromStdString(i.name.value_or(""));
    {
      const QSignalBlocker block(titlePopUpButton_);
      titlePopUpButton_->clear();
      titlePopUpButton_->addItems(names);
    }
    // A pending index applies once and is then set to -1. For example, pending 2 with three names
    // selects the third entry. Pending 3 with three names is out of range, is ignored and stays
    // pending.
    const int64_t pending = delegate_->pendingIndex();
    if (pending >= 0 && pending < names.size()) {
      setSelectionIndex(static_cast<int>(pending));
      delegate_->setPendingIndex(-1);
    } else if (previousTitle.isEmpty() || !selectedInstance_) {
      setSelectionIndex(-1);
    } else {
      // indexOf gives -1 when the earlier instance's name is gone, which leaves nothing selected.
      setSelectionIndex(static_cast<int>(names.indexOf(QString::fromStdString(selectedInstance_->name.value_or("")))));
    }
  }
  updateTextFieldsWithOverlayInfo();
}

void HXOverlayUploadViewController::titlePopUpButtonPress(int index) {
  selectionIndex_ = index;
  // Choosing no entry (-1) keeps the fields and selectedInstance_ as they were.
  if (index >= 0) updateTextFieldsWithOverlayInfo();
}

void HXOverlayUploadViewController::updateTextFieldsWithOverlayInfo() {
  const auto disableFields = [this] {
    titleTextField_->setEnabled(false);
    titleTextField_->setText({});
    titleTextField_->setModified(false);
    descriptionTextView_->setEnabled(false);
    descriptionTextView_->setPlainText({});
    descriptionTextView_->document()->clearUndoRedoStacks();
    overwriteButton_->setEnabled(false);
    saveAsNewButton_->setEnabled(false);
  };
  if (!openOverlays_.empty() && selectionIndex_ >= 0 &&
      selectionIndex_ < static_cast<int>(openOverlays_.size())) {
    // Copies the instance, so later library changes show only after the next refresh.
    selectedInstance_ = openOverlays_[static_cast<size_t>(selectionIndex_)];
    titlePopUpButton_->setEnabled(true);
    std::string title, description;
    // Finds the library entry by the instance's overlay id, using 0 when the instance has none. If
    // several entries match, the last one wins. If none match, both fields are empty.
    for (const auto& o : odm_->overlaysWithPredicate(
             HXOverlayDownloadManager::Predicate{"id = ?", {selectedInstance_->overlay.value_or(0)}})) {
      title = o.downloadTitle.value_or("");
      description = o.downloadDescription.value_or("");
    }
    titleTextField_->setEnabled(true);
    titleTextField_->setText(QString::fromStdString(title));  // a new text clears the undo history
    descriptionTextView_->setEnabled(true);
    descriptionTextView_->setReadOnly(false);
    descriptionTextView_->setPlainText(QString::fromStdString(description));
    descriptionTextView_->document()->clearUndoRedoStacks();
    overwriteButton_->setEnabled(true);
    saveAsNewButton_->setEnabled(true);
  } else if (!openOverlays_.empty()) {
    titlePopUpButton_->setEnabled(true);
    disableFields();
  } else {
    selectedInstance_.reset();
    {
      const QSignalBlocker block(titlePopUpButton_);
      titlePopUpButton_->clear();
    }
    selectionIndex_ = -1;
    titlePopUpButton_->setEnabled(false);
    disableFields();
  }
  // updateUploadProgress sets this flag just before it refreshes, so the result label survives
  // that one refresh. The next refresh hides it.
  if (delayHiddingUploadStatusLabel_)
    delayHiddingUploadStatusLabel_ = false;
  else
    uploadStatusLabel_->hide();
}

void HXOverlayUploadViewController::uploadOverlay(bool forceNew) {
  uploadStatusLabel_->hide();
  if (!selectedInstance_) {
    alert("Please select an open overlay to upload.");
    return;
  }
  // The owner type stays empty when no library entry or owner is found, and then Overwrite is
  // refused.
  std::string ownerType;
  for (const auto& o : odm_->overlaysWithPredicate(
           HXOverlayDownloadManager::Predicate{"id = ?", {selectedInstance_->overlay.value_or(0)}})) {
    if (const auto owner = odm_->ownerWithKey(o.owner)) ownerType = owner->type.value_or("");
  }
  // The comparison ignores case, so an owner type of "User" passes as "user".
  std::transform(ownerType.begin(), ownerType.end(), ownerType.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  // Save as New skips the owner check. Only Overwrite needs a user-owned entry.
  if (!forceNew && ownerType != "user") {
    alert("Overlays of ownership other than \"User\" cannot be overwritten from Strevio.  Please \"Save as "
          "New\" or use the administrator web portal.");
    return;
  }
  const std::string title = titleTextField_->text().toStdString();
  // Only an empty title is refused; a title of spaces is accepted.
  if (title.empty()) {
    alert("Please ensure you have a title.");
    return;
  }
  odm_->uploadOverlay(*selectedInstance_, title, descriptionTextView_->toPlainText().toStdString(), forceNew);
  // The buttons stay disabled until updateUploadProgress sees the upload end.
  overwriteButton_->setEnabled(false);
  saveAsNewButton_->setEnabled(false);
  progressIndicator_->show();
}

void HXOverlayUploadViewController::updateUploadProgress(const std::shared_ptr<void>& object) {
  if (!object) return;
  // The notification's object is taken to be an OverlayOpenInstance.
  const auto instance = std::static_pointer_cast<OverlayOpenInstance>(object);
  if (instance->uploading) {
    // While the upload runs, only the bar moves. A progress of 42.9 is shown as 42.
    progressIndicator_->setValue(static_cast<int>(instance->uploadProgress));
    return;
  }
  // The end counts as a success only when the progress reached 100; any lower final value shows
  // the failure text in red.
  uploadStatusLabel_->setText(instance->uploadProgress >= 100 ? kUploadFinished : kUploadFailed);
  uploadStatusLabel_->setStyleSheet(instance->uploadProgress >= 100
                                        ? "font-size: 14px; font-weight: bold; color: #5fd35f;"
                                        : "font-size: 14px; font-weight: bold; color: #ff6b6b;");
  uploadStatusLabel_->show();
  overwriteButton_->setEnabled(true);
  saveAsNewButton_->setEnabled(true);
  progressIndicator_->setValue(0);
  progressIndicator_->hide();
  delayHiddingUploadStatusLabel_ = true;
  refreshViews();
}

// Reads only the list from the last refresh and does not refetch.
void HXOverlayUploadViewController::checkForOverlays() {
  if (openOverlays_.empty())
    alert("There are no overlays available for saving.  Please open the overlay you would like to save.");
}
