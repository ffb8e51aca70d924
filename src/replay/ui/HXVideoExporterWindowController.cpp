/*
 * Runs the clip export window. The constructor fills in a default for each empty Environment hook
 * (save dialog, alert, confirm), builds the layout and starts a 0.1 s timer that keeps the
 * progress bar and both buttons in step with the exporter by polling it. windowDidLoad proposes an
 * output path from the exporter's current clip. Export checks the path and starts the exporter's
 * job, and Cancel asks for confirmation before stopping it. All exporter state is read through
 * videoExporter(), so an injected exporter and the shared one behave the same.
 */
#include "replay/ui/HXVideoExporterWindowController.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <filesystem>

#include "foundation/HXUtils.h"
#include "foundation/ui/HXAlertUtils.h"
#include "platform/Log.h"
#include "replay/HXVideoAsset.h"
#include "replay/HXVideoExporter.h"

namespace fs = std::filesystem;

HXVideoExporterWindowController::HXVideoExporterWindowController(Environment environment, QWidget* parent)
    : HXWindowController("HXVideoExporterWindow", parent, environment.center), env_(std::move(environment)) {
  // This folder is both the base of the proposed output path and the starting point of the save
  // dialog.
  if (env_.videoClipsPath.empty()) env_.videoClipsPath = HXUtils::userVideoClipsPath();
  if (!env_.chooseOutput)
    env_.chooseOutput = [](QWidget* owner, const std::string& folder,
                           const std::string& name) -> std::optional<std::string> {
      // The dialog returns an empty string on cancel, which becomes nullopt, so
      // selectButtonPressed leaves the field as it was.
      const QString file = QFileDialog::getSaveFileName(owner, "Export clip",
                                                        QString::fromStdString((fs::path(folder) / name).string()),
                                                        "MP4 (*.mp4)");
      if (file.isEmpty()) return std::nullopt;
      return file.toStdString();
    };
  if (!env_.alert)
    env_.alert = [](QWidget* owner, const std::string& t, const std::string& b) { HXAlertUtils::alert(owner, t, b); };
  if (!env_.confirm)
    env_.confirm = [](QWidget* owner, const std::string& t, const std::string& b, std::function<void(bool)> answer) {
      // The first callback answers true and the second answers false. Each lambda holds its own
      // copy of `answer`, so it can still run after the constructor has returned.
      HXAlertUtils::alert(owner, t, b, [answer] { answer(true); }, [answer] { answer(false); });
    };

  setWindowTitle("Export Clip");
  setMinimumWidth(560);
  setStyleSheet(
      "HXVideoExporterWindowController { background: rgb(36,36,36); } QLabel { color: rgb(225,225,225); }");
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(20, 20, 20, 20);
  grid->setHorizontalSpacing(10);
  grid->setVerticalSpacing(12);
  clipLabel_ = new QLabel(this);
  clipLabel_->setObjectName("clipLabel");
  outputField_ = new QLineEdit(this);
  outputField_->setObjectName("outputField");
  outputField_->setPlaceholderText("Folder and name of the MP4 file");
  selectButton_ = new QPushButton("Choose…", this);
  selectButton_->setObjectName("selectButton");
  progressBar_ = new QProgressBar(this);
  progressBar_->setObjectName("progressBar");
  progressBar_->setRange(0, 100);
  exportButton_ = new QPushButton("Export", this);
  exportButton_->setObjectName("exportButton");
  exportButton_->setDefault(true);
  exportButton_->setMinimumHeight(34);
  cancelButton_ = new QPushButton("Cancel Export", this);
  cancelButton_->setObjectName("cancelButton");
  grid->addWidget(clipLabel_, 0, 0, 1, 3);
  grid->addWidget(new QLabel("Save as:", this), 1, 0);
  grid->addWidget(outputField_, 1, 1);
  grid->addWidget(selectButton_, 1, 2);
  grid->addWidget(progressBar_, 2, 0, 1, 3);
  grid->addWidget(cancelButton_, 3, 1, Qt::AlignRight);
  grid->addWidget(exportButton_, 3, 2);
  grid->setColumnStretch(1, 1);
  connect(selectButton_, &QPushButton::clicked, this, [this] { selectButtonPressed(); });
  connect(exportButton_, &QPushButton::clicked, this, [this] { exportButtonPressed(); });
  connect(cancelButton_, &QPushButton::clicked, this, [this] { cancelButtonPressed(); });
  // The timer is parented to the window and runs for its whole life, so progress shows without the
  // exporter calling back.
  progressTimer_ = new QTimer(this);
  progressTimer_->setInterval(100);
  connect(progressTimer_, &QTimer::timeout, this, [this] { updateFromExporter(); });
  progressTimer_->start();
  // This runs last because it writes into clipLabel_ and outputField_ and calls
  // updateFromExporter, which needs every widget built.
  windowDidLoad();
}

