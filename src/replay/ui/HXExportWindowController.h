// The "Export to MP4" window: the operator picks a recording (flv, stvv or m3u8) and
// where the MP4 goes; the ffmpeg program copies its streams into the MP4 on a
// background queue while the controls are disabled. Until the program is ready the
// window waits for its readiness notice, which also arrives when set-up failed.
// Opened from the application menu, made once and kept. GUI thread only.
#pragma once

#include <QPointer>

#include <functional>
#include <optional>
#include <string>

#include "foundation/ui/HXWindowController.h"

class HXFFmpegUtils;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

class HXExportWindowController : public HXWindowController {
  Q_OBJECT

 public:
  static constexpr const char* kTitle = "Export to MP4";

  struct Environment {
    HXFFmpegUtils* ffmpeg = nullptr;        // HXFFmpegUtils::sharedManager()
    NotificationCenter* center = nullptr;   // the default center
    std::string documentsPath;              // HXUtils::userDocumentsPath()
    // Open panel for a recording; nullopt when cancelled. Empty: a file dialog.
    std::function<std::optional<std::string>(QWidget*, const std::string& folder)> chooseInput;
    // Save panel proposing `name` in `folder`; nullopt when cancelled. Empty: a dialog.
    std::function<std::optional<std::string>(QWidget*, const std::string& folder, const std::string& name)> chooseOutput;
    // Result alerts. Empty: HXAlertUtils.
    std::function<void(QWidget*, const std::string& title, const std::string& body)> alert;
    // Self-closing notices. Empty: HXAlertUtils' popover.
    std::function<void(QWidget*, const std::string& title, const std::string& body, float seconds)> popover;
  };

  explicit HXExportWindowController(Environment environment, QWidget* parent = nullptr);
  ~HXExportWindowController() override;

  void inputFileButtonPressed();
  void outputFileButtonPressed();
  void exportButtonPressed();
  void setToProcessingState();
  void setToIdleState();

  bool exporting() const { return exporting_; }
  float progress() const { return progress_; }
  const std::string& inputPath() const { return inputPath_; }
  const std::string& outputPath() const { return outputPath_; }
  const std::optional<std::string>& inputFileName() const { return inputFileName_; }
  const std::string& outputFileName() const { return outputFileName_; }
  const std::optional<std::string>& lastErrorString() const { return lastErrorString_; }

  QLineEdit* inputFileTextField() const { return inputField_; }
  QLineEdit* outputFileTextField() const { return outputField_; }
  QPushButton* inputFileButton() const { return inputButton_; }
  QPushButton* outputFileButton() const { return outputButton_; }
  QPushButton* exportButton() const { return exportButton_; }
  QProgressBar* progressSpinner() const { return spinner_; }

 private:
  void windowDidLoad();
  void setExporting(bool exporting);
  void refreshFields();
  HXFFmpegUtils& ffmpeg() const;

  Environment env_;
  bool exporting_ = false;
  float progress_ = 0.0f;
  std::string inputPath_;
  std::string outputPath_;
  std::optional<std::string> inputFileName_;
  std::string outputFileName_;
  std::optional<std::string> lastErrorString_;
  NotificationCenter::ObserverToken readyToken_ = 0;
  bool observingReady_ = false;

  QLineEdit* inputField_ = nullptr;
  QLineEdit* outputField_ = nullptr;
  QPushButton* inputButton_ = nullptr;
  QPushButton* outputButton_ = nullptr;
  QPushButton* exportButton_ = nullptr;
  QProgressBar* spinner_ = nullptr;
  QLabel* statusLabel_ = nullptr;
};
