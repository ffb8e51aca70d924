/*
 * Runs a browser sign-in on a serial queue of its own and keeps its results behind mutex_.
 * signIn() picks the identity provider for domain() and lets the client open the browser through
 * the main queue. It then decodes the access token's sub and email claims, takes the user name
 * from the client's userInfo() email, stores both tokens and publishes itself through LoginBridge.
 * Failures before the tokens are stored are printed and end it early.
 */
#include "cloud/LoginView.h"

#include <cstdio>

#include "cloud/HXJWT.h"
#include "cloud/LoginBridge.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"

std::shared_ptr<LoginView> LoginView::create(Environment environment) {
  return std::shared_ptr<LoginView>(new LoginView(std::move(environment)));
}

LoginView::LoginView(Environment environment) : environment_(std::move(environment)) {}

// Each generated getter returns a copy under mutex_, and each setter replaces the field under it.
#define LV_ACCESSOR(Type, getter, setter, field) \
  Type LoginView::getter() const {               \
    MutexLock lock(mutex_);                \
    return field;                                \
  }                                              \
  void LoginView::setter(Type v) {               \
    MutexLock lock(mutex_);                \
    field = std::move(v);                        \
  }
LV_ACCESSOR(std::string, bearerToken, setBearerToken, bearerToken_)
LV_ACCESSOR(std::string, identToken, setIdentToken, identToken_)
LV_ACCESSOR(std::string, domain, setDomain, domain_)
LV_ACCESSOR(std::string, username, setUsername, username_)
#undef LV_ACCESSOR

std::optional<LoginView::User> LoginView::user() const {
  MutexLock lock(mutex_);
  return user_;
}

void LoginView::print(const std::string& line) const {
  std::fprintf(stdout, "%s\n", line.c_str());
  std::fflush(stdout);
  HXLogInfo("{}", line);
}

void LoginView::loginWithCompletionHandler(std::function<void()> completion) {
  {
    MutexLock lock(mutex_);
    // A cancel from an earlier sign-in must not stop this one.
    cancelRequested_ = false;
  }
  // The sign-in waits minutes for the browser: a thread of its own, never the main
  // thread nor one of the shared pool's few workers.
  if (!queue_) queue_ = DispatchQueue::serial("com.corvanetech.Strevio.websignin");
  // The task holds a strong reference, which keeps this object alive until signIn() returns. The
  // completion runs on the main queue whether or not signing in succeeded.
  queue_->async([self = shared_from_this(), completion] {
    self->signIn();
    DispatchQueue::main()->async([completion] {
      if (completion) completion();
    });
  });
}

void LoginView::cancel() {
  MutexLock lock(mutex_);
  cancelRequested_ = true;
  // A cancel that comes before running_ is set is caught by the flag check in signIn(); a cancel
  // during the browser wait reaches the client.
  if (running_) running_->cancel();
}

void LoginView::signIn() {
  const std::string host = domain();
  const auto entry = environment_.identityInfo.find(host);
  if (entry == environment_.identityInfo.end()) return print("ERROR: Domain not recognized");
  const auto provider = HXIdentityProvider::fromJSON(entry->second);
  if (!provider) return print("ERROR:Domain info not found");

  auto client = std::make_shared<HXOIDCClient>(*provider, environment_.oidc);
  {
    MutexLock lock(mutex_);
    if (cancelRequested_) return print(std::string(kIdentityServiceName) + " Failed with: cancelled");
    running_ = client;
  }
  const auto open = environment_.openBrowser;
  const auto result = client->signIn([open](const std::string& url) {
    if (open) DispatchQueue::main()->async([open, url] { open(url); });
  });
  {
    MutexLock lock(mutex_);
    // Cleared so that a later cancel() no longer reaches a finished client.
    running_.reset();
  }
  const std::string failed = std::string(kIdentityServiceName) + " Failed with: ";
  if (!result.credentials) return print(failed + result.error);

  const auto& credentials = *result.credentials;
  std::string jwtError;
  const auto claims = HXJWT::decode(credentials.accessToken, &jwtError);
  if (!claims) return print(failed + jwtError);
  {
    const auto subject = HXJWT::stringClaim(*claims, "sub");
    const auto email = HXJWT::stringClaim(*claims, "email");
    MutexLock lock(mutex_);
    // Without both claims, any earlier user is dropped instead of kept.
    if (subject && email)
      user_ = User{*subject, *email};
    else
      user_.reset();
  }

  std::string infoError;
  const auto info = client->userInfo(credentials.accessToken, &infoError);
  // A failed userInfo() call is only printed: the tokens are still stored and published.
  if (info) {
    setUsername(HXJWT::stringClaim(*info, "email").value_or(""));
  } else {
    print("Failed with: " + infoError);
  }
  setBearerToken(credentials.accessToken);
  setIdentToken(credentials.idToken);
  LoginBridge::shared().setLoginView(shared_from_this());
}
