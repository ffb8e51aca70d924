/*
 * Holds a picture recipe and the frames whose memory it reads; frame references are only appended,
 * skipping null frames and self-copies.
 */
#include "mixer/NZImage.h"

NZImage::NZImage(CompositeImagePtr ciImage) : ciImage_(std::move(ciImage)) {}

void NZImage::addBufferRef(std::shared_ptr<HXVideoFrame> frame) {
  if (frame) bufferRefs_.push_back(std::move(frame));
}

void NZImage::addBufferRefsFrom(const NZImage& other) {
  if (&other == this) return;
  bufferRefs_.insert(bufferRefs_.end(), other.bufferRefs_.begin(), other.bufferRefs_.end());
}
