// The login window under the offscreen platform, against the local fake cloud platform
// and its fake identity service: offline rules, legacy and web logins, the failure
// table, agreements and the hand-over.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>
#include <string>
#include <vector>

#include "cloud/HXLoginDelegate.h"
#include "cloud/HXOfflineLoginStore.h"
#include "cloud/LoginBridge.h"
#include "cloud/LoginView.h"
#include "cloud/NZAPI.h"
#include "cloud/NZLoginInfo.h"
#include "cloud/ui/HXLoginWindowController.h"
#include "cloud/ui/HXWebViewWindowController.h"
#include "foundation/HXSettings.h"
#include "platform/DispatchQueue.h"
#include "platform/Keychain.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "servers/CloudFakeServer.h"
#include "support/CloudServerTest.h"
#include "cloud/HXChatConnector.h"
#include "support/FreePort.h"
#include "support/LogCapture.h"
#include "support/ScopedDataHome.h"
#include "support/UiEventually.h"

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

// Records each delegate call as a string, in order, so tests compare whole call sequences.
// `onLoginSuccessful` lets a test act inside the callback, for example by deleting the window.
struct RecordingDelegate : HXLoginDelegate {
  std::vector<std::string> calls;
  void initializeServices(bool offline) override {
    calls.push_back(offline ? "initializeServices(true)" : "initializeServices(false)");
  }
  std::function<void()> onLoginSuccessful;
  void loginSuccessful() override {
    calls.push_back("loginSuccessful");
    if (onLoginSuccessful) onLoginSuccessful();
  }
  void showAccountHelperWindow(const std::string& destination, const std::string& title) override {
    calls.push_back("showAccountHelperWindow(" + destination + "," + title + ")");
  }
};

// Records each chat connect as "userId jid server token".
struct RecordingChat : HXChatConnector {
  std::vector<std::string> calls;
  void connectToXmppServer(int32_t userId, const std::string& jid, const std::string& server,
                           const std::string& token) override {
    calls.push_back(std::to_string(userId) + " " + jid + " " + server + " " + token);
  }
};

struct Alert {
  std::string title;
  std::string body;
};

// The login paths include network round trips and background writes, so the default wait is 30
// seconds.
bool pump(const std::function<bool()>& done, std::chrono::milliseconds timeout = 30s) { return uiUntil(done, timeout); }

class LoginWindowTest : public CloudServerTest {
 protected:
  void SetUp() override {
    CloudServerTest::SetUp();
    HXSettings::Environment se;
    se.defaults = &defaults;
    se.notificationCenter = &center;
    settings = HXSettings::create(se);
    api = NZAPI::create(server_->clientConfiguration());
    // Identity information for the fake server's host, keyed by that host, with the OIDC domain
    // under its /oidc path. Tests may clear or extend this before open().
    identity = {{host(),
                 {{"clientID", "TestClient0123456789abcdefABCDEF"},
                  {"domain", host() + "/oidc"},
                  {"aud", "https://cloud.example.test/auth/api"}}}};
  }
  void TearDown() override {
    // The credential store is written in the background with this fixture's keychain.
    if (window) {
      EXPECT_TRUE(pump([&] { return window->pendingBackgroundWork() == 0; }));
    }
    window.reset();
    // Spins the main queue briefly so work the window posted before it was destroyed runs now, not
    // in the next test.
    DispatchQueue::runMainUntil([] { return false; }, 50ms);  // late main-queue work of the window
  }

  static std::string host() { return "127.0.0.1:" + std::to_string(server_->port()); }

  // The alert hook records the alert and calls `finish` at once, so flows that wait for the alert
  // to be dismissed go on without a user. Internet reachability is false when either the argument
  // or `internetUp` is false. The reachability interval of zero makes the first check run at once.
  HXLoginWindowController& open(bool internet = true) {
    HXLoginWindowController::Environment env;
    env.delegate = &delegate;
    env.settings = settings.get();
    env.api = api.get();
    env.keychain = &keychain;
    env.defaults = &defaults;
    env.notificationCenter = &center;
    env.chat = &chat;
    env.hosts = std::vector<std::string>{host()};
    env.identityInfo = identity;
    env.internetReachable = [this, internet] { return internet && internetUp; };
    env.hostReachable = [](const std::string&) { return true; };
    env.openBrowser = [this](const std::string& url) { browserURLs.push_back(url); };
    env.alert = [this](QWidget*, const std::string& title, const std::string& body, std::function<void()> finish) {
      alerts.push_back({title, body});
      if (finish) finish();
    };
    env.reachabilityInterval = 0ms;
    env.signInTimeout = 60s;
    // An earlier window is replaced here, so its background writes must finish first; they use
    // this fixture's keychain.
    if (window) pump([&] { return window->pendingBackgroundWork() == 0; });
    window = std::make_unique<HXLoginWindowController>(env);
    // Waits until reachable() has a value other than -1, so tests start after the first
    // reachability check (they expect 1 online and 0 after some failures).
    EXPECT_TRUE(pump([&] { return window->reachable() != -1; }));
    return *window;
  }

