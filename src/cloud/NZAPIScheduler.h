// Where the cloud client's delayed work (the keep-alive steps) runs. The default runs
// on the background-priority global queue; tests inject a scheduler they step by
// hand. Any thread may schedule.
#pragma once

#include <functional>
#include <memory>

class NZAPIScheduler {
 public:
  virtual ~NZAPIScheduler() = default;
  // Runs `work` `delaySec` seconds from now (0: as soon as possible), on a worker.
  virtual void schedule(double delaySec, std::function<void()> work) = 0;

  // Background-priority global queue on the steady clock.
  static std::shared_ptr<NZAPIScheduler> background();
};
