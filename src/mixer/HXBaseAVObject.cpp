/*
 * Implements the per-source slot's two delay pipelines. Video frames wait in a delay queue and
 * move to the bounded ready queue once their stamp plus the video delay reaches the master clock.
 * requestVideoFrame then adds the delay to each stamp and drops late frames while newer ones wait.
 * Audio blocks share one queue whose first audioFrameDelay_ entries act as the delay, and
 * requestAudioFrame hands out the head only when blocks lie beyond that count, shifting its stamp
 * by the delay. queueLock_ guards both pipelines, while the power-saver flag is set by
 * notifications delivered on the main queue.
 */
#include "mixer/HXBaseAVObject.h"

#include <cmath>

#include "capture/HXCameraConstants.h"
#include "foundation/HXAVClockReference.h"
#include "foundation/HXLogQueue.h"
#include "foundation/HXSettings.h"
#include "foundation/HXVideoFrame.h"
#include "foundation/SampleData.h"
#include "mixer/HXAudioSourceConfiguration.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"

HXBaseAVObject::HXBaseAVObject(std::string name, int32_t sourceID)
    : HXBaseAVObject(std::move(name), sourceID, Environment{}) {}

// Empty environment fields fall back to the shared clock and the default center, but settings
// stays as given (possibly null) until settings() resolves it. Both observer lambdas copy the
// shared flag pointer rather than capturing this, so the flag lives as long as the lambdas do.
HXBaseAVObject::HXBaseAVObject(std::string name, int32_t sourceID, Environment environment)
    : name_(std::move(name)),
      sourceID_(sourceID),
      masterClock_(environment.masterClock ? environment.masterClock : HXAVClockReference::sharedManager()),
      notificationCenter_(environment.notificationCenter ? environment.notificationCenter
                                                         : &NotificationCenter::defaultCenter()),
      settings_(environment.settings) {
  // A zero delay means enqueueVideoFrame puts frames straight into the ready queue.
  videoDelayTime_ = MediaTime::make(0, kVideoTimescale);
  auto flag = powerSaverEnabled_;
  enteringPowerSaver_ = ScopedObserver(
      *notificationCenter_,
      notificationCenter_->addObserver("EnteringPowerSaver", nullptr,
                                       [flag](const Notification&) { flag->store(true); },
                                       DispatchQueue::main()));
  exitingPowerSaver_ = ScopedObserver(
      *notificationCenter_,
      notificationCenter_->addObserver("ExitingPowerSaver", nullptr,
                                       [flag](const Notification&) { flag->store(false); },
                                       DispatchQueue::main()));
}

HXBaseAVObject::~HXBaseAVObject() = default;

HXSettings& HXBaseAVObject::settings() {
  // call_once runs the fallback exactly once even when several threads ask first at the same time;
  // an injected settings pointer is left as it is.
  std::call_once(settingsOnce_, [this] {
    if (!settings_) settings_ = &HXSettings::sharedManager();
  });
  return *settings_;
}

std::shared_ptr<HXAudioSourceConfiguration> HXBaseAVObject::audioConfiguration() const {
  // The shared_ptr is copied under the lock, so the caller keeps its configuration alive even if
  // another thread replaces it right after.
  MutexLock lock(configurationMutex_);
  return audioConfiguration_;
}

void HXBaseAVObject::setAudioConfiguration(std::shared_ptr<HXAudioSourceConfiguration> configuration) {
  MutexLock lock(configurationMutex_);
  audioConfiguration_ = std::move(configuration);
}

bool HXBaseAVObject::alertShowHelp(const std::string& helpAnchor,
                                   const std::function<void(const std::string&)>& openURL) {
  if (helpAnchor.rfind("https://", 0) != 0) return false;
  if (openURL) openURL(helpAnchor);
  return true;
}

std::string HXBaseAVObject::systemPreferencesAnchor(int tag) {
  switch (tag) {
    case 0: return "General";
    case 1: return "Privacy_Camera";
    case 2: return "Privacy_Microphone";
    case 3: return "Privacy_ScreenCapture";
    default: return {};
  }
}

// The base version only logs; no rate is stored here.
void HXBaseAVObject::setSourceFrameRate(float) { HXLogError("Must be overridden"); }

// Callers hold queueLock_; the result is always in the 60000 timescale.
MediaTime HXBaseAVObject::nowLocked() const {
  // A process without a master clock runs on zero time.
  return masterClock_ ? masterClock_->getMasterClockRefForTimescale(kVideoTimescale)
                      : MediaTime::make(0, kVideoTimescale);
}

MediaTime HXBaseAVObject::videoDelayTime() const {
  MutexLock lock(queueLock_);
  return videoDelayTime_;
}

void HXBaseAVObject::postVideoLogLocked(std::string line) {
  if (videoLogs_) videoLogs_->postLog(std::move(line));
}

