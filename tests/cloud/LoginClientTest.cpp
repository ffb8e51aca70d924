// The login requests against the fake cloud platform: bodies, headers and every
// failure message the login window decides on.
#include <gtest/gtest.h>

#include "cloud/HXLoginClient.h"
#include "cloud/NZLoginInfo.h"
#include "foundation/HXSettings.h"
#include "platform/DispatchQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "servers/CloudFakeServer.h"
#include "support/CloudServerTest.h"
#include "support/FreePort.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

// Fixture over CloudServerTest, whose SetUp must run first because the NZAPI here is built from
// server_'s client configuration; the settings keep their defaults in a file inside a per-test
// temporary directory and post through a local notification center.
class LoginClientTest : public CloudServerTest {
 protected:
  void SetUp() override {
    CloudServerTest::SetUp();
    HXSettings::Environment env;
    env.defaults = &defaults;
    env.notificationCenter = &center;
    settings = HXSettings::create(env);
    api = NZAPI::create(server_->clientConfiguration());
  }
  // Loopback address of the fake server with its port; the optional from parse is dereferenced
  // unchecked, so this text must always parse.
  HXLoginHost host() const { return *HXLoginHost::parse("127.0.0.1:" + std::to_string(server_->port())); }

  // Builds a fresh client on the shared api and settings and hands call a completion that stores
  // the outcome. It then pumps the main queue until the outcome arrives or 30 s pass; on a
  // time-out the expectation fails and a default Outcome is returned rather than letting value()
  // throw.
  HXLoginClient::Outcome run(const std::function<void(HXLoginClient&, HXLoginClient::Completion)>& call,
                             bool allowInsecure = false) {
    HXLoginClient client(*api, *settings, allowInsecure);
    std::optional<HXLoginClient::Outcome> outcome;
    call(client, [&](const HXLoginClient::Outcome& o) { outcome = o; });
    EXPECT_TRUE(DispatchQueue::runMainUntil([&] { return outcome.has_value(); }, 30s));
    return outcome.value_or(HXLoginClient::Outcome{});
  }

  // Declaration order matters: dir is built before defaults so the file path is ready first, and
  // the pointers handed to settings stay valid because settings is destroyed before center and
  // defaults.
  TempDir dir;
  UserDefaults defaults{dir.file("defaults.json")};
  NotificationCenter center;
  std::shared_ptr<HXSettings> settings;
  std::shared_ptr<NZAPI> api;
};


TEST_F(LoginClientTest, LegacyLoginSendsTheFormAndKeepsTheSessionCookie) {
  settings->setProductCode("STV");
  const auto outcome = run([&](HXLoginClient& c, auto done) {
    c.loginWithUsername("operator@example.test", "correct horse \"battery\"", host(), done);
  });
  ASSERT_TRUE(outcome.ok()) << outcome.failureMessage;
  const auto sent = server_->requestsTo("/api/vorn/login");
  ASSERT_EQ(sent.size(), 1u);
  // The password holds quotes and spaces to show it reaches the body unchanged; build and platform
  // go out as "NA", and external as true.
  EXPECT_EQ(sent[0].body, (json{{"email", "operator@example.test"},
                                {"password", "correct horse \"battery\""},
                                {"product_code", "STV"},
                                {"build", "NA"},
                                {"platform", "NA"},
                                {"external", true}}));
  // A second client on the same api still sees fake_session, so the session cookie lives in the
  // shared NZAPI rather than in the client that signed in.
  HXLoginClient client(*api, *settings, false);
  EXPECT_NE(client.cookieLogLine().find("fake_session"), std::string::npos);
}

TEST_F(LoginClientTest, AuthorisationSendsTheBearerTokenAndPrettyBody) {
  const auto outcome = run([&](HXLoginClient& c, auto done) {
    // The token goes into the Authorization header as a bearer token, not into the body, and the
    // email is left empty.
    c.authorizeWebUser("web-sign-in-token-1", "", host(), done);
  });
  ASSERT_TRUE(outcome.ok()) << outcome.failureMessage;
  const auto sent = server_->requestsTo("/api/vorn/authorizeuser");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].headers["authorization"], "Bearer web-sign-in-token-1");
  EXPECT_EQ(sent[0].headers["content-type"], "application/json");
  EXPECT_EQ(sent[0].body["email"], "");  // empty, not "NA"
}

