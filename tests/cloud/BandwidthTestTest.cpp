// The bandwidth test against the S3-compatible test server (tests/servers/s3_server.js),
// with a clock that moves one second each time the test reads it.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <thread>

#include "cloud/NZStreamTest.h"
#include "cloud/UploaderTestSupport.h"
#include "foundation/HXEncoderConfig.h"
#include "platform/NotificationCenter.h"
#include "support/LogCapture.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Bucket the suite's test server is started with and that every target names; the first test also
// builds the stored object's path from it.
constexpr const char* kBucket = "strevio-speed";
// Object key that each target uploads to; the first test looks for the stored file under this key
// plus the server's object suffix.
constexpr const char* kObjectKey = "test/3F2504E0-4F89-11D3-9A0C-0305E82C3301";

// What a run told its hooks, in order.
struct RunLog {
  // Guards both vectors, because in the test that starts two runs the hooks fire from the
  // background thread and from the test thread.
  std::mutex mutex;
  std::vector<std::string> events;
  std::vector<NZStreamTestResult> results;

  // The label tags every event so a test running two runs can check how they interleave; the hooks
  // capture this, so the RunLog must outlive every run given them.
  NZStreamTestResultManager::RunHooks hooks(const std::string& label) {
    NZStreamTestResultManager::RunHooks h;
    h.started = [this, label] {
      std::lock_guard lock(mutex);
      events.push_back(label + " started");
    };
    // Recording the result beside the event keeps results in the order the runs finished.
    h.finished = [this, label](const NZStreamTestResult& result) {
      std::lock_guard lock(mutex);
      events.push_back(label + " finished");
      results.push_back(result);
    };
    return h;
  }
};

// A TCP socket listening on a free loopback port, which goes in `port`; -1 on failure.
int loopbackListener(int& port) {
  // A zeroed address has port 0, so bind picks a free port, and getsockname reads the chosen one
  // back into addr.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // Any failing step closes the socket if it was opened and returns -1; a backlog of 1 is enough
  // because each test accepts a single connection.
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (listener >= 0) ::close(listener);
    return -1;
  }
  port = ntohs(addr.sin_port);
  return listener;
}

class BandwidthTestTest : public ::testing::Test {
 protected:
  // Started once for the whole suite; release moves ownership into the raw static pointer that
  // TearDownTestSuite deletes, and a failed start leaves it null.
  static void SetUpTestSuite() {
    std::string error;
    s3_ = S3TestServer::start("strevio-bwtest", kBucket, &error).release();
    ASSERT_NE(s3_, nullptr) << error;
  }
  static void TearDownTestSuite() {
    delete s3_;
    s3_ = nullptr;
  }
  // An assertion failing in SetUpTestSuite does not stop the tests, so each test checks the server
  // again and fails at once without it.
  void SetUp() override { ASSERT_NE(s3_, nullptr); }

  // The key and the default secret are the same fixed string that logMentionsKeyPair looks for; a
  // test passes another secret to get a rejected upload.
  static HXSpeedTestConfig target(const std::string& secret = "S3RVER") {
    HXSpeedTestConfig config;
    config.name = "US East";
    config.bucket = kBucket;
    config.key = "S3RVER";
    config.secret = secret;
    config.path = kObjectKey;
    config.protocol = "s3";
    config.region = "us-east-1";
    return config;
  }
  // An empty endpoint means the suite's S3 test server; tests that need a peer which stalls pass
  // their own loopback URL instead.
  NZStreamTest::Environment environment(std::string endpoint = "") {
    NZStreamTest::Environment e;
    // Every reading is one second after the previous one.
    auto clock = std::make_shared<ManualClock>(ManualClock::Waits::Advance);
    clock->setStepPerReading(1s);
    e.clock = clock;
    // Where the tester keeps its local test file; the first test checks the file is gone after the
    // run.
    e.documentsPath = (s3_->dir() / "documents").string();
    e.s3Endpoint = endpoint.empty() ? s3_->endpoint() : endpoint;
    // Only the delay is kept and the stop function is dropped, so a run built from this
    // environment has to end through its own clock checks.
    e.scheduleStop = [this](double delaySec, std::function<void()>) { scheduledStops_.push_back(delaySec); };
    return e;
  }
  // Matches either the fixed access key or the given secret in any captured message.
  static bool logMentionsKeyPair(const LogCapture& log, const std::string& secret) {
    for (const auto& line : log.messages())
      if (line.find("S3RVER") != std::string::npos || line.find(secret) != std::string::npos) return true;
    return false;
  }

