/*
 * Drives TavrelAPI against a local TestHttpsPeer. Each test enqueues scripted answers, makes the
 * client call over HTTPS trusting the peer's throw-away CA, and then checks return values,
 * out-parameters, captured stdout and the requests the peer recorded. Answers are consumed in
 * order, one per request, so each test enqueues exactly what its calls will use. The fixture
 * clears KRUtilities subscriptions and gives each test its own log file. Deliveries gathers
 * callback calls made on the library's threads, and a last test covers the certificate handler's
 * JSON error record.
 */
#include <gtest/gtest.h>

#include <Poco/Net/VerificationErrorArgs.h>
#include <Poco/String.h>
#include <Poco/Net/X509Certificate.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "krtavrel/CustomCertificateHandler.h"
#include "krtavrel/KRUtilities.h"
#include "krtavrel/TavrelAPI.h"
#include "TestHttpsPeer.h"

#include "support/TempDir.h"

using KRN::Tavrel::CustomCertificateHandler;
using KRN::Tavrel::KRUtilities;
using KRN::Tavrel::TavrelAPI;
using KRN::Tavrel::TavrelSettings;
using nlohmann::json;

namespace {

constexpr const char* kPoolId = "us-east-1:3b7d05c1-9e2a-4c68-b1f4-7a02e9c6d35f";
constexpr const char* kApiKey = "k3Y0f40LettersAndDigits0000000000000000z";

// Deliveries arrive on threads of the library's own; the test waits for them.
class Deliveries {
 public:
  // The lambda captures this, so the Deliveries object must outlive every delivery. Each call
  // appends a (serial, json) pair and wakes all waiters.
  TavrelAPI::ApiCallback callback() {
    return [this](std::string serial, std::string json) {
      std::lock_guard lock(mutex_);
      received_.emplace_back(std::move(serial), std::move(json));
      cv_.notify_all();
    };
  }
  // The count is cumulative, not relative to the last wait; callers pass a running total. Returns
  // false if fewer arrive within 60 seconds.
  bool waitFor(size_t count) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(60), [&] { return received_.size() >= count; });
  }
  std::vector<std::pair<std::string, std::string>> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, std::string>> received_;
};

class TavrelApiTest : public ::testing::Test {
 protected:
  // Subscription state is reset so that topic settings made by one test, such as those for
  // "scores/X7/game", do not carry into the next.
  void SetUp() override {
    KRUtilities::resetSubscriptions();
    KRUtilities::setLogPath(logDir_.file("KR_TavrelLog.log"));
  }

  // The default "localhost" is the only name in the peer's certificate. Both hosts point at the
  // same peer port, and extraCAFile makes the client trust the peer's CA.
  TavrelSettings settings(const std::string& host = "localhost") const {
    TavrelSettings s;
    s.identityHost = host;
    s.gameStateApiHost = host;
    s.gameStateApiKey = kApiKey;
    s.port = peer_.port();
    s.extraCAFile = peer_.caFile();
    s.timeoutSec = 30;
    return s;
  }
  // Every client starts with the same region and pool id. Tests change them afterwards through
  // setRegion.
  std::unique_ptr<TavrelAPI> api(const TavrelSettings& s) const {
    auto out = std::make_unique<TavrelAPI>(s);
    out->setRegion("us-east-1");
    out->setIdentityPoolId(kPoolId);
    return out;
  }

  TestHttpsPeer peer_;
  TempDir logDir_;
};

