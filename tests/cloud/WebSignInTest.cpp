// Web sign-in: PKCE, the loopback redirect listener, JWT claims, the agreement form
// reader, and whole sign-ins against the fake identity service.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <thread>
#include <vector>

#include "cloud/HXEULAForm.h"
#include "cloud/HXJWT.h"
#include "cloud/HXLoopbackRedirectListener.h"
#include "cloud/HXOIDCClient.h"
#include "cloud/LoginView.h"
#include "platform/DispatchQueue.h"
#include "servers/CloudFakeServer.h"
#include "support/CloudServerTest.h"

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

// Fetches `url` and returns the HTTP status, or 0 when the transfer itself fails (refused
// connection, TLS error, the 30-second timeout), since the status is read only after CURLE_OK. An
// empty `caFile` keeps curl's default trust store. With `follow` false a redirect comes back as
// its own 3xx status. The body goes to `body` when given, or is dropped into a local string.
long httpGet(const std::string& url, const std::string& caFile, bool follow, std::string* body = nullptr) {
  CURL* curl = curl_easy_init();
  std::string sink;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
  if (!caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, body ? body : &sink);
  // The unary plus turns the captureless lambda into a plain function pointer, which is the form
  // curl's C callback option needs. Returning s * n tells curl every byte was taken.
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* d, size_t s, size_t n, void* out) {
    static_cast<std::string*>(out)->append(d, s * n);
    return s * n;
  });
  long status = 0;
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  return status;
}