  static inline S3TestServer* s3_ = nullptr;
  // Per-test list of scheduled stop delays; gtest builds a fresh fixture for each test, so it
  // starts empty every time.
  std::vector<double> scheduledStops_;
};


TEST_F(BandwidthTestTest, TimedUploadMeasuresTheRateAndCleansUp) {
  LogCapture log;
  RunLog runs;
  NZStreamTest tester(environment());
  // Clock readings: start 0, loop checks at 1 and 2 s (two puts), 3 s ends the loop,
  // the write time is read at 4 s.
  tester.performSpeedTestForNumberOfSeconds(3.0, target(), runs.hooks("run"));
  ASSERT_EQ(runs.results.size(), 1u);
  const NZStreamTestResult& result = runs.results[0];
  EXPECT_EQ(runs.events, (std::vector<std::string>{"run started", "run finished"}));
  EXPECT_TRUE(result.didPass);
  EXPECT_TRUE(result.isPrimary);
  EXPECT_FALSE(result.failureArray);
  EXPECT_EQ(result.protocol, "s3");
  EXPECT_EQ(result.port, 80);
  EXPECT_EQ(result.testDescription, std::string("s3:us-east-1:") + kBucket);
  ASSERT_TRUE(result.bandwidth);
  // Two puts of kTestFileBytes each, in bits, over the 4 s write time; the logged total of
  // 20971520 bytes gives 20971520 × 8 / 4 = 41943040 b/s.
  EXPECT_FLOAT_EQ(*result.bandwidth, 2.0f * NZStreamTest::kTestFileBytes * 8 / 4);
  // One stop is scheduled, at exactly the requested duration.
  EXPECT_EQ(scheduledStops_, std::vector<double>{3.0});
  EXPECT_TRUE(log.contains("Total write time: 4.000000 number of bytes: 20971520"));
  EXPECT_FALSE(tester.speedTestActive());
  // The storage holds the whole test file (the uploader deletes nothing remote), the
  // local copy is gone and the key pair never reached the log.
  const fs::path object = s3_->dir() / "store" / kBucket / (std::string(kObjectKey) + "._S3rver_object");
  ASSERT_TRUE(fs::exists(object));
  EXPECT_EQ(fs::file_size(object), NZStreamTest::kTestFileBytes);
  EXPECT_FALSE(fs::exists(s3_->dir() / "documents" / NZStreamTest::kTestFileName));
  EXPECT_FALSE(logMentionsKeyPair(log, "S3RVER"));

  // The measured 41.9 Mb/s graded against presets of recommended rate r (min r/2, max 1.5 r).
  struct Grade {
    double recommended;
    int grade;
  };
  // Against 41943040 b/s: r = 20e6 has max 30e6 below the rate (3); r = 30e6 has max 45e6 above it
  // (2); r equal to the rate gives 2; r = 50e6 has min 25e6 below it but r above it (1); r = 90e6
  // has min 45e6 above it (0).
  const Grade grades[] = {{20e6, 3}, {30e6, 2}, {41943040, 2}, {50e6, 1}, {90e6, 0}};
  for (const auto& g : grades) {
    HXEncoderConfig preset;
    preset.setRecommendedBitrate(g.recommended);
    preset.setMaxBitrate(g.recommended * 1.5);
    preset.setMinBitrate(g.recommended * 0.5);
    EXPECT_EQ(NZStreamTest::verifyRange(&preset, *result.bandwidth), g.grade) << g.recommended;
  }
  // Without a preset, and for a zero rate, the grade is 4.
  EXPECT_EQ(NZStreamTest::verifyRange(nullptr, *result.bandwidth), 4);
  EXPECT_EQ(NZStreamTest::lowerRange(0), 4);
}

