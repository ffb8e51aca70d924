/*
 * Shows the application's folders in a three-column table with check boxes and sizes, along with
 * the free disk space and a removal date, and deletes old files from the checked folders. The
 * HXDiskCleanup model holds the rows, sizes, free space and removal date, and the window only
 * mirrors it. The constructor loads the model, builds the views, and then queues updateUI on the
 * main queue: once at start and again on each "streamingStatus" change. A clean-up runs as
 * btnCleanupPressed, then the confirmation, then confirmAndCleanDisk. That last step walks the
 * rows on the work queue but reads each row and touches views only inside synchronous main-queue
 * calls.
 */
#include "app/ui/HXDiskCleanupWindowController.h"

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <string>

#include "destinations/HXStreamingServiceManager.h"
#include "foundation/HXDiskUtils.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"

namespace {
// These indices are shared by buildViews, for resize modes, and reloadTable, for cells, and they
// must match the order of the header labels "", "Location", "Size".
constexpr int kCheckBoxColumn = 0;  // "CheckBoxCell"
constexpr int kLocationColumn = 1;  // "LocationCell"
constexpr int kSizeColumn = 2;      // "SizeCell"

// Fills streamActive only when the caller left it empty and a registry is given; the lambda holds
// the raw registry pointer, which is why the registry must outlive the window.
HXDiskCleanup::Environment withRegistry(HXDiskCleanup::Environment model, HXStreamingServiceManager* registry) {
  if (!model.streamActive && registry) model.streamActive = [registry] { return registry->streamStateActive(); };
  return model;
}

// Goes through whole milliseconds, so any finer part of the TimePoint is dropped on the way to the
// picker.
QDateTime toDateTime(HXDiskCleanup::TimePoint t) {
  return QDateTime::fromMSecsSinceEpoch(
      std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count());
}

// The inverse of toDateTime at millisecond resolution; the picker's value is read through this
// before the model clamps it.
HXDiskCleanup::TimePoint fromDateTime(const QDateTime& d) {
  return HXDiskCleanup::TimePoint(std::chrono::milliseconds(d.toMSecsSinceEpoch()));
}

// The default confirmation: window-modal and opened without blocking; it deletes itself on close
// and reports through `answer` only from its finished signal.
void confirmWithMessageBox(QWidget* window, std::function<void(int)> answer) {
  auto* box = new QMessageBox(QMessageBox::Critical, QString(),
                              "Are you sure you would like to permanently delete files in the selected folders?  "
                              "This process cannot be undone!",
                              QMessageBox::NoButton, window);
  QPushButton* cleanup = box->addButton("Cleanup", QMessageBox::AcceptRole);
  box->addButton("Dismiss", QMessageBox::RejectRole);
  box->setWindowModality(Qt::WindowModal);
  box->setAttribute(Qt::WA_DeleteOnClose);
  // Any ending other than a click on "Cleanup", including Dismiss or closing the box, reports
  // kSecondButton; box is the context object, so the connection dies with the box.
  QObject::connect(box, &QMessageBox::finished, box, [box, cleanup, answer = std::move(answer)](int) {
    answer(box->clickedButton() == cleanup ? HXDiskCleanupWindowController::kFirstButton
                                           : HXDiskCleanupWindowController::kSecondButton);
  });
  box->open();
}
}  // namespace

// env_ is declared before model_, so it is already moved in when model_'s initializer reads
// env_.model and env_.serviceManager.
HXDiskCleanupWindowController::HXDiskCleanupWindowController(Environment environment, QWidget* parent)
    : HXWindowController("HXDiskCleanupWindowController", parent),
      env_(std::move(environment)),
      model_(withRegistry(env_.model, env_.serviceManager)) {
  // Defaults are filled after member initialization; model_ already holds its copy of the model
  // environment, so these two only affect confirm and workQueue.
  if (!env_.confirm) env_.confirm = &confirmWithMessageBox;
  if (!env_.workQueue) env_.workQueue = DispatchQueue::global(DispatchQueue::QoS::Default);

  // Load: sizes, free space and rows; the rows stay for the window's life.
  model_.load();
  // The widget pointers are null until buildViews runs, so it must come before the calls that hide
  // the progress views and set the picker.
  buildViews();

  cleanupProgressIndicator_->setVisible(false);
  cleanupProgressLabel_->setVisible(false);
  // The picker is set from the model with its signals blocked, so this start-up value does not go
  // through datePickerPressed.
  model_.resetRemovalDate();
  showRemovalDate();

  // The guarded pointer turns a refresh queued after the window is destroyed into a no-op.
  QPointer<HXDiskCleanupWindowController> self(this);
  const auto refresh = [self] {
    DispatchQueue::main()->async([self] {
      if (self) self->updateUI();
    });
  };
  // The token is kept so the destructor can unregister the observer.
  if (env_.serviceManager)
    statusObservers_.push_back(env_.serviceManager->addPropertyObserver("streamingStatus", refresh));
  // The first report is also queued, so updateUI runs on a later main-queue turn, not inside the
  // constructor.
  refresh();  // the initial report
}

