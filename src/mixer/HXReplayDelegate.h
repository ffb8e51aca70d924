// A source's replay channel as its mixer slot sees it: it takes every frame the slot
// hands to the video mixer, on the mixer thread, while replay is enabled.
// Implementations are safe from any thread.
#pragma once

#include <memory>

class HXVideoFrame;

class HXReplayDelegate {
 public:
  virtual ~HXReplayDelegate() = default;
  virtual bool replayEnabled() const = 0;
  virtual void addVideoFrame(const std::shared_ptr<HXVideoFrame>& frame) = 0;
};
