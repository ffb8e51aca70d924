/*
 * Performs an authorisation-code sign-in with PKCE against one identity provider and fetches its
 * user information, using libcurl for HTTP and OpenSSL for randomness and hashing. signIn opens a
 * loopback redirect listener and registers it under listenerMutex_, so that cancel() from another
 * thread can wake it. It then opens the browser at authorizationURL, waits for the redirect,
 * checks the state and calls exchangeCode. Every HTTP call goes through httpRequest. signIn blocks
 * its caller for up to the redirect timeout plus the token request.
 */
#include "cloud/HXOIDCClient.h"

#include <curl/curl.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <memory>
#include <vector>

#include "cloud/HXJWT.h"
#include "cloud/HXLoopbackRedirectListener.h"
#include "platform/JsonParse.h"
#include "platform/Log.h"

namespace {

size_t appendBody(char* data, size_t size, size_t count, void* target) {
  auto* body = static_cast<std::string*>(target);
  // Past 4 MiB in total the callback returns 0, which libcurl treats as a write error, so
  // curl_easy_perform fails.
  if (body->size() + size * count > (4u << 20)) return 0;  // no identity answer is this big
  body->append(data, size * count);
  return size * count;
}

std::string escape(CURL* curl, const std::string& text) {
  char* out = curl_easy_escape(curl, text.c_str(), static_cast<int>(text.size()));
  std::string result = out ? out : "";
  curl_free(out);
  return result;
}

struct HttpAnswer {
  long status = 0;
  std::string body;
  std::string error;
};

// One request: a form POST when `form` is given, else GET; `bearer` adds the
// Authorization header.
HttpAnswer httpRequest(const std::string& url, const std::optional<std::string>& form, const std::string& bearer,
                       const HXOIDCClient::Options& options) {
  HttpAnswer answer;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) {
    answer.error = "curl_easy_init failed";
    return answer;
  }
  curl_slist* headers = curl_slist_append(nullptr, "Accept: application/json");
  const std::string authorization = "Authorization: Bearer " + bearer;
  if (!bearer.empty()) headers = curl_slist_append(headers, authorization.c_str());
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // Without allowInsecure, an http URL fails inside curl_easy_perform instead of being sent.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, options.allowInsecure ? "https,http" : "https");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, options.httpTimeoutSec);
  // Keeps libcurl from using signals for its timeouts, which matters off the main thread.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, appendBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer.body);
  if (!options.extraCAFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, options.extraCAFile.c_str());
  if (form) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, form->c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(form->size()));
  }
  const CURLcode rc = curl_easy_perform(h);
  curl_slist_free_all(headers);
  // A transport failure leaves status 0 and fills error, so callers test error before status.
  if (rc != CURLE_OK) {
    answer.error = std::string("curl_easy_perform failed: ") + curl_easy_strerror(rc);
    return answer;
  }
  // Any status, including 4xx and 5xx, counts as a completed transfer; callers judge it.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.status);
  return answer;
}

// "error: description" of an OAuth error answer, or the status.
std::string oauthError(const HttpAnswer& answer) {
  const auto j = JsonParse::parse(answer.body);
  // {"error": "invalid_grant", "error_description": "expired"} gives "invalid_grant: expired"; any
  // other body gives the status number.
  if (j.is_object() && j.contains("error") && j["error"].is_string()) {
    std::string text = j["error"].get<std::string>();
    if (j.contains("error_description") && j["error_description"].is_string())
      text += ": " + j["error_description"].get<std::string>();
    return text;
  }
  return "HTTP status " + std::to_string(answer.status);
}

}  // namespace

HXOIDCClient::HXOIDCClient(HXIdentityProvider provider, Options options)
    : provider_(std::move(provider)), options_(std::move(options)) {}

HXOIDCClient::~HXOIDCClient() = default;

std::string HXOIDCClient::randomToken(size_t bytes) {
  std::string raw(bytes, '\0');
  // A failing random source yields empty text, which signIn treats as fatal. 32 bytes encode to 43
  // characters and 16 to 22.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(raw.size())) != 1) return {};
  return HXJWT::base64UrlEncode(raw);
}

