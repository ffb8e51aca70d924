/*
 * Runs a window that converts a chosen recording (.flv, .stvv or .m3u8) into an MP4 with
 * HXMP4Remux on a background queue, showing the percentage in a progress bar. Dialogs, alerts and
 * popovers come from hooks in the environment, and each empty hook gets a dialog-based default.
 * The input and output are kept as paths plus the names shown in the fields. setToProcessingState
 * and setToIdleState lock and unlock the controls around the export, and on load around the wait
 * for the ffmpeg program to become ready.
 */
#include "replay/ui/HXExportWindowController.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include <filesystem>
#include <memory>

#include "encoding/HXFFmpegUtils.h"
#include "foundation/HXUtils.h"
#include "foundation/ui/HXAlertUtils.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"
#include "replay/HXMP4Remux.h"

namespace fs = std::filesystem;

HXExportWindowController::HXExportWindowController(Environment environment, QWidget* parent)
    : HXWindowController("HXExportWindow", parent, environment.center), env_(std::move(environment)) {
  // Each empty setting or hook gets its default here, so the rest of the class uses env_ members
  // without checks.
  if (!env_.center) env_.center = &NotificationCenter::defaultCenter();
  if (env_.documentsPath.empty()) env_.documentsPath = HXUtils::userDocumentsPath();
  if (!env_.chooseInput)
    env_.chooseInput = [](QWidget* owner, const std::string& folder) -> std::optional<std::string> {
      const QString file = QFileDialog::getOpenFileName(owner, "Select an input file to convert to mp4",
                                                        QString::fromStdString(folder),
                                                        "Recordings (*.flv *.stvv *.m3u8)");
      if (file.isEmpty()) return std::nullopt;
      return file.toStdString();
    };
  if (!env_.chooseOutput)
    env_.chooseOutput = [](QWidget* owner, const std::string& folder,
                           const std::string& name) -> std::optional<std::string> {
      const QString file = QFileDialog::getSaveFileName(owner, "Select where the converted file should be saved",
                                                        QString::fromStdString((fs::path(folder) / name).string()),
                                                        "MP4 (*.mp4)");
      if (file.isEmpty()) return std::nullopt;
      return file.toStdString();
    };
  if (!env_.alert)
    env_.alert = [](QWidget* owner, const std::string& t, const std::string& b) { HXAlertUtils::alert(owner, t, b); };
  if (!env_.popover)
    env_.popover = [](QWidget* view, const std::string& t, const std::string& b, float s) {
      HXAlertUtils::popoverAlert(view, t, b, s);
    };

  setWindowTitle(kTitle);
  setMinimumWidth(560);
  setStyleSheet("HXExportWindowController { background: rgb(36,36,36); } QLabel { color: rgb(225,225,225); }");
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(20, 20, 20, 20);
  grid->setHorizontalSpacing(10);
  grid->setVerticalSpacing(12);
  auto* inputLabel = new QLabel("Recording:", this);
  inputField_ = new QLineEdit(this);
  inputField_->setObjectName("inputFileTextField");
  inputField_->setReadOnly(true);
  inputField_->setPlaceholderText("No recording chosen");
  inputButton_ = new QPushButton("Choose…", this);
  inputButton_->setObjectName("inputFileButton");
  auto* outputLabel = new QLabel("Save as:", this);
  outputField_ = new QLineEdit(this);
  outputField_->setObjectName("outputFileTextField");
  outputField_->setReadOnly(true);
  outputButton_ = new QPushButton("Choose…", this);
  outputButton_->setObjectName("outputFileButton");
  spinner_ = new QProgressBar(this);
  spinner_->setObjectName("progressSpinner");
  spinner_->setRange(0, 100);
  spinner_->setTextVisible(true);
  statusLabel_ = new QLabel(this);
  statusLabel_->setObjectName("statusLabel");
  exportButton_ = new QPushButton("Export to MP4", this);
  exportButton_->setObjectName("exportButton");
  exportButton_->setDefault(true);
  exportButton_->setMinimumHeight(34);
  grid->addWidget(inputLabel, 0, 0);
  grid->addWidget(inputField_, 0, 1);
  grid->addWidget(inputButton_, 0, 2);
  grid->addWidget(outputLabel, 1, 0);
  grid->addWidget(outputField_, 1, 1);
  grid->addWidget(outputButton_, 1, 2);
  grid->addWidget(spinner_, 2, 0, 1, 3);
  grid->addWidget(statusLabel_, 3, 0, 1, 2);
  grid->addWidget(exportButton_, 3, 2);
  grid->setColumnStretch(1, 1);
  connect(inputButton_, &QPushButton::clicked, this, [this] { inputFileButtonPressed(); });
  connect(outputButton_, &QPushButton::clicked, this, [this] { outputFileButtonPressed(); });
  connect(exportButton_, &QPushButton::clicked, this, [this] { exportButtonPressed(); });
  windowDidLoad();
}

