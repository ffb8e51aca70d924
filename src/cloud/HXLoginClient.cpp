/*
 * Builds and sends the two cloud login requests and turns their answers into an Outcome for a
 * Completion. Both senders first pass the host through refuseInsecure, then clear the shared NZAPI
 * cookie store before posting. The legacy login goes through api_.POST. The web authorisation
 * builds its own request with a bearer header and sends success and failure through one handler
 * that judges the body's "success" flag. acceptLoginResponse is static and writes an accepted
 * answer into the settings it is given.
 */
#include "cloud/HXLoginClient.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cloud/NZAPI.h"
#include "cloud/NZAPIOperation.h"
#include "cloud/NZErrorInfo.h"
#include "cloud/NZLoginInfo.h"
#include "foundation/HXSettings.h"
#include "foundation/HXSystemProfileUtils.h"
#include "platform/Log.h"

namespace {

// Empty settings values are sent as "NA", never as empty text.
std::string orNA(const std::string& value) { return value.empty() ? "NA" : value; }

// The failure record of an answer: the platform's error in the body, else the
// transport error.
std::shared_ptr<NZErrorInfo> failureRecord(const NZAPIOperation& op, const NZAPIError& error) {
  // The body's error is used unless it is absent or its code is -1; then the record is built from
  // the transport error.
  auto record = NZAPI::responseError(op.responseObject());
  if (!record || NZBaseDictionary::integerValue(record->code()) == -1) record = NZAPI::responseError(error);
  return record;
}

std::string messageOf(const std::shared_ptr<NZErrorInfo>& record) {
  return NZBaseDictionary::stringValue(record->message()).value_or("");
}

}  // namespace

HXLoginClient::HXLoginClient(NZAPI& api, HXSettings& settings, bool allowInsecure)
    : api_(api), settings_(settings), allowInsecure_(allowInsecure) {}

nlohmann::json HXLoginClient::legacyBody(const std::string& username, const std::string& password) const {
  return {{"email", username},
          {"password", password},
          {"product_code", orNA(settings_.productCode())},
          {"build", orNA(settings_.buildVersion())},
          {"platform", orNA(settings_.platform())},
          {"external", HXSystemProfileUtils::externalBuild()}};
}

nlohmann::json HXLoginClient::authorizeBody(const std::string& email) const {
  return {{"email", email},
          {"product_code", orNA(settings_.productCode())},
          {"build", orNA(settings_.buildVersion())},
          {"platform", orNA(settings_.platform())},
          {"external", HXSystemProfileUtils::externalBuild()}};
}

bool HXLoginClient::refuseInsecure(const HXLoginHost& host, const Completion& completion) const {
  // https hosts pass, and plain http passes only when allowInsecure was set. A refusal calls the
  // completion synchronously, before any request, and the caller must return.
  if (host.isSecure() || allowInsecure_) return false;
  HXLogError("Plain http to {} is not allowed outside developer settings", host.host);
  // fmt::runtime lets the single {} in kInsecureFailure be filled with the host at run time.
  completion({nullptr, fmt::format(fmt::runtime(kInsecureFailure), host.host)});
  return true;
}

void HXLoginClient::loginWithUsername(const std::string& username, const std::string& password,
                                      const HXLoginHost& host, Completion completion) {
  HXLogInfo("Logging in..");
  if (refuseInsecure(host, completion)) return;
  // Cleared before every attempt, so no cookie of an earlier session travels with the new
  // credentials.
  api_.deleteAllCookies();
  api_.POST(
      host.baseAddress() + "vorn/login", kLegacyTimeoutSec, legacyBody(username, password),
      [completion](const NZAPIOperation&, const nlohmann::json& object) {
        auto info = NZLoginInfo::create(object);
        // A successful transfer whose JSON NZLoginInfo cannot read, or that has no success value,
        // is still reported as kParseFailure.
        if (!info || info->success().is_null()) return completion({nullptr, kParseFailure});
        completion({info, {}});
      },
      [completion](const NZAPIOperation& op, const NZAPIError& error) {
        const auto record = failureRecord(op, error);
        HXLogError("Legacy login request failed");
        HXLogError("{}", record->formattedError());
        completion({nullptr, messageOf(record)});
      });
}

