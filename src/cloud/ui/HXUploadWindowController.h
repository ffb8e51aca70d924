// The upload backlog window: estimated upload time, seconds of video still queued,
// a drain progress bar and the "Cancel Upload" button, floating above the main
// window. The logic lives in HXUploadBacklogMonitor. Owner thread: the UI thread.
#pragma once

#include <QWidget>

#include <memory>

#include "cloud/HXUploadBacklogMonitor.h"

class QCloseEvent;
class QLabel;
class QProgressBar;
class QPushButton;

class HXUploadWindowController : public QWidget, public HXUploadBacklogMonitor::View {
  Q_OBJECT

 public:
  // `scheduler` empty: Qt timers on this window.
  explicit HXUploadWindowController(std::shared_ptr<HXUploadBacklogMonitor::Source> source,
                                    QWidget* parent = nullptr,
                                    HXUploadBacklogMonitor::Scheduler scheduler = nullptr);
  ~HXUploadWindowController() override;

  // Shows the window and starts the updates.
  void showWindow();
  HXUploadBacklogMonitor& monitor() { return *monitor_; }

  QPushButton* cancelButton() const { return cancelButton_; }
  QLabel* timeRemainingTF() const { return timeRemainingTF_; }
  QLabel* backlogRemainingTF() const { return backlogRemainingTF_; }
  QProgressBar* uploadProgressBar() const { return uploadProgressBar_; }

  // HXUploadBacklogMonitor::View
  void setProgressRange(double minimum, double maximum) override;
  void setProgressValue(double value) override;
  void setTimeText(const std::string& text) override;
  void setBacklogText(const std::string& text) override;
  void closeWindow() override;

 private:
  std::shared_ptr<HXUploadBacklogMonitor> monitor_;
  QPushButton* cancelButton_ = nullptr;
  QLabel* timeRemainingTF_ = nullptr;
  QLabel* backlogRemainingTF_ = nullptr;
  QProgressBar* uploadProgressBar_ = nullptr;
};