TEST(WebSignInPartsTest, CodeChallengeIsBase64UrlOfSha256) {
  // Reference value computed independently (Python hashlib + urlsafe_b64encode).
  EXPECT_EQ(HXOIDCClient::codeChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r7wW1gFWFOEjXk"),
            "bwWFMyPfdG9qreDhH2lmftFx_dFeLDalzcT1gb_j68g");
  // 43 characters is what 32 bytes give in unpadded base64url: 256 bits at 6 bits per character is
  // 42.67, rounded up to 43.
  const std::string verifier = HXOIDCClient::randomToken(32);
  EXPECT_EQ(verifier.size(), 43u);
  EXPECT_EQ(verifier.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  // A second draw must differ from the first, so the tokens do not come from a fixed value.
  EXPECT_NE(HXOIDCClient::randomToken(32), verifier);
}

TEST(WebSignInPartsTest, JwtClaims) {
  const auto part = [](const std::string& text) { return HXJWT::base64UrlEncode(text); };
  // The third segment is never checked here: decode only reads the claims, so any signature text
  // passes.
  const std::string token = part(R"({"alg":"RS256"})") + "." + part(R"({"sub":"idp|1","email":"a@b.test","n":5})") + ".sig";
  const auto claims = HXJWT::decode(token);
  ASSERT_TRUE(claims);
  EXPECT_EQ(HXJWT::stringClaim(*claims, "sub"), "idp|1");
  EXPECT_EQ(HXJWT::stringClaim(*claims, "email"), "a@b.test");
  // "n" holds a number, so stringClaim gives nothing rather than converting it.
  EXPECT_FALSE(HXJWT::stringClaim(*claims, "n"));

  // Each bad token fails for a different reason: empty, one segment, two segments, four segments,
  // a payload that is not base64url, a JSON array where an object is needed, and a payload that is
  // not JSON. Each must also fill in `error`.
  for (const std::string& bad : std::vector<std::string>{"", "abc", "a.b", "a.b.c.d", part("{}") + ".!!!.x", part("[]") + "." + part("{}") + ".x",
                                part("{}") + "." + part("not json") + ".x"}) {
    std::string error;
    EXPECT_FALSE(HXJWT::decode(bad, &error)) << bad;
    EXPECT_FALSE(error.empty());
  }
  // The round trip uses a NUL and a 0xff byte, so the length-aware string constructor is needed to
  // keep the leading zero.
  EXPECT_EQ(HXJWT::base64UrlDecode(HXJWT::base64UrlEncode(std::string("\x00\xff\x10z", 4))),
            std::string("\x00\xff\x10z", 4));
}

TEST(WebSignInPartsTest, LoopbackListenerHandsOverTheCallbackQuery) {
  auto listener = HXLoopbackRedirectListener::create();
  ASSERT_TRUE(listener);
  EXPECT_EQ(listener->redirectUri(), "http://127.0.0.1:" + std::to_string(listener->port()) + "/callback");
  std::thread browser([&] {
    // A request for another path gets 404 and must not end the wait, as a browser may ask for a
    // favicon first.
    EXPECT_EQ(httpGet("http://127.0.0.1:" + std::to_string(listener->port()) + "/favicon.ico", "", false), 404);
    std::string page;
    // "%2F" must decode to "/" and "+" to a space, and the second "state" value must be ignored.
    EXPECT_EQ(httpGet(listener->redirectUri() + "?code=a%2Fb&state=s+1&state=second", "", false, &page), 200);
    EXPECT_NE(page.find("close this window"), std::string::npos);
  });
  const auto query = listener->waitForRedirect(30s);
  browser.join();
  ASSERT_TRUE(query);
  EXPECT_EQ(query->at("code"), "a/b");
  EXPECT_EQ(query->at("state"), "s 1");  // the first of repeated keys

  // cancel() comes from another thread while the main thread is blocked in waitForRedirect, which
  // must then return empty well before its 30 seconds.
  std::thread canceller([&] { listener->cancel(); });
  EXPECT_FALSE(listener->waitForRedirect(30s));
  canceller.join();
  // Escapes that are not two hex digits, like "%zz" or a trailing "%4", are kept as written.
  EXPECT_EQ(HXLoopbackRedirectListener::percentDecode("%zz%4"), "%zz%4");
}

TEST(WebSignInPartsTest, AgreementFormOfAPage) {
  HXEULAForm form;
  // The page mixes an upper-case FORM tag, single, double and missing quotes, and a non-hidden
  // input. Only the two hidden inputs may reach the body, with "&amp;" decoded in both the action
  // and the value.
  ASSERT_TRUE(HXEULAForm::parse(
      R"(<html><FORM method="post" action="/eula/accept?x=1&amp;y=2"><input type="hidden" name="id" value="7 &amp; 8">)"
      R"(<input name="visible" value="no"><input type='hidden' name=token value=abc></form></html>)",
      "https://h.test/eula/1", form));
  EXPECT_EQ(form.action, "https://h.test/eula/accept?x=1&y=2");
  EXPECT_EQ(form.method, "POST");
  // Spaces are encoded as %20 and "&" as %26, in page order.
  EXPECT_EQ(form.encodedBody(), "id=7%20%26%208&token=abc");
  EXPECT_FALSE(HXEULAForm::parse("<html>no form</html>", "https://h.test/", form));

  const std::pair<const char*, const char*> resolved[] = {
      {"", "https://h.test/a/b?q=1"},
      {"c", "https://h.test/a/c"},
      {"/d", "https://h.test/d"},
      {"?z=2", "https://h.test/a/b?z=2"},
      {"https://other.test/e", "https://other.test/e"},
  };
  for (const auto& [reference, expected] : resolved)
    EXPECT_EQ(HXEULAForm::resolve("https://h.test/a/b?q=1", reference), expected) << reference;
}

class WebSignInTest : public CloudServerTest {
 protected:
  std::string platformHost() const { return "cloud.example.test"; }

  // The identity entry sends the OIDC domain to the fake server's /oidc path. The "incomplete"
  // host has only a client ID, to drive the missing-information failure. With `playBrowser`, each
  // opened URL is followed on a new thread with the server's CA, which ends on the loopback
  // listener like a real browser would. Otherwise the URL is only recorded.
  std::shared_ptr<LoginView> makeView(bool playBrowser = true) {
    LoginView::Environment env;
    env.identityInfo[platformHost()] = {{"clientID", "TestClient0123456789abcdefABCDEF"},
                                        {"domain", "127.0.0.1:" + std::to_string(server_->port()) + "/oidc"},
                                        {"aud", "https://cloud.example.test/auth/api"}};
    env.identityInfo["incomplete.example.test"] = {{"clientID", "x"}};
    env.oidc.extraCAFile = server_->caFile();
    env.oidc.redirectTimeout = 60s;
    env.openBrowser = [this, playBrowser](const std::string& url) {
      opened.push_back(url);
      if (playBrowser) browsers.emplace_back([url, ca = server_->caFile()] { httpGet(url, ca, true); });
    };
    auto view = LoginView::create(env);
    view->setDomain(platformHost());
    return view;
  }
  // The completion handler runs on the main queue, so the test spins that queue until it fires or
  // 60 seconds pass. The browser threads are joined and cleared afterwards, because destroying a
  // still-joinable std::thread ends the process, and a later sign-in would join them a second
  // time.
  bool signIn(const std::shared_ptr<LoginView>& view) {
    bool done = false;
    view->loginWithCompletionHandler([&] { done = true; });
    const bool ok = DispatchQueue::runMainUntil([&] { return done; }, 60s);
    for (auto& b : browsers) b.join();
    browsers.clear();
    return ok;
  }

  std::vector<std::string> opened;
  std::vector<std::thread> browsers;
};


TEST_F(WebSignInTest, SignsInWithPkceAndReadsTheUser) {
  auto view = makeView();
  ASSERT_TRUE(signIn(view));
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_FALSE(view->bearerToken().empty());
  EXPECT_FALSE(view->identToken().empty());
  EXPECT_EQ(view->username(), "operator@example.test");
  ASSERT_TRUE(view->user());
  EXPECT_EQ(view->user()->id, "idp|77");
  EXPECT_EQ(view->user()->email, "operator@example.test");

  const auto token = server_->requestsTo("/oidc/oauth/token");
  ASSERT_EQ(token.size(), 1u);
  // The exchange must send the PKCE verifier. The fake server gives the raw form text under
  // "_unparsed".
  EXPECT_NE(token[0].body["_unparsed"].get<std::string>().find("code_verifier="), std::string::npos);
  EXPECT_EQ(token[0].status, 200);

  // Every sign-in asks again: a second one opens the browser again.
  ASSERT_TRUE(signIn(view));
  EXPECT_EQ(opened.size(), 2u);
}

// Each block gets its own view. The identity service settings changed with controlIdentity apply
// to the blocks after them.
TEST_F(WebSignInTest, FailuresLeaveNoTokensOrKeepTheEarlierOnes) {
  {
    auto view = makeView();
    view->setDomain("dev.example.test");
    testing::internal::CaptureStdout();
    // signIn still returns true on failure: the completion handler runs either way, so only the
    // tokens and output tell success from failure.
    ASSERT_TRUE(signIn(view));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("ERROR: Domain not recognized"), std::string::npos);
    EXPECT_TRUE(view->bearerToken().empty());
    EXPECT_TRUE(opened.empty());

    view->setDomain("incomplete.example.test");
    testing::internal::CaptureStdout();
    ASSERT_TRUE(signIn(view));
    // This message has no space after "ERROR:", unlike the one above, and the search depends on
    // that.
    EXPECT_NE(testing::internal::GetCapturedStdout().find("ERROR:Domain info not found"), std::string::npos);
  }
  {
    ASSERT_TRUE(server_->controlIdentity({{"plainTokens", true}}));
    auto view = makeView();
    ASSERT_TRUE(signIn(view));
    EXPECT_TRUE(view->bearerToken().empty());  // not a JWT: no token stored
  }
  {
    // The user information endpoint fails with 500 while the token carries no e-mail claim, so the
    // tokens are kept but no user can be built.
    ASSERT_TRUE(server_->controlIdentity({{"user", {{"sub", "idp|9"}, {"email", "x@example.test"},
                                                    {"omitEmailClaim", true}}},
                                          {"userinfoStatus", 500}}));
    auto view = makeView();
    ASSERT_TRUE(signIn(view));
    EXPECT_FALSE(view->bearerToken().empty());  // tokens despite the user information failure
    EXPECT_FALSE(view->user());                 // no e-mail claim
    EXPECT_EQ(view->username(), "");

    ASSERT_TRUE(server_->controlIdentity({{"deny", true}}));  // the identity service now refuses
    const std::string earlier = view->bearerToken();
    testing::internal::CaptureStdout();
    ASSERT_TRUE(signIn(view));
    testing::internal::GetCapturedStdout();
    // A refused second sign-in must leave the first token in place, not clear it.
    EXPECT_EQ(view->bearerToken(), earlier);
  }
}

