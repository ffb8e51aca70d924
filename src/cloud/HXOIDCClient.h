// OpenID Connect sign-in with the authorisation code flow and PKCE (S256): the
// operator signs in in the system browser, the identity service redirects to a
// loopback listener, the code is exchanged for tokens, and the user information is
// read with the access token. Nothing is stored. Owner thread: a worker thread (the
// calls block); cancel() from any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "cloud/HXIdentityProvider.h"
#include "platform/Mutex.h"

class HXLoopbackRedirectListener;

class HXOIDCClient {
 public:
  struct Options {
    std::string extraCAFile;  // PEM trusted besides the system store (test services)
    std::chrono::milliseconds redirectTimeout{std::chrono::minutes(5)};
    long httpTimeoutSec = 30;
    bool allowInsecure = false;  // developer setting: plain http endpoints
  };
  struct Credentials {
    std::string accessToken;
    std::string idToken;
  };
  struct Result {
    std::optional<Credentials> credentials;
    std::string error;  // set when there are no credentials
  };
  // Gets the authorisation address to open in the browser.
  using OpenBrowser = std::function<void(const std::string& url)>;

  HXOIDCClient(HXIdentityProvider provider, Options options);
  ~HXOIDCClient();

  // The whole sign-in, with "prompt" = "login" and the audience; blocks until the
  // tokens arrived, an error, the redirect time-out or cancel().
  Result signIn(const OpenBrowser& openBrowser);
  void cancel();
  // The user information object; none (with `error`) on failure.
  std::optional<nlohmann::json> userInfo(const std::string& accessToken, std::string* error = nullptr) const;

  std::string authorizationURL(const std::string& redirectUri, const std::string& state,
                               const std::string& codeChallenge) const;
  // Base64url of the SHA-256 of the verifier.
  static std::string codeChallenge(const std::string& verifier);
  // Base64url of `bytes` random bytes.
  static std::string randomToken(size_t bytes = 32);

 private:
  Result exchangeCode(const std::string& code, const std::string& redirectUri, const std::string& verifier) const;

  HXIdentityProvider provider_;
  Options options_;
  std::atomic<bool> cancelled_{false};
  Mutex listenerMutex_;
  HXLoopbackRedirectListener* listener_ GUARDED_BY(listenerMutex_) = nullptr;  // while waiting
};