TEST_F(LoginClientTest, FailureMessages) {
  const std::string closed = "127.0.0.1:" + std::to_string(freeLoopbackPort());
  struct Case {
    std::string name;
    json override;  // for the request's path; null: none
    bool web;
    std::string hostText;
    std::string message;
  };
  // An empty message only requires some non-empty text, because transport failures word their own;
  // the plain-http case is refused by the client with its own sentence.
  const Case cases[] = {
      {"wrong password", nullptr, false, "", "Invalid e-mail or password"},
      {"answer not JSON", {{"path", "/api/vorn/login"}, {"body", "<html/>"}, {"contentType", "text/html"}}, false, "",
       ""},
      {"answer without success", {{"path", "/api/vorn/login"}, {"body", {{"version", 2}}}}, false, "",
       "Failed to parse login response."},
      {"legacy: no server", nullptr, false, closed, ""},
      {"web: unknown token", nullptr, true, "", "Failed to get authorize login"},
      {"web: answer not JSON",
       {{"path", "/api/vorn/authorizeuser"}, {"body", "<html/>"}, {"contentType", "text/html"}, {"status", 502}},
       true, "", "Failed to get authorize login"},
      {"web: success not true", {{"path", "/api/vorn/authorizeuser"}, {"body", {{"success", "yes"}}}}, true, "",
       "Failed to get authorize login"},
      {"web: no server", nullptr, true, closed, ""},
      {"plain http", nullptr, false, "http://" + host().host,
       "Refusing to send credentials over an unencrypted connection to " + host().host + "."},
  };
  for (const auto& c : cases) {
    // Each case starts from a reset server, then applies at most one override for the path under
    // test.
    ASSERT_TRUE(server_->reset());
    if (!c.override.is_null()) ASSERT_TRUE(server_->override(c.override));
    // An empty hostText aims at the fake server itself; otherwise the text is parsed, again
    // assumed to succeed.
    const HXLoginHost target = c.hostText.empty() ? host() : *HXLoginHost::parse(c.hostText);
    const auto outcome = run([&](HXLoginClient& client, auto done) {
      // Without an override both calls are refused by the fake platform: the web call uses a token
      // it does not know, and the legacy call uses the wrong password.
      if (c.web)
        client.authorizeWebUser("not-a-known-token", "a@b.test", target, done);
      else
        client.loginWithUsername("operator@example.test", "wrong", target, done);
    });
    EXPECT_FALSE(outcome.ok()) << c.name;
    if (!c.message.empty())
      EXPECT_EQ(outcome.failureMessage, c.message) << c.name;
    else
      EXPECT_FALSE(outcome.failureMessage.empty()) << c.name;  // the transport's own description
  }
}

// Versions 1 and 3 are accepted and 3.1 yields "upgrade", yet username and domain are written on
// every pass, refused or not, as the checks after each call show.
TEST_F(LoginClientTest, AcceptingWritesTheFactsAndRefusesNewerVersions) {
  for (const auto& [version, upgrade] : std::vector<std::pair<double, bool>>{{1, false}, {3, false}, {3.1, true}}) {
    const auto info = NZLoginInfo::create({{"success", true}, {"version", version}, {"allow_debug", false}});
    const auto failure = HXLoginClient::acceptLoginResponse(*settings, info, "u@example.test", "h.example");
    EXPECT_EQ(failure.has_value(), upgrade) << version;
    if (failure) EXPECT_EQ(*failure, "upgrade");
    EXPECT_EQ(settings->username(), "u@example.test");
    EXPECT_EQ(settings->domain(), "h.example");
    EXPECT_FALSE(settings->debugAllowed());  // delivered builds take allow_debug as it is
  }
}

}  // namespace
