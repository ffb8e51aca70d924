/*
 * Turns stream-health notifications (streamer and encoder backlog, audio and video quality, low
 * disk space, stream end) into one warning title, details and icon, and drives the delegate's info
 * image and popover. create registers every handler for delivery on the main queue, so all fields
 * are only touched there. Each handler caches its input and calls updateUI, which recomputes the
 * network and encoder warnings, picks the one to show and stores it as an Alert unless a popover
 * is open. showStreamInfoPopover presents that stored alert; its completion and
 * closeStreamInfoPopover end it, and a stream end resets the state.
 */
#include "destinations/HXStreamingStatusManager.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/DispatchQueue.h"
#include "platform/Log.h"
#include "transport/HXStreamStatusNotification.h"

namespace {

// The large icon names go into the stored Alert; the small ones are what the delegate shows as the
// info image.
constexpr const char* kWarningIcon = "stream_warning";
constexpr const char* kWarningIconSmall = "stream_warning_small";
constexpr const char* kCautionIcon = "stream_caution";
constexpr const char* kCautionIconSmall = "stream_caution_small";
constexpr const char* kNetworkTitle = "Network Bandwidth Issue";
constexpr const char* kHardwareTitle = "Hardware Performance Issue";

// The text object of a quality or disk notification; none without one.
std::optional<std::string> textObject(const Notification& n) {
  // The object must be a std::string, since static_pointer_cast does not check the type; no object
  // yields none and so clears that alert's text.
  if (!n.object()) return std::nullopt;
  return *std::static_pointer_cast<std::string>(n.object());
}

}  // namespace

std::shared_ptr<HXStreamingStatusManager> HXStreamingStatusManager::create(
    std::weak_ptr<HXStreamingStatusManagerDelegate> delegate, Environment environment) {
  std::shared_ptr<HXStreamingStatusManager> manager(
      new HXStreamingStatusManager(std::move(delegate), std::move(environment)));
  // Registered after the shared_ptr exists because observe uses weak_from_this, which is empty
  // inside the constructor.
  manager->observe(kStreamEnd, [](HXStreamingStatusManager& m, const Notification&) { m.resetStatus(); });
  manager->observe(kStreamerBacklog, &HXStreamingStatusManager::streamerBacklog);
  manager->observe(kEncoderBacklog, &HXStreamingStatusManager::encoderBacklog);
  manager->observe(kAudioQuality, &HXStreamingStatusManager::audioQuality);
  manager->observe(kVideoQuality, &HXStreamingStatusManager::videoQuality);
  manager->observe(kLowDiskSpace, &HXStreamingStatusManager::lowDiskSpace);
  manager->resetStatus();
  return manager;
}

HXStreamingStatusManager::HXStreamingStatusManager(std::weak_ptr<HXStreamingStatusManagerDelegate> delegate,
                                                   Environment environment)
    : delegate_(std::move(delegate)), env_(std::move(environment)) {
  if (!env_.center) env_.center = &NotificationCenter::defaultCenter();
  if (!env_.mainQueue) env_.mainQueue = DispatchQueue::main();
}

HXStreamingStatusManager::~HXStreamingStatusManager() { observers_.clear(); }

void HXStreamingStatusManager::observe(const char* name, Handler handler) {
  // The posters' threads only hand over: every field is main-queue state.
  std::weak_ptr<HXStreamingStatusManager> weak = weak_from_this();
  // Delivered on the main queue; the weak capture makes a notification arriving after destruction
  // do nothing.
  observers_.emplace_back(*env_.center, env_.center->addObserver(
                                            name, nullptr,
                                            [weak, handler](const Notification& n) {
                                              if (auto self = weak.lock()) handler(*self, n);
                                            },
                                            env_.mainQueue));
}

void HXStreamingStatusManager::resetStatus() {
  audioQualityAlert_ = false;
  videoQualityAlert_ = false;
  alertShowing_ = false;
  // 1.0 means full bit rate, so the next backlog notification with any reduced scaler counts as a
  // change.
  lastReducedBitRateScaler_ = 1.0f;
  errorTitleStreamer_.reset();
  errorDetailsStreamer_.reset();
  errorTitleEncoder_.reset();
  errorDetailsEncoder_.reset();
  errorTitle_.reset();
  errorDetails_.reset();
  currentStatusIcon_.reset();
  audioAlertString_.reset();
  videoAlertString_.reset();
  theAlert_.reset();
}

