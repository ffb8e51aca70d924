// The disk clean-up window: the application's folders with sizes and check boxes, the
// free space, a removal date and the clean-up, which deletes old files of the checked
// folders on a background queue while the table is disabled. Opened by the main window
// on "SHOW_DISK_CLEANUP". GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "app/HXDiskCleanup.h"
#include "foundation/ui/HXWindowController.h"

class DispatchQueue;
class HXStreamingServiceManager;
class QDateTimeEdit;
class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;

class HXDiskCleanupWindowController : public HXWindowController {
  Q_OBJECT

 public:
  static constexpr int kFirstButton = 1000;
  static constexpr int kSecondButton = 1001;

  struct Environment {
    // Folders, measures and clocks of the model; its streamActive defaults to the
    // registry's streamStateActive when `serviceManager` is set.
    HXDiskCleanup::Environment model;
    // Observed for "streamingStatus"; may be null. Must outlive the window.
    HXStreamingServiceManager* serviceManager = nullptr;
    // The critical confirmation sheet; answers kFirstButton ("Cleanup") or
    // kSecondButton ("Dismiss"). Empty: a window-modal message box.
    std::function<void(QWidget* window, std::function<void(int)> answer)> confirm;
    // Where the deletion runs; empty: the global default-priority queue.
    std::shared_ptr<DispatchQueue> workQueue;
  };

  explicit HXDiskCleanupWindowController(Environment environment, QWidget* parent = nullptr);
  ~HXDiskCleanupWindowController() override;

  // Refreshes, then shows the window.
  void showWindow() override;
  // Notice, free space and table sizes.
  void updateUI();
  // A row's check box was clicked.
  void btnCheckBox(int row, bool checked);
  // The date picker was used: the picked date within the allowed limit.
  void datePickerPressed();
  void btnCleanupPressed();
  void confirmAndCleanDisk();
  void btnCancelPressed();

  const HXDiskCleanup& model() const { return model_; }
  bool cleanupRunning() const { return cleanupRunning_; }
  QTableWidget* tableView() const { return tableView_; }
  QLabel* cleanupInfoLabel() const { return cleanupInfoLabel_; }
  QLabel* freeDiskSpaceLabel() const { return freeDiskSpaceLabel_; }
  QLabel* cleanupProgressLabel() const { return cleanupProgressLabel_; }
  QProgressBar* cleanupProgressIndicator() const { return cleanupProgressIndicator_; }
  QPushButton* btnCleanup() const { return btnCleanup_; }
  QDateTimeEdit* removeFilesOlderThanDatePicker() const { return datePicker_; }

 private:
  void buildViews();
  void reloadTable();
  void showRemovalDate();

  Environment env_;
  HXDiskCleanup model_;
  std::vector<uint64_t> statusObservers_;
  bool cleanupRunning_ = false;
  QTableWidget* tableView_ = nullptr;
  QLabel* cleanupInfoLabel_ = nullptr;
  QLabel* freeDiskSpaceLabel_ = nullptr;
  QLabel* cleanupProgressLabel_ = nullptr;
  QProgressBar* cleanupProgressIndicator_ = nullptr;
  QPushButton* btnCleanup_ = nullptr;
  QPushButton* btnCancel_ = nullptr;
  QDateTimeEdit* datePicker_ = nullptr;
};
