// Decodes a clip's pictures ahead of the player on a thread of its own, into a queue of
// at most kCapacity pictures. Overflow rule: a full queue makes the decoder wait, so no
// picture is dropped and memory stays bounded (kCapacity decoded pictures). Any thread:
// the queue and requests are guarded by mutex_; the reader belongs to the thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <thread>

#include "platform/Mutex.h"
#include "replay/HXClipReader.h"

class HXClipDecodeAhead {
 public:
  static constexpr std::size_t kCapacity = 6;

  explicit HXClipDecodeAhead(std::unique_ptr<HXClipReader> reader);
  ~HXClipDecodeAhead();
  HXClipDecodeAhead(const HXClipDecodeAhead&) = delete;
  HXClipDecodeAhead& operator=(const HXClipDecodeAhead&) = delete;

  // The next picture in order, waiting for the decoder when none is ready yet; a null
  // frame at the end of the clip.
  HXClipReader::Picture next();
  // Drops the queued pictures and repositions; the next picture is the key frame at or
  // before `time`. Waits for the decoder to answer.
  bool seek(MediaTime time);
  // Pictures decoded and waiting now.
  std::size_t queued() const;

 private:
  void run();

  std::unique_ptr<HXClipReader> reader_;  // decoder thread only (and before it starts)
  mutable Mutex mutex_;
  std::condition_variable_any changed_;
  std::deque<HXClipReader::Picture> queue_ GUARDED_BY(mutex_);
  bool atEnd_ GUARDED_BY(mutex_) = false;
  bool stop_ GUARDED_BY(mutex_) = false;
  std::optional<MediaTime> seekRequest_ GUARDED_BY(mutex_);
  uint64_t seekAsked_ GUARDED_BY(mutex_) = 0;
  uint64_t seekDone_ GUARDED_BY(mutex_) = 0;
  bool seekResult_ GUARDED_BY(mutex_) = true;
  std::thread thread_;
};
