// The video exporter window: saves the clip the exporter holds as an MP4 file, with the
// output's folder and name, the export's progress and a cancel. The exporter opens a
// new one for each clip and closes it when the export ends. GUI thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "foundation/ui/HXWindowController.h"

class HXVideoExporter;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTimer;

class HXVideoExporterWindowController : public HXWindowController {
  Q_OBJECT

 public:
  struct Environment {
    HXVideoExporter* exporter = nullptr;  // HXVideoExporter::sharedManager()
    NotificationCenter* center = nullptr;
    std::string videoClipsPath;           // HXUtils::userVideoClipsPath()
    // Save panel proposing `name` in `folder`; nullopt when cancelled. Empty: a dialog.
    std::function<std::optional<std::string>(QWidget*, const std::string& folder, const std::string& name)> chooseOutput;
    // Alerts with one button. Empty: HXAlertUtils.
    std::function<void(QWidget*, const std::string& title, const std::string& body)> alert;
    // Confirm (true) or Cancel (false). Empty: HXAlertUtils.
    std::function<void(QWidget*, const std::string& title, const std::string& body, std::function<void(bool)>)> confirm;
  };

  explicit HXVideoExporterWindowController(Environment environment, QWidget* parent = nullptr);
  ~HXVideoExporterWindowController() override;

  void selectButtonPressed();
  void exportButtonPressed();
  void cancelButtonPressed();
  // Shows the end of a long path.
  void caretToEnd();

  HXVideoExporter& videoExporter() const;
  std::string outputPath() const;
  void setOutputPath(const std::string& path);
  QLineEdit* outputField() const { return outputField_; }
  QPushButton* exportButton() const { return exportButton_; }
  QPushButton* cancelButton() const { return cancelButton_; }
  QProgressBar* progressBar() const { return progressBar_; }

 private:
  void windowDidLoad();
  // Progress and button states from the exporter (its 0.1 s timer).
  void updateFromExporter();

  Environment env_;
  QLineEdit* outputField_ = nullptr;
  QPushButton* selectButton_ = nullptr;
  QPushButton* exportButton_ = nullptr;
  QPushButton* cancelButton_ = nullptr;
  QProgressBar* progressBar_ = nullptr;
  QLabel* clipLabel_ = nullptr;
  QTimer* progressTimer_ = nullptr;
};