void HXStreamingStatusManager::streamerBacklog(const Notification& n) {
  // A notification without a status object is ignored.
  if (!n.object()) return;
  const auto status = *std::static_pointer_cast<HXStreamStatusNotification>(n.object());
  // A NaN compares unequal, so it counts as a change.
  if (!(status.bitRateScaler == lastReducedBitRateScaler_)) {
    lastReducedBitRateScaler_ = status.bitRateScaler;
    updateUI();
  }
  if (!(status.streamingBacklogSeconds == lastBacklogSeconds_)) {
    lastBacklogSeconds_ = status.streamingBacklogSeconds;
    updateUI();
  }
}

void HXStreamingStatusManager::encoderBacklog(const Notification& n) {
  const auto& info = n.userInfo();
  bool drop = false;
  // Accepts a boolean or a number, e.g. 1 gives true and 0.0 false; a missing key gives false and
  // so clears the dropping state.
  if (info.is_object() && info.contains("dropFrames")) {
    const auto& v = info["dropFrames"];
    drop = v.is_boolean() ? v.get<bool>() : (v.is_number() && v.get<double>() != 0.0);
  }
  // Only a transition recomputes the UI.
  if (drop != encoderDroppingFrames_) {
    encoderDroppingFrames_ = drop;
    updateUI();
  }
}

void HXStreamingStatusManager::audioQuality(const Notification& n) {
  audioAlertString_ = textObject(n);
  // With text the alert is raised; without text a raised alert is dropped and the popover closed
  // and image hidden, without recomputing the warning.
  if (audioAlertString_) {
    audioQualityAlert_ = true;
    updateUI();
  } else if (audioQualityAlert_) {
    audioQualityAlert_ = false;
    closeStreamInfoPopover();
  }
}

void HXStreamingStatusManager::videoQuality(const Notification& n) {
  videoAlertString_ = textObject(n);
  if (videoAlertString_) {
    videoQualityAlert_ = true;
    updateUI();
  } else if (videoQualityAlert_) {
    videoQualityAlert_ = false;
    closeStreamInfoPopover();
  }
}

void HXStreamingStatusManager::lowDiskSpace(const Notification& n) {
  lowDiskSpaceAlertString_ = textObject(n);
  // Any low-disk notification raises this alert, even one without text; resetStatus leaves it as
  // it is.
  lowDiskSpaceAlert_ = true;
  updateUI();
}

void HXStreamingStatusManager::showCaution() {
  currentStatusIcon_ = kCautionIcon;
  if (auto d = delegate_.lock()) {
    d->setStreamSettingsInfoImage(kCautionIconSmall);
    d->setStreamSettingsInfoHidden(false);
  }
}