  void switchToLegacy() {
    window->btnSwitchLoginPressed();
    pump([&] { return !window->isWebLogin(); }, 5s);
    // ASSERT inside a void helper only ends the helper, so callers keep going after a failed
    // switch.
    ASSERT_FALSE(window->isWebLogin());
  }

  void typeCredentials(const std::string& user, const std::string& password) {
    window->usernameTextField()->setText(QString::fromStdString(user));
    window->passwordTextField()->setText(QString::fromStdString(password));
  }

  // Presses login and waits until the window handed over or failed.
  bool pressLogin() {
    // Counting from the sizes before the click keeps alerts and hand-overs from earlier attempts
    // from ending the wait.
    const size_t before = delegate.calls.size();
    const size_t alertsBefore = alerts.size();
    window->loginButton()->click();
    return pump([&] {
      return alerts.size() > alertsBefore ||
             std::count(delegate.calls.begin() + before, delegate.calls.end(), "loginSuccessful") > 0;
    });
  }
  bool handedOver() const {
    return std::count(delegate.calls.begin(), delegate.calls.end(), "loginSuccessful") > 0;
  }
  // All four conditions describe the form after a failure: not logging in, the login button shown
  // and usable, and a status starting "Login Failed".
  bool backToForm() const {
    return !window->isLoggingIn() && !window->loginButton()->isHidden() && window->loginButton()->isEnabled() &&
           window->statusText()->text().startsWith("Login Failed");
  }

  // Members are built in declaration order, so `config` exists before `defaults` and `keychain`
  // use its paths. `window` is declared last so it is destroyed first, while everything its
  // environment points to still exists.
  ScopedDataHome home;
  TempDir config;
  UserDefaults defaults{config.file("defaults.json")};
  Keychain keychain{config.path()};
  NotificationCenter center;
  std::shared_ptr<HXSettings> settings;
  std::shared_ptr<NZAPI> api;
  std::map<std::string, json> identity;
  RecordingDelegate delegate;
  RecordingChat chat;
  std::vector<Alert> alerts;
  std::vector<std::string> browserURLs;
  bool internetUp = true;
  std::unique_ptr<HXLoginWindowController> window;
};


// The two spaces after the colon are part of the expected title.
const char* kVerifyTitle = "Login Failed:  Please verify that the domain, username and password are correct.";

// ---------------------------------------------------------------- opening

TEST_F(LoginWindowTest, OpensInWebModeWithTheHostAndLastUser) {
  // A stored login supplies the last user shown in the username field.
  HXOfflineLoginStore({&keychain, &defaults}).addAuthCred("op@example.test", host(), "pw", false);
  auto& w = open();
  EXPECT_TRUE(w.isWebLogin());
  EXPECT_EQ(w.loginSwitchButton()->text(), "Legacy Login");
  EXPECT_EQ(w.loginButton()->text(), "Login");
  EXPECT_EQ(w.reachable(), 1);
  EXPECT_TRUE(w.domainCheckboxHidden());
  EXPECT_EQ(w.cbDomainString(), host());
  EXPECT_EQ(w.tfUsernameString(), "op@example.test");
  EXPECT_TRUE(w.rememberMe());  // nothing cached yet
  EXPECT_EQ(w.objectName(), "HXLoginWindowController");

  defaults.setObject(HXLoginWindowController::kAcceptableUsePolicyKey, "https://example.test/aup");
  w.btnAUPPressed();
  EXPECT_EQ(delegate.calls.back(), "showAccountHelperWindow(https://example.test/aup,Acceptable Use Policy)");
  json supportInfo;
  auto token = center.addObserver("DisplayEmailSupport", nullptr,
                                  [&](const Notification& n) { supportInfo = n.userInfo(); });
  w.helpButtonPressed();
  center.removeObserver(token);
  EXPECT_EQ(supportInfo, (json{{"isSales", false}}));

  // Each F5 toggles whether the domain checkbox is hidden; two presses restore the starting state.
  QKeyEvent f5(QEvent::KeyPress, Qt::Key_F5, Qt::NoModifier);
  QApplication::sendEvent(&w, &f5);
  EXPECT_FALSE(w.domainCheckboxHidden());
  QApplication::sendEvent(&w, &f5);
  EXPECT_TRUE(w.domainCheckboxHidden());
}