TEST_F(TavrelApiTest, IdentityExchangeSendsItsExactRequests) {
  // The first answer serves GetId and the second serves GetCredentialsForIdentity. The expiration
  // sent as 1.7E9 must come back as the integer 1700000000.
  peer_.enqueue({200, R"({"IdentityId":"us-east-1:1111-2222"})"});
  peer_.enqueue({200, R"({"IdentityId":"us-east-1:1111-2222","Credentials":{"AccessKeyId":"AKIA1","SecretKey":"s3cr3t",
                 "SessionToken":"t0ken/+=","Expiration":1.7E9}})"});
  std::string key, secret, token;
  std::int64_t expiration = 0;
  testing::internal::CaptureStdout();
  EXPECT_TRUE(api(settings())->getCognitoCredentials(key, secret, token, expiration));
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(key, "AKIA1");
  EXPECT_EQ(secret, "s3cr3t");
  EXPECT_EQ(token, "t0ken/+=");
  EXPECT_EQ(expiration, 1700000000);
  EXPECT_EQ(printed, "200 OK\n200 OK\nSuccessfully retrieved credentials.\n");

  const auto requests = peer_.requests();
  ASSERT_EQ(requests.size(), 2u);
  const std::vector<std::pair<const char*, std::string>> expected = {
      {"GetId", std::string(R"({"IdentityPoolId":")") + kPoolId + "\"}"},
      {"GetCredentialsForIdentity", R"({"IdentityId":"us-east-1:1111-2222"})"},
  };
  for (size_t i = 0; i < expected.size(); ++i) {
    const auto& r = requests[i];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.uri, "/");
    EXPECT_EQ(r.header("Content-Type"), "application/x-amz-json-1.1");
    EXPECT_EQ(r.header("x-amz-target"),
              std::string("com.amazonaws.cognito.identity.model.AWSCognitoIdentityService.") + expected[i].first);
    EXPECT_EQ(r.header("x-amz-api-version"), "2014-06-30");
    EXPECT_EQ(Poco::toLower(r.header("Connection")), "close");
    // The length must match the body's bytes. For example, {"IdentityId":"us-east-1:1111-2222"} is
    // 36 characters, so the header must read "36".
    EXPECT_EQ(r.header("Content-Length"), std::to_string(expected[i].second.size()));
    EXPECT_EQ(r.body, expected[i].second);
  }
}

TEST_F(TavrelApiTest, CredentialsCountOnlyWhenEveryPartIsThere) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    bool ok;
    std::int64_t expiration;
  };
  const std::string parts = R"("AccessKeyId":"AK","SecretKey":"SK","SessionToken":"ST")";
  // Each case is preceded by a valid GetId answer, so only the credentials answer varies. Success
  // needs all three strings to be non-empty and a non-negative numeric expiration. 4.1024448005E9
  // must yield 4102444800, so the fractional part is dropped. Values past 2038 must not overflow.
  const std::vector<Case> cases = {
      {"integer expiration", 200, R"({"Credentials":{)" + parts + R"(,"Expiration":1700000000}})", true, 1700000000},
      {"past 2038", 200, R"({"Credentials":{)" + parts + R"(,"Expiration":4102444800}})", true, 4102444800},
      {"past 2038 with exponent", 200, R"({"Credentials":{)" + parts + R"(,"Expiration":4.1024448005E9}})", true,
       4102444800},
      {"no session token", 200, R"({"Credentials":{"AccessKeyId":"AK","SecretKey":"SK","Expiration":1}})", false, 0},
      {"no secret key", 200, R"({"Credentials":{"AccessKeyId":"AK","SessionToken":"ST","Expiration":1}})", false, 0},
      {"no expiration", 200, R"({"Credentials":{)" + parts + "}}", false, 0},
      {"expiration as text", 200, R"({"Credentials":{)" + parts + R"(,"Expiration":"soon"}})", false, 0},
      {"expiration negative", 200, R"({"Credentials":{)" + parts + R"(,"Expiration":-5}})", false, 0},
      {"empty access key", 200, R"({"Credentials":{"AccessKeyId":"","SecretKey":"SK","SessionToken":"ST","Expiration":1}})",
       false, 0},
      {"credentials not an object", 200, R"({"Credentials":"none"})", false, 0},
      {"no credentials", 200, R"({"IdentityId":"x"})", false, 0},
      {"error object", 400, R"({"__type":"NotAuthorizedException","message":"no"})", false, 0},
      {"forbidden", 403, R"({"message":"no"})", false, 0},
      {"html page", 502, "<html>bad gateway</html>", false, 0},
  };
  for (const auto& c : cases) {
    peer_.enqueue({200, R"({"IdentityId":"us-east-1:1"})"});
    peer_.enqueue({c.status, c.body});
    // The out-parameters are pre-filled with sentinels. A failed call must leave them untouched,
    // and a successful one must overwrite all of them.
    std::string key = "old", secret = "old", token = "old";
    std::int64_t expiration = -1;
    testing::internal::CaptureStdout();
    const bool ok = api(settings())->getCognitoCredentials(key, secret, token, expiration);
    // The output is discarded, but the capture must still be ended before the next CaptureStdout.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(ok, c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(expiration, c.expiration) << c.name;
      EXPECT_EQ(key + secret + token, "AKSKST") << c.name;
    } else {
      EXPECT_EQ(expiration, -1) << c.name;
      EXPECT_EQ(key + secret + token, "oldoldold") << c.name;
    }
  }
}