HXVideoExporterWindowController::~HXVideoExporterWindowController() = default;

HXVideoExporter& HXVideoExporterWindowController::videoExporter() const {
  // The injected exporter is not owned by the window. Without one, the shared manager is used.
  return env_.exporter ? *env_.exporter : HXVideoExporter::sharedManager();
}

std::string HXVideoExporterWindowController::outputPath() const { return outputField_->text().toStdString(); }

void HXVideoExporterWindowController::setOutputPath(const std::string& path) {
  outputField_->setText(QString::fromStdString(path));
}

// Selecting all and then moving to the end with no selection leaves the caret after the last
// character, so the file name at the tail of a long path stays visible.
void HXVideoExporterWindowController::caretToEnd() {
  outputField_->selectAll();
  outputField_->end(false);
}

void HXVideoExporterWindowController::windowDidLoad() {
  const auto asset = videoExporter().currentVideoAsset();
  clipLabel_->setText(asset ? QString::fromStdString("Clip: " + asset->filename()) : QString("No clip selected"));
  if (asset) {
    // The proposal is "<clips folder>/<clip filename>.mp4": folder /clips and filename goal give
    // /clips/goal.mp4.
    setOutputPath((fs::path(env_.videoClipsPath) / (asset->filename() + ".mp4")).string());
    caretToEnd();
  }
  updateFromExporter();
}

void HXVideoExporterWindowController::updateFromExporter() {
  HXVideoExporter& exporter = videoExporter();
  // The exporter is asked to refresh before its progress is read. The progress is scaled by 100
  // into the bar's 0..100 range and truncated, so 0.456 shows 45.
  exporter.updateProgress();
  progressBar_->setValue(static_cast<int>(exporter.progress() * 100.0));
  // Exactly one of the two buttons is enabled at a time, depending on whether a job is running.
  cancelButton_->setEnabled(exporter.exporting());
  exportButton_->setEnabled(!exporter.exporting());
}

void HXVideoExporterWindowController::selectButtonPressed() {
  const auto asset = videoExporter().currentVideoAsset();
  // With no clip, the dialog proposes the name "export_file".
  const auto chosen = env_.chooseOutput(this, env_.videoClipsPath, asset ? asset->filename() : "export_file");
  // A cancelled or empty choice leaves the current path untouched.
  if (!chosen || chosen->empty()) return;
  setOutputPath(*chosen);
  caretToEnd();
}

void HXVideoExporterWindowController::exportButtonPressed() {
  const fs::path path(outputPath());
  std::error_code ec;
  // An explicit, existing parent directory is required: a bare "clip.mp4" has an empty parent and
  // is refused. The error_code overload keeps is_directory from throwing, and it answers false on
  // error.
  if (path.parent_path().empty() || !fs::is_directory(path.parent_path(), ec)) {
    env_.alert(this, "Directory path does not exist.", "Please choose an existing directory to export to.");
    return;
  }
  const std::string folder = path.parent_path().string();
  std::string name = path.filename().string();
  // For example, "/a/b" becomes "b.mp4" and "/a/b.mov" becomes "b.mov.mp4".
  if (!path.has_extension() || path.extension().string().find("mp4") == std::string::npos) name += ".mp4";
  // The clip is looked up only after the path checks, so a bad path is reported first.
  const auto asset = videoExporter().currentVideoAsset();
  if (!asset) {
    HXLogError("Export video asset does not exist");
    env_.alert(this, "Can't export!\n Source video not set.", "");
    return;
  }
  // A false answer means the job was not started.
  if (videoExporter().exportVideoAsset(asset, folder, name)) {
    HXLogInfo("Exporting to [{}] as [{}]", folder, name);
  } else {
    HXLogError("Failed to start export, a job is probably already in progress");
    env_.alert(this, "Can't export!\n File might already exist.", "");
  }
  // The buttons are refreshed now rather than at the next timer tick.
  updateFromExporter();
}

void HXVideoExporterWindowController::cancelButtonPressed() {
  // The answer may come later. The buttons are refreshed whichever way the operator answers.
  env_.confirm(this, "Canceling export", "This action cannot be undone. Please confirm.", [this](bool confirmed) {
    if (confirmed) videoExporter().cancelExport();
    updateFromExporter();
  });
}