void HXBaseAVObject::postAudioLogLocked(std::string line) {
  if (audioLogs_) audioLogs_->postLog(std::move(line));
}

// ---------------------------------------------------------------- video

void HXBaseAVObject::setVideoDelaySeconds(float seconds) {
  // Whole sixtieths of a second, rounded half away from zero in single precision.
  const int64_t sixtieths = std::lround(60.0f * seconds);
  // One sixtieth is 1000 units at 60000. Example: 0.1 s gives lround(6.0f) = 6, so 6000; 0.125 s
  // gives lround(7.5f) = 8, so 8000.
  const int64_t value = sixtieths * 1000;
  MutexLock lock(queueLock_);
  // A request that rounds to the current value returns before videoDelaySeconds_ is stored, so
  // 0.101 after 0.1 keeps reporting 0.1.
  if (value == videoDelayTime_.value) return;
  // A longer delay needs no clean-up, because held frames simply wait longer.
  if (value < videoDelayTime_.value) {
    // Frames already due under the old delay would come out at once: drop them, and
    // what is ready now is too late for the new timing.
    const MediaTime now = nowLocked();
    const MediaTime oldDelay = videoDelayTime_;
    for (std::size_t i = 0; i < delayedVideoQueue_.count();) {
      auto f = delayedVideoQueue_.safeObjectAtIndex(i);
      // The old delay decides which frames are already overdue. i advances only when nothing was
      // removed, because a removal shifts the next frame into slot i.
      if (f->frameTimeStamp() + oldDelay < now) {
        delayedVideoQueue_.safeRemoveObjectAtIndex(i);
        lateVideoFrames_.fetch_add(1);
      } else {
        ++i;
      }
    }
    // Every frame in the ready queue is counted as late and cleared.
    lateVideoFrames_.fetch_add(videoFrameQueue_.count());
    videoFrameQueue_.safeRemoveAllObjects();
  }
  // videoDelayTime_ holds the rounded value, while videoDelaySeconds_ keeps the caller's unrounded
  // seconds.
  videoDelayTime_ = MediaTime::make(value, kVideoTimescale);
  videoDelaySeconds_.store(seconds);
  HXLogInfo("{}: delay: [{:f}] frames: [{}]", __func__, seconds, value);
}

// Stops at the first frame not yet due, so frames are released in queue order. Example: stamp
// 60000, delay 6000 and now 66000 moves the frame; now 65999 keeps it.
void HXBaseAVObject::releaseDueFramesLocked() {
  const MediaTime now = nowLocked();
  while (auto f = delayedVideoQueue_.safeFirstObject()) {
    if (f->frameTimeStamp() + videoDelayTime_ > now) break;
    videoFrameQueue_.safeAddObject(f);
    delayedVideoQueue_.safeRemoveObjectAtIndex(0);
  }
}

void HXBaseAVObject::enqueueVideoFrame(const std::shared_ptr<HXVideoFrame>& frame) {
  // Frames arriving in power-saver mode are discarded, not buffered.
  if (!frame || !frame->isValid() || powerSaverEnabled()) return;
  frame->setSourceID(sourceID());
  MutexLock lock(queueLock_);
  // The background source delivers constantly and never logs queue events.
  if (!videoLogs_ && sourceID() != HXCameraConstants::kBackgroundSource) {
    videoLogs_ = std::make_unique<HXLogQueue>(name_);
    // Video log lines age out after 60 s.
    videoLogs_->setMaxAge(HXLogQueue::Seconds(60.0));
  }
  // droppedCount is cumulative, so the difference around this push isolates the drops it caused,
  // including frames released from the delay queue into a full ready queue.
  const uint64_t droppedBefore = videoFrameQueue_.droppedCount();
  // With no delay, the frame bypasses the delay queue and anything still held there is cleared.
  if (videoDelayTime_.value <= 0) {
    videoFrameQueue_.safeAddObject(frame);
    delayedVideoQueue_.safeRemoveAllObjects();
  } else {
    delayedVideoQueue_.safeAddObject(frame);
    releaseDueFramesLocked();
  }
  const uint64_t dropped = videoFrameQueue_.droppedCount() - droppedBefore;
  if (dropped > 0) {
    postVideoLogLocked(fmt::format("[{}] video queue full [{}].  Dropping frame: [{}]", name_,
                                   videoFrameQueue_.count() + dropped, frame->timeCode().value));
  }
}