// Each token registered in the constructor is removed here, so the service manager must still be
// alive when the window is destroyed.
HXDiskCleanupWindowController::~HXDiskCleanupWindowController() {
  if (env_.serviceManager)
    for (auto token : statusObservers_) env_.serviceManager->removePropertyObserver(token);
}

void HXDiskCleanupWindowController::buildViews() {
  setWindowTitle("Disk Cleanup");
  auto* layout = new QVBoxLayout(this);

  cleanupInfoLabel_ = new QLabel(this);
  cleanupInfoLabel_->setWordWrap(true);
  layout->addWidget(cleanupInfoLabel_);

  // The table starts with no rows; reloadTable sizes it to the model's rows.
  tableView_ = new QTableWidget(0, 3, this);
  tableView_->setHorizontalHeaderLabels({"", "Location", "Size"});
  tableView_->verticalHeader()->setVisible(false);
  tableView_->setSelectionMode(QAbstractItemView::NoSelection);
  tableView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tableView_->horizontalHeader()->setSectionResizeMode(kCheckBoxColumn, QHeaderView::ResizeToContents);
  tableView_->horizontalHeader()->setSectionResizeMode(kLocationColumn, QHeaderView::Stretch);
  tableView_->horizontalHeader()->setSectionResizeMode(kSizeColumn, QHeaderView::ResizeToContents);
  layout->addWidget(tableView_, 1);

  freeDiskSpaceLabel_ = new QLabel(this);
  layout->addWidget(freeDiskSpaceLabel_);

  auto* dateRow = new QHBoxLayout;
  dateRow->addWidget(new QLabel("Remove files older than:", this));
  datePicker_ = new QDateTimeEdit(this);
  datePicker_->setCalendarPopup(true);
  datePicker_->setDisplayFormat("yyyy-MM-dd HH:mm");
  dateRow->addWidget(datePicker_);
  dateRow->addStretch(1);
  layout->addLayout(dateRow);

  auto* buttons = new QHBoxLayout;
  cleanupProgressIndicator_ = new QProgressBar(this);
  cleanupProgressIndicator_->setRange(0, 0);  // spinning
  cleanupProgressIndicator_->setMaximumWidth(80);
  cleanupProgressIndicator_->setTextVisible(false);
  cleanupProgressLabel_ = new QLabel("Cleaning up...", this);
  buttons->addWidget(cleanupProgressIndicator_);
  buttons->addWidget(cleanupProgressLabel_);
  buttons->addStretch(1);
  btnCancel_ = new QPushButton("Close", this);
  btnCleanup_ = new QPushButton("Cleanup", this);
  buttons->addWidget(btnCancel_);
  buttons->addWidget(btnCleanup_);
  layout->addLayout(buttons);

  // Each handler goes straight to a public method.
  connect(datePicker_, &QDateTimeEdit::dateTimeChanged, this, [this] { datePickerPressed(); });
  connect(btnCleanup_, &QPushButton::clicked, this, [this] { btnCleanupPressed(); });
  connect(btnCancel_, &QPushButton::clicked, this, [this] { btnCancelPressed(); });
  resize(720, 420);
}

// Refreshing before showing means the first paint already has the current notice, free space and
// sizes.
void HXDiskCleanupWindowController::showWindow() {
  updateUI();
  HXWindowController::showWindow();
}

// Called after each folder of a clean-up and on every stream-state report; each call measures free
// space again and refreshes every row's size.
void HXDiskCleanupWindowController::updateUI() {
  if (model_.shouldRestrictCleanup()) {
    // As if the picker had been used: at least one day old from now on.
    model_.pickRemovalDate(model_.removalDate());
    showRemovalDate();
  }
  const HXDiskCleanup::Notice notice = model_.notice();
  cleanupInfoLabel_->setText(QString::fromStdString(notice.text));
  cleanupInfoLabel_->setStyleSheet(notice.red ? "color: red;" : "color: black;");
  btnCleanup_->setEnabled(true);
  model_.measureFreeSpace();
  freeDiskSpaceLabel_->setText(QString::fromStdString(model_.freeSpaceText()));
  reloadTable();
}

