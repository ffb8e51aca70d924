#include "foundation/FrameRateCalculator.h"

#include <utility>

FrameRateCalculator::FrameRateCalculator(std::string name, std::shared_ptr<Clock> clock)
    : name_(std::move(name)), clock_(clock ? std::move(clock) : Clock::system()) {}

bool FrameRateCalculator::tick() {
  const TimePoint now = clock_->now();
  if (!frameCaptureTime_) {
    frameCaptureTime_ = now;
    frameUpdateTime_ = now;
    frameCaptureQueue_.clear();
  }
  const float t = std::chrono::duration<float>(now - *frameCaptureTime_).count();
  frameCaptureQueue_.push_back(t);
  const float period = static_cast<float>(period_.count());
  while (!frameCaptureQueue_.empty() && t > period + frameCaptureQueue_.front())
    frameCaptureQueue_.pop_front();

  if (now - frameUpdateTime_ <= updateInterval_) return false;
  // Entries over the window's span (not intervals over it). A window of one instant
  // (a single tick after a long pause) has no measurable rate: report 0, not infinity.
  const float span =
      frameCaptureQueue_.empty() ? 0.0f : frameCaptureQueue_.back() - frameCaptureQueue_.front();
  rate_.store(span > 0.0f ? static_cast<float>(frameCaptureQueue_.size()) / span : 0.0f,
              std::memory_order_relaxed);
  frameUpdateTime_ = now;
  return true;
}

FrameRateCalculator::Seconds FrameRateCalculator::runTime() const {
  if (!frameCaptureTime_) return Seconds{0.0};
  return clock_->now() - *frameCaptureTime_;
}
