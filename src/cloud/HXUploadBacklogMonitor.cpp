/*
 * Drives the backlog window from a Source on a timer that schedules itself again.
 * startProgressUpdateWindow() records the starting backlog, sets the bar's range and begins a
 * cycle. Each updateProgressBar() reads new estimates, moves the bar, counts the shown time down
 * between changes and schedules the next run, until the stream is inactive and the recorder has
 * stopped or failed. cycle_ and updateDispatchActive_ make timer callbacks still pending from an
 * ended or earlier showing do nothing.
 */
#include "cloud/HXUploadBacklogMonitor.h"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>

#include "platform/DispatchQueue.h"
#include "platform/Log.h"

namespace {

// Whole seconds for display; estimates that are not numbers show as 0.
long long truncated(double seconds) { return std::isfinite(seconds) ? static_cast<long long>(seconds) : 0; }
// Rounds to the nearest whole second instead of truncating; the backlog text uses it once updates
// run.
long long rounded(double seconds) { return std::isfinite(seconds) ? std::llround(seconds) : 0; }

}  // namespace

std::shared_ptr<HXUploadBacklogMonitor> HXUploadBacklogMonitor::create(std::shared_ptr<Source> source,
                                                                       Scheduler scheduler) {
  if (!scheduler) {
    scheduler = [](std::chrono::milliseconds delay, std::function<void()> work) {
      DispatchQueue::main()->after(delay, std::move(work));
    };
  }
  return std::shared_ptr<HXUploadBacklogMonitor>(
      new HXUploadBacklogMonitor(std::move(source), std::move(scheduler)));
}

HXUploadBacklogMonitor::HXUploadBacklogMonitor(std::shared_ptr<Source> source, Scheduler scheduler)
    : source_(std::move(source)), scheduler_(std::move(scheduler)) {}

void HXUploadBacklogMonitor::schedule(std::chrono::milliseconds delay) {
  // The callback holds only a weak pointer, so a pending timer does not keep the monitor alive.
  std::weak_ptr<HXUploadBacklogMonitor> weak = weak_from_this();
  const uint64_t cycle = cycle_;
  scheduler_(delay, [weak, cycle] {
    auto self = weak.lock();
    // A callback from an earlier showing carries an old cycle number and is dropped, so a stop
    // followed by a quick restart cannot run two timer chains.
    if (self && self->updateDispatchActive_ && self->cycle_ == cycle) self->updateProgressBar();
  });
}

void HXUploadBacklogMonitor::startProgressUpdateWindow() {
  if (updateDispatchActive_) {
    HXLogError("update window already running");
    return;
  }
  updateDispatchActive_ = true;
  ++cycle_;
  startingUploadTime_ = source_->estimatedUploadTime();
  startingBacklog_ = source_->maxBacklogSeconds();
  if (view_) {
    const double start = std::isfinite(startingBacklog_) ? startingBacklog_ : 0.0;
    // With a starting backlog of 100 s the bar spans -10 to 100 and starts at 0.
    view_->setProgressRange(start * -0.1, start);
    view_->setProgressValue(0);
    view_->setTimeText(fmt::format("Estimated Upload Time: {}", truncated(startingUploadTime_)));
    view_->setBacklogText(fmt::format("Seconds of video to upload: {}", truncated(startingBacklog_)));
  }
  incrementer_ = 0;
  cancelled_ = false;
  schedule(kFirstUpdateDelay);
}

void HXUploadBacklogMonitor::updateProgressBar() {
  // Stops only when both hold: the stream is no longer active, and the recorder has stopped or
  // failed.
  if (!source_->streamStateActive() && source_->recorderStoppedOrFailed()) {
    stopProgressUpdate();
    return;
  }
  const float uploadTime = source_->estimatedUploadTime();
  const float backlog = source_->maxBacklogSeconds();
  // A value that is not a number never compares equal, so it counts as a change.
  if (uploadTime != currentUploadTime_ || backlog != currentBacklog_) {
    currentUploadTime_ = uploadTime;
    currentBacklog_ = backlog;
    incrementer_ = 0;
    HXLogInfo("current backlog seconds = {:f} current upload time = {:f}", currentBacklog_, currentUploadTime_);
    const float net = startingBacklog_ - currentBacklog_;
    HXLogInfo("progress bar value start: [{:f}] current: [{:f}] net: [{:f}]", startingBacklog_,
              currentBacklog_, net);
    if (view_ && std::isfinite(net)) {
      // The bar's range is -10 % to 100 % of the starting backlog; a grown backlog
      // pins it at the bottom.
      const double top = std::isfinite(startingBacklog_) ? startingBacklog_ : 0.0;
      // With a start of 100 and a current backlog of 40, net is 60. With a current backlog of 130,
      // net is -30 and is clamped to -10. min and max keep the bounds in order if the start is
      // negative.
      view_->setProgressValue(std::clamp<double>(net, std::min(top * -0.1, top), std::max(top * -0.1, top)));
    }
  } else {
    incrementer_ += 1;
    // Between estimate changes the shown time counts down by one per update. With an upload time
    // of 5 it shows 5, 4, 3, 2, 1, 0, then 5 again once the counter passes 5. The 20 caps the
    // counter.
    if (incrementer_ > 20 || incrementer_ > currentUploadTime_) incrementer_ = 0;
  }
  if (view_) {
    view_->setTimeText(cancelled_ ? std::string("Aborting upload. Please wait...")
                                  : fmt::format("Estimated Upload Time: {}",
                                                truncated(currentUploadTime_ - incrementer_)));
    view_->setBacklogText(fmt::format("Seconds of video to upload: {}", rounded(backlog)));
  }
  schedule(kUpdateInterval);
}

void HXUploadBacklogMonitor::stopProgressUpdate() {
  HXLogInfo("close upload window");
  updateDispatchActive_ = false;
  if (view_) view_->closeWindow();
}

void HXUploadBacklogMonitor::cancelUpload() {
  if (!source_->streamStateActive()) {
    HXLogError("Upload Cancelled but stream state no longer active.  Closing.");
    stopProgressUpdate();
    return;
  }
  if (cancelled_) return;  // one stream event per showing
  source_->streamEventOccurred("User Cancelled Stream Stop",
                               "If stream was backlogged some video content may be lost.", 0);
  // Later updates show the aborting text in place of the estimate.
  cancelled_ = true;
}
