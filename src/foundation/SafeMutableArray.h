// A lock-guarded ordered list of shared objects that threads index into. Any thread.
// (A plain first-in first-out hand-off between threads is a platform BoundedQueue.) Each operation holds the list's lock for its own step only and never
// calls out while holding it. Optionally bounded, with a named overflow rule and a
// count of what the rule dropped or refused.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "platform/BoundedQueue.h"
#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"

template <typename T>
class SafeMutableArray {
 public:
  using Element = std::shared_ptr<T>;

  // An unbounded list.
  SafeMutableArray() = default;
  // A list of at most `maxCount` elements (0: unbounded) kept by `rule`.
  SafeMutableArray(std::size_t maxCount, QueueOverflowRule rule) : maxCount_(maxCount), rule_(rule) {}

  SafeMutableArray(const SafeMutableArray&) = delete;
  SafeMutableArray& operator=(const SafeMutableArray&) = delete;

  std::size_t count() const {
    MutexLock lock(arrayLock_);
    return array_.size();
  }

  // The element at `index`, or nullptr when the index is not below the count.
  Element safeObjectAtIndex(std::size_t index) const {
    MutexLock lock(arrayLock_);
    return index < array_.size() ? array_[index] : nullptr;
  }

  // As safeObjectAtIndex; with `remove` set, a found element leaves the list in the same
  // locked step. Consumers take work with (0, true).
  Element safeObjectAtIndexAndRemove(std::size_t index, bool remove) {
    Element found;
    {
      MutexLock lock(arrayLock_);
      if (index >= array_.size()) return nullptr;
      found = array_[index];
      if (remove) array_.erase(array_.begin() + static_cast<std::ptrdiff_t>(index));
    }
    return found;
  }

  Element safeFirstObject() const { return safeObjectAtIndex(0); }

  Element safeLastObject() const {
    MutexLock lock(arrayLock_);
    return array_.empty() ? nullptr : array_.back();
  }

  // Appends. A null element is refused (it could not be told from "nothing" when taken
  // out); a full list applies its overflow rule. Answers whether the element went in.
  bool safeAddObject(Element element) {
    if (!element) return false;
    std::deque<Element> dropped;  // released after the lock is left
    MutexLock lock(arrayLock_);
    if (!makeRoomLocked(dropped)) return false;
    array_.push_back(std::move(element));
    return true;
  }

  // Inserts before `index`, which must not exceed the count (answers false and changes
  // nothing otherwise). Elements dropped for room shift the index down with them, so an
  // element put back at 0 stays first.
  bool safeInsertObjectAtIndex(Element element, std::size_t index) {
    if (!element) return false;
    std::deque<Element> dropped;
    MutexLock lock(arrayLock_);
    if (index > array_.size()) return false;
    const std::size_t before = array_.size();
    if (!makeRoomLocked(dropped)) return false;
    const std::size_t shift = before - array_.size();
    index = index > shift ? index - shift : 0;
    array_.insert(array_.begin() + static_cast<std::ptrdiff_t>(index), std::move(element));
    return true;
  }

  // Removes the element at `index` when the index is below the count; answers true
  // either way.
  bool safeRemoveObjectAtIndex(std::size_t index) {
    Element removed;
    MutexLock lock(arrayLock_);
    if (index < array_.size()) {
      removed = std::move(array_[index]);
      array_.erase(array_.begin() + static_cast<std::ptrdiff_t>(index));
    }
    return true;
  }

  // Removes the last element, nothing when empty; answers true.
  bool safeRemoveLastObject() {
    Element removed;
    MutexLock lock(arrayLock_);
    if (!array_.empty()) {
      removed = std::move(array_.back());
      array_.pop_back();
    }
    return true;
  }

  void safeRemoveAllObjects() {
    std::deque<Element> removed;
    MutexLock lock(arrayLock_);
    removed.swap(array_);
  }

  std::size_t maxCount() const { return maxCount_; }
  QueueOverflowRule overflowRule() const { return rule_; }
  // Elements dropped or refused by the overflow rule since creation.
  uint64_t droppedCount() const { return droppedCount_.load(std::memory_order_relaxed); }

 private:
  // Applies the overflow rule for one arriving element; dropped elements move to
  // `dropped` so that their destructors run outside the lock.
  bool makeRoomLocked(std::deque<Element>& dropped) REQUIRES(arrayLock_) {
    const QueueOverflowDecision d = decideQueueOverflow(rule_, array_.size(), maxCount_);
    const std::size_t drop = std::min(d.dropOldest, array_.size());
    for (std::size_t i = 0; i < drop; ++i) {
      dropped.push_back(std::move(array_.front()));
      array_.pop_front();
    }
    const uint64_t lost = drop + (d.accept ? 0 : 1);
    if (lost) droppedCount_.fetch_add(lost, std::memory_order_relaxed);
    return d.accept;
  }

  const std::size_t maxCount_ = 0;
  const QueueOverflowRule rule_ = QueueOverflowRule::DropOldest;
  mutable Mutex arrayLock_;
  std::deque<Element> array_ GUARDED_BY(arrayLock_);
  std::atomic<uint64_t> droppedCount_{0};
};
