// The "Save" page of the overlay library window: the operator picks one of the open
// overlays, edits the title and description stored with it, and sends it to the
// cloud library over the item it came from ("Overwrite") or as a new item ("Save as
// New"). The library does the upload and reports progress and the end by
// "UpdateUploadProgress". GUI thread only.
#pragma once

#include <QPointer>

#include <optional>
#include <string>
#include <vector>

#include "foundation/ui/HXViewController.h"
#include "overlays/OverlayOpenInstance.h"
#include "platform/NotificationCenter.h"

class HXOverlayDownloadManager;
class HXOverlayTabItemViewControllerDelegate;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTextEdit;

class HXOverlayUploadViewController : public HXViewController {
  Q_OBJECT

 public:
  static constexpr const char* kUploadFinished = "Upload Finished Successfully";
  static constexpr const char* kUploadFailed = "Upload Failed";

  HXOverlayUploadViewController(HXOverlayTabItemViewControllerDelegate* delegate, HXOverlayDownloadManager* odm,
                                NotificationCenter* center = nullptr, QWidget* parent = nullptr);
  ~HXOverlayUploadViewController() override;

  const std::vector<OverlayOpenInstance>& openOverlays() const { return openOverlays_; }
  const std::optional<OverlayOpenInstance>& selectedInstance() const { return selectedInstance_; }

  void refreshViews();
  void checkForOverlays();
  // The pop-up menu chose position `index` (-1 for none).
  void titlePopUpButtonPress(int index);
  void overwritePress() { uploadOverlay(false); }
  void saveAsNewPress() { uploadOverlay(true); }
  void updateUploadProgress(const std::shared_ptr<void>& instance);

  QComboBox* titlePopUpButton() const { return titlePopUpButton_; }
  QLineEdit* titleTextField() const { return titleTextField_; }
  QTextEdit* descriptionTextView() const { return descriptionTextView_; }
  QProgressBar* progressIndicator() const { return progressIndicator_; }
  QLabel* uploadStatusLabel() const { return uploadStatusLabel_; }
  QPushButton* overwriteButton() const { return overwriteButton_; }
  QPushButton* saveAsNewButton() const { return saveAsNewButton_; }

 private:
  void uploadOverlay(bool forceNew);
  void updateTextFieldsWithOverlayInfo();
  void setSelectionIndex(int index);
  void alert(const std::string& message);

  HXOverlayTabItemViewControllerDelegate* delegate_;
  HXOverlayDownloadManager* odm_;
  std::vector<OverlayOpenInstance> openOverlays_;
  std::optional<OverlayOpenInstance> selectedInstance_;
  bool delayHiddingUploadStatusLabel_ = false;
  int selectionIndex_ = -1;  // the array controller's selection; -1 for none
  QComboBox* titlePopUpButton_ = nullptr;
  QLineEdit* titleTextField_ = nullptr;
  QTextEdit* descriptionTextView_ = nullptr;
  QProgressBar* progressIndicator_ = nullptr;
  QLabel* uploadStatusLabel_ = nullptr;
  QPushButton* overwriteButton_ = nullptr;
  QPushButton* saveAsNewButton_ = nullptr;
  std::vector<ScopedObserver> observers_;
};
