// Collects the trouble reports of a running stream (network backlog and reduced bitrate,
// encoder frame drops, audio and video quality, low disk space) into one current warning
// with an icon, a title and details; shows or hides the main window's stream-settings
// info button and prepares the alert the operator opens from it as a popover.
// The reports arrive as notifications on their posters' threads; every handler hands its
// work to the main queue, where all fields are read and written.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "destinations/HXStreamingStatusManagerDelegate.h"
#include "platform/NotificationCenter.h"

class DispatchQueue;

class HXStreamingStatusManager : public std::enable_shared_from_this<HXStreamingStatusManager> {
 public:
  using Alert = HXStreamingStatusManagerDelegate::Alert;

  static constexpr const char* kStreamEnd = "com.corvane.Strevio.HXStreamingService.end";
  static constexpr const char* kStreamerBacklog = "StreamerBacklogNotification";
  static constexpr const char* kEncoderBacklog = "EncoderBacklogNotification";
  static constexpr const char* kAudioQuality = "AudioQualityNotification";
  static constexpr const char* kVideoQuality = "VideoQualityNotification";
  static constexpr const char* kLowDiskSpace = "LowDiskSpaceNotification";
  // Below this fraction of the target bitrate, or above this backlog, the network warns.
  static constexpr float kReducedBitRateThreshold = 0.55f;
  static constexpr float kBacklogThresholdSeconds = 60.0f;
  static constexpr float kPopoverSeconds = 10.0f;

  struct Environment {
    NotificationCenter* center = nullptr;          // NotificationCenter::defaultCenter()
    std::shared_ptr<DispatchQueue> mainQueue;      // DispatchQueue::main()
  };

  // Registers the handlers, then resets. Main queue.
  static std::shared_ptr<HXStreamingStatusManager> create(std::weak_ptr<HXStreamingStatusManagerDelegate> delegate,
                                                          Environment environment);
  static std::shared_ptr<HXStreamingStatusManager> create(std::weak_ptr<HXStreamingStatusManagerDelegate> delegate) {
    return create(std::move(delegate), Environment{});
  }
  ~HXStreamingStatusManager();
  HXStreamingStatusManager(const HXStreamingStatusManager&) = delete;
  HXStreamingStatusManager& operator=(const HXStreamingStatusManager&) = delete;

  // --- Main queue only.
  void resetStatus();
  // Recomputes the warning from the stored reports.
  void updateUI();
  void showStreamInfoPopover();
  void closeStreamInfoPopover();

  const std::optional<std::string>& errorTitle() const { return errorTitle_; }
  const std::optional<std::string>& errorDetails() const { return errorDetails_; }
  const std::optional<std::string>& currentStatusIcon() const { return currentStatusIcon_; }
  const std::optional<Alert>& theAlert() const { return theAlert_; }
  bool alertShowing() const { return alertShowing_; }
  bool audioQualityAlert() const { return audioQualityAlert_; }
  bool encoderDroppingFrames() const { return encoderDroppingFrames_; }
  float lastReducedBitRateScaler() const { return lastReducedBitRateScaler_; }
  float lastBacklogSeconds() const { return lastBacklogSeconds_; }

 private:
  HXStreamingStatusManager(std::weak_ptr<HXStreamingStatusManagerDelegate> delegate, Environment environment);
  using Handler = std::function<void(HXStreamingStatusManager&, const Notification&)>;
  void observe(const char* name, Handler handler);
  void streamerBacklog(const Notification& n);
  void encoderBacklog(const Notification& n);
  void audioQuality(const Notification& n);
  void videoQuality(const Notification& n);
  void lowDiskSpace(const Notification& n);
  void showCaution();

  std::weak_ptr<HXStreamingStatusManagerDelegate> delegate_;
  Environment env_;
  std::vector<ScopedObserver> observers_;

  bool encoderDroppingFrames_ = false;
  bool lowDiskSpaceAlert_ = false;
  bool audioQualityAlert_ = false;
  bool videoQualityAlert_ = false;
  bool alertShowing_ = false;
  float lastReducedBitRateScaler_ = 1.0f;
  float lastBacklogSeconds_ = 0.0f;
  std::optional<std::string> errorTitleStreamer_, errorDetailsStreamer_;
  std::optional<std::string> errorTitleEncoder_, errorDetailsEncoder_;
  std::optional<std::string> errorTitle_, errorDetails_;
  std::optional<std::string> currentStatusIcon_;
  std::optional<std::string> lowDiskSpaceAlertString_;
  std::optional<std::string> audioAlertString_, videoAlertString_;
  std::optional<Alert> theAlert_;
};
