#include "overlays/PageCallQueue.h"

#include <utility>

PageCallQueue::PageCallQueue(size_t limit) : limit_(limit == 0 ? 1 : limit) {}

void PageCallQueue::push(Call call) {
  if (!call) {
    return;
  }
  if (ready_ && pending_.empty()) {
    call();
    return;
  }
  if (dropsOldest(pending_.size(), limit_)) {
    pending_.pop_front();
    ++dropped_;
  }
  pending_.push_back(std::move(call));
}

void PageCallQueue::setReady(bool ready) {
  ready_ = ready;
  // A call may make the page not ready again (a reload): stop there and keep the rest.
  while (ready_ && !pending_.empty()) {
    Call call = std::move(pending_.front());
    pending_.pop_front();
    call();
  }
}
