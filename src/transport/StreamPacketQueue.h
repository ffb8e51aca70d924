// One rendition's queue of encoded packets in the stream session, with the session's
// condition-lock rules: every access waits a bounded time for the lock, and a consumer
// can wait a bounded time for the queue to hold packets. Any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "platform/Mutex.h"

class NZPacket;

class StreamPacketQueue {
 public:
  struct State {
    std::deque<std::shared_ptr<NZPacket>> packets;
    bool started = false;  // a first batch has been posted
    bool archived = false;  // copies of posted packets also go to the archive
  };

  StreamPacketQueue() = default;
  StreamPacketQueue(const StreamPacketQueue&) = delete;
  StreamPacketQueue& operator=(const StreamPacketQueue&) = delete;

  // Runs `work` on the state under the lock when the lock is taken within `timeout`;
  // answers whether it ran. Waiting consumers are woken when packets remain queued.
  template <class F>
  bool withLock(std::chrono::milliseconds timeout, F&& work) {
    UniqueLock lock(mutex_, std::defer_lock);
    if (!lock.try_lock_for(timeout)) return false;
    work(state_);
    const bool hasPackets = !state_.packets.empty();
    lock.unlock();
    if (hasPackets) nonEmpty_.notify_all();
    return true;
  }

  // True when the queue holds packets within `timeout`.
  bool waitNonEmpty(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    UniqueLock lock(mutex_, std::defer_lock);
    if (!lock.try_lock_until(deadline)) return false;
    return nonEmpty_.wait_until(lock, deadline, [this]() REQUIRES(mutex_) { return !state_.packets.empty(); });
  }

 private:
  TimedMutex mutex_;
  std::condition_variable_any nonEmpty_;
  State state_ GUARDED_BY(mutex_);
};
