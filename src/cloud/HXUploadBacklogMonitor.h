// What the upload backlog window shows after a normal stop: the estimated time until
// the queued video is sent, the seconds of video still queued and the drain
// progress, refreshed every 1.25 s until the stream has fully stopped, and the
// operator's choice to abandon the backlog. Owner thread: the main queue (every
// call, the timed updates and the view).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class HXUploadBacklogMonitor : public std::enable_shared_from_this<HXUploadBacklogMonitor> {
 public:
  // The streaming side, implemented by the application shell over the adaptive
  // bitrate manager, the streaming service manager and the recorder.
  class Source {
   public:
    virtual ~Source() = default;
    virtual float estimatedUploadTime() = 0;  // seconds until the backlog is sent
    virtual float maxBacklogSeconds() = 0;    // seconds of video queued
    virtual bool streamStateActive() = 0;     // statuses Starting to Stopping
    virtual bool recorderStoppedOrFailed() = 0;
    // The program-wide stream event (level 0 error, 1 warning, 3 info).
    virtual void streamEventOccurred(const std::string& title, const std::string& description,
                                     int level) = 0;
  };
  // The window's controls.
  class View {
   public:
    virtual ~View() = default;
    virtual void setProgressRange(double minimum, double maximum) = 0;
    virtual void setProgressValue(double value) = 0;
    virtual void setTimeText(const std::string& text) = 0;
    virtual void setBacklogText(const std::string& text) = 0;
    virtual void closeWindow() = 0;
  };
  // Runs `work` on the main queue after `delay`.
  using Scheduler = std::function<void(std::chrono::milliseconds delay, std::function<void()> work)>;

  static constexpr std::chrono::milliseconds kFirstUpdateDelay{1000};
  static constexpr std::chrono::milliseconds kUpdateInterval{1250};

  // `scheduler` empty: the main queue's timer.
  static std::shared_ptr<HXUploadBacklogMonitor> create(std::shared_ptr<Source> source,
                                                        Scheduler scheduler = nullptr);

  // The view lives as long as the window; the window clears it before it goes.
  void setView(View* view) { view_ = view; }

  void startProgressUpdateWindow();
  void updateProgressBar();
  void stopProgressUpdate();
  void cancelUpload();

  bool updateDispatchActive() const { return updateDispatchActive_; }
  bool cancelled() const { return cancelled_; }
  float incrementer() const { return incrementer_; }

 private:
  HXUploadBacklogMonitor(std::shared_ptr<Source> source, Scheduler scheduler);
  void schedule(std::chrono::milliseconds delay);

  std::shared_ptr<Source> source_;
  Scheduler scheduler_;
  View* view_ = nullptr;
  float startingUploadTime_ = 0;
  float startingBacklog_ = 0;
  float currentUploadTime_ = 0;
  float currentBacklog_ = 0;
  float incrementer_ = 0;
  bool cancelled_ = false;
  bool updateDispatchActive_ = false;
  uint64_t cycle_ = 0;  // ends timed updates of an earlier showing
};
