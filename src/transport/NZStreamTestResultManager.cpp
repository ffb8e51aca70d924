#include "transport/NZStreamTestResultManager.h"

#include <nlohmann/json.hpp>

#include "platform/DispatchQueue.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"

NZStreamTestResultManager& NZStreamTestResultManager::sharedManager() {
  static auto* manager = new NZStreamTestResultManager();  // lives for the process
  return *manager;
}

void NZStreamTestResultManager::setTester(Tester tester) {
  std::lock_guard lock(mutex_);
  tester_ = std::move(tester);
}

void NZStreamTestResultManager::asyncSpeedTest(const HXSpeedTestConfig& target, bool, float durationSec,
                                               NotificationCenter* center) {
  Tester tester;
  {
    std::lock_guard lock(mutex_);
    tester = tester_;
  }
  auto& c = center ? *center : NotificationCenter::defaultCenter();
  DispatchQueue::global(DispatchQueue::QoS::Background)->async([&c, tester, target, durationSec] {
    c.post(kStreamTestStarted);
    nlohmann::json result;
    if (tester) {
      result = tester(target, durationSec);
    } else {
      HXLogError("Bandwidth test to {} cannot run: no bandwidth tester", target.name);
      result = {{"didPass", false},  {"bandwidth", 0}, {"protocol", ""},
                {"port", 0},          {"failureArray", {"Bandwidth test is not available"}}};
    }
    c.post(kStreamTestComplete, nullptr, {{"result", result}});
  });
}
