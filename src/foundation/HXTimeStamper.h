// Re-stamps one device's video frames or audio blocks onto the master clock: a regular
// time line, one duration per frame, that starts on a whole duration of the master
// clock and is pulled back to it by shifting or dropping frames. Not shared: called
// from the device's capture thread (video) or its serial audio queue (audio) only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/HXAVClockReference.h"
#include "platform/MediaTime.h"

class HXLogQueue;
class HXVideoFrame;
class SampleData;

class HXTimeStamper {
 public:
  // `targetDuration`: one frame at the device's rate at 60000 (video), or 1024 samples
  // at 48000 (audio); every stamp is made at its timescale. Audio stampers are always
  // strict. `clock` defaults to the process master clock; null means no clock (now
  // reads as zero).
  HXTimeStamper(std::string deviceName, bool isVideo, const MediaTime& targetDuration,
                bool strictTiming,
                std::shared_ptr<HXAVClockReference> clock = HXAVClockReference::sharedManager());
  ~HXTimeStamper();
  HXTimeStamper(const HXTimeStamper&) = delete;
  HXTimeStamper& operator=(const HXTimeStamper&) = delete;

  // Starts a new time line at the next frame.
  void setup();
  // A new frame duration (the device's rate changed); the same value changes nothing.
  void setTargetDuration(const MediaTime& targetDuration);

  // Sets the frame's frameTimeStamp, frameDuration and validity; the caller drops a
  // frame that is not valid afterwards.
  void synchronizeTimeStamp(HXVideoFrame& frame);
  void synchronizeTimeStamp(SampleData& block);
  // The variants: strict video, loose video (follows the device's own stamps), audio.
  void synchronizeStrictTimeStampForVideo(HXVideoFrame& frame);
  void synchronizeTimeStampForVideo(HXVideoFrame& frame);
  void synchronizeTimeStampForAudio(SampleData& block);

  // Frames (video) or samples (audio) per second of master time since the first frame.
  float detectedRate() const;
  // Master-clock seconds from the first frame to the last one.
  float connectionTime() const { return masterElapsedSeconds_; }
  const MediaTime& targetDuration() const { return targetDuration_; }
  const std::string& deviceName() const { return deviceName_; }
  void setDeviceName(std::string name) { deviceName_ = std::move(name); }

  // State, for the device's diagnostics and tests.
  const MediaTime& firstFrameMasterTime() const { return firstFrameMasterTime_; }
  const MediaTime& firstFrameTimeStamp() const { return firstFrameTimeStamp_; }
  const MediaTime& lastFrameTimeStamp() const { return lastFrameTimeStamp_; }
  const MediaTime& frameOffset() const { return frameOffset_; }
  int64_t frameCount() const { return frameCount_; }
  int64_t sampleCount() const { return sampleCount_; }
  int32_t skipFrameCount() const { return skipFrameCount_; }
  int32_t timeScale() const { return timeScale_; }
  float targetRate() const { return targetRate_; }
  bool isVideo() const { return isVideo_; }
  bool strictTiming() const { return strictTiming_; }
  HXLogQueue& logQueue() { return *logQueue_; }

 private:
  MediaTime now() const;
  // Monotonic seconds for lastSyncTime: the master clock when there is one.
  double currentSeconds() const;
  double secondsSinceLastSync() const;
  void markSync() { lastSyncTime_ = currentSeconds(); }
  // First frame of a strict or audio time line: start on a whole target duration.
  void startTimeLineIfNeeded(MediaTime& now);
  // K: about one frame duration, in seconds.
  float frameTolerance() const;
  float driftThreshold() const;
  float looseDriftThreshold() const;
  // Whole durations `d` covered by `drift` seconds, at timeScale.
  MediaTime shiftForDrift(float drift, int64_t d) const;
  void rateCheck();
  void postLog(std::string line);

  MediaTime firstFrameMasterTime_;  // M0; unset until the first frame
  MediaTime firstFrameTimeStamp_;   // T0
  MediaTime lastFrameTimeStamp_;    // L
  MediaTime frameOffset_;           // O, loose variant
  float masterElapsedSeconds_ = 0.0f;
  int64_t frameCount_ = 0;
  int64_t sampleCount_ = 0;
  double lastSyncTime_ = 0.0;
  int32_t skipFrameCount_ = 0;
  int32_t timeScale_ = 0;
  float targetRate_ = 0.0f;
  bool isVideo_ = false;
  bool strictTiming_ = true;
  std::unique_ptr<HXLogQueue> logQueue_;
  std::string deviceName_;
  MediaTime targetDuration_;
  const std::shared_ptr<HXAVClockReference> clock_;
};
