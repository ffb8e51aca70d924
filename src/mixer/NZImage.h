// The composited picture travelling from its producer (the mixer thread, a slot, the
// picture-in-picture manager) to the renderer: the picture recipe, the output size it
// is meant for, its master-clock time and the frames whose memory the recipe still
// reads. Built by one thread, then handed over whole; never changed by two at once.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "mixer/CompositeImage.h"
#include "platform/MediaTime.h"

class HXVideoFrame;

class NZImage {
 public:
  // Time stamp zero (0 at time scale 1), no frames held, size 0 x 0.
  explicit NZImage(CompositeImagePtr ciImage = nullptr);

  int32_t frameHeight() const { return frameHeight_; }
  void setFrameHeight(int32_t v) { frameHeight_ = v; }
  int32_t frameWidth() const { return frameWidth_; }
  void setFrameWidth(int32_t v) { frameWidth_ = v; }
  const CompositeImagePtr& ciImage() const { return ciImage_; }
  void setCiImage(CompositeImagePtr v) { ciImage_ = std::move(v); }

  // Kept alive with the picture, in the order added; nothing is ever removed.
  const std::vector<std::shared_ptr<HXVideoFrame>>& bufferRefs() const { return bufferRefs_; }
  void setBufferRefs(std::vector<std::shared_ptr<HXVideoFrame>> refs) { bufferRefs_ = std::move(refs); }
  void addBufferRef(std::shared_ptr<HXVideoFrame> frame);
  // Takes over the frames another image holds (appended after this image's own).
  void addBufferRefsFrom(const NZImage& other);

  const MediaTime& frameTimeStamp() const { return frameTimeStamp_; }
  void setFrameTimeStamp(const MediaTime& t) { frameTimeStamp_ = t; }

 private:
  int32_t frameHeight_ = 0;
  int32_t frameWidth_ = 0;
  CompositeImagePtr ciImage_;
  std::vector<std::shared_ptr<HXVideoFrame>> bufferRefs_;
  MediaTime frameTimeStamp_ = MediaTime::zero();
};