TEST_F(BandwidthTestTest, RejectedUploadFailsWithTheProtocolsFailureText) {
  LogCapture log;
  RunLog runs;
  NZStreamTest tester(environment());
  tester.performSpeedTestForNumberOfSeconds(10.0, target("not-the-secret-9f1c"), runs.hooks("run"));
  ASSERT_EQ(runs.results.size(), 1u);
  const auto json = runs.results[0].toJson();
  EXPECT_FALSE(json["didPass"].get<bool>());
  // A failed run's JSON carries bandwidth as the integer 0, not as a float.
  EXPECT_TRUE(json["bandwidth"].is_number_integer());
  EXPECT_EQ(json["bandwidth"], 0);
  EXPECT_EQ(json["failureArray"], nlohmann::json({"S3 bandwidth test failure"}));
  EXPECT_EQ(tester.failureArray(), std::vector<std::string>{"S3 bandwidth test failure"});
  EXPECT_FALSE(logMentionsKeyPair(log, "not-the-secret-9f1c"));
}

TEST_F(BandwidthTestTest, InvalidTargetsFailWithoutUploading) {
  struct Case {
    const char* label;
    std::function<void(HXSpeedTestConfig&)> change;
  };
  // Each case breaks one rule: a protocol other than lower-case s3, or an empty secret.
  const Case cases[] = {
      {"ftp", [](HXSpeedTestConfig& c) { c.protocol = "ftp"; }},
      {"upper-case S3", [](HXSpeedTestConfig& c) { c.protocol = "S3"; }},
      {"no secret", [](HXSpeedTestConfig& c) { c.secret.clear(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    RunLog runs;
    NZStreamTest tester(environment());
    HXSpeedTestConfig config = target();
    c.change(config);
    tester.performSpeedTestForNumberOfSeconds(10.0, config, runs.hooks("run"));
    ASSERT_EQ(runs.results.size(), 1u);
    EXPECT_FALSE(runs.results[0].didPass);
    EXPECT_EQ(runs.results[0].bandwidth, 0.0f);
    EXPECT_EQ(runs.results[0].failureArray, std::vector<std::string>{"Invalid network test configuration."});
    // The configuration is refused before the timed loop, so no stop is ever scheduled.
    EXPECT_TRUE(scheduledStops_.empty());
  }
  HXSpeedTestConfig ftp = target();
  ftp.protocol = "ftp";
  EXPECT_EQ(ftp.protocolDescriptionString(), "");
  EXPECT_EQ(ftp.DebugString(), "Protocol [ftp] not current supported");
}

TEST_F(BandwidthTestTest, ZeroDurationPutsNothingAndPassesWithNoBandwidth) {
  RunLog runs;
  NZStreamTest tester(environment());
  // With zero seconds the loop ends at its first check, so nothing is put, yet the run passes.
  tester.performSpeedTestForNumberOfSeconds(0.0, target(), runs.hooks("run"));
  ASSERT_EQ(runs.results.size(), 1u);
  EXPECT_TRUE(runs.results[0].didPass);
  EXPECT_EQ(runs.results[0].bandwidth, 0.0f);
}

TEST_F(BandwidthTestTest, NewRunEndsTheRunningOneWhichReportsFirst) {
  // A peer that accepts and never answers holds the first run's put open.
  int port = 0;
  const int listener = loopbackListener(port);
  ASSERT_GE(listener, 0);

  RunLog runs;
  NZStreamTest tester(environment("http://127.0.0.1:" + std::to_string(port)));
  // accept returns only once the first run's put has connected, so the second run below surely
  // starts while the first is busy.
  std::thread first([&] { tester.performSpeedTestForNumberOfSeconds(10.0, target(), runs.hooks("first")); });
  const int peer = ::accept(listener, nullptr, nullptr);  // the first put is under way
  HXSpeedTestConfig invalid = target();
  invalid.protocol = "ftp";
  // An invalid target makes the second run finish at once; the expected events show that it starts
  // only after the first has finished.
  tester.performSpeedTestForNumberOfSeconds(10.0, invalid, runs.hooks("second"));
  // Joining before closing the peer shows that the second call, and not a closed socket, ended the
  // first run.
  first.join();
  ::close(peer);
  ::close(listener);
  EXPECT_EQ(runs.events,
            (std::vector<std::string>{"first started", "first finished", "second started", "second finished"}));
  ASSERT_EQ(runs.results.size(), 2u);
  EXPECT_FALSE(runs.results[0].didPass);
  EXPECT_EQ(runs.results[0].failureArray, std::vector<std::string>{"S3 bandwidth test failure"});
}

TEST_F(BandwidthTestTest, PutCutOffByTheStopCountsItsPartialBytesAndPasses) {
  // A peer that takes 1 MiB of the put and then stalls; the stop comes 10 s later.
  int port = 0;
  const int listener = loopbackListener(port);
  ASSERT_GE(listener, 0);

  // A separate clock with no per-reading step is set, so only the advance below moves time and the
  // put spans the 10 s.
  auto clock = std::make_shared<ManualClock>(ManualClock::Waits::Advance);
  auto env = environment("http://127.0.0.1:" + std::to_string(port));
  env.clock = clock;
  std::mutex mutex;
  std::function<void()> stop;
  // The stop function is kept here so the test can call it itself once the peer has taken its
  // share.
  env.scheduleStop = [&](double, std::function<void()> f) {
    std::lock_guard lock(mutex);
    stop = std::move(f);
  };
  RunLog runs;
  NZStreamTest tester(env);
  std::thread run([&] { tester.performSpeedTestForNumberOfSeconds(10.0, target(), runs.hooks("run")); });
  const int peer = ::accept(listener, nullptr, nullptr);
  std::vector<char> buffer(64 * 1024);
  // Reads until 1 MiB has arrived or the peer side ends, then stops reading so the put stalls.
  for (size_t taken = 0; taken < 1024 * 1024;) {
    const ssize_t n = ::read(peer, buffer.data(), buffer.size());
    if (n <= 0) break;
    taken += static_cast<size_t>(n);
  }
  clock->advance(std::chrono::seconds(10));
  {
    std::lock_guard lock(mutex);
    ASSERT_TRUE(stop);
    stop();
  }
  run.join();
  ::close(peer);
  ::close(listener);
  ASSERT_EQ(runs.results.size(), 1u);
  EXPECT_TRUE(runs.results[0].didPass);
  ASSERT_TRUE(runs.results[0].bandwidth);
  // At least the 1 MiB taken, in bits over 10 s (838860.8 b/s), and below the whole file over the
  // same time.
  EXPECT_GE(*runs.results[0].bandwidth, 1024.0f * 1024 * 8 / 10);
  EXPECT_LT(*runs.results[0].bandwidth, float(NZStreamTest::kTestFileBytes) * 8 / 10);
}

TEST_F(BandwidthTestTest, ManagerRunsTheInstalledTesterAndPostsTheResult) {
  NotificationCenter center;
  NZStreamTestResultManager manager;
  auto tester = std::make_shared<NZStreamTest>(environment());
  // The manager runs whatever tester is installed; this one forwards to the shared NZStreamTest,
  // so the test can still ask it speedTestActive.
  manager.setTester([tester](const HXSpeedTestConfig& t, double seconds, const NZStreamTestResultManager::RunHooks& h) {
    tester->performSpeedTestForNumberOfSeconds(seconds, t, h);
  });
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> names;
  nlohmann::json result;
  // An empty name and a null sender observe every notification; the mutex is needed because they
  // may arrive off the test thread.
  auto token = center.addObserver("", nullptr, [&](const Notification& n) {
    std::lock_guard lock(mutex);
    names.push_back(n.name());
    if (n.name() == NZStreamTestResultManager::kStreamTestComplete) result = n.userInfo()["result"];
    changed.notify_all();
  });
  manager.asyncSpeedTest(target(), true, 2.0f, &center);
  {
    std::unique_lock lock(mutex);
    // Waits up to 120 s for exactly two notifications, the start and the completion.
    ASSERT_TRUE(changed.wait_for(lock, 120s, [&] { return names.size() == 2; }));
  }
  // The run is over once the tester is idle; only then may the center go.
  for (auto deadline = std::chrono::steady_clock::now() + 60s;
       tester->speedTestActive() && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::yield();
  // The observer is removed before the center goes out of scope at the end of the test.
  center.removeObserver(token);
  EXPECT_EQ(names, (std::vector<std::string>{"StreamTestStarted", "StreamTestComplete"}));
  EXPECT_TRUE(result["didPass"].get<bool>());
  EXPECT_GT(result["bandwidth"].get<double>(), 0.0);
  EXPECT_EQ(result["protocol"], "s3");
  EXPECT_EQ(result["port"], 80);
  ASSERT_EQ(manager.previousTestResults().size(), 1u);
  EXPECT_EQ(manager.previousTestResults()[0].testDescription, std::string("s3:us-east-1:") + kBucket);
}

}  // namespace
