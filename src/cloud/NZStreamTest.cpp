/*
 * Measures upload bandwidth to a cloud-storage endpoint by putting a random test file repeatedly
 * for a set number of seconds. performSpeedTestForNumberOfSeconds() runs on the caller's thread.
 * It publishes the run's uploader and end flag under mutex_, connects, runs the put loop in
 * testUploaderBandwidth() and reports through finishTest() and the hooks. endTest(), called from
 * another thread or the destructor, sets the end flag, disconnects the uploader and blocks on
 * idle_ until that run clears speedTestActive_. lockObject_ keeps two starts from interleaving.
 */
#include "cloud/NZStreamTest.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <random>

#include <nlohmann/json.hpp>

#include "cloud/HXAWS.h"
#include "encoding/HXServiceEncoderSettings.h"
#include "foundation/HXUtils.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"

namespace fs = std::filesystem;

namespace {

// Reported as the port of every result, since the cloud-storage uploader is the only one used.
constexpr int32_t kS3Port = 80;

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

}  // namespace

// The measurement of one run; owned by the run's thread.
struct NZStreamTest::Run {
  HXSpeedTestConfig config;
  double desiredTestTimeSec = 0;
  std::string selectedProtocol;
  int32_t selectedPort = 0;
  std::string outputPath;
  uint64_t totalBytes = 0;
  double totalWriteTimeSec = 0;
  std::vector<std::string> failures;
  std::shared_ptr<HXAWS> uploader;
  // Set when the run is ended from outside; the put loop stops at once.
  std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);

  // Bits per second; 0 when no time was measured.
  float calculateBitRate() const {
    // Example: 10000000 bytes in 8 s gives 10000000 * 8 / 8 = 10000000 bit/s.
    if (totalWriteTimeSec <= 0) return 0.0f;
    return static_cast<float>(static_cast<double>(totalBytes) * 8.0 / totalWriteTimeSec);
  }
};

// Fills each part the caller left empty. The default stop posts to the background queue after the
// delay converted to nanoseconds, so 2.5 s becomes 2500000000 ns.
NZStreamTest::NZStreamTest(Environment environment) : environment_([&] {
  Environment e = std::move(environment);
  if (!e.clock) e.clock = Clock::system();
  if (e.documentsPath.empty()) e.documentsPath = HXUtils::userDocumentsPath();
  if (!e.scheduleStop) {
    e.scheduleStop = [](double delaySec, std::function<void()> stop) {
      DispatchQueue::global(DispatchQueue::QoS::Background)
          ->after(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(delaySec)),
                  std::move(stop));
    };
  }
  return e;
}()) {}

NZStreamTest::~NZStreamTest() { endTest(); }

int NZStreamTest::verifyRange(const HXEncoderConfig* config, float bitrate) {
  return HXServiceEncoderSettings::verifyRange(config, bitrate);
}

int NZStreamTest::lowerRange(int grade) { return HXServiceEncoderSettings::lowerRange(grade); }

std::vector<std::string> NZStreamTest::failureArray() const {
  MutexLock lock(mutex_);
  return failureArray_;
}

void NZStreamTest::endTest() {
  UniqueLock lock(mutex_);
  // The id lets the wait end once this run has finished, even if a new run has already started and
  // set speedTestActive_ again.
  if (!speedTestActive_.load()) return;
  const uint64_t id = runId_;
  if (runEnded_) runEnded_->store(true);
  // Disconnecting cuts off a put already in progress; the flag only stops the next one.
  if (uploader_) uploader_->disconnect();
  idle_.wait(lock, [&]() REQUIRES(mutex_) { return !speedTestActive_.load() || runId_ != id; });
}

