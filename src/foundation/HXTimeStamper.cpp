/*
 * Re-stamps frames or audio blocks onto the master clock. synchronizeTimeStamp checks the kind,
 * brings the stamps to the stamper's timescale and picks a variant. Strict video and audio run a
 * time line of their own: each stamp is the last one plus one duration, starting from
 * startTimeLineIfNeeded. Loose video keeps the device's stamps and moves them by frameOffset_.
 * Every variant compares master time with stamped time since the first frame. A drift past a
 * threshold shifts the stamp or marks the frame invalid, then calls markSync and rateCheck.
 * driftThreshold narrows as time since the last markSync grows.
 */
#include "foundation/HXTimeStamper.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>

#include "foundation/HXLogQueue.h"
#include "foundation/HXVideoFrame.h"
#include "foundation/SampleData.h"
#include "platform/Log.h"

namespace {

// A drift larger than this is treated as a jump and corrected in one go by whole durations, not by
// one duration.
constexpr float kDiscontinuitySeconds = 0.5f;
// Added to the frame tolerance, so a frame ahead by exactly one duration is still kept.
constexpr float kSingleEpsilon = 1.1920929e-07f;
// rateCheck: below 90% of the target rate, the log queue keeps lines for 30 s; otherwise it keeps
// them for 600 s.
constexpr float kSlowRateFactor = 0.9f;
constexpr HXLogQueue::Seconds kSlowRateMaxAge{30.0};
constexpr HXLogQueue::Seconds kNormalMaxAge{600.0};

// The master clock's time as a steady clock, so that a test stepping the master clock
// steps the log queue's ages too. Nothing waits on it but through the system clock.
class MasterTimeClock final : public Clock {
 public:
  explicit MasterTimeClock(std::shared_ptr<HXAVClockReference> master) : master_(std::move(master)) {}
  // A non-finite master time reads as zero.
  TimePoint now() override {
    const double seconds = master_->getMasterClockTime().seconds();
    return TimePoint(std::chrono::duration_cast<Duration>(
        std::chrono::duration<double>(std::isfinite(seconds) ? seconds : 0.0)));
  }
  // Turns the deadline into a wait relative to the master clock's current time, then waits that
  // long on the system clock.
  bool waitUntil(TimePoint deadline, const std::function<bool()>& stop) override {
    return Clock::system()->waitFor(deadline - now(), stop);
  }
  void wake() override { Clock::system()->wake(); }

 private:
  const std::shared_ptr<HXAVClockReference> master_;
};
// Log queue lines printed when an audio block is dropped for running ahead.
constexpr int kAheadPrintLines = 100;

float secondsOf(const MediaTime& t) { return static_cast<float>(t.seconds()); }

// Brings a producer's stamp and duration to the stamper's timescale.
template <typename Frame>
void convertToTimescale(Frame& frame, int32_t timeScale) {
  // Converts only when the timescale differs, so stamps already at timeScale keep their exact
  // values.
  const auto rounding = MediaTime::Rounding::HalfAwayFromZero;
  if (frame.frameTimeStamp().timescale != timeScale)
    frame.setFrameTimeStamp(frame.frameTimeStamp().convertScale(timeScale, rounding));
  if (frame.frameDuration().timescale != timeScale)
    frame.setFrameDuration(frame.frameDuration().convertScale(timeScale, rounding));
}

}  // namespace

HXTimeStamper::HXTimeStamper(std::string deviceName, bool isVideo, const MediaTime& targetDuration,
                             bool strictTiming, std::shared_ptr<HXAVClockReference> clock)
    : timeScale_(targetDuration.timescale),
      isVideo_(isVideo),
      deviceName_(std::move(deviceName)),
      targetDuration_(targetDuration),
      clock_(std::move(clock)) {
  // Logged only. Construction goes on, and the thresholds and rates derived below then come out as
  // zero.
  if (!targetDuration.isNumeric() || targetDuration.value <= 0 || targetDuration.timescale <= 0) {
    HXLogError("[{}] time stamper needs a positive target duration, got {}", deviceName_,
               targetDuration.description());
  }
  // Video rate is frames per second, e.g. 1001 at 60000 gives 59.94. Audio rate is the timescale,
  // i.e. samples per second, because detectedRate counts samples for audio.
  if (isVideo_) {
    const double seconds = targetDuration.isNumeric() ? targetDuration.seconds() : 0.0;
    targetRate_ = seconds > 0.0 ? static_cast<float>(1.0 / seconds) : 0.0f;
    strictTiming_ = strictTiming;
  } else {
    targetRate_ = static_cast<float>(timeScale_);
    strictTiming_ = true;
  }
  // Must run here: setup creates the log queue that every correction writes to.
  setup();
}