TEST_F(LoginWindowTest, SwitchingModesShowsTheFieldsAndTheSavedPassword) {
  HXOfflineLoginStore({&keychain, &defaults}).addAuthCred("op", host(), "saved-pw", true);
  auto& w = open();
  switchToLegacy();
  ASSERT_FALSE(alerts.empty());
  EXPECT_EQ(alerts.back().title, "Legacy Login");
  EXPECT_EQ(w.loginSwitchButton()->text(), "Brisca Login");
  EXPECT_FALSE(w.usernameTextField()->isHidden());
  // The saved password is filled in after the switch, not at once, so the check waits for it.
  EXPECT_TRUE(pump([&] { return w.tfPasswordString() == "saved-pw"; }));

  w.btnSwitchLoginPressed();
  EXPECT_TRUE(w.isWebLogin());
  EXPECT_EQ(w.loginSwitchButton()->text(), "Legacy Login");
  EXPECT_FALSE(w.rememberMe());
  EXPECT_TRUE(w.usernameTextField()->isHidden());
  // Going back to web mode turns remember-me off and writes 0 under its key.
  EXPECT_EQ(defaults.objectForKey(HXLoginWindowController::kRememberMeKey), 0);
}

TEST_F(LoginWindowTest, ReservedNameSwitchesTheHostList) {
  defaults.setObject(HXLoginWindowController::kStagingHostKey, "staging.example.test");
  auto& w = open();
  // The reserved name swaps the host list for the staging host from the defaults and clears the
  // username. The capitalised form below is not reserved, so the match is case-sensitive.
  w.setTfUsernameString("wirbetal");
  EXPECT_TRUE(pump([&] { return w.cbDomainString() == "staging.example.test"; }));
  EXPECT_EQ(w.tfUsernameString(), "");
  EXPECT_EQ(w.cbDomainOptions(), std::vector<std::string>{"staging.example.test"});
  EXPECT_FALSE(w.domainCheckboxHidden());
  w.setTfUsernameString("Wirbetal");
  EXPECT_EQ(w.tfUsernameString(), "Wirbetal");
}

// ---------------------------------------------------------------- offline

TEST_F(LoginWindowTest, OfflineWebModeAdmitsAtOnce) {
  internetUp = false;
  auto& w = open();
  EXPECT_EQ(w.loginButton()->text(), "OFFLINE");
  ASSERT_TRUE(pressLogin());
  // Offline web mode hands over without checking anything: services start in offline mode and no
  // request reaches the server.
  EXPECT_EQ(delegate.calls, (std::vector<std::string>{"initializeServices(true)", "loginSuccessful"}));
  EXPECT_TRUE(settings->currentSessionIsOffline());
  EXPECT_TRUE(server_->requests().empty());
  EXPECT_TRUE(chat.calls.empty());
}

