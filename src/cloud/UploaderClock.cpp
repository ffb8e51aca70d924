/*
 * The production UploaderClock: steady-clock time and real thread sleeps, one instance for the
 * process.
 */
#include "cloud/UploaderClock.h"

#include <thread>

namespace {

class SystemUploaderClock final : public UploaderClock {
 public:
  TimePoint now() override { return std::chrono::steady_clock::now(); }
  void sleepFor(std::chrono::milliseconds delay) override { std::this_thread::sleep_for(delay); }
};

}  // namespace

std::shared_ptr<UploaderClock> UploaderClock::system() {
  // A function-local static, built once on the first call.
  static const auto clock = std::make_shared<SystemUploaderClock>();
  return clock;
}