HXTimeStamper::~HXTimeStamper() = default;

// Clearing M0 makes the next frame start a new time line. The remaining start values are set by
// startTimeLineIfNeeded or by the loose variant's first-frame branch.
void HXTimeStamper::setup() {
  firstFrameMasterTime_ = MediaTime{};
  lastFrameTimeStamp_ = MediaTime{};
  frameOffset_ = MediaTime{};
  skipFrameCount_ = 0;
  // The queue ages its collection on the master clock, so tests can step it.
  logQueue_ = std::make_unique<HXLogQueue>(deviceName_,
                                           clock_ ? std::make_shared<MasterTimeClock>(clock_) : nullptr);
}

void HXTimeStamper::setTargetDuration(const MediaTime& targetDuration) {
  // Only the value is compared, not the timescale. Clearing skipFrameCount_ lets the next frame
  // through, and the kept frame then works out the thinning again.
  if (targetDuration.value == targetDuration_.value) return;
  targetDuration_ = targetDuration;
  skipFrameCount_ = 0;
}

float HXTimeStamper::detectedRate() const {
  const float elapsed = connectionTime();
  // The negated test also catches NaN; no elapsed time gives a rate of 0.
  if (!(elapsed > 0.0f)) return 0.0f;
  return static_cast<float>(isVideo_ ? frameCount_ : sampleCount_) / elapsed;
}

MediaTime HXTimeStamper::now() const {
  // Without a clock every frame sees time zero, so master elapsed time never grows.
  if (!clock_) return MediaTime::make(0, timeScale_);
  return clock_->getMasterClockRefForTimescale(timeScale_);
}

