// HXAWS against an S3-compatible server on a loopback port that checks SigV4
// signatures (tests/servers/s3_server.js).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <thread>

#include "cloud/HXAWS.h"
#include "cloud/HXAWSHelper.h"
#include "cloud/UploaderError.h"
#include "cloud/UploaderTestSupport.h"
#include "support/LogCapture.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The bucket the S3 server is started with; every credentials() call names it.
constexpr const char* kBucket = "strevio-test";

// Fixture sharing one S3 server per suite; it checks SigV4 signatures, and each test gets its own
// clock and its own local folder under the server's directory.
class UploaderS3Test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    s3_ = S3TestServer::start("strevio-s3", kBucket, &error).release();
    ASSERT_NE(s3_, nullptr) << error;
  }
  // s3_ is reset to null so that a later SetUp fails its ASSERT instead of using a deleted server.
  static void TearDownTestSuite() {
    delete s3_;
    s3_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(s3_, nullptr);
    clock_ = std::make_shared<ManualClock>(ManualClock::Waits::Advance);
    local_ = s3_->dir() / "local" / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(local_);
  }

  // Key and default secret are both "S3RVER"; the secret parameter lets a test sign with a wrong
  // one while everything else stays valid.
  static nlohmann::json credentials(const std::string& secret = "S3RVER") {
    return {{"bucket", kBucket}, {"key", "S3RVER"}, {"secret", secret}, {"region", "eu-central-1"},
            {"endpoint", s3_->endpoint()}};
  }
  std::unique_ptr<HXAWS> connected(const std::string& secret = "S3RVER") {
    auto aws = std::make_unique<HXAWS>(clock_);
    EXPECT_TRUE(aws->connectWithCredentials(credentials(secret)));
    return aws;
  }
  std::string localFile(const std::string& name, const std::string& bytes) {
    writeFile(local_ / name, bytes);
    return (local_ / name).string();
  }
  // The server keeps each object on disk as store/<bucket>/<key>._S3rver_object, with its metadata
  // as JSON beside it; the tests read these files directly.
  static fs::path stored(const std::string& key) { return s3_->dir() / "store" / kBucket / (key + "._S3rver_object"); }
  static nlohmann::json metadata(const std::string& key) {
    return nlohmann::json::parse(readFile(s3_->dir() / "store" / kBucket / (key + "._S3rver_metadata.json")));
  }

  // inline static needs no definition outside the class.
  static inline S3TestServer* s3_ = nullptr;
  std::shared_ptr<ManualClock> clock_;
  fs::path local_;
};


// Runs without the fixture or a server. An empty region becomes us-east-1, valid names pass
// through unchanged, and names with a space or a slash become "unknown". Content types follow the
// extension regardless of case (".JPG" gives image/jpeg), and a file with no extension gets
// application/octet-stream.
TEST(HXAWSHelperTest, RegionsPassThroughAndContentTypesFollowTheExtension) {
  const std::vector<std::pair<std::string, std::string>> regions = {
      {"", "us-east-1"}, {"us-west-2", "us-west-2"}, {"eu-central-1", "eu-central-1"},
      {"ap-south-2", "ap-south-2"}, {"bad region", "unknown"}, {"x/../y", "unknown"}};
  for (const auto& [name, region] : regions) EXPECT_EQ(HXAWSHelper::stringToRegion(name), region) << name;
  EXPECT_EQ(HXAWSHelper::regionToString("unknown"), "unknown");
  const std::vector<std::pair<std::string, std::string>> types = {
      {"/a/b.JPG", "image/jpeg"}, {"seg.ts", "video/mp2t"}, {"index.m3u8", "application/vnd.apple.mpegurl"},
      {"info.json", "application/json"}, {"logs.zip", "application/zip"}, {"noext", "application/octet-stream"}};
  for (const auto& [path, type] : types) EXPECT_EQ(HXAWSHelper::contentTypeForPath(path), type) << path;
}

TEST_F(UploaderS3Test, ConnectNeedsBucketKeysAndARegion) {
  struct Case {
    const char* name;
    nlohmann::json credentials;
    bool connects;
    const char* line;
  };
  auto noRegion = credentials();
  noRegion.erase("region");
  auto noBucket = credentials();
  noBucket.erase("bucket");
  auto badRegion = credentials();
  badRegion["region"] = "eu central";
  // Each case expects its own log line, and no line may contain "S3RVER", which is both the key
  // and the secret here, so the check covers both.
  const std::vector<Case> cases = {
      {"region passed through", credentials(), true, "AWS Region eu-central-1"},
      {"no region", noRegion, false, "AWS Region Unknown"},
      {"region not a name", badRegion, false, "AWS Region Unknown"},
      {"no bucket", noBucket, false, "Failed to create S3 Transfer Manager"},
  };
  for (const auto& c : cases) {
    LogCapture log;
    HXAWS aws(clock_);
    EXPECT_EQ(aws.connectWithCredentials(c.credentials), c.connects) << c.name;
    EXPECT_TRUE(log.contains(c.line)) << c.name;
    for (const auto& line : log.messages()) EXPECT_EQ(line.find("S3RVER"), std::string::npos) << line;
  }
}

