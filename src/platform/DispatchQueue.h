// Work queues in place of the platform's dispatch queues: named serial queues, a
// global concurrent pool, delayed work and the main queue. Any thread may submit.
// The main queue is the Qt event loop in the application (see setMainExecutor) and
// a plain loop that the caller drains elsewhere (tests, tools).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

class DispatchQueue : public std::enable_shared_from_this<DispatchQueue> {
 public:
  using Work = std::function<void()>;
  enum class QoS { Background, Utility, Default, UserInitiated };

  // A serial queue with its own worker thread, started on first use and ended when the
  // last reference goes (after pending work has run).
  static std::shared_ptr<DispatchQueue> serial(std::string label);
  // The process-wide concurrent pool (one per QoS).
  static std::shared_ptr<DispatchQueue> global(QoS qos = QoS::Default);
  static std::shared_ptr<DispatchQueue> main();
  // The queue running the calling code, or null. On the main thread (the one that set
  // the main executor or drains the plain loop) it is main() also outside queued work.
  static DispatchQueue* current();

  // Application start: main-queue work is handed to `post` (which runs it on the UI
  // thread) instead of the plain loop.
  static void setMainExecutor(std::function<void(Work)> post);
  // Plain loop: runs every main-queue task pending now on the calling thread, which
  // becomes the main thread; answers how many ran.
  static int drainMain();
  // Plain loop: drains until `done` answers true or `timeout` passes; answers `done()`.
  static bool runMainUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

  virtual ~DispatchQueue();
  DispatchQueue(const DispatchQueue&) = delete;
  DispatchQueue& operator=(const DispatchQueue&) = delete;

  virtual void async(Work work) = 0;
  // Runs `work` on the queue and waits. Called on the queue itself, it runs inline.
  void sync(Work work);
  // `work` runs on this queue after `delay` (measured on the steady clock); the queue is
  // kept alive until then.
  void after(std::chrono::nanoseconds delay, Work work);
  bool isCurrent() const { return current() == this; }
  const std::string& label() const { return label_; }
  bool isSerial() const { return serial_; }

 protected:
  DispatchQueue(std::string label, bool serial) : label_(std::move(label)), serial_(serial) {}
  // Called by implementations around each task so that current() answers this queue.
  void runTask(const Work& work);

 private:
  std::string label_;
  bool serial_;
};