TEST_F(LoginWindowTest, OfflineLegacyModeChecksTheStoredLogins) {
  internetUp = false;
  LogCapture log;
  // One window per attempt, as after a hand-over the application closes it.
  const auto attempt = [&](const std::string& user, const std::string& password) {
    delegate.calls.clear();
    open();
    switchToLegacy();
    alerts.clear();
    typeCredentials(user, password);
    EXPECT_TRUE(pressLogin());
    return handedOver();
  };

  EXPECT_FALSE(attempt("op", "pw-1"));
  // With nothing stored, the offline check fails and logs both the offline failure text and the
  // database reason.
  EXPECT_TRUE(log.contains("Login failed:" + std::string(HXLoginWindowController::kOfflineFailure)));
  EXPECT_TRUE(log.contains("Credentials couldn't be validated because of Nothing found in the database"));
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].title, kVerifyTitle);
  EXPECT_TRUE(delegate.calls.empty());
  EXPECT_TRUE(backToForm());

  // Stored by an accepted online login, then the password changed online.
  window->store()->addAuthCred("op", host(), "pw-1", false);
  EXPECT_TRUE(attempt("op", "pw-1"));
  EXPECT_EQ(delegate.calls, (std::vector<std::string>{"initializeServices(true)", "loginSuccessful"}));
  EXPECT_TRUE(settings->currentSessionIsOffline());
  // An empty password is refused even for a stored user.
  EXPECT_FALSE(attempt("op", ""));

  // Storing a new password for the same user and host replaces the old one: the earlier password
  // now fails and only the new one passes.
  window->store()->addAuthCred("op", host(), "pw-2", false);
  EXPECT_FALSE(attempt("op", "pw-1"));
  EXPECT_TRUE(attempt("op", "pw-2"));
  EXPECT_TRUE(server_->requests().empty());
}

// ---------------------------------------------------------------- legacy online

TEST_F(LoginWindowTest, LegacyLoginHandsOverAndRecordsTheLogin) {
  auto& w = open();
  switchToLegacy();
  w.setRememberMe(true);
  // The password holds spaces and quotes, so its escaping in the request body and in the stored
  // copies is checked too.
  typeCredentials("operator@example.test", "correct horse \"battery\"");
  LogCapture log;
  ASSERT_TRUE(pressLogin());
  ASSERT_TRUE(handedOver()) << (alerts.empty() ? "" : alerts.back().title);
  EXPECT_EQ(delegate.calls, (std::vector<std::string>{"initializeServices(false)", "loginSuccessful"}));

  const auto requests = server_->requestsTo("/api/vorn/login");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body["email"], "operator@example.test");
  EXPECT_EQ(requests[0].body["product_code"], "NA");
  EXPECT_EQ(requests[0].body["external"], true);

  EXPECT_EQ(settings->username(), "operator@example.test");
  EXPECT_EQ(settings->domain(), host());
  EXPECT_TRUE(settings->debugAllowed());
  EXPECT_FALSE(settings->currentSessionIsOffline());
  EXPECT_EQ(chat.calls, (std::vector<std::string>{
                            "77 operator@chat.example.test chat.example.test chat-token-secret"}));
  EXPECT_TRUE(log.contains("User - operator@example.test - successfully authenticated."));
  EXPECT_TRUE(log.contains("<APP LAUNCH COMPLETE>"));
  // No log line may contain the password. Cookie lines must name the cookie but hold no "=", so
  // cookie values are never logged.
  for (const auto& m : log.messages()) {
    EXPECT_EQ(m.find("correct horse"), std::string::npos) << m;
    if (m.rfind("cookies:", 0) == 0) {
      EXPECT_NE(m.find("fake_session"), std::string::npos) << m;
      EXPECT_EQ(m.find("="), std::string::npos) << m;
    }
  }

  // The offline store and the keychain are written in the background.
  EXPECT_TRUE(pump([&] { return !w.store()->allRows().empty() && !settings->applicationUnlockCode().empty(); }));
  EXPECT_TRUE(w.store()->validateCredentials("operator@example.test", "correct horse \"battery\"", host()));
  EXPECT_EQ(keychain.password("com.corvanetech.Strevio", host() + ".operator@example.test"),
            "correct horse \"battery\"");
}

TEST_F(LoginWindowTest, LegacyFailureShowsTheVerifyAlertAndReturnsToTheForm) {
  open();
  switchToLegacy();
  alerts.clear();
  typeCredentials("operator@example.test", "wrong");
  LogCapture log;
  ASSERT_TRUE(pressLogin());
  EXPECT_TRUE(log.contains("Login failed:Invalid e-mail or password"));
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].title, kVerifyTitle);
  EXPECT_EQ(delegate.calls, std::vector<std::string>{"initializeServices(false)"});
  EXPECT_TRUE(backToForm());
  EXPECT_TRUE(window->usernameTextField()->isEnabled());
}

