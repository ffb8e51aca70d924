#include "platform/DispatchQueue.h"

#include "platform/Log.h"
#include "platform/Mutex.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

// Each kind of queue has one mutex of its own; none is held while a task runs, and no
// two are ever held together.

namespace {

thread_local DispatchQueue* tlsCurrent = nullptr;
std::atomic<std::thread::id> mainThreadId{};

void nameThread(const std::string& label) {
  // The kernel keeps 15 characters.
  pthread_setname_np(pthread_self(), label.substr(0, 15).c_str());
}

// ---------------------------------------------------------------------------------------
// Serial queue. Its worker holds only the shared State, never the queue, so that the
// last outside reference decides the end. The queue is deleted by SerialDeleter: from a
// foreign thread it stops and joins the worker (pending work runs first); from the
// worker itself it hands the object to the worker, which finishes the pending work and
// then deletes it and detaches.

class SerialQueue final : public DispatchQueue {
 public:
  struct State {
    Mutex mutex;
    std::condition_variable_any wake;
    std::deque<Work> tasks GUARDED_BY(mutex);
    bool stopping GUARDED_BY(mutex) = false;
    bool finished GUARDED_BY(mutex) = false;
    SerialQueue* orphan GUARDED_BY(mutex) = nullptr;  // to delete once drained
  };

  explicit SerialQueue(std::string label)
      : DispatchQueue(std::move(label), true), state_(std::make_shared<State>()) {}

  ~SerialQueue() override {
    std::thread worker;
    {
      MutexLock lock(state_->mutex);
      state_->stopping = true;
      worker = std::move(thread_);
    }
    state_->wake.notify_one();
    if (!worker.joinable()) return;
    if (worker.get_id() == std::this_thread::get_id())
      worker.detach();  // the worker deletes us after draining; it ends right after
    else
      worker.join();
  }

  void async(Work work) override {
    if (!work) return;
    UniqueLock lock(state_->mutex);
    if (state_->finished) {
      const std::string name = label();
      lock.unlock();
      HXLogError("DispatchQueue '{}': work submitted after the queue ended; dropped", name);
      return;
    }
    state_->tasks.push_back(std::move(work));
    if (!thread_.joinable() && !state_->orphan && !state_->stopping)
      thread_ = std::thread(&SerialQueue::workerLoop, this, state_);
    // Notified under the lock: once it is released the work may run and drop the last
    // reference (a timer hands its reference over inside the work), so `this` is off limits.
    state_->wake.notify_one();
  }

  // The shared_ptr deleter.
  static void release(SerialQueue* queue) {
    {
      MutexLock lock(queue->state_->mutex);
      if (queue->thread_.joinable() && queue->thread_.get_id() == std::this_thread::get_id()) {
        queue->state_->orphan = queue;
        return;
      }
    }
    delete queue;
  }

 private:
  void workerLoop(std::shared_ptr<State> state) {
    nameThread(label());
    for (;;) {
      Work work;
      {
        UniqueLock lock(state->mutex);
        state->wake.wait(lock, [&]() REQUIRES(state->mutex) {
          return !state->tasks.empty() || state->stopping || state->orphan;
        });
        if (state->tasks.empty()) {
          state->finished = true;
          break;
        }
        work = std::move(state->tasks.front());
        state->tasks.pop_front();
      }
      runTask(work);
      work = nullptr;  // captures die here, on the queue; this may release the queue
    }
    SerialQueue* orphan = nullptr;
    {
      MutexLock lock(state->mutex);
      orphan = state->orphan;
    }
    delete orphan;  // its destructor detaches this thread; `this` is gone afterwards
  }

  std::shared_ptr<State> state_;
  std::thread thread_ GUARDED_BY(state_->mutex);
};

// ---------------------------------------------------------------------------------------
// Global concurrent pool: a fixed set of workers started on first use, never ended.

class ConcurrentQueue final : public DispatchQueue {
 public:
  ConcurrentQueue(std::string label, int niceness)
      : DispatchQueue(std::move(label), false), niceness_(niceness) {}

  void async(Work work) override {
    if (!work) return;
    {
      MutexLock lock(mutex_);
      tasks_.push_back(std::move(work));
      if (workers_.empty()) {
        const unsigned count = std::max(2u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < count; ++i) {
          workers_.emplace_back([this] { workerLoop(); });
          workers_.back().detach();  // the pool lives as long as the process
        }
      }
    }
    wake_.notify_one();
  }

