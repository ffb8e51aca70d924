// The entry point of the bandwidth test: runs a test against a target on a background
// queue and reports through "StreamTestStarted" and "StreamTestComplete" (user info
// "result": didPass, bandwidth, protocol, port, failureArray). The upload test itself is
// installed as the tester; without one the test fails at once with a clear reason, so
// the streaming status leaves the testing state. Any thread.
#pragma once

#include <functional>
#include <mutex>

#include <nlohmann/json_fwd.hpp>

#include "foundation/HXSpeedTestConfig.h"

class NotificationCenter;

class NZStreamTestResultManager {
 public:
  static constexpr const char* kStreamTestStarted = "StreamTestStarted";
  static constexpr const char* kStreamTestComplete = "StreamTestComplete";
  // Runs one test and answers its result record.
  using Tester = std::function<nlohmann::json(const HXSpeedTestConfig& target, float durationSec)>;

  static NZStreamTestResultManager& sharedManager();

  void setTester(Tester tester);
  // Runs the test on the global background queue; `forceNewTest` changes nothing.
  void asyncSpeedTest(const HXSpeedTestConfig& target, bool forceNewTest, float durationSec,
                      NotificationCenter* center = nullptr);

 private:
  std::mutex mutex_;
  Tester tester_;
};