TEST_F(LoginWindowTest, VersionAboveThreeRequiresAnUpgrade) {
  for (const double version : {3.0, 3.1}) {
    server_->reset();
    // The login answer is replaced once per round with a chosen version: 3.0 must pass and 3.1
    // must ask for an upgrade.
    json answer = {{"success", true}, {"version", version}, {"eula", json::array()}};
    ASSERT_TRUE(server_->override({{"method", "POST"}, {"path", "/api/vorn/login"}, {"body", answer}, {"times", 1}}));
    delegate.calls.clear();
    alerts.clear();
    open();
    switchToLegacy();
    alerts.clear();
    typeCredentials("anyone@example.test", "pw");
    ASSERT_TRUE(pressLogin());
    if (version == 3.0) {
      EXPECT_TRUE(handedOver()) << version;
    } else {
      EXPECT_FALSE(handedOver());
      ASSERT_EQ(alerts.size(), 1u);
      EXPECT_EQ(alerts[0].title, "Login Failed:  Upgrade Required");
      // The user name stays in the settings even though the login was refused.
      EXPECT_EQ(settings->username(), "anyone@example.test");  // the facts stay written
      EXPECT_TRUE(backToForm());
    }
  }
}

TEST_F(LoginWindowTest, PlainHttpHostIsRefusedWithoutTheDeveloperSetting) {
  auto& w = open();
  switchToLegacy();
  alerts.clear();
  w.setCbDomainString("http://" + host());
  pump([&] { return w.cbDomainString() == "http://" + host(); }, 5s);
  typeCredentials("operator@example.test", "correct horse \"battery\"");
  LogCapture log;
  ASSERT_TRUE(pressLogin());
  EXPECT_FALSE(handedOver());
  EXPECT_TRUE(server_->requestsTo("/api/vorn/login").empty());
  EXPECT_TRUE(log.contains("Login failed:Refusing to send credentials over an unencrypted connection to " + host() +
                           "."));
}

TEST_F(LoginWindowTest, FailureTable) {
  auto& w = open();
  struct Case {
    std::string message;
    std::string title;
    int reachableAfter;
  };
  // Each message maps to an alert title and the reachable() value left behind. "upgrade and timed
  // out" still gives the upgrade title, so the upgrade case wins over the timeout. Timeouts,
  // identity service failures and agreement failures set reachable() to 0.
  const Case cases[] = {
      {"upgrade", "Login Failed:  Upgrade Required", 1},
      {"upgrade and timed out", "Login Failed:  Upgrade Required", 1},
      {"The request timed out.", "Login Failed:  Network timeout", 0},
      {"Failed to recieve response from Brisca identity service.", "Login Failed: There was a problem authorizing your account.", 0},
      {"EULA(s) must be accepted before logging in.", kVerifyTitle, 0},
  };
  for (const auto& c : cases) {
    alerts.clear();
    w.loginFailedWithMessage(c.message);
    ASSERT_EQ(alerts.size(), 1u) << c.message;
    EXPECT_EQ(alerts[0].title, c.title) << c.message;
    EXPECT_EQ(w.statusText()->text().toStdString(), c.title);
    EXPECT_EQ(w.reachable(), c.reachableAfter) << c.message;
  }
  // The last case left reachable() at 0, so the login button shows "OFFLINE".
  EXPECT_EQ(w.loginButton()->text(), "OFFLINE");
}

TEST_F(LoginWindowTest, ApplicationMayDeleteTheWindowInLoginSuccessful) {
  LogCapture log;
  // The callback deletes the window while it is still running its own success handling; the window
  // must survive this and finish the launch log.
  delegate.onLoginSuccessful = [&] { window.reset(); };
  open();
  switchToLegacy();
  typeCredentials("operator@example.test", "correct horse \"battery\"");
  window->loginButton()->click();
  ASSERT_TRUE(pump([&] { return handedOver(); }));
  EXPECT_FALSE(window);
  EXPECT_TRUE(log.contains("<APP LAUNCH COMPLETE>"));
  // The credential store goes on writing without the window (remember-me is on).
  EXPECT_TRUE(pump([&] {
    return keychain.password("com.corvanetech.Strevio", host() + ".operator@example.test").has_value() &&
           !settings->applicationUnlockCode().empty();
  }));
}

// ---------------------------------------------------------------- agreements