void HXLoginClient::authorizeWebUser(const std::string& bearerToken, const std::string& email,
                                     const HXLoginHost& host, Completion completion) {
  HXLogInfo("Logging in..");
  if (refuseInsecure(host, completion)) return;
  api_.deleteAllCookies();
  NZAPIError error;
  // A null request is reported at once with its error text, on the calling thread, without
  // contacting the host.
  auto request = api_.requestWithMethod("POST", host.baseAddress() + "vorn/authorizeuser", nullptr, &error);
  if (!request) {
    HXLogError("Error posting: {}", error.localizedDescription);
    return completion({nullptr, error.localizedDescription});
  }
  request->body = authorizeBody(email).dump(2);
  request->setValueForHTTPHeaderField("Bearer " + bearerToken, "Authorization");
  request->setValueForHTTPHeaderField("application/json", "Content-Type");
  request->setValueForHTTPHeaderField("application/json", "Accept");

  // The answer's body decides, whatever its status; only a missing body is a
  // transport failure, reported with its description so that the window can say so.
  auto handle = [completion](const nlohmann::json& object, const std::optional<NZAPIError>& transport,
                             bool hasBody) {
    // A null object with bytes present (unparsable text) does not stop here; it falls through to
    // kAuthorizeFailure.
    if (object.is_null() && !hasBody) {
      const std::string text = transport ? transport->localizedDescription : "No response";
      HXLogError("Error posting: {}", text);
      return completion({nullptr, text});
    }
    // Only an object whose "success" is the boolean true goes on. False, a missing flag, the
    // string "true" or a non-object body all give kAuthorizeFailure, whatever the status.
    const auto success = object.is_object() ? object.find("success") : object.end();
    if (!object.is_object() || success == object.end() || !success->is_boolean() || !success->get<bool>())
      return completion({nullptr, kAuthorizeFailure});
    auto info = NZLoginInfo::create(object);
    if (!info || info->success().is_null()) return completion({nullptr, kParseFailure});
    completion({info, {}});
  };
  api_.enqueue(
      std::move(*request), [handle](const NZAPIOperation&, const nlohmann::json& object) { handle(object, {}, true); },
      [handle](const NZAPIOperation& op, const NZAPIError& error) {
        const auto object = op.responseObject();
        // Whether any bytes came back, not the status code, decides between the transport message
        // and the body check in handle.
        const bool hasBody = !op.responseData().empty();
        if (hasBody) {
          HXLogError("Error posting: {}", error.localizedDescription);
          if (object.is_null()) HXLogError("Parse Error: {}", error.localizedDescription);
        }
        handle(object, error, hasBody);
      });
}

std::optional<std::string> HXLoginClient::acceptLoginResponse(HXSettings& settings,
                                                              const std::shared_ptr<NZLoginInfo>& info,
                                                              const std::string& username,
                                                              const std::string& domain) {
  settings.setLoginResponse(info);
  settings.setUsername(username);
  settings.setDomain(domain);
  // An internal build always gets debug; an external one only when the answer allows it.
  settings.setDebugAllowed(NZBaseDictionary::boolValue(info->allow_debug()) ||
                           !HXSystemProfileUtils::externalBuild());
  // The settings are written first, so an answer with versionf 3.5 is stored and the caller still
  // gets "upgrade"; exactly 3.0 passes.
  if (info->versionf() > 3.0f) return std::string(kUpgradeFailure);
  return std::nullopt;
}

std::string HXLoginClient::cookieLogLine() const {
  std::string names;
  // "a" and "b" give "cookies:a, b"; an empty store gives "cookies:".
  for (const auto& entry : api_.cookieNames()) {
    if (!names.empty()) names += ", ";
    names += entry;
  }
  return "cookies:" + names;
}