TEST_F(UploaderS3Test, BucketRegionIsAskedOfTheStorage) {
  // The region comes from the server: us-east-1 with the right secret, "unknown" when signing with
  // a wrong one, and still us-east-1 for an empty bucket name.
  EXPECT_EQ(HXAWSHelper::S3RegionForBucket(kBucket, "S3RVER", "S3RVER", s3_->endpoint()), "us-east-1");
  EXPECT_EQ(HXAWSHelper::S3RegionForBucket(kBucket, "S3RVER", "wrong", s3_->endpoint()), "unknown");
  EXPECT_EQ(HXAWSHelper::S3RegionForBucket("", "S3RVER", "S3RVER", s3_->endpoint()), "us-east-1");
}

TEST_F(UploaderS3Test, PutStoresTheObjectWithItsContentTypeAndCountsBytes) {
  auto aws = connected();
  const std::string bytes(200000, 'j');
  const std::string file = localFile("a.jpg", bytes);
  ASSERT_TRUE(aws->putFile(file, "/folder/a.jpg"));
  EXPECT_EQ(readFile(stored("folder/a.jpg")), bytes);
  EXPECT_EQ(metadata("folder/a.jpg")["content-type"], "image/jpeg");
  EXPECT_EQ(aws->bytesUploaded(), bytes.size());
  const auto tracker = aws->retrieveTrackerObject(file);
  ASSERT_TRUE(tracker);
  EXPECT_TRUE(tracker->isComplete);
  EXPECT_EQ(tracker->fileDescription, "PutStoresTheObjectWithItsContentTypeAndCountsBytes/a.jpg");
  // objectURL is path-style, endpoint/bucket/key, with the space in the key encoded as %20.
  EXPECT_EQ(aws->objectURL("folder/a b.jpg"), s3_->endpoint() + "/strevio-test/folder/a%20b.jpg");
  EXPECT_FALSE(aws->uploadInProgress());
}

