/*
 * A shared State holds the callback slots and the event queue. post() appends under queueMutex and
 * wakes the single thread, which loops in run() until the destructor sets stopping. The thread
 * holds its own shared_ptr to State, so a detached thread can still read it after the worker
 * object is gone. Callbacks are copied out of their slot and called with no lock held.
 */
#include "krtavrel/KRDeliveryWorker.h"

#include "krtavrel/KRConsole.h"

namespace KRN::Tavrel {

// Shared with the thread, which may outlive the worker object (see the header).
struct KRDeliveryWorker::State {
  // Each slot has its own lock, held only to copy or replace the function.
  mutable std::mutex messageMutex;
  MessageCallback message;  // guarded by messageMutex
  mutable std::mutex disconnectMutex;
  EventCallback disconnect;  // guarded by disconnectMutex
  mutable std::mutex reconnectMutex;
  CodeCallback reconnect;  // guarded by reconnectMutex
  mutable std::mutex resubscribeMutex;
  CodeCallback resubscribe;  // guarded by resubscribeMutex

  mutable std::mutex queueMutex;
  std::condition_variable queueChanged;
  std::deque<Event> queue;  // guarded by queueMutex
  bool stopping = false;    // guarded by queueMutex
  std::size_t dropped = 0;  // guarded by queueMutex
};

KRDeliveryWorker::KRDeliveryWorker() : state_(std::make_shared<State>()) {
  // The lambda takes its own copy of the shared pointer, not this, so the thread never touches the
  // worker object.
  thread_ = std::thread([state = state_] { run(state); });
}

KRDeliveryWorker::~KRDeliveryWorker() {
  {
    std::lock_guard lock(state_->queueMutex);
    state_->stopping = true;
    // Events still waiting are discarded, not delivered.
    state_->queue.clear();
  }
  state_->queueChanged.notify_all();
  // Joining its own thread would throw, so a destructor running on the worker thread detaches
  // instead. The loop then sees stopping and returns, and State lives on through the thread's
  // copy.
  if (thread_.get_id() == std::this_thread::get_id())
    thread_.detach();  // a callback of ours is replacing the subscriber: return to it, then end
  else
    thread_.join();
}

void KRDeliveryWorker::post(Event event) {
  {
    std::lock_guard lock(state_->queueMutex);
    // After stopping, posts are silently ignored.
    if (state_->stopping) return;
    // At capacity 256 with 256 queued, the oldest event goes, so the queue holds 256 again after
    // the push; below capacity nothing is dropped.
    const std::size_t drop = eventsToDrop(state_->queue.size(), kCapacity);
    for (std::size_t i = 0; i < drop; ++i) state_->queue.pop_front();
    state_->dropped += drop;
    state_->queue.push_back(std::move(event));
  }
  state_->queueChanged.notify_one();
}

std::size_t KRDeliveryWorker::droppedCount() const {
  std::lock_guard lock(state_->queueMutex);
  return state_->dropped;
}

void KRDeliveryWorker::run(const std::shared_ptr<State>& state) {
  for (;;) {
    Event event;
    {
      std::unique_lock lock(state->queueMutex);
      state->queueChanged.wait(lock, [&] { return state->stopping || !state->queue.empty(); });
      // Checking stopping first means a stop wins over any events still queued.
      if (state->stopping) return;
      event = std::move(state->queue.front());
      state->queue.pop_front();
    }
    // An exception from one callback is printed, and the loop goes on with the next event.
    try {
      switch (event.kind) {
        case Event::Kind::Message:
          // The slot is copied under its lock and called after the lock is released, so a callback
          // may replace any slot, or destroy the worker, without deadlocking.
          if (auto callback = [&] { std::lock_guard l(state->messageMutex); return state->message; }())
            callback(std::move(event.topic), std::move(event.json));
          break;
        case Event::Kind::Disconnect:
          if (auto callback = [&] { std::lock_guard l(state->disconnectMutex); return state->disconnect; }())
            callback();
          break;
        case Event::Kind::Reconnect:
          if (auto callback = [&] { std::lock_guard l(state->reconnectMutex); return state->reconnect; }())
            callback(event.code);
          break;
        case Event::Kind::Resubscribe:
          if (auto callback = [&] { std::lock_guard l(state->resubscribeMutex); return state->resubscribe; }())
            callback(event.code);
          break;
      }
    } catch (const std::exception& e) {
      printLine(std::string("An error has occurred in an application callback. ") + e.what());
    } catch (...) {
      printLine("An unknown error has occurred in an application callback.");
    }
  }
}

// Each setter replaces one slot under that slot's lock; an event the thread has already taken uses
// the function it copied before the change.
void KRDeliveryWorker::setMessageCallback(MessageCallback callback) {
  std::lock_guard lock(state_->messageMutex);
  state_->message = std::move(callback);
}
void KRDeliveryWorker::setDisconnectCallback(EventCallback callback) {
  std::lock_guard lock(state_->disconnectMutex);
  state_->disconnect = std::move(callback);
}
void KRDeliveryWorker::setReconnectCallback(CodeCallback callback) {
  std::lock_guard lock(state_->reconnectMutex);
  state_->reconnect = std::move(callback);
}
void KRDeliveryWorker::setResubscribeCallback(CodeCallback callback) {
  std::lock_guard lock(state_->resubscribeMutex);
  state_->resubscribe = std::move(callback);
}
// The getters return a copy of the slot's function.
KRDeliveryWorker::MessageCallback KRDeliveryWorker::messageCallback() const {
  std::lock_guard lock(state_->messageMutex);
  return state_->message;
}
KRDeliveryWorker::EventCallback KRDeliveryWorker::disconnectCallback() const {
  std::lock_guard lock(state_->disconnectMutex);
  return state_->disconnect;
}
KRDeliveryWorker::CodeCallback KRDeliveryWorker::reconnectCallback() const {
  std::lock_guard lock(state_->reconnectMutex);
  return state_->reconnect;
}
KRDeliveryWorker::CodeCallback KRDeliveryWorker::resubscribeCallback() const {
  std::lock_guard lock(state_->resubscribeMutex);
  return state_->resubscribe;
}

}  // namespace KRN::Tavrel