TEST_F(TavrelApiTest, UntrustedOrMisnamedPeersAreRefused) {
  struct Case {
    const char* name;
    std::string host;
    bool trusted;
  };
  for (const Case& c : {Case{"certificate of another CA", "localhost", false},
                        Case{"host name not in the certificate", "127.0.0.1", true}}) {
    TavrelSettings s = settings(c.host);
    if (!c.trusted) s.extraCAFile = peer_.otherCaFile();
    std::string identityId;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(api(s)->getIdentityID(identityId)) << c.name;
    const std::string printed = testing::internal::GetCapturedStdout();
    // rfind at position 0 returning 0 means the output starts with the prefix.
    EXPECT_EQ(printed.rfind("An error has occurred in the response: ", 0), 0u) << c.name << ": " << printed;
    EXPECT_TRUE(identityId.empty());
  }
  EXPECT_TRUE(peer_.requests().empty());
}

// The identity host is a template with {region}. Every rejected value, including the empty one,
// must fail before any connection is made.
TEST_F(TavrelApiTest, RegionMustBeOneHostLabel) {
  TavrelSettings s = settings();
  s.identityHost = "{region}.localhost";
  auto client = api(s);
  for (const std::string region : {"", "evil.example/x", "a.b", "us east"}) {
    client->setRegion(region);
    std::string identityId;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(client->getIdentityID(identityId)) << region;
    EXPECT_NE(testing::internal::GetCapturedStdout().find("the region is not a host name label"), std::string::npos);
  }
  EXPECT_TRUE(peer_.requests().empty());
}

TEST_F(TavrelApiTest, GameStateComesWithItsKeyAndReachesTheCallbackConverted) {
  // With awayScore set to "False" for this topic, Home 45 arrives as team2-score with value "45",
  // and Away 3 does not appear in the delivery.
  KRUtilities::createNewTopic("scores/X7/game");
  ASSERT_TRUE(KRUtilities::updateTopicSettings(R"({"topic":"scores/X7/game","awayScore":"False"})"));
  peer_.enqueue({200, R"({"Home":45,"Away":3})"});
  auto client = api(settings());
  Deliveries deliveries;
  client->setApiCallback(deliveries.callback());
  testing::internal::CaptureStdout();
  EXPECT_TRUE(client->makeTavrelGetRequest("X7", "us-east-1"));
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed, "200 OK\n");

  // The callback runs on a library thread, so the test waits rather than reading at once.
  ASSERT_TRUE(deliveries.waitFor(1));
  const auto received = deliveries.received();
  EXPECT_EQ(received[0].first, "X7");
  EXPECT_EQ(json::parse(received[0].second),
            json::parse(R"({"containsGlobals":"true","team2-score":{"checked":false,"global":true,
                           "id":"team2-score","inputType":"number","type":"generic","value":"45"}})"));

  const auto requests = peer_.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.uri, "/v1/corvane-game-state?serial=X7");
  EXPECT_EQ(r.header("x-api-key"), kApiKey);
  EXPECT_EQ(r.header("Accept"), "application/json");
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  EXPECT_EQ(Poco::toLower(r.header("Connection")), "close");
  // A GET carries no body, so no Content-Length is expected. The API key must not appear on
  // stdout.
  EXPECT_FALSE(r.hasHeader("Content-Length"));
  EXPECT_EQ(printed.find(kApiKey), std::string::npos);
}

TEST_F(TavrelApiTest, OnlySuccessfulAnswersAreGameState) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    bool ok;
  };
  // Only a 200 answer whose body is a JSON object and not an error message counts. An empty 204,
  // error statuses, messages such as "Unauthorized", HTML and arrays all fail.
  const std::vector<Case> cases = {
      {"200 game state", 200, R"({"Home":"1"})", true},
      {"204 empty object", 204, "", false},
      {"403", 403, R"({"Home":"1"})", false},
      {"401", 401, R"({"Home":"1"})", false},
      {"404 json", 404, R"({"message":"Not Found"})", false},
      {"500 json", 500, R"({"Home":"1"})", false},
      {"200 unauthorized", 200, R"({"message":"Unauthorized"})", false},
      {"200 missing token", 200, R"({"message":"Missing Authentication Token"})", false},
      {"200 html", 200, "<html>oops</html>", false},
      {"200 array", 200, "[1]", false},
  };
  auto client = api(settings());
  Deliveries deliveries;
  client->setApiCallback(deliveries.callback());
  size_t delivered = 0;
  for (const auto& c : cases) {
    peer_.enqueue({c.status, c.body});
    testing::internal::CaptureStdout();
    EXPECT_EQ(client->makeTavrelGetRequest("X7", "us-east-1"), c.ok) << c.name;
    testing::internal::GetCapturedStdout();
    // The pre-increment keeps the wait target cumulative: the second success waits for a total of
    // two deliveries.
    if (c.ok) ASSERT_TRUE(deliveries.waitFor(++delivered)) << c.name;
  }
  // Deliveries start only for answers that passed, before the call returns.
  EXPECT_EQ(deliveries.received().size(), delivered);
}