// Loops so that stale heads are removed until an on-time frame or the last queued frame is
// reached. It returns null when the head is more than a quarter second ahead.
std::shared_ptr<HXVideoFrame> HXBaseAVObject::requestVideoFrame(MediaTime referenceTime) {
  MutexLock lock(queueLock_);
  const MediaTime passed = referenceTime;
  MediaTime t = referenceTime;
  std::shared_ptr<HXVideoFrame> result;
  while (auto f = videoFrameQueue_.safeFirstObject()) {
    // The delay goes onto the time stamp once per delay value.
    if (f->frameDelay() != videoDelayTime_) {
      f->setFrameDelay(videoDelayTime_);
      f->setFrameTimeStamp(f->frameTimeStamp() + videoDelayTime_);
    }
    // A zero reference value means now; the clock is read once and reused for the later frames of
    // this pass.
    if (t.value == 0) t = nowLocked();
    const MediaTime d = f->frameTimeStamp() - t;
    const std::size_t count = videoFrameQueue_.count();
    // A late frame is kept only when it is the sole frame queued, so the mixer still gets a
    // picture.
    const bool late = d.value < 0 && count >= 2;
    if (late) {
      postVideoLogLocked(fmt::format("Deleting out of date sample: [{}] time: [{}] diff: {} queue: {}",
                                     name_, f->frameTimeStamp().value, d.value, count));
    }
    // At 60000, timescale/4 is 15000 units (0.25 s). Such a frame stays queued for a later
    // request.
    if (d.value > d.timescale / 4) {
      postVideoLogLocked(fmt::format("[{}]: [{}] Video time stamp ahead: [{}] > [{}] diff: [{:f}]", name_,
                                     count, f->frameTimeStamp().value, passed.value, d.seconds()));
      result = nullptr;
      break;
    }
    videoFrameQueue_.safeRemoveObjectAtIndex(0);
    result = f;
    // A late frame is removed and the loop moves on. If the next head is too early, result is
    // reset to null, so a dropped late frame is never returned.
    if (!late) break;
    lateVideoFrames_.fetch_add(1);  // a later frame is queued: this one is dropped
  }
  // This only logs; the ready queue is bounded by its own overflow rule.
  if (videoFrameQueue_.count() > static_cast<std::size_t>(kMaxVideoQueueSize))
    HXLogInfo("[{}]: Video queue growth: [{}]", name_, videoFrameQueue_.count());
  return result;
}

void HXBaseAVObject::flushVideoQueue() {
  MutexLock lock(queueLock_);
  videoFrameQueue_.safeRemoveAllObjects();
}

// ---------------------------------------------------------------- audio

int32_t HXBaseAVObject::audioFramesQueuedLocked() const {
  // The first audioFrameDelay_ blocks are the delay itself; only the excess is available. Example:
  // 10 queued with delay 4 gives 6, and 3 queued gives 0.
  const auto n = static_cast<int32_t>(audioFrameQueue_.count()) - audioFrameDelay_.load();
  return n > 0 ? n : 0;
}

int32_t HXBaseAVObject::audioFramesQueued() const {
  // Same arithmetic as the locked variant.
  const auto n = static_cast<int32_t>(audioFrameQueue_.count()) - audioFrameDelay_.load();
  return n > 0 ? n : 0;
}

void HXBaseAVObject::flushAudioQueue() {
  MutexLock lock(queueLock_);
  audioFrameQueue_.safeRemoveAllObjects();
}

void HXBaseAVObject::updateAudioSourceDelay(float milliseconds) {
  // Milliseconds become 1024-sample blocks at 48 kHz, truncated. Example: 100 ms gives 4.6875, so
  // 4 blocks; 20 ms gives 0.9375, so 0.
  const float blocks = milliseconds * (48000.0f / 1024.0f) / 1000.0f;
  const auto frames = static_cast<int32_t>(blocks);
  // A new value that maps to the same block count returns here without taking the lock.
  if (frames == audioFrameDelay_.load()) return;
  MutexLock lock(queueLock_);
  const int32_t old = audioFrameDelay_.load();
  // Shrinking the delay drops the surplus oldest blocks so they are not all released at once, and
  // at least one block is always kept. Example: going from 8 to 3 with 6 queued removes 5. Growing
  // the delay removes nothing.
  for (int32_t remove = old - frames; remove > 0 && audioFrameQueue_.count() >= 2; --remove) {
    audioFrameQueue_.safeRemoveObjectAtIndex(0);
    droppedAudioFrames_.fetch_add(1);
  }
  audioFrameDelay_.store(frames);
  cachedAudioDelay_.store(milliseconds);
  HXLogInfo("{}: delay: [{:f}] frames: [{}]", __func__, milliseconds, frames);
}

