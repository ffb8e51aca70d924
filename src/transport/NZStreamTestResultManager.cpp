/*
 * Keeps the installed tester and the stored results behind one mutex, runs each test on the global
 * background queue, and posts its start and completion to a notification center. A run's finished
 * hook stores the result through addNewTestResult before posting "StreamTestComplete", so a lookup
 * made when that notification arrives already finds it. Lookups copy the match under the lock and
 * judge its age after releasing it.
 */
#include "transport/NZStreamTestResultManager.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "platform/DispatchQueue.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"

NZStreamTestResultManager& NZStreamTestResultManager::sharedManager() {
  static auto* manager = new NZStreamTestResultManager();  // lives for the process
  return *manager;
}

void NZStreamTestResultManager::setTester(Tester tester) {
  MutexLock lock(mutex_);
  tester_ = std::move(tester);
}

void NZStreamTestResultManager::asyncSpeedTest(const HXSpeedTestConfig& target, bool, float durationSec,
                                               NotificationCenter* center) {
  // The tester is copied under the lock and run outside it, so a setTester during a run only
  // affects later runs.
  Tester tester;
  {
    MutexLock lock(mutex_);
    tester = tester_;
  }
  // The center is captured by reference in the queued task, so a center passed by the caller must
  // outlive the whole run.
  auto& c = center ? *center : NotificationCenter::defaultCenter();
  DispatchQueue::global(DispatchQueue::QoS::Background)->async([this, &c, tester, target, durationSec] {
    RunHooks hooks;
    hooks.started = [&c] { c.post(kStreamTestStarted); };
    hooks.finished = [this, &c](const NZStreamTestResult& result) {
      addNewTestResult(result);
      c.post(kStreamTestComplete, nullptr, {{"result", result.toJson()}});
    };
    // The tester runs to its end on the background thread and calls the hooks itself.
    if (tester) {
      tester(target, static_cast<double>(durationSec), hooks);
      return;
    }
    // Without a tester the run still posts both notifications at once, with bandwidth 0 and
    // didPass left false, so listeners always see a complete run.
    HXLogError("Bandwidth test to {} cannot run: no bandwidth tester", target.name);
    hooks.started();
    NZStreamTestResult result;
    result.bandwidth = 0;
    result.failureArray = std::vector<std::string>{"Bandwidth test is not available"};
    hooks.finished(result);
  });
}

void NZStreamTestResultManager::addNewTestResult(const NZStreamTestResult& result) {
  // An absent bandwidth logs as 0, and so does a NaN or infinite one, instead of being cast to
  // long.
  const float bandwidth = result.bandwidth.value_or(0);
  HXLogInfo("Stream Test Result Added:\n{}\nMbps:[{}] Protocol:[{}] Port:[{}]", result.testDescription,
            std::isfinite(bandwidth) ? static_cast<long>(bandwidth) : 0L, result.protocol, result.port);
  MutexLock lock(mutex_);
  for (auto& stored : previousTestResults_) {
    // Results with an empty description are never merged and are always appended. Matching ignores
    // isPrimary, so a secondary result replaces a primary one with the same description.
    if (!result.testDescription.empty() && stored.testDescription == result.testDescription) {
      stored = result;
      return;
    }
  }
  previousTestResults_.push_back(result);
}

std::vector<NZStreamTestResult> NZStreamTestResultManager::previousTestResults() const {
  MutexLock lock(mutex_);
  return previousTestResults_;
}

std::optional<NZStreamTestResult> NZStreamTestResultManager::testResultForStreamDescription(
    const std::string& description, bool isPrimary, std::chrono::system_clock::time_point now) const {
  std::optional<NZStreamTestResult> found;
  {
    MutexLock lock(mutex_);
    for (const auto& stored : previousTestResults_) {
      // The first match in stored order wins.
      if (stored.testDescription == description && stored.isPrimary == isPrimary) {
        found = stored;
        break;
      }
    }
  }
  if (!found) return std::nullopt;
  // Worked example: a result dated 1900 s before `now` has an age of 1900 > 1800 and is dropped,
  // while an age of exactly 1800 s is still answered.
  const double ageSec = std::chrono::duration<double>(now - found->date).count();
  if (ageSec > std::chrono::duration<double>(kResultLifetime).count()) {
    HXLogInfo("Test result has expired after [{:f}] seconds", ageSec);
    HXLogInfo("Test stream description: {}", description);
    return std::nullopt;
  }
  return found;
}