TEST_F(TavrelApiTest, SerialIsPercentEncodedAndNoCallbackIsNoFailure) {
  peer_.enqueue({200, "{}"});
  testing::internal::CaptureStdout();
  // & becomes %26, a space %20, / %2F, and ü its UTF-8 bytes %C3%BC. The characters ~._- stay as
  // they are. With no callback set, the call still succeeds.
  EXPECT_TRUE(api(settings())->makeTavrelGetRequest("A&B 7/ü~._-", "us-east-1"));
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(peer_.requests().size(), 1u);
  EXPECT_EQ(peer_.requests()[0].uri, "/v1/corvane-game-state?serial=A%26B%207%2F%C3%BC~._-");
}

TEST_F(TavrelApiTest, SilentServerTimesOut) {
  // A silent answer holds the connection open until the peer is destroyed. The 3-second timeout
  // makes the client give up and report an error that names Timeout.
  peer_.enqueue({200, "", true});
  TavrelSettings s = settings();
  s.timeoutSec = 3;
  auto client = api(s);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(client->makeTavrelGetRequest("X7", "us-east-1"));
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed.rfind("An error has occurred in the response.", 0), 0u) << printed;
  EXPECT_NE(printed.find("Timeout"), std::string::npos) << printed;
}

// The client is destroyed at the end of the inner block, possibly before the request finishes. The
// completion callback and the delivery must still arrive afterwards. The optional separates "not
// yet" from false.
TEST_F(TavrelApiTest, AsynchronousRequestOutlivesItsClient) {
  peer_.enqueue({200, R"({"Home":"2"})"});
  Deliveries deliveries;
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<bool> result;
  {
    auto client = api(settings());
    client->setApiCallback(deliveries.callback());
    client->makeTavrelGetRequestAsync("X7", "us-east-1", [&](bool ok) {
      std::lock_guard lock(mutex);
      result = ok;
      cv.notify_all();
    });
  }
  std::unique_lock lock(mutex);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return result.has_value(); }));
  EXPECT_TRUE(*result);
  EXPECT_TRUE(deliveries.waitFor(1));
}

TEST_F(TavrelApiTest, MissingHostIsReported) {
  TavrelSettings s = settings();
  // An empty game-state host must fail with a message.
  s.gameStateApiHost.clear();
  testing::internal::CaptureStdout();
  EXPECT_FALSE(api(s)->makeTavrelGetRequest("X7", "us-east-1"));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("no game-state API host is set"), std::string::npos);
}

// The error field reads "<number>: <message>", and only codes 9 and 10 add the date hint. The
// third case checks that quotes, backslashes and newlines survive JSON escaping.
TEST(CustomCertificateHandlerTest, RecordsEscapedErrorsWithADateHint) {
  struct Case {
    int number;
    std::string message;
    bool hint;
  };
  for (const Case& c : {Case{9, "certificate is not yet valid", true}, Case{10, "certificate has expired", true},
                        Case{20, "quote \" backslash \\ line\n end", false}}) {
    const json record = json::parse(CustomCertificateHandler::errorRecord(c.number, c.message));
    EXPECT_EQ(record["error"], std::to_string(c.number) + ": " + c.message);
    EXPECT_EQ(record.contains("hint"), c.hint);
    if (c.hint) EXPECT_EQ(record["hint"], "Please check date and time settings of camera.");
  }

  // The peer is built only to supply a real certificate for the verification arguments.
  TestHttpsPeer peer;
  CustomCertificateHandler handler(false);
  Poco::Net::X509Certificate certificate(peer.caFile());
  Poco::Net::VerificationErrorArgs args(nullptr, certificate, 0, 10, "certificate has \"expired\"");
  handler.onInvalidCertificate(nullptr, args);
  // The handler must leave the error un-ignored. Reading the record clears it, so a second read
  // returns an empty string.
  EXPECT_FALSE(args.getIgnoreError());
  EXPECT_EQ(handler.getAndClearLastErrorAndUserHint(),
            R"({"error":"10: certificate has \"expired\"","hint":"Please check date and time settings of camera."})");
  EXPECT_EQ(handler.getAndClearLastErrorAndUserHint(), "");
}

}  // namespace