TEST_F(LoginWindowTest, AgreementsAcceptedHandOver) {
  auto& w = open();
  switchToLegacy();
  typeCredentials("legacy@example.test", "legacy-pass");
  w.loginButton()->click();
  // This account's login answer lists two agreements, so the agreement window opens before any
  // hand-over.
  ASSERT_TRUE(pump([&] { return w.eulaWindowController() != nullptr; }));
  auto* eula = w.eulaWindowController();
  EXPECT_EQ(eula->windowTitle(), "2 EULA(s) To Approve");
  for (const char* next : {"1 EULA(s) To Approve", "0 EULA(s) To Approve"}) {
    ASSERT_TRUE(pump([&] { return eula->acceptButton()->isEnabled(); }));
    eula->acceptButton()->click();
    // The last accept may hand over straight away, so either a hand-over or the next title with
    // loading finished ends the wait.
    ASSERT_TRUE(pump([&] { return handedOver() || (eula->windowTitle() == next && !eula->isLoading()); }));
  }
  ASSERT_TRUE(pump([&] { return handedOver(); }));
  EXPECT_EQ(delegate.calls, (std::vector<std::string>{"initializeServices(false)", "loginSuccessful"}));
  EXPECT_EQ(server_->requestsTo("/eula/1").size(), 2u);  // page and form
  EXPECT_FALSE(settings->debugAllowed());
  // This account's answer has no chat credentials, so chat is never connected.
  EXPECT_TRUE(chat.calls.empty());  // no chat credentials in this answer
}

TEST_F(LoginWindowTest, AgreementDeclinedOrClosedAfterSubmittingFails) {
  for (const bool closeAfterSubmit : {false, true}) {
    server_->reset();
    alerts.clear();
    delegate.calls.clear();
    // With closeAfterSubmit the POST answer is held back 20 seconds, so the window is closed after
    // submitting but before any answer arrives. Otherwise the POST answer is a plain page, which
    // counts as declined.
    if (closeAfterSubmit)
      ASSERT_TRUE(server_->override({{"method", "POST"}, {"path", "/eula/1"}, {"delayMs", 20000}, {"times", 1}}));
    else
      ASSERT_TRUE(server_->override({{"method", "POST"}, {"path", "/eula/1"}, {"body", "<html>no</html>"},
                                     {"contentType", "text/html"}, {"times", 1}}));
    auto& w = open();
    switchToLegacy();
    alerts.clear();
    typeCredentials("legacy@example.test", "legacy-pass");
    w.loginButton()->click();
    ASSERT_TRUE(pump([&] { return w.eulaWindowController() && w.eulaWindowController()->acceptButton()->isEnabled(); }));
    w.eulaWindowController()->acceptButton()->click();
    if (closeAfterSubmit) {
      ASSERT_TRUE(pump([&] { return w.eulaWindowController()->formSubmitted(); }));
      // Closing after submitting must fail the login just as a declined answer does.
      w.eulaWindowController()->close();
    }
    ASSERT_TRUE(pump([&] { return !alerts.empty(); })) << closeAfterSubmit;
    EXPECT_EQ(alerts[0].title, kVerifyTitle);
    EXPECT_FALSE(handedOver());
    EXPECT_TRUE(backToForm()) << closeAfterSubmit;
  }
}

// ---------------------------------------------------------------- web sign-in

// Plays the browser: follows the identity service's redirect to the loopback listener.
long playBrowser(const std::string& url, const std::string& caFile) {
  // Like httpGet in the web sign-in tests, but always follows redirects, always uses the given CA
  // file and drops the body.
  CURL* curl = curl_easy_init();
  std::string sink;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t s, size_t n, void*) { return s * n; });
  long status = 0;
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  return status;
}

