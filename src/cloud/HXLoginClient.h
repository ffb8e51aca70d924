// The login requests of the cloud platform: the legacy user-name and password login
// ("vorn/login") and the authorisation of a web sign-in's access token
// ("vorn/authorizeuser"), both through the shared cloud client so that the session
// cookie they set serves its later requests; and the acceptance of a login answer
// into the settings. Owner thread: the completion queue of the cloud client (the
// main queue), where every outcome is delivered.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "cloud/HXLoginHost.h"

class HXSettings;
class NZAPI;
class NZLoginInfo;

class HXLoginClient {
 public:
  static constexpr double kLegacyTimeoutSec = 10;
  static constexpr const char* kParseFailure = "Failed to parse login response.";
  static constexpr const char* kAuthorizeFailure = "Failed to get authorize login";
  static constexpr const char* kUpgradeFailure = "upgrade";
  static constexpr const char* kInsecureFailure =
      "Refusing to send credentials over an unencrypted connection to {}.";

  // An accepted login answer, or the failure message for the login window.
  struct Outcome {
    std::shared_ptr<NZLoginInfo> loginInfo;
    std::string failureMessage;
    bool ok() const { return loginInfo != nullptr; }
  };
  using Completion = std::function<void(const Outcome&)>;

  // `allowInsecure`: plain "http://" hosts are allowed (developer setting); otherwise
  // no credential or token is sent to them.
  HXLoginClient(NZAPI& api, HXSettings& settings, bool allowInsecure);

  // The legacy request body (product facts "NA" when absent).
  nlohmann::json legacyBody(const std::string& username, const std::string& password) const;
  nlohmann::json authorizeBody(const std::string& email) const;

  // Empties the cookie store, then posts the credentials; 10 s time-out.
  void loginWithUsername(const std::string& username, const std::string& password, const HXLoginHost& host,
                         Completion completion);
  // Empties the cookie store, then posts the access token as "Bearer <token>".
  void authorizeWebUser(const std::string& bearerToken, const std::string& email, const HXLoginHost& host,
                        Completion completion);

  // Writes loginResponse, username, domain and debugAllowed; answers "upgrade" when
  // the answer's version is above 3 (the facts stay written), else none.
  static std::optional<std::string> acceptLoginResponse(HXSettings& settings,
                                                        const std::shared_ptr<NZLoginInfo>& info,
                                                        const std::string& username, const std::string& domain);
  // "cookies:<names>" of the cookie store, values left out.
  std::string cookieLogLine() const;

 private:
  bool refuseInsecure(const HXLoginHost& host, const Completion& completion) const;

  NZAPI& api_;
  HXSettings& settings_;
  bool allowInsecure_;
};
