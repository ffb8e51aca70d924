// The web sign-in object of the login window: for the chosen platform host it runs
// the OpenID Connect sign-in at that host's identity service, keeps the access and ID
// tokens in memory and asks for the user's e-mail address. Fields: any thread (one
// lock); loginWithCompletionHandler runs the sign-in on a worker and calls the
// completion on the main queue.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "cloud/HXOIDCClient.h"
#include "platform/Mutex.h"

class DispatchQueue;

class LoginView : public std::enable_shared_from_this<LoginView> {
 public:
  // The identity service's name in failure lines; the login window's failure table
  // recognises web sign-in failures by it (so it must not occur in other messages).
  static constexpr const char* kIdentityServiceName = "Brisca identity service";

  struct User {
    std::string id;
    std::string email;
  };
  struct Environment {
    // Platform host → {"clientID", "domain", "aud", ...} (HXIdentityProvider).
    std::map<std::string, nlohmann::json> identityInfo;
    HXOIDCClient::Options oidc;
    // Opens the authorisation address in the system browser; called on the main queue.
    HXOIDCClient::OpenBrowser openBrowser;
  };

  static std::shared_ptr<LoginView> create(Environment environment);

  // Starts the sign-in for domain(); `completion` runs on the main queue once it ended,
  // whatever the outcome (bearerToken() not empty means a token was obtained).
  void loginWithCompletionHandler(std::function<void()> completion);
  // Ends a sign-in that waits for the browser (or is about to start).
  void cancel();
  void logout() {}

  std::string bearerToken() const;
  void setBearerToken(std::string v);
  std::string identToken() const;
  void setIdentToken(std::string v);
  std::string domain() const;
  void setDomain(std::string v);
  std::string username() const;
  void setUsername(std::string v);
  std::optional<User> user() const;

 private:
  explicit LoginView(Environment environment);
  void signIn();
  void print(const std::string& line) const;

  Environment environment_;
  std::shared_ptr<DispatchQueue> queue_;  // created and used on the caller's (main) thread
  mutable Mutex mutex_;
  std::string bearerToken_ GUARDED_BY(mutex_);
  std::string identToken_ GUARDED_BY(mutex_);
  std::optional<User> user_ GUARDED_BY(mutex_);
  std::string domain_ GUARDED_BY(mutex_);
  std::string username_ GUARDED_BY(mutex_);
  std::shared_ptr<HXOIDCClient> running_ GUARDED_BY(mutex_);
  bool cancelRequested_ GUARDED_BY(mutex_) = false;
};