TEST_F(LoginWindowTest, WebSignInThroughTheLoopbackRedirect) {
  auto& w = open();
  w.loginButton()->click();
  ASSERT_TRUE(pump([&] { return !browserURLs.empty(); }));
  const std::string url = browserURLs[0];
  // The browser URL must start with the fake server's authorize endpoint and carry the PKCE,
  // prompt, response type, loopback redirect and client ID parameters.
  EXPECT_EQ(url.rfind(server_->url("oidc/authorize?"), 0), 0u) << url;
  for (const char* part : {"code_challenge_method=S256", "prompt=login", "response_type=code",
                           "redirect_uri=http%3A%2F%2F127.0.0.1%3A", "client_id=TestClient0123456789abcdefABCDEF"})
    EXPECT_NE(url.find(part), std::string::npos) << part;
  EXPECT_EQ(playBrowser(url, server_->caFile()), 200);

  ASSERT_TRUE(pump([&] { return handedOver() || !alerts.empty(); }));
  ASSERT_TRUE(handedOver()) << alerts[0].title;
  EXPECT_EQ(delegate.calls, (std::vector<std::string>{"initializeServices(false)", "loginSuccessful"}));
  const auto authorize = server_->requestsTo("/api/vorn/authorizeuser");
  ASSERT_EQ(authorize.size(), 1u);
  // The platform call carries the ID token as a bearer token; "ey" is how a JWT starting with '{"'
  // begins in base64url.
  EXPECT_EQ(authorize[0].headers["authorization"].get<std::string>().rfind("Bearer ey", 0), 0u);
  EXPECT_EQ(authorize[0].body["email"], "operator@example.test");
  EXPECT_EQ(settings->username(), "operator@example.test");
  // Web mode keeps remember-me off after a successful sign-in.
  EXPECT_FALSE(w.rememberMe());

  const auto view = w.loginView();
  ASSERT_TRUE(view->user());
  EXPECT_EQ(view->user()->id, "idp|77");
  EXPECT_FALSE(view->identToken().empty());
  // The window's login view is the one registered with the shared login bridge.
  EXPECT_EQ(LoginBridge::shared().loginView(), view);
  // The web login's row has no password: never admitted offline.
  EXPECT_TRUE(pump([&] { return !w.store()->allRows().empty(); }));
  EXPECT_EQ(w.store()->allRows()[0]["password"], "");
}

TEST_F(LoginWindowTest, WebSignInForAnUnknownHostFails) {
  // With no identity information for any host, sign-in fails before a browser is opened.
  identity.clear();
  auto& w = open();
  ASSERT_TRUE(pressLogin());
  EXPECT_FALSE(handedOver());
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].title, "Login Failed: There was a problem authorizing your account.");
  EXPECT_TRUE(browserURLs.empty());
  EXPECT_TRUE(backToForm());
  EXPECT_EQ(w.loginView()->bearerToken(), "");
}

TEST_F(LoginWindowTest, AuthorisationWithoutAnyAnswerReturnsToTheForm) {
  // The identity service answers, the platform host refuses the connection.
  const std::string closed = "127.0.0.1:" + std::to_string(freeLoopbackPort());
  identity[closed] = identity[host()];
  auto& w = open();
  w.setCbDomainString(closed);
  ASSERT_TRUE(pump([&] { return w.cbDomainString() == closed; }, 5s));
  LogCapture log;
  w.loginButton()->click();
  ASSERT_TRUE(pump([&] { return !browserURLs.empty(); }));
  EXPECT_EQ(playBrowser(browserURLs[0], server_->caFile()), 200);
  ASSERT_TRUE(pump([&] { return !alerts.empty(); }));
  EXPECT_FALSE(handedOver());
  EXPECT_TRUE(backToForm());
  bool logged = false;
  // Only the "Error posting: " prefix is matched, as the rest of the line holds the transport
  // error.
  for (const auto& m : log.messages()) logged = logged || m.rfind("Error posting: ", 0) == 0;
  EXPECT_TRUE(logged);
}

}  // namespace

namespace {

// Renders the window in legacy mode; with STREVIO_SCREENSHOT_PATH set the picture is
// kept there (run under xvfb-run with QT_QPA_PLATFORM=xcb for the real look).
TEST_F(LoginWindowTest, RendersTheForm) {
  HXOfflineLoginStore({&keychain, &defaults}).addAuthCred("operator@example.test", host(), "pw", false);
  auto& w = open();
  switchToLegacy();
  w.showWindow();
  ASSERT_TRUE(pump([&] { return w.isVisible(); }, 5s));
  pump([] { return false; }, 300ms);
  const QImage image = w.grab().toImage();
  // The window is 405 by 350 logical pixels, so the grabbed image is that size times the device
  // pixel ratio.
  EXPECT_EQ(image.size(), QSize(405, 350) * image.devicePixelRatio());
  TempDir out;
  const char* requested = std::getenv("STREVIO_SCREENSHOT_PATH");
  // Without the variable the picture goes to a temporary folder, so saving and reading it back is
  // always checked.
  const QString path = QString::fromStdString(requested ? requested : out.file("login-window.png"));
  ASSERT_TRUE(image.save(path, "PNG"));
  EXPECT_GT(QImage(path).width(), 0);
}

}  // namespace