HXExportWindowController::~HXExportWindowController() {
  // observingReady_ is true only while windowDidLoad's ready observer is still registered. Once
  // its handler has run, the token is already removed.
  if (observingReady_) env_.center->removeObserver(readyToken_);
}

HXFFmpegUtils& HXExportWindowController::ffmpeg() const {
  return env_.ffmpeg ? *env_.ffmpeg : HXFFmpegUtils::sharedManager();
}

void HXExportWindowController::windowDidLoad() {
  inputFileName_.reset();
  inputPath_ = env_.documentsPath;
  inputField_->setToolTip("Select an input file to convert to mp4");
  outputFileName_ = "output.mp4";
  // The output starts as output.mp4 in the documents folder. The export button stays disabled
  // until a recording is chosen.
  outputPath_ = (fs::path(env_.documentsPath) / outputFileName_).string();
  outputField_->setToolTip("Select where the converted file should be saved");
  exportButton_->setEnabled(false);
  spinner_->setVisible(false);
  refreshFields();
  // If the program is already usable, the window stays idle. Otherwise the controls stay locked
  // until its ready notice arrives.
  if (ffmpeg().ready()) return;

  setToProcessingState();
  env_.popover(this, "An extra file is needed to use this feature.", "Updating...\n Please wait.", 5.0f);
  QPointer<HXExportWindowController> self(this);
  // The observer is registered before the background setup starts, so a notice sent as soon as
  // setup ends cannot be missed. The notice is delivered on the main queue.
  readyToken_ = env_.center->addObserver(
      HXFFmpegUtils::kReadyNotification, nullptr,
      [self](const Notification&) {
        // The flag and the QPointer make the handler act once, and only on a live window. It
        // re-reads ready() to choose which message the popover shows.
        if (!self || !self->observingReady_) return;
        self->env_.center->removeObserver(self->readyToken_);
        self->observingReady_ = false;
        self->setToIdleState();
        self->env_.popover(self, self->ffmpeg().ready() ? "Everything is ready to go!" : "Something went wrong.", "",
                           2.0f);
      },
      DispatchQueue::main());
  observingReady_ = true;
  // The program is fetched (or found) in the background; its notice ends the wait
  // whether or not that worked.
  HXFFmpegUtils* tool = &ffmpeg();
  DispatchQueue::global(DispatchQueue::QoS::Background)->async([tool] { tool->setupAndUpdate(std::nullopt); });
}

void HXExportWindowController::refreshFields() {
  inputField_->setText(QString::fromStdString(inputFileName_.value_or("")));
  outputField_->setText(QString::fromStdString(outputPath_));
  // The bar shows whole percents, truncated: a progress_ of 42.7 shows 42.
  spinner_->setValue(static_cast<int>(progress_));
}

void HXExportWindowController::setExporting(bool exporting) {
  exporting_ = exporting;
  // Progress is zeroed both on entering and on leaving the processing state, so each export starts
  // from an empty bar.
  progress_ = 0.0f;
  refreshFields();
}

void HXExportWindowController::inputFileButtonPressed() {
  // The dialog always opens in the documents folder. Cancelling clears the shown name and disables
  // export. inputPath_ keeps its old value, but export stays off until a new recording is chosen.
  const auto chosen = env_.chooseInput(this, env_.documentsPath);
  if (chosen && !chosen->empty()) {
    inputPath_ = *chosen;
    inputFileName_ = fs::path(*chosen).filename().string();
    exportButton_->setEnabled(true);
  } else {
    inputFileName_.reset();
    exportButton_->setEnabled(false);
  }
  refreshFields();
}

