// The bandwidth-test result store: one result per test description, and lookups that
// expire after half an hour.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/LogCapture.h"
#include "transport/NZStreamTestResultManager.h"

namespace {

using namespace std::chrono_literals;

// Builds a passing result with protocol "s3" and port 80, so the tests differ only in description,
// bandwidth and the primary flag, which defaults to true.
NZStreamTestResult result(const std::string& description, float bandwidth, bool isPrimary = true) {
  NZStreamTestResult r;
  r.testDescription = description;
  r.didPass = true;
  r.isPrimary = isPrimary;
  r.bandwidth = bandwidth;
  r.protocol = "s3";
  r.port = 80;
  return r;
}

TEST(StreamTestResultManagerTest, OneStoredResultPerDescriptionInPlace) {
  NZStreamTestResultManager manager;
  LogCapture log;
  manager.addNewTestResult(result("s3:us-east-1:east", 1e6f));
  manager.addNewTestResult(result("s3:us-west-1:west", 2e6f));
  // Same description as the first add, so the expected outcome is that slot 0 is overwritten with
  // 3e6 rather than a third entry being appended.
  manager.addNewTestResult(result("s3:us-east-1:east", 3e6f));
  // Two results with empty descriptions are each kept, which is why four entries remain from five
  // adds.
  manager.addNewTestResult(result("", 4e6f));
  manager.addNewTestResult(result("", 5e6f));  // no description matches nothing
  const auto stored = manager.previousTestResults();
  ASSERT_EQ(stored.size(), 4u);
  EXPECT_EQ(stored[0].testDescription, "s3:us-east-1:east");
  EXPECT_EQ(stored[0].bandwidth, 3e6f);
  EXPECT_EQ(stored[1].testDescription, "s3:us-west-1:west");
  // The added line prints the stored bandwidth 3e6 as 3000000 under the Mbps label.
  EXPECT_TRUE(log.contains("Stream Test Result Added:\ns3:us-east-1:east\nMbps:[3000000] Protocol:[s3] Port:[80]"));
}

TEST(StreamTestResultManagerTest, LookupsMatchTheFlagAndExpireAfterHalfAnHour) {
  NZStreamTestResultManager manager;
  const auto made = std::chrono::system_clock::now();
  auto stored = result("s3:us-east-1:east", 1e6f);
  stored.date = made;
  manager.addNewTestResult(stored);
  struct Case {
    const char* label;
    std::string description;
    bool isPrimary;
    std::chrono::duration<double> age;
    bool found;
  };
  // The limit is inclusive: 1800 s old still matches, 1800.5 s does not; a wrong flag or
  // description misses even when fresh.
  const Case cases[] = {
      {"fresh", "s3:us-east-1:east", true, 0s, true},
      {"exactly 1800 s", "s3:us-east-1:east", true, 1800s, true},
      {"1800.5 s", "s3:us-east-1:east", true, 1800.5s, false},
      {"secondary flag", "s3:us-east-1:east", false, 0s, false},
      {"other description", "s3:us-west-1:west", true, 0s, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    LogCapture log;
    // The age is cast to the clock's own duration so 1800.5 s lands half a second past the limit.
    const auto now = made + std::chrono::duration_cast<std::chrono::system_clock::duration>(c.age);
    EXPECT_EQ(manager.testResultForStreamDescription(c.description, c.isPrimary, now).has_value(), c.found);
    // Only the expired lookup is expected to log the stored description.
    if (c.age > 1800s) EXPECT_TRUE(log.contains("Test stream description: s3:us-east-1:east"));
  }
  // Expiry only hides the record from lookups; it stays in the stored list.
  EXPECT_EQ(manager.previousTestResults().size(), 1u);  // an expired record stays
}

TEST(StreamTestResultManagerTest, ResultJsonCarriesAPassOrAFailure) {
  auto pass = result("s3:us-east-1:east", 4e6f);
  const auto p = pass.toJson();
  EXPECT_TRUE(p["didPass"].get<bool>());
  EXPECT_EQ(p["bandwidth"].get<float>(), 4e6f);
  EXPECT_FALSE(p.contains("failureArray"));
  // A default result with only a failure list set, checked for a false pass flag and an integer
  // zero bandwidth.
  NZStreamTestResult fail;
  fail.bandwidth = 0.0f;
  fail.failureArray = std::vector<std::string>{"S3 bandwidth test failure"};
  const auto f = fail.toJson();
  EXPECT_FALSE(f["didPass"].get<bool>());
  EXPECT_TRUE(f["bandwidth"].is_number_integer());
  EXPECT_EQ(f["failureArray"], nlohmann::json({"S3 bandwidth test failure"}));
  NZStreamTestResult secondary;
  secondary.isPrimary = false;
  // A non-primary result leaves bandwidth out of its JSON entirely.
  EXPECT_FALSE(secondary.toJson().contains("bandwidth"));
}

}  // namespace