void HXBaseAVObject::enqueueAudioFrame(const std::shared_ptr<SampleData>& sample) {
  {
    MutexLock lock(queueLock_);
    // The audio log is made on the first block, and its lines age out after 10 s.
    if (!audioLogs_) {
      audioLogs_ = std::make_unique<HXLogQueue>(name_);
      audioLogs_->setMaxAge(HXLogQueue::Seconds(10.0));
    }
  }
  // Picked up lazily, outside the queue lock (the update takes it itself).
  if (auto configuration = audioConfiguration()) {
    const float delay = configuration->audioDelay();
    // The 0.01 ms tolerance keeps float noise from reapplying the same delay.
    if (std::fabs(delay - cachedAudioDelay_.load()) > 0.01f) updateAudioSourceDelay(delay);
  }
  if (!sample || powerSaverEnabled()) return;
  sample->setSourceID(sourceID());
  MutexLock lock(queueLock_);
  const int32_t queued = audioFramesQueuedLocked();
  // Accepted while at most 100 blocks lie past the delay; the delay blocks themselves are not
  // limited here.
  if (queued <= kMaxAudioFramesQueued) {
    audioFrameQueue_.safeAddObject(sample);
    return;
  }
  droppedAudioFrames_.fetch_add(1);
  postAudioLogLocked(fmt::format("[{}] audio queue backlog dropping sample. input queue: [{}] output queue: [{}]",
                                 name_, audioFrameQueue_.count(), queued));
}

std::shared_ptr<SampleData> HXBaseAVObject::requestAudioFrame(MediaTime requestTime) {
  // This check is a quick pre-check; each pass of the loop rechecks under the lock.
  if (audioFramesQueued() == 0) return nullptr;
  std::shared_ptr<SampleData> result;
  for (;;) {
    // The lock is held per pass and released at every break or continue.
    MutexLock lock(queueLock_);
    const int32_t beyond = audioFramesQueuedLocked();
    if (beyond <= 0) break;
    auto c = audioFrameQueue_.safeFirstObject();
    if (!c) return nullptr;
    // The delay as a time is blocks × 1024 samples at 48000. Example: 4 blocks give 4096 units,
    // about 85 ms.
    const MediaTime delay = MediaTime::make(int64_t(audioFrameDelay_.load()) * kAudioFrameSamples, kAudioTimescale);
    // take shifts the head's stamp by the delay, pops it and makes it the result.
    auto take = [&] {
      c->setFrameTimeStamp(c->frameTimeStamp() + delay);
      audioFrameQueue_.safeRemoveObjectAtIndex(0);
      result = c;
    };
    // Without a request time in the block's own timescale, stamps cannot be compared, so the head
    // is handed out unchecked.
    const bool checked = requestTime.timescale != 0 && requestTime.timescale == c->timeCode().timescale;
    if (!checked) {
      take();
      break;
    }
    // diff is the delayed stamp minus the request time; a negative diff means the block is late.
    const int64_t diff = delay.value + c->frameTimeStamp().value - requestTime.value;
    if (diff < 0) {
      postAudioLogLocked(fmt::format("Deleting out of date sample: {} diff: {}", name_, diff));
      // The late block is taken, but the loop continues. A later fitting block replaces it; a
      // too-early one turns the result into null; if no block remains beyond the delay, the late
      // one is returned.
      take();
      continue;
    }
    const int64_t scale = requestTime.timescale;
    // At 48000, scale/10 is 4800 units (0.1 s). The head stays queued and null is returned.
    if (diff > scale / 10) {
      const std::size_t count = audioFrameQueue_.count();
      postAudioLogLocked(fmt::format("[{}] Audio out of sync: [{}] time: [{}] diff: [{}] delay: [{}] queue: [{}]",
                                     name_, c->frameTimeStamp().value, requestTime.value, diff, delay.value,
                                     count));
      // When the head is more than a second early but the next block is less than a second away,
      // the head's stamp is treated as bad. Example: scale 48000, head diff 96000, next diff 1024:
      // the head is dropped, and null is still returned this time.
      if (diff > scale && count >= 2) {
        auto next = audioFrameQueue_.safeObjectAtIndex(1);
        const int64_t nextStamp = next ? next->frameTimeStamp().value : 0;
        if (nextStamp + delay.value - requestTime.value < scale) {
          // The head's stamp is off while the next block is nearly due: drop the head.
          audioFrameQueue_.safeRemoveObjectAtIndex(0);
          droppedAudioFrames_.fetch_add(1);
          postAudioLogLocked(fmt::format("Flush frame with bad timestamp. Next Sample: [{}]", nextStamp));
        }
      }
      result = nullptr;
      break;
    }
    // From 11 blocks past the delay the backlog is logged, but the head is still returned.
    if (beyond >= 11) {
      postAudioLogLocked(fmt::format("[{}] Audio queue growth: [{}] time: [{}] diff: [{}] delay: [{}] queue: [{}]",
                                     name_, c->frameTimeStamp().value, requestTime.value, diff, delay.value,
                                     beyond));
    }
    take();
    break;
  }
  return result;
}
