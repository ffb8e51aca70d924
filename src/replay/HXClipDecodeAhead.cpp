/*
 * Runs an HXClipReader on a worker thread that keeps up to kCapacity pictures queued for next().
 * Requests and results meet under mutex_ and changed_. seek posts a request with a fresh sequence
 * number and waits for run() to report it done. next() waits until no seek is outstanding and
 * either a picture or the end is there.
 */
#include "replay/HXClipDecodeAhead.h"

HXClipDecodeAhead::HXClipDecodeAhead(std::unique_ptr<HXClipReader> reader) : reader_(std::move(reader)) {
  thread_ = std::thread([this] { run(); });
}

HXClipDecodeAhead::~HXClipDecodeAhead() {
  {
    MutexLock lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void HXClipDecodeAhead::run() {
  UniqueLock lock(mutex_);
  while (!stop_) {
    if (seekRequest_) {
      const MediaTime time = *seekRequest_;
      // Waiters compare the sequence number taken with this request, so a newer seek posted
      // meanwhile stays pending.
      const uint64_t asked = seekAsked_;
      seekRequest_.reset();
      lock.unlock();
      const bool ok = reader_ && reader_->seek(time);
      lock.lock();
      queue_.clear();
      atEnd_ = false;
      seekResult_ = ok;
      seekDone_ = asked;
      changed_.notify_all();
      continue;
    }
    if (atEnd_ || queue_.size() >= kCapacity || !reader_) {
      changed_.wait(lock, [&]() REQUIRES(mutex_) {
        return stop_ || seekRequest_.has_value() || (reader_ && !atEnd_ && queue_.size() < kCapacity);
      });
      continue;
    }
    lock.unlock();
    HXClipReader::Picture picture = reader_->nextPicture();
    lock.lock();
    // A seek asked for meanwhile makes this picture stale.
    if (seekRequest_) continue;
    if (picture.frame) {
      queue_.push_back(std::move(picture));
    } else {
      atEnd_ = true;
    }
    changed_.notify_all();
  }
}

HXClipReader::Picture HXClipDecodeAhead::next() {
  HXClipReader::Picture picture;
  {
    UniqueLock lock(mutex_);
    changed_.wait(lock, [&]() REQUIRES(mutex_) {
      // Waiting for seekDone_ == seekAsked_ keeps a consumer from taking pictures of the old
      // position while a seek is in flight.
      return stop_ || (seekDone_ == seekAsked_ && (!queue_.empty() || atEnd_));
    });
    if (queue_.empty()) return {};
    picture = std::move(queue_.front());
    queue_.pop_front();
  }
  // Wakes the decoder, which may be waiting for room in the queue.
  changed_.notify_all();
  return picture;
}

bool HXClipDecodeAhead::seek(MediaTime time) {
  UniqueLock lock(mutex_);
  seekRequest_ = time;
  const uint64_t asked = ++seekAsked_;
  queue_.clear();
  atEnd_ = false;
  changed_.notify_all();
  // seekDone_ >= asked also releases an earlier waiter whose request a later seek superseded.
  changed_.wait(lock, [&]() REQUIRES(mutex_) { return stop_ || seekDone_ >= asked; });
  return !stop_ && seekResult_;
}

std::size_t HXClipDecodeAhead::queued() const {
  MutexLock lock(mutex_);
  return queue_.size();
}
