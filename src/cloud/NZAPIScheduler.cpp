/*
 * Supplies the default scheduler: one shared instance that posts work to the background-priority
 * global queue.
 */
#include "cloud/NZAPIScheduler.h"

#include <chrono>
#include <cmath>

#include "platform/DispatchQueue.h"

namespace {
class BackgroundScheduler final : public NZAPIScheduler {
 public:
  void schedule(double delaySec, std::function<void()> work) override {
    const auto queue = DispatchQueue::global(DispatchQueue::QoS::Background);
    // The negated test sends zero, negative and NaN delays to run at once; otherwise, for example,
    // 1.5 s becomes 1500000000 ns.
    if (!(delaySec > 0)) {
      queue->async(std::move(work));
      return;
    }
    queue->after(std::chrono::nanoseconds(static_cast<int64_t>(std::llround(delaySec * 1e9))),
                 std::move(work));
  }
};
}  // namespace

std::shared_ptr<NZAPIScheduler> NZAPIScheduler::background() {
  static const auto instance = std::make_shared<BackgroundScheduler>();
  return instance;
}