void NZStreamTest::performSpeedTestForNumberOfSeconds(double seconds, const HXSpeedTestConfig& config,
                                                      const NZStreamTestResultManager::RunHooks& hooks) {
  Run run;
  {
    MutexLock start(lockObject_);
    // A previous run is ended and waited for before this one resets the shared state.
    if (speedTestActive_.load()) endTest();
    if (hooks.started) hooks.started();
    run.config = config;
    // Negative durations become 0, in which case the put loop makes no put.
    run.desiredTestTimeSec = std::max(0.0, seconds);
    MutexLock lock(mutex_);
    ++runId_;
    failureArray_.clear();
    uploader_.reset();
    runEnded_ = run.ended;
    speedTestActive_.store(true);
  }

  bool passed = false;
  if (!config.isValid()) {
    run.failures.push_back("Invalid network test configuration.");
  } else {
    HXLogError("Testing primary stream endpoint: {}", config.DebugString());
    run.selectedProtocol = config.protocol;
    run.outputPath = config.path;
    // Only "s3" is valid, so the cloud-storage uploader is the one to use.
    run.uploader = std::make_shared<HXAWS>();
    run.selectedPort = kS3Port;
    nlohmann::json credentials = {
        {"bucket", config.bucket}, {"key", config.key}, {"secret", config.secret}, {"region", config.region}};
    if (!environment_.s3Endpoint.empty()) credentials["endpoint"] = environment_.s3Endpoint;
    {
      MutexLock lock(mutex_);
      uploader_ = run.uploader;
    }
    const std::string protocolName = upper(run.selectedProtocol);
    // Failure texts start with the upper-cased protocol, such as "S3 primary connection failure".
    if (!run.uploader->connectWithCredentials(credentials)) {
      run.failures.push_back(protocolName + " primary connection failure");
    } else if (testUploaderBandwidth(run)) {
      passed = true;
    } else {
      run.failures.push_back(protocolName + " bandwidth test failure");
    }
  }
  // The hooks get the result before speedTestActive_ is cleared, so endTest() returns only after
  // the finished hook has run.
  finishTest(run, passed, hooks);
  {
    MutexLock lock(mutex_);
    uploader_.reset();
    runEnded_.reset();
    speedTestActive_.store(false);
  }
  idle_.notify_all();
}

bool NZStreamTest::testUploaderBandwidth(Run& run) {
  run.totalBytes = 0;
  run.totalWriteTimeSec = 0;
  const fs::path localPath = fs::path(environment_.documentsPath) / kTestFileName;
  {
    // Written to a temporary name and then renamed so that localPath never holds a partial file;
    // the comma expression renames and then tests its error code.
    std::vector<char> buffer(kTestFileBytes);
    std::minstd_rand random(std::random_device{}());
    for (auto& byte : buffer) byte = static_cast<char>(random() & 0xff);
    std::error_code ec;
    fs::create_directories(localPath.parent_path(), ec);
    const fs::path temp = localPath.string() + ".tmp";
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    out.close();
    if (!out || (fs::rename(temp, localPath, ec), ec) || !fs::exists(localPath)) {
      HXLogError("Bandwidth test file {} could not be written", localPath.string());
      fs::remove(temp, ec);
      return false;
    }
  }

  // The stop only cuts off this run's own uploader.
  std::weak_ptr<HXAWS> weakUploader = run.uploader;
  // The weak pointer keeps the timer from holding the uploader alive once the run has released it.
  environment_.scheduleStop(run.desiredTestTimeSec, [weakUploader] {
    if (auto uploader = weakUploader.lock()) uploader->disconnect();
  });

  Clock& clock = *environment_.clock;
  const auto start = clock.now();
  const auto elapsedSec = [&] { return std::chrono::duration<double>(clock.now() - start).count(); };
  bool lastPutOk = true;
  // Ends once the desired time has passed or a put reports failure, and no put is attempted once
  // the end flag is set.
  while (lastPutOk && elapsedSec() < run.desiredTestTimeSec) {
    lastPutOk = !run.ended->load() && run.uploader->putFile(localPath.string(), run.outputPath, 1);
    run.totalBytes += run.uploader->bytesUploaded();
  }
  run.totalWriteTimeSec = elapsedSec();
  run.uploader->removeFile(run.outputPath);
  run.uploader->disconnect();

  // A run whose last put failed still passes when it uploaded bytes and lasted to within 1 s of
  // the target. With 10 s wanted, a put failing at 10.02 s passes and one failing at 5 s does not.
  const bool passed = lastPutOk || (run.totalBytes > 0 && run.totalWriteTimeSec > run.desiredTestTimeSec - 1.0);
  HXLogInfo("Total write time: {:f} number of bytes: {}", run.totalWriteTimeSec, run.totalBytes);
  std::error_code ec;
  fs::remove(localPath, ec);
  return passed;
}

void NZStreamTest::finishTest(Run& run, bool passed, const NZStreamTestResultManager::RunHooks& hooks) {
  NZStreamTestResult result;
  result.isPrimary = true;
  result.testDescription = run.config.protocolDescriptionString();
  result.protocol = run.selectedProtocol;
  result.port = run.selectedPort;
  result.didPass = passed;
  // Bandwidth is reported only on success, and failures are copied into the result only on
  // failure, while failureArray_ always takes this run's list.
  if (passed) {
    result.bandwidth = run.calculateBitRate();
  } else {
    result.bandwidth = 0.0f;
    result.failureArray = run.failures;
  }
  {
    MutexLock lock(mutex_);
    failureArray_ = run.failures;
  }
  // Called without mutex_ held, so the hook may call failureArray().
  if (hooks.finished) hooks.finished(result);
}
