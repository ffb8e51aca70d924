/*
 * Shows the upload backlog in a floating tool window: the constructor creates an
 * HXUploadBacklogMonitor from the given source and scheduler and registers this widget as its
 * view. From then on the monitor drives the window through the View calls, which set the progress
 * bar, the two labels, or close the window. showWindow() starts the monitor's updates, the Cancel
 * button forwards to the monitor, and the destructor unregisters the view before stopping any
 * running updates.
 */
#include "cloud/ui/HXUploadWindowController.h"

#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace {

// The bar counts in hundredths of a second of video.
int barUnits(double seconds) { return static_cast<int>(std::lround(seconds * 100.0)); }

}  // namespace

HXUploadWindowController::HXUploadWindowController(
    std::shared_ptr<HXUploadBacklogMonitor::Source> source, QWidget* parent,
    HXUploadBacklogMonitor::Scheduler scheduler)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint) {
  // With no scheduler given, delayed work runs on Qt single-shot timers owned by this window.
  if (!scheduler) {
    QPointer<HXUploadWindowController> self(this);
    // The QPointer drops work that is scheduled after the window is gone, and the timer's context
    // object discards pending work when the window is destroyed.
    scheduler = [self](std::chrono::milliseconds delay, std::function<void()> work) {
      if (self) QTimer::singleShot(delay, self.data(), std::move(work));
    };
  }
  monitor_ = HXUploadBacklogMonitor::create(std::move(source), std::move(scheduler));
  // The monitor reports through this widget's View overrides from here on.
  monitor_->setView(this);

  setWindowTitle(tr("Uploading"));
  timeRemainingTF_ = new QLabel(this);
  backlogRemainingTF_ = new QLabel(this);
  uploadProgressBar_ = new QProgressBar(this);
  uploadProgressBar_->setTextVisible(false);
  cancelButton_ = new QPushButton(QStringLiteral("Cancel Upload"), this);
  QFont font = cancelButton_->font();
  font.setPointSize(12);
  cancelButton_->setFont(font);
  cancelButton_->setCheckable(false);
  cancelButton_->setEnabled(true);
  // Cancelling is the monitor's job; the button only forwards the click.
  connect(cancelButton_, &QPushButton::clicked, this, [this] { monitor_->cancelUpload(); });

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(timeRemainingTF_);
  layout->addWidget(backlogRemainingTF_);
  layout->addWidget(uploadProgressBar_);
  layout->addWidget(cancelButton_, 0, Qt::AlignRight);
}

HXUploadWindowController::~HXUploadWindowController() {
  // The monitor lets go of the view first, so no update is aimed at a widget that is being
  // destroyed.
  monitor_->setView(nullptr);
  if (monitor_->updateDispatchActive()) monitor_->stopProgressUpdate();
}

void HXUploadWindowController::showWindow() {
  show();
  raise();
  monitor_->startProgressUpdateWindow();
}

void HXUploadWindowController::setProgressRange(double minimum, double maximum) {
  // Both ends are in hundredths of a second, for example 0 to 2.5 s becomes 0 to 250.
  uploadProgressBar_->setRange(barUnits(minimum), barUnits(maximum));
}

void HXUploadWindowController::setProgressValue(double value) {
  uploadProgressBar_->setValue(barUnits(value));
}

void HXUploadWindowController::setTimeText(const std::string& text) {
  timeRemainingTF_->setText(QString::fromStdString(text));
}

void HXUploadWindowController::setBacklogText(const std::string& text) {
  backlogRemainingTF_->setText(QString::fromStdString(text));
}

void HXUploadWindowController::closeWindow() { close(); }