 private:
  void workerLoop() {
    nameThread(label());
    // Lower priority for background work; raising it would need privileges.
    if (niceness_ > 0) setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), niceness_);
    for (;;) {
      Work work;
      {
        UniqueLock lock(mutex_);
        wake_.wait(lock, [&]() REQUIRES(mutex_) { return !tasks_.empty(); });
        work = std::move(tasks_.front());
        tasks_.pop_front();
      }
      runTask(work);
    }
  }

  const int niceness_;
  Mutex mutex_;
  std::condition_variable_any wake_;
  std::deque<Work> tasks_ GUARDED_BY(mutex_);
  std::vector<std::thread> workers_ GUARDED_BY(mutex_);
};

// ---------------------------------------------------------------------------------------
// Main queue: handed to the executor when one is set, else kept for drainMain().

class MainQueue final : public DispatchQueue {
 public:
  MainQueue() : DispatchQueue("com.strevio.main", true) {}

  void async(Work work) override {
    if (!work) return;
    UniqueLock lock(mutex_);
    if (executor_) {
      auto executor = executor_;
      lock.unlock();
      executor([this, w = std::move(work)] { runTask(w); });
      return;
    }
    tasks_.push_back(std::move(work));
    lock.unlock();
    wake_.notify_all();
  }

  void setExecutor(std::function<void(Work)> post) {
    std::deque<Work> pending;
    {
      MutexLock lock(mutex_);
      executor_ = std::move(post);
      if (executor_) pending.swap(tasks_);
    }
    // Work queued before the executor existed goes to it, in order.
    for (auto& work : pending) async(std::move(work));
  }

  int drain() {
    std::deque<Work> batch;
    {
      MutexLock lock(mutex_);
      batch.swap(tasks_);
    }
    int ran = 0;
    for (auto& work : batch) {
      runTask(work);
      ++ran;
    }
    return ran;
  }

  // Waits until work is queued or `until` passes.
  void waitForWork(std::chrono::steady_clock::time_point until) {
    UniqueLock lock(mutex_);
    wake_.wait_until(lock, until, [&]() REQUIRES(mutex_) { return !tasks_.empty(); });
  }

 private:
  Mutex mutex_;
  std::condition_variable_any wake_;
  std::deque<Work> tasks_ GUARDED_BY(mutex_);
  std::function<void(Work)> executor_ GUARDED_BY(mutex_);
};

MainQueue& mainQueue();

// ---------------------------------------------------------------------------------------
// One timer thread for every `after`: deadlines on the steady clock, in order; equal
// deadlines keep submission order.

class TimerThread {
 public:
  static TimerThread& shared() {
    static auto* timer = new TimerThread();  // never destroyed: detached thread uses it
    return *timer;
  }

  void schedule(std::chrono::steady_clock::time_point deadline,
                std::shared_ptr<DispatchQueue> queue, DispatchQueue::Work work) {
    bool earliest = false;
    {
      MutexLock lock(mutex_);
      if (!started_) {
        std::thread([this] { loop(); }).detach();
        started_ = true;
      }
      entries_.push(Entry{deadline, nextSeq_++, std::move(queue), std::move(work)});
      earliest = entries_.top().seq == nextSeq_ - 1;
    }
    if (earliest) wake_.notify_one();
  }

 private:
  struct Entry {
    std::chrono::steady_clock::time_point deadline;
    uint64_t seq;
    std::shared_ptr<DispatchQueue> queue;
    DispatchQueue::Work work;
  };
  struct Later {
    bool operator()(const Entry& a, const Entry& b) const {
      return a.deadline != b.deadline ? a.deadline > b.deadline : a.seq > b.seq;
    }
  };

  void loop() {
    nameThread("DispatchTimer");
    UniqueLock lock(mutex_);
    for (;;) {
      if (entries_.empty()) {
        wake_.wait(lock);
        continue;
      }
      const auto deadline = entries_.top().deadline;
      if (std::chrono::steady_clock::now() < deadline) {
        wake_.wait_until(lock, deadline);
        continue;
      }
      // priority_queue::top is const; the entry is popped right after.
      Entry entry = std::move(const_cast<Entry&>(entries_.top()));
      entries_.pop();
      lock.unlock();
      // The queue reference travels with the work, so that it is dropped on the queue
      // itself and never blocks this thread in a serial queue's join.
      auto* queue = entry.queue.get();
      queue->async([q = std::move(entry.queue), w = std::move(entry.work)] { w(); });
      lock.lock();
    }
  }

