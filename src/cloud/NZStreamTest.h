// The bandwidth test: a timed upload of a 10 MiB file to a cloud-storage speed-test
// target, graded into a pass or fail with the measured rate. One instance serves every
// run; a run blocks its caller (a background queue, never the main thread), and a new
// run ends the one in progress first. Any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "foundation/HXSpeedTestConfig.h"
#include "platform/Mutex.h"
#include "transport/NZStreamTestResultManager.h"

class HXAWS;
class HXEncoderConfig;

class NZStreamTest {
 public:
  static constexpr uint64_t kTestFileBytes = 10485760;
  static constexpr const char* kTestFileName = "testFile.data";

  // Collaborators; every empty field takes the process default.
  struct Environment {
    std::shared_ptr<Clock> clock;  // measures the run; Clock::system()
    std::string documentsPath;             // holds the test file; HXUtils::userDocumentsPath()
    std::string s3Endpoint;                // S3-compatible base URL; empty: the regional endpoint
    // Calls `stop` once after `delaySec`; default: the background global queue.
    std::function<void(double delaySec, std::function<void()> stop)> scheduleStop;
  };

  explicit NZStreamTest(Environment environment = {});
  ~NZStreamTest();
  NZStreamTest(const NZStreamTest&) = delete;
  NZStreamTest& operator=(const NZStreamTest&) = delete;

  // Runs the target form to its end on the calling thread; `hooks` hear the start and
  // the final result (see NZStreamTestResultManager).
  void performSpeedTestForNumberOfSeconds(double seconds, const HXSpeedTestConfig& config,
                                          const NZStreamTestResultManager::RunHooks& hooks = {});
  // Ends the run in progress: its upload is cut off; returns once it has finished.
  void endTest();

  // The grade of a bit rate against a preset: 3 at or above its maximum, 2 at or above
  // its recommended rate, 1 at or above its minimum, 0 below, 4 without a preset or
  // for a rate of 0.
  static int verifyRange(const HXEncoderConfig* config, float bitrate);
  // 3 -> 2 -> 1 -> 0; every other grade gives 4.
  static int lowerRange(int grade);

  bool speedTestActive() const { return speedTestActive_.load(); }
  std::vector<std::string> failureArray() const;

 private:
  struct Run;
  bool testUploaderBandwidth(Run& run);
  void finishTest(Run& run, bool passed, const NZStreamTestResultManager::RunHooks& hooks);

  const Environment environment_;
  // Serialises the start of runs (held while ending the previous one).
  Mutex lockObject_;
  std::atomic<bool> speedTestActive_{false};

  mutable Mutex mutex_;
  std::condition_variable_any idle_;
  std::shared_ptr<HXAWS> uploader_ GUARDED_BY(mutex_);
  std::shared_ptr<std::atomic<bool>> runEnded_ GUARDED_BY(mutex_);
  uint64_t runId_ GUARDED_BY(mutex_) = 0;
  std::vector<std::string> failureArray_ GUARDED_BY(mutex_);
};