double HXTimeStamper::currentSeconds() const {
  if (clock_) return clock_->getMasterClockTime().seconds();
  // Steady clock seconds, used only for measuring time since markSync.
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double HXTimeStamper::secondsSinceLastSync() const { return currentSeconds() - lastSyncTime_; }

void HXTimeStamper::startTimeLineIfNeeded(MediaTime& now) {
  if (firstFrameMasterTime_.isValid()) return;
  int64_t value = now.value;
  // Rounds down to a whole target duration. Example: now 123456 with duration 1001 gives 123123.
  if (targetDuration_.value > 0) value -= value % targetDuration_.value;
  const MediaTime start = MediaTime::make(value, timeScale_);
  firstFrameMasterTime_ = start;
  firstFrameTimeStamp_ = start;
  // One duration before the start, so the first stamp, last plus one duration, lands exactly on
  // start.
  lastFrameTimeStamp_ = start - targetDuration_;
  frameCount_ = 0;
  markSync();
  // The caller's current time moves to the start as well, so the first frame measures zero master
  // elapsed time.
  now = start;
  HXLogInfo("[{}]: synchronize to master clock time: [{}] : [{}]", deviceName_, start.value,
            start.timescale);
}

float HXTimeStamper::frameTolerance() const {
  if (timeScale_ <= 0) return kSingleEpsilon;
  // Example: 1001 at 60000 gives about 0.01668 s.
  return static_cast<float>(targetDuration_.value) / static_cast<float>(timeScale_) +
         kSingleEpsilon;
}

// Right after a correction the next one needs a large drift: 0.5 s in the first second, narrowing
// step by step to two frames until 256 s, then one frame.
float HXTimeStamper::driftThreshold() const {
  const double t = secondsSinceLastSync();
  if (t < 1.0) return 0.5f;
  if (t < 2.0) return 0.25f;
  if (t < 4.0) return 0.125f;
  if (t < 16.0) return 0.08f;
  const float k = frameTolerance();
  return t < 256.0 ? 2.0f * k : k;
}

float HXTimeStamper::looseDriftThreshold() const {
  const double t = secondsSinceLastSync();
  if (t < 16.0) return driftThreshold();
  const float k = frameTolerance();
  // Past 16 s at least 40 ms until 256 s, then one frame, so loose video tolerates more than the
  // strict variants.
  return t < 256.0 ? std::max(k, 0.04f) : k;
}

MediaTime HXTimeStamper::shiftForDrift(float drift, int64_t d) const {
  // The drift is truncated to whole timescale units, then to whole durations. Example: 0.7 s at
  // 60000 is 42000 units; with d 1001 that gives 41 × 1001 = 41041.
  const float units = drift * static_cast<float>(timeScale_);
  if (d == 0 || !std::isfinite(units)) return MediaTime::make(0, timeScale_);
  const auto whole = static_cast<int64_t>(units);
  return MediaTime::make(whole / d * d, timeScale_);
}

void HXTimeStamper::postLog(std::string line) { logQueue_->postLog(std::move(line)); }

void HXTimeStamper::rateCheck() {
  const float rate = detectedRate();
  // Example: a target of 59.94 fps counts as slow below about 53.95.
  if (rate < kSlowRateFactor * targetRate_) {
    logQueue_->setMaxAge(kSlowRateMaxAge);
    postLog(fmt::format("[{}] Slow {} capture rate: [{:f}] < [{:f}]", deviceName_,
                        isVideo_ ? "video" : "audio", rate, targetRate_));
  } else {
    logQueue_->setMaxAge(kNormalMaxAge);
  }
}

void HXTimeStamper::synchronizeTimeStamp(HXVideoFrame& frame) {
  // The wrong kind of input is marked invalid so the caller drops it.
  if (!isVideo_) {
    HXLogError("[{}] audio time stamper given a video frame", deviceName_);
    frame.setIsValid(false);
    return;
  }
  convertToTimescale(frame, timeScale_);
  if (strictTiming_) {
    synchronizeStrictTimeStampForVideo(frame);
  } else {
    synchronizeTimeStampForVideo(frame);
  }
}

void HXTimeStamper::synchronizeTimeStamp(SampleData& block) {
  if (isVideo_) {
    HXLogError("[{}] video time stamper given an audio block", deviceName_);
    block.setIsValid(false);
    return;
  }
  convertToTimescale(block, timeScale_);
  synchronizeTimeStampForAudio(block);
}

void HXTimeStamper::synchronizeStrictTimeStampForVideo(HXVideoFrame& frame) {
  // Frames after a kept one are dropped until the skip count runs out.
  if (skipFrameCount_ > 0) {
    frame.setIsValid(false);
    --skipFrameCount_;
    return;
  }
  // The device's own duration, read before it may be replaced below; it decides the thinning.
  const int64_t ownDuration = frame.frameDuration().value;
  MediaTime current = now();
  startTimeLineIfNeeded(current);

  MediaTime d = frame.frameDuration();
  // A duration shorter than the target or longer than one second (more than timeScale units)
  // becomes the target, so a strict stamp never advances by less than one target duration.
  if (!d.isNumeric() || d.value < targetDuration_.value || d.value > timeScale_)
    d = targetDuration_;

  MediaTime stamp = lastFrameTimeStamp_ + d;
  masterElapsedSeconds_ = secondsOf(current - firstFrameMasterTime_);
  const float elapsed = secondsOf(stamp - firstFrameTimeStamp_);
  bool valid = true;
  // Positive drift means the stamps lag the master clock; negative means they run ahead of it.
  const float drift = masterElapsedSeconds_ - elapsed;
  const float threshold = driftThreshold();
  const float tolerance = frameTolerance();

  // Example: 0.7 s behind moves the stamp by whole durations. 0.3 s behind, three seconds after a
  // sync, is past 0.125 and adds one duration. 0.05 s behind stays as it is.
  if (drift > kDiscontinuitySeconds) {
    const MediaTime shift = shiftForDrift(drift, d.value);
    stamp = stamp + shift;
    postLog(fmt::format("[{}] Video Frame discontinuity.  Offsetting time by: [{:f}]", deviceName_,
                        shift.seconds()));
    postLog(fmt::format("master: [{:f}] elapsed: [{:f}] count: {}", masterElapsedSeconds_, elapsed,
                        frameCount_));
    markSync();
    rateCheck();
  } else if (drift > threshold) {
    stamp = stamp + d;
    postLog(fmt::format("[{}] Video frame behind: [{:f}] > [{:f}] Offsetting time: [{:f}]",
                        deviceName_, drift, threshold, d.seconds()));
    postLog(fmt::format("master: [{:f}] elapsed: [{:f}] count: {}", masterElapsedSeconds_, elapsed,
                        frameCount_));
    markSync();
    rateCheck();
  } else if (drift < -tolerance) {
    valid = false;
    postLog(fmt::format("[{}] Video frame ahead: [{:f}] < [-{:f}] Deleting frame: [{:f}]",
                        deviceName_, drift, tolerance, stamp.seconds()));
    postLog(fmt::format("master: [{:f}] elapsed: [{:f}] diff: [{:f}]", masterElapsedSeconds_,
                        elapsed, drift));
    markSync();
    rateCheck();
  }

  frame.setIsValid(valid);
  if (!valid) return;
  // A device faster than the target is thinned to it: duration 1000 against a target
  // of 2000 keeps every second frame.
  if (ownDuration >= 2 && ownDuration <= d.value) {
    skipFrameCount_ = static_cast<int32_t>(d.value / (ownDuration - 1) - 1);
  }
  frame.setFrameTimeStamp(stamp);
  frame.setFrameDuration(d);
  lastFrameTimeStamp_ = stamp;
  ++frameCount_;
}

void HXTimeStamper::synchronizeTimeStampForAudio(SampleData& block) {
  MediaTime current = now();
  startTimeLineIfNeeded(current);

  MediaTime d = block.frameDuration();
  // A block lasts its sample count in timescale units, e.g. 1024 samples at 48000, whatever
  // duration the producer gave.
  if (!d.isNumeric() || d.value != block.numSamples())
    d = MediaTime::make(block.numSamples(), timeScale_);

  MediaTime stamp = lastFrameTimeStamp_ + d;
  masterElapsedSeconds_ = secondsOf(current - firstFrameMasterTime_);
  const float elapsed = secondsOf(stamp - firstFrameTimeStamp_);
  bool valid = true;

  // No correction in the first master second, so the start of capture is not judged.
  if (masterElapsedSeconds_ > 1.0f) {
    const float drift = masterElapsedSeconds_ - elapsed;
    const float threshold = driftThreshold();
    if (drift > kDiscontinuitySeconds) {
      const MediaTime shift = shiftForDrift(drift, d.value);
      stamp = stamp + shift;
      postLog(fmt::format("[{}] Audio Frame discontinuity.  Offsetting time by: [{:f}]",
                          deviceName_, shift.seconds()));
      postLog(fmt::format("master: [{:f}] elapsed: [{:f}] count: {}", masterElapsedSeconds_,
                          elapsed, frameCount_));
      markSync();
      rateCheck();
    } else if (drift > threshold) {
      stamp = stamp + d;
      postLog(fmt::format("[{}] Audio frame behind: [{:f}] > [{:f}] Offsetting time: [{:f}]",
                          deviceName_, drift, threshold, d.seconds()));
      postLog(fmt::format("master: [{:f}] elapsed: [{:f}] count: [{}]", masterElapsedSeconds_,
                          elapsed, frameCount_));
      markSync();
      rateCheck();
    } else if (drift < -threshold) {
      valid = false;
      postLog(fmt::format("[{}] Audio frame ahead: [{:f}] < [-{:f}] Deleting frame: [{:f}]",
                          deviceName_, drift, threshold, stamp.seconds()));
      postLog(fmt::format("master: [{:f}] elapsed: [{:f}] diff: [{:f}] count: [{}]",
                          masterElapsedSeconds_, elapsed, drift, frameCount_));
      // Prints up to 100 queued lines for the run-up to the dropped block.
      logQueue_->printLogQueue(kAheadPrintLines);
      markSync();
      rateCheck();
    }
  }

  block.setIsValid(valid);
  if (!valid) return;
  block.setFrameTimeStamp(stamp);
  block.setFrameDuration(d);
  lastFrameTimeStamp_ = stamp;
  ++frameCount_;
  // Feeds detectedRate, which counts samples for audio.
  sampleCount_ += block.numSamples();
}

void HXTimeStamper::synchronizeTimeStampForVideo(HXVideoFrame& frame) {
  const MediaTime current = now();
  const MediaTime ts = frame.frameTimeStamp();
  MediaTime d = frame.frameDuration();
  // Unlike the strict variant, a short duration is accepted here; only negative or over-one-second
  // durations fall back to the target.
  if (!d.isNumeric() || d.value < 0 || d.value > timeScale_) {
    postLog(fmt::format("{}: bad duration: [{}]", "HXTimeStamper::synchronizeTimeStampForVideo",
                        d.value));
    d = targetDuration_;
  }

  // The loose time line starts at the unrounded master time and the device's own first stamp.
  if (!firstFrameMasterTime_.isValid()) {
    firstFrameMasterTime_ = current;
    firstFrameTimeStamp_ = ts;
    lastFrameTimeStamp_ = ts;
    frameOffset_ = MediaTime::make(0, timeScale_);
    frameCount_ = 0;
    markSync();
  }

  // A jump back, or more than a second forward: follow the previous frame by one duration.
  if (ts.value < lastFrameTimeStamp_.value ||
      ts.value > lastFrameTimeStamp_.value + lastFrameTimeStamp_.timescale) {
    postLog(fmt::format("[{}] timestamp discontinuity.  [{}] < [{}]", deviceName_, ts.value,
                        lastFrameTimeStamp_.value));
    const MediaTime jump = ts - lastFrameTimeStamp_;
    frameOffset_ = frameOffset_ - jump + d;
    postLog(fmt::format("diff: [{}] offset: [{}] duration: [{}] / [{}]", jump.value,
                        frameOffset_.value, d.value, d.timescale));
    postLog(fmt::format("new frame time: [{}] offset: [{}]", (ts + frameOffset_).value,
                        frameOffset_.value));
  }

  // Holds the device's raw stamp, not the output one, so the next discontinuity test compares
  // device stamps.
  lastFrameTimeStamp_ = ts;
  const MediaTime out = ts + frameOffset_;
  masterElapsedSeconds_ = secondsOf(current - firstFrameMasterTime_);
  const float elapsed = secondsOf(out - firstFrameTimeStamp_);
  // Output stamp is M0 plus the offset device time since the first frame.
  MediaTime stamp = firstFrameMasterTime_ + (out - firstFrameTimeStamp_);
  bool valid = true;

  if (masterElapsedSeconds_ > 1.0f) {
    const float drift = masterElapsedSeconds_ - elapsed;
    const float threshold = looseDriftThreshold();
    if (drift > threshold) {
      // The offset also grows, so every later frame moves by one duration too.
      stamp = stamp + d;
      frameOffset_ = frameOffset_ + d;
      postLog(fmt::format("[{}] Video Frame arrived too slow.  Offsetting time by: [{:f}]",
                          deviceName_, d.seconds()));
      postLog(fmt::format("master: [{:f}] elapsed: [{:f}] count: {}", masterElapsedSeconds_,
                          elapsed, frameCount_));
      markSync();
      rateCheck();
    } else if (drift < -threshold) {
      // The offset shrinks by one duration, pulling later frames earlier; the dropped frame still
      // gets its stamp set below.
      frameOffset_ = frameOffset_ - d;
      valid = false;
      postLog(fmt::format("[{}] Video Frame arrived too fast.  Deleting frame for time: [{:f}]",
                          deviceName_, stamp.seconds()));
      postLog(fmt::format("master: [{:f}] elapsed: [{:f}] diff: [{:f}]", masterElapsedSeconds_,
                          elapsed, drift));
      markSync();
      rateCheck();
    }
  }

  // Stamp and duration are written even for an invalid frame; only valid frames are counted.
  frame.setFrameTimeStamp(stamp);
  frame.setFrameDuration(d);
  frame.setIsValid(valid);
  if (valid) ++frameCount_;
}