TEST_F(WebSignInTest, RedirectWithAnotherStateIsRefused) {
  // No browser is played, so the only redirect the listener sees is the forged one below.
  auto view = makeView(false);
  bool done = false;
  view->loginWithCompletionHandler([&] { done = true; });
  ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return !opened.empty(); }, 30s));
  // A forged redirect straight to the listener, without the request's state.
  const std::string url = opened[0];
  // 13 is the length of "redirect_uri=". The value ends at the next "&" and is still
  // percent-encoded, so it is unescaped with curl before use.
  const auto at = url.find("redirect_uri=") + 13;
  std::string redirect = url.substr(at, url.find('&', at) - at);
  int length = 0;
  char* decoded = curl_easy_unescape(nullptr, redirect.c_str(), static_cast<int>(redirect.size()), &length);
  redirect.assign(decoded, static_cast<size_t>(length));
  curl_free(decoded);
  // The listener still answers the forged request with its normal page; the refusal shows only in
  // the missing token and the missing token request.
  EXPECT_EQ(httpGet(redirect + "?code=forged&state=wrong", "", false), 200);
  ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return done; }, 30s));
  EXPECT_TRUE(view->bearerToken().empty());
  EXPECT_TRUE(server_->requestsTo("/oidc/oauth/token").empty());
}

}  // namespace