void HXExportWindowController::outputFileButtonPressed() {
  // Cancelling keeps the current output. A chosen name whose extension contains "mp4" is used as
  // it is. Anything else is treated as a folder and given the current file name, so
  // "/videos/clips" becomes "/videos/clips/output.mp4".
  const auto chosen = env_.chooseOutput(this, env_.documentsPath, fs::path(outputPath_).filename().string());
  if (!chosen || chosen->empty()) return;
  const fs::path path(*chosen);
  if (path.extension().string().find("mp4") != std::string::npos) {
    outputPath_ = path.string();
    outputFileName_ = path.filename().string();
  } else {
    outputPath_ = (path / outputFileName_).string();
  }
  refreshFields();
}

void HXExportWindowController::exportButtonPressed() {
  // The controls are locked before validation, so a failed check has to restore the idle state
  // itself.
  setToProcessingState();
  HXMP4Remux remux(ffmpeg());
  std::string output = outputPath_;
  // validateOutputFile gets a modifiable copy of the path. Whatever path it leaves there becomes
  // outputPath_ and is used for the export.
  if (auto error = remux.validateOutputFile(output)) {
    lastErrorString_ = *error;
    env_.alert(this, "Export Failed!", *error);
    setToIdleState();
    return;
  }
  outputPath_ = output;
  outputFileName_ = fs::path(output).filename().string();
  statusLabel_->setText(QString::fromStdString("Exporting " + inputFileName_.value_or("") + "…"));
  refreshFields();

  QPointer<HXExportWindowController> self(this);
  HXFFmpegUtils* tool = &ffmpeg();
  // Input and output are copied into the job, so changes to the window's fields during the export
  // do not affect it.
  const std::string input = inputPath_;
  DispatchQueue::global(DispatchQueue::QoS::Background)->async([self, tool, input, output] {
    std::string in = input;
    auto progress = [self](float percent) {
      DispatchQueue::main()->async([self, percent] {
        // Reports are ignored once the window has gone idle or been destroyed. progress_ keeps the
        // raw value, while the bar is capped at 100.
        if (!self || !self->exporting_) return;
        self->progress_ = percent;
        self->spinner_->setValue(static_cast<int>(std::min(percent, 100.0f)));
      });
    };
    // `in` is passed as a modifiable string and written back to inputPath_ when the remux
    // finishes, so the window keeps whatever input path the remux ended with.
    const auto error = HXMP4Remux(*tool).run(in, output, progress);
    DispatchQueue::main()->async([self, in, output, error] {
      if (!self) return;
      self->inputPath_ = in;
      // Set to the remux error, or cleared when the export succeeded.
      self->lastErrorString_ = error;
      if (error) {
        self->env_.alert(self, "Export Failed!", *error);
      } else {
        const std::string folder = fs::path(output).parent_path().string();
        self->env_.alert(self, "Export Successful",
                         "Video successfully exported " + self->outputFileName_ + " to " + folder);
      }
      self->statusLabel_->setText(error ? "Export failed" : QString::fromStdString("Saved " + self->outputFileName_));
      // Going idle zeroes the progress and re-enables export only while a recording name is set.
      self->setToIdleState();
    });
  });
}

void HXExportWindowController::setToProcessingState() {
  // The export button is hidden as well as disabled while work runs, so it cannot be pressed
  // twice.
  exportButton_->setVisible(false);
  exportButton_->setEnabled(false);
  inputField_->setEnabled(false);
  outputField_->setEnabled(false);
  inputButton_->setEnabled(false);
  outputButton_->setEnabled(false);
  spinner_->setVisible(true);
  setExporting(true);
}

void HXExportWindowController::setToIdleState() {
  exportButton_->setVisible(true);
  // Export is offered again only while a recording name is set.
  exportButton_->setEnabled(inputFileName_.has_value());
  inputField_->setEnabled(true);
  outputField_->setEnabled(true);
  inputButton_->setEnabled(true);
  outputButton_->setEnabled(true);
  spinner_->setVisible(false);
  setExporting(false);
}
