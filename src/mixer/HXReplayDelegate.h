// A source's replay channel as its mixer slot sees it: it takes every frame the slot
// hands to the video mixer, on the mixer thread, while replay is enabled, and posts
// "ReplayStatusUpdate" (object: itself) when its enabled state changes, so that the slot
// sizes its device's frame pool to the replay length.
// Implementations are safe from any thread.
#pragma once

#include <memory>

class HXVideoFrame;

class HXReplayDelegate {
 public:
  virtual ~HXReplayDelegate() = default;
  virtual bool replayEnabled() const = 0;
  // Seconds of source the channel keeps.
  virtual float replayDuration() const = 0;
  // Whether the source's device can replay; the slot tells the channel when the device
  // starts delivering and takes it back when the device changes. NO also disables replay.
  virtual bool supportsReplay() const = 0;
  virtual void setSupportsReplay(bool supports) = 0;
  virtual void addVideoFrame(const std::shared_ptr<HXVideoFrame>& frame) = 0;
};