// The S256 challenge is the SHA-256 of the verifier text, encoded as 43 base64url characters.
std::string HXOIDCClient::codeChallenge(const std::string& verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return HXJWT::base64UrlEncode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

std::string HXOIDCClient::authorizationURL(const std::string& redirectUri, const std::string& state,
                                           const std::string& challenge) const {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  const std::pair<const char*, std::string> params[] = {
      {"response_type", "code"},       {"client_id", provider_.clientID},
      {"redirect_uri", redirectUri},   {"scope", provider_.scope},
      {"state", state},                {"code_challenge", challenge},
      {"code_challenge_method", "S256"}, {"prompt", "login"},
      {"audience", provider_.audience},
  };
  std::string url = provider_.authorizationEndpoint;
  // An endpoint that already carries a query gets the parameters appended after '&'.
  char separator = url.find('?') == std::string::npos ? '?' : '&';
  for (const auto& [key, value] : params) {
    url += separator;
    url += key;
    url += '=';
    // Only values are percent-escaped; an empty audience is still sent as "audience=".
    url += escape(curl.get(), value);
    separator = '&';
  }
  return url;
}

void HXOIDCClient::cancel() {
  cancelled_.store(true);
  MutexLock lock(listenerMutex_);
  if (listener_) listener_->cancel();
}

HXOIDCClient::Result HXOIDCClient::signIn(const OpenBrowser& openBrowser) {
  auto listener = HXLoopbackRedirectListener::create();
  if (!listener) return {std::nullopt, "no loopback port for the sign-in redirect"};
  {
    MutexLock lock(listenerMutex_);
    // Checking the flag under the mutex that cancel() takes means a cancel either stops here or
    // finds listener_ set and wakes it.
    if (cancelled_.load()) return {std::nullopt, "cancelled"};
    listener_ = listener.get();
  }
  // Only the challenge derived from the verifier goes into the URL; the verifier itself is sent
  // later with the code.
  const std::string verifier = randomToken(32);
  const std::string state = randomToken(16);
  if (verifier.empty() || state.empty()) return {std::nullopt, "no random bytes"};
  const std::string redirectUri = listener->redirectUri();
  // Without openBrowser nothing opens the URL, and the call waits until the timeout or a cancel.
  if (openBrowser) openBrowser(authorizationURL(redirectUri, state, codeChallenge(verifier)));

  const auto query = listener->waitForRedirect(options_.redirectTimeout);
  {
    MutexLock lock(listenerMutex_);
    // Cleared before the local listener is destroyed on return, so cancel() cannot reach it
    // afterwards.
    listener_ = nullptr;
  }
  // Both timeout and cancel give no query; the flag tells them apart for the message.
  if (!query) return {std::nullopt, cancelled_.load() ? "cancelled" : "timed out waiting for the sign-in"};
  const auto get = [&](const char* key) {
    const auto it = query->find(key);
    return it == query->end() ? std::string() : it->second;
  };
  // A redirect that does not carry our state is not the answer to our request.
  if (get("state") != state) return {std::nullopt, "state mismatch in the sign-in redirect"};
  // The provider's error redirect is reported only after the state has matched.
  if (!get("error").empty()) {
    std::string text = get("error");
    if (!get("error_description").empty()) text += ": " + get("error_description");
    return {std::nullopt, text};
  }
  if (get("code").empty()) return {std::nullopt, "no authorisation code in the sign-in redirect"};
  return exchangeCode(get("code"), redirectUri, verifier);
}

HXOIDCClient::Result HXOIDCClient::exchangeCode(const std::string& code, const std::string& redirectUri,
                                                const std::string& verifier) const {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  // The same redirect URI as in the authorisation URL is sent, along with the verifier whose hash
  // was the challenge.
  const std::string form = "grant_type=authorization_code&code=" + escape(curl.get(), code) +
                           "&redirect_uri=" + escape(curl.get(), redirectUri) +
                           "&client_id=" + escape(curl.get(), provider_.clientID) +
                           "&code_verifier=" + escape(curl.get(), verifier);
  const auto answer = httpRequest(provider_.tokenEndpoint, form, {}, options_);
  if (!answer.error.empty()) return {std::nullopt, answer.error};
  if (answer.status != 200) return {std::nullopt, "token request failed: " + oauthError(answer)};
  const auto j = JsonParse::parse(answer.body);
  // A 200 answer that is not an object or lacks a non-empty access_token fails; a missing id_token
  // is left empty.
  const auto access = j.is_object() ? HXJWT::stringClaim(j, "access_token") : std::nullopt;
  if (!access || access->empty()) return {std::nullopt, "token answer without an access token"};
  Credentials credentials;
  credentials.accessToken = *access;
  credentials.idToken = HXJWT::stringClaim(j, "id_token").value_or("");
  return {credentials, {}};
}

std::optional<nlohmann::json> HXOIDCClient::userInfo(const std::string& accessToken, std::string* error) const {
  const auto answer = httpRequest(provider_.userInfoEndpoint, std::nullopt, accessToken, options_);
  std::string why = answer.error;
  if (why.empty() && answer.status != 200) why = "user information request failed: " + oauthError(answer);
  // The body is parsed only when transfer and status succeeded; the first failure's message is the
  // one returned.
  auto j = why.empty() ? JsonParse::parse(answer.body) : nlohmann::json();
  if (why.empty() && !j.is_object()) why = "user information is not a JSON object";
  if (!why.empty()) {
    if (error) *error = why;
    return std::nullopt;
  }
  return j;
}
