// The program frames' hand-off from the video mixer's render completion to the
// recorder's encoder feed thread. Any thread. The capacity lies above the recorder's
// backlog failure rule (more than 60 frames waiting fails the stream), so the queue
// never drops while a feed thread takes frames; it only keeps memory bounded while
// none does (before the feed thread has found it).
#pragma once

#include <cstddef>
#include <memory>

#include "platform/BoundedQueue.h"

class HXVideoFrame;

class HXEncoderHandOff : public BoundedQueue<std::shared_ptr<HXVideoFrame>> {
 public:
  // 1.5 s at 60 frames a second.
  static constexpr std::size_t kCapacity = 90;

  HXEncoderHandOff() : BoundedQueue(kCapacity, QueueOverflowRule::DropOldest) {}
};