void HXStreamingStatusManager::updateUI() {
  auto delegate = delegate_.lock();
  const float s = lastReducedBitRateScaler_;
  const float b = lastBacklogSeconds_;

  // Network.
  if (s > kReducedBitRateThreshold && b < kBacklogThresholdSeconds) {
    currentStatusIcon_.reset();
    errorTitleStreamer_.reset();
    errorDetailsStreamer_.reset();
    if (delegate) delegate->setStreamSettingsInfoHidden(true);
  } else if (b > kBacklogThresholdSeconds) {
    currentStatusIcon_ = kWarningIcon;
    errorTitleStreamer_ = kNetworkTitle;
    errorDetailsStreamer_ = fmt::format(
        "Due to network conditions, live stream is backlogged {:.0f} seconds.  Broadcast may stop if poor network "
        "conditions persist.",
        b);
    if (delegate) {
      delegate->setStreamSettingsInfoImage(kWarningIconSmall);
      delegate->setStreamSettingsInfoHidden(false);
    }
  } else if (s < kReducedBitRateThreshold) {
    currentStatusIcon_ = kCautionIcon;
    errorTitleStreamer_ = kNetworkTitle;
    errorDetailsStreamer_ = fmt::format(
        "Due to network conditions, the streaming bit-rate has been temporarily reduced to {:.0f}% of the target.",
        s * 100);
    if (delegate) {
      delegate->setStreamSettingsInfoImage(kCautionIconSmall);
      delegate->setStreamSettingsInfoHidden(false);
    }
  }  // a value exactly at a bound leaves the network warning as it was

  // Encoder.
  if (encoderDroppingFrames_) {
    // Overrides the network icon, so a backlog warning plus dropped frames ends with the caution
    // icon.
    currentStatusIcon_ = kCautionIcon;
    errorTitleEncoder_ = kHardwareTitle;
    errorDetailsEncoder_ =
        "Current hardware performance is not sufficient to maintain this video stream at the full frame rate.  "
        "Please close all other applications to improve performance.";
    if (delegate) {
      delegate->setStreamSettingsInfoImage(kCautionIconSmall);
      delegate->setStreamSettingsInfoHidden(false);
    }
  } else {
    errorTitleEncoder_.reset();
    errorDetailsEncoder_.reset();
  }

  // The warning shown: the first that applies.
  if (audioQualityAlert_) {
    errorTitle_ = "Audio Quality Problem Detected";
    errorDetails_ = audioAlertString_;
    showCaution();
  } else if (videoQualityAlert_) {
    errorTitle_ = "Video Quality Problem Detected";
    errorDetails_ = videoAlertString_;
    showCaution();
  } else if (errorTitleEncoder_ && errorTitleStreamer_) {
    // E.g. "Network Bandwidth Issue / Hardware Performance Issue", with both detail texts
    // separated by a blank line.
    errorTitle_ = fmt::format("{} / {}", *errorTitleStreamer_, *errorTitleEncoder_);
    errorDetails_ = fmt::format("{}\n\n{}", errorDetailsStreamer_.value_or(""), errorDetailsEncoder_.value_or(""));
  } else if (errorTitleStreamer_) {
    errorTitle_ = errorTitleStreamer_;
    errorDetails_ = errorDetailsStreamer_;
  } else if (errorTitleEncoder_) {
    errorTitle_ = errorTitleEncoder_;
    errorDetails_ = errorDetailsEncoder_;
  } else if (lowDiskSpaceAlert_) {
    errorTitle_ = "Disk Space Alert";
    errorDetails_ = lowDiskSpaceAlertString_;
    showCaution();
  } else {
    errorTitle_.reset();
    errorDetails_.reset();
  }

  // While a popover is open the shown alert is kept; the fields above are still updated.
  if (alertShowing_) return;
  // All three parts are needed; otherwise the previous alert, if any, stays stored.
  if (currentStatusIcon_ && errorTitle_ && errorDetails_)
    theAlert_ = Alert{*errorTitle_, *errorDetails_, *currentStatusIcon_};
  if (errorTitle_)
    HXLogInfo("{} - {}", *errorTitle_, errorDetails_.value_or(""));
  else
    HXLogInfo("Network/Hardware status: OK.");
}

void HXStreamingStatusManager::showStreamInfoPopover() {
  if (!theAlert_) {
    HXLogError("Streaming Status Mgr: No Alert to Show.");
    return;
  }
  auto delegate = delegate_.lock();
  if (!delegate) return;
  // Set before presenting so that updateUI does not replace the alert while it is on screen.
  alertShowing_ = true;
  std::weak_ptr<HXStreamingStatusManager> weak = weak_from_this();
  delegate->showStreamInfoPopover(*theAlert_, kPopoverSeconds, [weak] {
    auto self = weak.lock();
    if (!self) return;
    // alertShowing_ is cleared first, so the close below then only hides the info image and keeps
    // theAlert_ stored.
    self->audioQualityAlert_ = false;
    self->alertShowing_ = false;
    self->closeStreamInfoPopover();
  });
}

void HXStreamingStatusManager::closeStreamInfoPopover() {
  auto delegate = delegate_.lock();
  // Only an alert that is both stored and showing is closed and discarded; the info image is
  // hidden in every case.
  if (theAlert_ && alertShowing_) {
    if (delegate) delegate->closeStreamInfoPopover();
    alertShowing_ = false;
    theAlert_.reset();
  }
  if (delegate) delegate->setStreamSettingsInfoHidden(true);
}
