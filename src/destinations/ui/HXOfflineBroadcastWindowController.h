// The create/edit window of the record-to-file destination: recording name (a typed "/"
// becomes "_"), output folder and encoder preset; the output file is shown as it will be
// written. Cancel changes nothing. GUI thread only.
#pragma once

#include <memory>
#include <string>

#include "destinations/HXOfflineRecordingBuilder.h"
#include "encoding/ui/HXEncoderConfigViewDelegate.h"
#include "foundation/ui/HXWindowController.h"

class HXEncoderConfigManager;
class HXEncoderConfigViewController;
class HXStreamingService;
class QLabel;
class QLineEdit;
class QPushButton;

class HXOfflineBroadcastWindowController : public HXWindowController, public HXEncoderConfigViewDelegate {
  Q_OBJECT

 public:
  // `defaultFolder`: where new recordings go; `presets`: the preset store (null: shared).
  HXOfflineBroadcastWindowController(std::weak_ptr<HXStreamingService> service, std::string defaultFolder,
                                     HXEncoderConfigManager* presets = nullptr, QWidget* parent = nullptr);
  ~HXOfflineBroadcastWindowController() override;

  void showCreateWindow();
  void showEditWindow(const std::shared_ptr<HXBaseBroadcast>& broadcast);
  // True when the recording was made (edited) and the window closed.
  bool createButtonPressed();
  bool saveButtonPressed();
  void cancelButtonPressed();
  // The folder chosen for the output file.
  void setOutputFolder(const std::string& folder);

  // HXEncoderConfigViewDelegate
  void updateEncoderConfig(const std::shared_ptr<HXEncoderConfig>& config) override;
  QWidget* delegateWindow() override { return this; }

  const HXOfflineRecordingBuilder& builder() const { return builder_; }
  QLineEdit* eventNameTextField() const { return eventNameTextField_; }
  QLabel* outputPathLabel() const { return outputPathLabel_; }
  QPushButton* createButton() const { return createButton_; }
  QPushButton* saveButton() const { return saveButton_; }

 private:
  void controlTextDidChange();
  void chooseFolder();
  void refresh();

  std::weak_ptr<HXStreamingService> service_;
  HXOfflineRecordingBuilder builder_;
  QLineEdit* eventNameTextField_;
  QLabel* outputPathLabel_;
  QPushButton* folderButton_;
  HXEncoderConfigViewController* encoderViewController_;
  QPushButton* createButton_;
  QPushButton* saveButton_;
  QPushButton* cancelButton_;
};