  Mutex mutex_;
  std::condition_variable_any wake_;
  std::priority_queue<Entry, std::vector<Entry>, Later> entries_ GUARDED_BY(mutex_);
  uint64_t nextSeq_ GUARDED_BY(mutex_) = 0;
  bool started_ GUARDED_BY(mutex_) = false;
};

std::shared_ptr<MainQueue> mainQueueHandle() {
  // Never destroyed: detached threads and the executor may reach it at exit.
  static auto* handle = new std::shared_ptr<MainQueue>(std::make_shared<MainQueue>());
  return *handle;
}

MainQueue& mainQueue() { return *mainQueueHandle(); }

// Restores the previous current queue also when the task throws.
class CurrentScope {
 public:
  explicit CurrentScope(DispatchQueue* queue) : previous_(tlsCurrent) { tlsCurrent = queue; }
  ~CurrentScope() { tlsCurrent = previous_; }
  CurrentScope(const CurrentScope&) = delete;
  CurrentScope& operator=(const CurrentScope&) = delete;

 private:
  DispatchQueue* previous_;
};

}  // namespace

std::shared_ptr<DispatchQueue> DispatchQueue::serial(std::string label) {
  return std::shared_ptr<SerialQueue>(new SerialQueue(std::move(label)), &SerialQueue::release);
}

std::shared_ptr<DispatchQueue> DispatchQueue::global(QoS qos) {
  struct Pools {
    std::shared_ptr<DispatchQueue> pools[4] = {
        std::make_shared<ConcurrentQueue>("com.strevio.global.background", 10),
        std::make_shared<ConcurrentQueue>("com.strevio.global.utility", 5),
        std::make_shared<ConcurrentQueue>("com.strevio.global.default", 0),
        std::make_shared<ConcurrentQueue>("com.strevio.global.userinitiated", 0),
    };
  };
  static auto* pools = new Pools();  // never destroyed: its workers run until exit
  return pools->pools[static_cast<int>(qos)];
}

std::shared_ptr<DispatchQueue> DispatchQueue::main() { return mainQueueHandle(); }

DispatchQueue* DispatchQueue::current() {
  if (tlsCurrent) return tlsCurrent;
  if (mainThreadId.load() == std::this_thread::get_id()) return &mainQueue();
  return nullptr;
}

void DispatchQueue::setMainExecutor(std::function<void(Work)> post) {
  if (post) mainThreadId.store(std::this_thread::get_id());
  mainQueue().setExecutor(std::move(post));
}

int DispatchQueue::drainMain() {
  mainThreadId.store(std::this_thread::get_id());
  return mainQueue().drain();
}

bool DispatchQueue::runMainUntil(const std::function<bool()>& done,
                                 std::chrono::milliseconds timeout) {
  // `done` may turn true on another thread without any main-queue work to wake us, so
  // the wait is cut into slices after which it is asked again.
  constexpr auto kDoneCheckSlice = std::chrono::milliseconds(5);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (done()) return true;
    if (drainMain() > 0) continue;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return done();
    mainQueue().waitForWork(std::min(deadline, now + kDoneCheckSlice));
  }
}

DispatchQueue::~DispatchQueue() = default;

void DispatchQueue::sync(Work work) {
  if (!work) return;
  if (isCurrent()) {
    work();
    return;
  }
  std::promise<void> finished;
  auto result = finished.get_future();
  async([&] {
    try {
      work();
      finished.set_value();
    } catch (...) {
      finished.set_exception(std::current_exception());
    }
  });
  result.get();  // rethrows what the work threw
}

void DispatchQueue::after(std::chrono::nanoseconds delay, Work work) {
  if (!work) return;
  auto self = weak_from_this().lock();
  if (!self) {
    HXLogError("DispatchQueue '{}': delayed work on a queue that is going away; dropped", label_);
    return;
  }
  // Clamp so that now + delay cannot overflow.
  constexpr auto kLongest = std::chrono::hours(24 * 365 * 100);
  const auto now = std::chrono::steady_clock::now();
  const auto deadline = now + std::clamp<std::chrono::nanoseconds>(delay, std::chrono::nanoseconds(0), kLongest);
  TimerThread::shared().schedule(deadline, std::move(self), std::move(work));
}

void DispatchQueue::runTask(const Work& work) {
  CurrentScope scope(this);
  try {
    work();
  } catch (const std::exception& e) {
    HXLogError("DispatchQueue '{}': task threw: {}", label_, e.what());
  } catch (...) {
    HXLogError("DispatchQueue '{}': task threw a non-standard exception", label_);
  }
}
