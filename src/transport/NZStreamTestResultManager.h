// The entry point of the bandwidth test: runs a test against a target on a background
// queue and reports through "StreamTestStarted" and "StreamTestComplete" (user info
// "result": the result record as JSON). It keeps the results, one per test
// description. The upload test itself is installed as the tester; without one the test
// fails at once with a clear reason, so the streaming status leaves the testing state.
// Any thread.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/HXSpeedTestConfig.h"
#include "platform/Mutex.h"
#include "transport/NZStreamTestResult.h"

class NotificationCenter;

class NZStreamTestResultManager {
 public:
  static constexpr const char* kStreamTestStarted = "StreamTestStarted";
  static constexpr const char* kStreamTestComplete = "StreamTestComplete";
  // Results older than this are not answered by a lookup.
  static constexpr std::chrono::seconds kResultLifetime{1800};

  // What a tester calls during one run: `started` once the run owns the tester (after
  // ending a run in progress), `finished` with its final result before it lets the
  // next run start.
  struct RunHooks {
    std::function<void()> started;
    std::function<void(const NZStreamTestResult&)> finished;
  };
  // Runs one test to its end on the calling thread.
  using Tester = std::function<void(const HXSpeedTestConfig& target, double durationSec, const RunHooks& hooks)>;

  static NZStreamTestResultManager& sharedManager();
  NZStreamTestResultManager() = default;

  void setTester(Tester tester);
  // Runs the test on the global background queue; `forceNewTest` changes nothing: a
  // run in progress is ended first.
  void asyncSpeedTest(const HXSpeedTestConfig& target, bool forceNewTest, float durationSec,
                      NotificationCenter* center = nullptr);

  // Stores a result in place of the one with the same description, else appends it.
  void addNewTestResult(const NZStreamTestResult& result);
  std::vector<NZStreamTestResult> previousTestResults() const;
  // The stored result with that description and primary flag, unless it is older than
  // kResultLifetime at `now`.
  std::optional<NZStreamTestResult> testResultForStreamDescription(
      const std::string& description, bool isPrimary,
      std::chrono::system_clock::time_point now = std::chrono::system_clock::now()) const;

 private:
  mutable Mutex mutex_;
  Tester tester_ GUARDED_BY(mutex_);
  std::vector<NZStreamTestResult> previousTestResults_ GUARDED_BY(mutex_);
};