// With a fixed row set, for example three rows, the first call creates three check boxes and six
// items. Every later call only rewrites their state and text.
void HXDiskCleanupWindowController::reloadTable() {
  // The rows are fixed once loaded: their views are made once, then only refreshed.
  const auto& rows = model_.rows();
  if (tableView_->rowCount() != static_cast<int>(rows.size())) {
    tableView_->setRowCount(static_cast<int>(rows.size()));
    for (size_t i = 0; i < rows.size(); ++i) {
      const int row = static_cast<int>(i);
      auto* box = new QCheckBox(tableView_);
      box->setProperty("tag", row);
      // The row index is captured by value; the tag property also carries it on the widget.
      connect(box, &QCheckBox::toggled, this, [this, row](bool checked) { btnCheckBox(row, checked); });
      tableView_->setCellWidget(row, kCheckBoxColumn, box);
      tableView_->setItem(row, kLocationColumn, new QTableWidgetItem);
      tableView_->setItem(row, kSizeColumn, new QTableWidgetItem);
    }
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    const int row = static_cast<int>(i);
    if (auto* box = qobject_cast<QCheckBox*>(tableView_->cellWidget(row, kCheckBoxColumn))) {
      // Blocking signals keeps setChecked from calling btnCheckBox and writing the model's own
      // value back into it.
      const QSignalBlocker block(box);
      box->setChecked(rows[i].checked);
      box->setEnabled(rows[i].enabled);
    }
    tableView_->item(row, kLocationColumn)->setText(QString::fromStdString(rows[i].path));
    const float size = static_cast<float>(model_.folderSize(i));
    tableView_->item(row, kSizeColumn)->setText(QString::fromStdString(HXDiskUtils::convertBytesToString(size)));
  }
}

void HXDiskCleanupWindowController::btnCheckBox(int row, bool checked) {
  // A negative row is ignored; other indices go to the model unchanged.
  if (row >= 0) model_.setChecked(static_cast<size_t>(row), checked);
}

void HXDiskCleanupWindowController::datePickerPressed() {
  // The model may clamp the picked date; showRemovalDate then puts the clamped value back into the
  // picker.
  model_.pickRemovalDate(fromDateTime(datePicker_->dateTime()));
  showRemovalDate();
}

void HXDiskCleanupWindowController::showRemovalDate() {
  // Without the blocker, setDateTime would emit dateTimeChanged and re-enter datePickerPressed.
  const QSignalBlocker block(datePicker_);
  datePicker_->setDateTime(toDateTime(model_.removalDate()));
}

// The answer may arrive after the window is gone, so the callback checks the guarded pointer
// first.
void HXDiskCleanupWindowController::btnCleanupPressed() {
  QPointer<HXDiskCleanupWindowController> self(this);
  env_.confirm(this, [self](int response) {
    if (!self) return;
    if (response == kFirstButton) {
      self->confirmAndCleanDisk();
    } else {
      HXLogInfo("Dismiss pressed");
    }
  });
}

void HXDiskCleanupWindowController::confirmAndCleanDisk() {
  // A second confirmation while a clean-up is running does nothing.
  if (cleanupRunning_) return;  // one clean-up at a time
  cleanupRunning_ = true;
  tableView_->setEnabled(false);
  cleanupProgressLabel_->setVisible(true);
  cleanupProgressIndicator_->setVisible(true);

  // Every read of the rows and every view change happens on the main queue; the table
  // is disabled meanwhile, so the checked rows cannot change under the work.
  QPointer<HXDiskCleanupWindowController> self(this);
  env_.workQueue->async([self] {
    const auto main = DispatchQueue::main();
    // The loop has no fixed bound. It ends when the index passes the model's row count or the
    // window has been destroyed.
    for (size_t row = 0;; ++row) {
      bool exists = false;
      bool checked = false;
      std::string path;
      HXDiskCleanup::TimePoint before;
      // This blocks the worker until the main queue has copied the row. cleanFolder then works
      // only on these local copies, never on the model off the main thread.
      main->sync([&] {
        if (!self || row >= self->model_.rows().size()) return;
        exists = true;
        checked = self->model_.rows()[row].checked;
        path = self->model_.rows()[row].path;
        // The removal date is read again for every row, so each folder uses the date current at
        // its turn.
        before = self->model_.removalDate();
      });
      if (!exists) break;
      if (!checked) continue;
      HXDiskCleanup::cleanFolder(path, before);
      // Refreshing after each folder lets sizes and free space show progress while the clean-up
      // runs.
      main->sync([&] {
        if (self) self->updateUI();
      });
    }
    // Capturing by reference is sound here because sync returns only after the block has run; the
    // views and the guard flag are restored together.
    main->sync([&] {
      if (!self) return;
      self->cleanupProgressLabel_->setVisible(false);
      self->cleanupProgressIndicator_->setVisible(false);
      self->tableView_->setEnabled(true);
      self->cleanupRunning_ = false;
    });
  });
}

void HXDiskCleanupWindowController::btnCancelPressed() {
  HXLogInfo("User closed the disk utilities window");
  close();
}