TEST_F(UploaderS3Test, BadSignatureFailsEveryAttempt) {
  auto aws = connected("not-the-secret");
  const std::string file = localFile("b.ts", "segment");
  // With a bad signature, 1 attempt gives no pause and 3 attempts give two pauses of 3000 ms.
  // Either way there is exactly one "AWS Upload Error" line and one summary line naming the
  // attempt count, the wrong secret never appears in the log, and nothing is stored.
  for (const auto& [attempts, sleeps] : std::vector<std::pair<int, size_t>>{{1, 0}, {3, 2}}) {
    LogCapture log;
    clock_->clearSleeps();
    EXPECT_FALSE(aws->putFile(file, "b.ts", attempts));
    EXPECT_EQ(clock_->sleeps().size(), sleeps);
    for (auto pause : clock_->sleeps()) EXPECT_EQ(pause, 3000ms);
    EXPECT_TRUE(log.contains(fmt::format("[{}] failed to upload after [{}] attempts.", file, attempts)));
    int errors = 0;
    for (const auto& line : log.messages()) errors += line.rfind("AWS Upload Error: ", 0) == 0;
    EXPECT_EQ(errors, 1);
    for (const auto& line : log.messages()) EXPECT_EQ(line.find("not-the-secret"), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(stored("b.ts")));
}

TEST_F(UploaderS3Test, SuccessAfterFailedAttemptsReportsTheLastError) {
  auto aws = connected();
  const fs::path file = local_ / "late.jpg";  // appears during the second pause
  // The hook runs on each pause with the count so far: the file appears during the second pause,
  // so attempts one and two fail and the third succeeds.
  clock_->onSleep = [&](size_t pauses) {
    if (pauses == 2) writeFile(file, "late");
  };
  LogCapture log;
  ASSERT_TRUE(aws->putFile(file.string(), "late.jpg", 3));
  EXPECT_EQ(clock_->sleeps().size(), 2u);
  EXPECT_TRUE(log.contains(fmt::format("[{}] successfully uploaded after [3] attempts.", file.string())));
  // The success line still reports the error of the failed attempts before it.
  EXPECT_TRUE(log.contains("last error: [Exception in async upload]"));
  EXPECT_EQ(readFile(stored("late.jpg")), "late");
}

TEST_F(UploaderS3Test, CancelDuringTheTransferEndsThePutWithoutRetries) {
  // A peer that accepts and never answers, so the put waits until it is cancelled.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  // A zeroed address has port 0, so bind picks a free port, and getsockname then reads that port
  // back.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  HXAWS aws(clock_);
  auto creds = credentials();
  creds["endpoint"] = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  ASSERT_TRUE(aws.connectWithCredentials(creds));
  int peer = -1;
  // accept returns only once putFile has connected, so disconnect lands while the upload is in
  // progress.
  std::thread canceller([&] {
    peer = ::accept(listener, nullptr, nullptr);
    aws.disconnect();
  });
  LogCapture log;
  const std::string file = localFile("c.ts", "never sent");
  EXPECT_FALSE(aws.putFile(file, "c.ts", 3));
  // The join comes first so that peer holds the accepted socket before it is closed.
  canceller.join();
  ::close(peer);
  ::close(listener);
  // A cancelled put makes no retries: it has no pauses and no "failed to upload after" line, only
  // an "upload finished" line marked "cancelled: YES".
  EXPECT_TRUE(clock_->sleeps().empty());
  bool cancelledLine = false;
  for (const auto& line : log.messages()) {
    cancelledLine |= line.rfind("upload finished: ", 0) == 0 && line.find(" cancelled: YES") != std::string::npos;
    EXPECT_EQ(line.find("failed to upload after"), std::string::npos) << line;
  }
  EXPECT_TRUE(cancelledLine);
}

TEST_F(UploaderS3Test, CheckProgressFlagsStalledSegmentsOnly) {
  LogCapture log;
  HXAWS empty(clock_);
  // An empty list on an object with no trackers gives false and a log line.
  EXPECT_FALSE(empty.checkProgress(nlohmann::json::array()));
  EXPECT_TRUE(log.contains("Empty progress list"));

  HXAWS aws(clock_);
  aws.addTrackerObject("/x/cover.jpg");  // stalled, but not a segment
  // Passing nullptr makes the check use the object's own trackers. A stalled .jpg does not count,
  // because only segments are judged. A .ts segment counts as stalled when it has sent nothing, or
  // nothing new since the last check; a complete one never counts.
  EXPECT_TRUE(aws.checkProgress(nullptr));
  aws.addTrackerObject("/x/seg1.ts");
  EXPECT_FALSE(aws.checkProgress(nullptr));  // nothing sent yet
  aws.updateTrackerObject("/x/seg1.ts", 100, 1000);
  EXPECT_TRUE(aws.checkProgress(nullptr));
  EXPECT_FALSE(aws.checkProgress(nullptr));  // no progress since the last check
  aws.updateTrackerObject("/x/seg1.ts", 1000, 1000);
  EXPECT_TRUE(aws.checkProgress(nullptr));
  EXPECT_TRUE(aws.checkProgress(nullptr));  // complete: not stalled
}

TEST_F(UploaderS3Test, OperationsTheStorageDoesNotOffer) {
  auto aws = connected();
  LogCapture log;
  // Operations the storage does not offer either log and return (uploadBatch false, removeFile),
  // succeed as no-ops (createDirectory), or give nullopt (retrieveFile); the rest throw
  // UploaderError with the name and reason listed.
  EXPECT_FALSE(aws->uploadBatch(nlohmann::json::array()));
  EXPECT_TRUE(log.contains("uploadBatch not implemented"));
  aws->removeFile("/a.jpg");
  EXPECT_TRUE(log.contains("removeFile not implemented: /a.jpg"));
  EXPECT_TRUE(aws->createDirectory("/any"));
  EXPECT_EQ(aws->retrieveFile("info.json", "/"), std::nullopt);
  const std::vector<std::pair<std::function<void()>, std::pair<std::string, std::string>>> raising = {
      {[&] { aws->append("t", "/f"); }, {"Not Implemented", "FTP Only"}},
      {[&] { aws->renameFile("/a", "/b"); }, {"Not Supported", "renameFile isn't supported on AWS"}},
      {[&] { aws->cleanDirectory("/d"); }, {"Not Supported", "cleanDirectory isn't supported on AWS"}},
  };
  for (const auto& [call, expected] : raising) {
    try {
      call();
      // Reached only if the call did not throw, which counts as a failure.
      ADD_FAILURE() << expected.second;
    } catch (const UploaderError& e) {
      EXPECT_EQ(std::make_pair(e.name(), e.reason()), expected);
    }
  }
  // Via-rename is a plain put; the renamer is not used.
  ASSERT_TRUE(aws->putFileViaRename(localFile("r.json", "{}"), "/r.json", nullptr));
  EXPECT_EQ(metadata("r.json")["content-type"], "application/json");
  EXPECT_FALSE(fs::exists(stored("r.json.tmp")));
}

}  // namespace
