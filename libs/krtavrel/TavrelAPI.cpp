/*
 * Implements the cloud client in two halves: identity requests and a game-state request. One
 * process-wide TLS context is built at construction and built again on demand when missing. GetId
 * and GetCredentialsForIdentity post a one-line JSON body to the identity host and read named
 * fields from the JSON answer. The game-state request is a GET that checks the status and body,
 * rewrites the body in place through KRUtilities::convert, and passes it to the API callback on a
 * detached thread. guardedResponse prints every failure and turns it into false. The callback sits
 * in a shared CallbackSlot, so asynchronous requests and deliveries can outlive the TavrelAPI
 * object.
 */
#include "krtavrel/TavrelAPI.h"

#include <Poco/Dynamic/Var.h>
#include <Poco/Exception.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SSLException.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/StreamCopier.h>

#include <cmath>
#include <mutex>
#include <sstream>
#include <thread>

#include "krtavrel/CustomCertificateHandler.h"
#include "krtavrel/KRConsole.h"
#include "krtavrel/KRUtilities.h"

namespace KRN::Tavrel {

// Owned through a shared_ptr, so a detached asynchronous request keeps the slot alive after its
// TavrelAPI is destroyed. The mutex lets setApiCallback replace the function while a request
// thread reads it.
struct TavrelAPI::CallbackSlot {
  mutable std::mutex mutex;
  ApiCallback callback;  // guarded by mutex

  // Returns a copy taken under the lock, so the caller runs the function without holding the
  // mutex, and a concurrent set cannot change it mid-call.
  ApiCallback get() const {
    std::lock_guard lock(mutex);
    return callback;
  }
};

namespace {

constexpr const char* kCipherList = "ALL:!ADH:!LOW:!EXP:!MD5:@STRENGTH";
// The maximum certificate chain depth handed to the TLS context.
constexpr int kVerificationDepth = 9;
// Chunk size, in bytes, of every StreamCopier copy below.
constexpr std::streamsize kCopyBufferSize = 8192;
// Sent as the x-amz-target header, which selects the identity operation; the request path is
// always "/".
constexpr const char* kGetIdTarget = "com.amazonaws.cognito.identity.model.AWSCognitoIdentityService.GetId";
constexpr const char* kGetCredentialsTarget =
    "com.amazonaws.cognito.identity.model.AWSCognitoIdentityService.GetCredentialsForIdentity";

// The one TLS client context of all requests; a construction replaces it, and a request
// holds its own reference while it runs.
std::mutex contextMutex;
// Null until a construction or sharedContext builds it. Ptr is reference-counted, so replacing it
// does not free a context that a running request has already copied.
Poco::Net::Context::Ptr context;

// SSL initialisation runs once per process, on whichever thread first builds a context. No client
// key or certificate is given, extraCAFile is the CA location, and the true argument also loads
// the default CAs.
Poco::Net::Context::Ptr newContext(const TavrelSettings& settings) {
  static std::once_flag sslInitialised;
  std::call_once(sslInitialised, [] { Poco::Net::initializeSSL(); });
  // Strict: the host name is checked for every peer, loopback included.
  return new Poco::Net::Context(Poco::Net::Context::CLIENT_USE, "", "", settings.extraCAFile,
                                Poco::Net::Context::VERIFY_STRICT, kVerificationDepth, true, kCipherList);
}

// Replaces the shared context; a failure is printed and leaves the old one.
void replaceContext(const TavrelSettings& settings) {
  try {
    // The new context is built before the lock is taken, so a slow or throwing build neither
    // blocks requests nor clears the current context.
    auto fresh = newContext(settings);
    std::lock_guard lock(contextMutex);
    context = fresh;
  } catch (const Poco::Exception& e) {
    printLine("An error has occurred in creating the context: " + e.displayText());
  } catch (const std::exception& e) {
    printLine(std::string("An error has occurred in creating the context: ") + e.what());
  } catch (...) {
    printLine("An unknown error has occurred in creating the context. ");
  }
}

// The shared context, made first when there is none; null (printed) when it cannot be made.
Poco::Net::Context::Ptr sharedContext(const TavrelSettings& settings) {
  std::lock_guard lock(contextMutex);
  if (context) return context;
  try {
    // Built under the lock, so two first requests racing here make only one context. On failure
    // the context stays null and the caller returns false.
    context = newContext(settings);
  } catch (const Poco::Exception& e) {
    printLine("An error has occurred in creating the context: " + e.displayText());
  } catch (...) {
    printLine("An unknown error has occurred in creating the context.");
  }
  return context;
}

// Runs one request body and turns every exception into a printed line and false, so the request
// functions never throw. The two network catches come before Poco::Exception, which they derive
// from.
template <class Work>
bool guardedResponse(Work&& work) {
  try {
    return work();
  } catch (const Poco::Net::HostNotFoundException& e) {
    printLine("An error has occurred in the response: " + e.displayText());
  } catch (const Poco::Net::SSLException& e) {
    printLine("An error has occurred in the response: " + e.displayText());
  } catch (const Poco::Exception& e) {
    printLine("An error has occurred in the response." + e.displayText());
  } catch (...) {
    printLine("An unknown error has occurred in the response.");
  }
  return false;
}

// One DNS label of 1 to 63 ASCII letters, digits or hyphens: "eu-west-1" passes, while "a.b" and
// "x/y" fail. This keeps a region from adding further labels or other characters to the host.
bool isHostLabel(const std::string& text) {
  if (text.empty() || text.size() > 63) return false;
  for (const char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

// The host of a "{region}" pattern; the region must be one plain host label.
std::string hostFor(const std::string& pattern, const std::string& region) {
  const std::string placeholder = "{region}";
  const size_t at = pattern.find(placeholder);
  // A pattern without the placeholder is used as the host as it stands, and the region is then
  // never checked.
  if (at == std::string::npos) return pattern;
  if (!isHostLabel(region)) throw Poco::InvalidArgumentException("the region is not a host name label");
  std::string host = pattern;
  // Only the first "{region}" is replaced: "cognito-identity.{region}.amazonaws.com" with
  // "us-east-1" gives "cognito-identity.us-east-1.amazonaws.com".
  host.replace(at, placeholder.size(), region);
  return host;
}

// Unreserved characters pass and every other byte becomes %XX in upper-case hex: a space (0x20)
// gives "%20" and "/" gives "%2F". Bytes are read as unsigned, so UTF-8 bytes above 0x7F index the
// table correctly.
std::string percentEncode(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : text) {
    const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                            c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::string compactJson(const Poco::JSON::Object& object) {
  std::ostringstream text;
  // An indent of 0 with a step of -1 makes Poco write the object on one line without whitespace.
  object.stringify(text, 0, -1);
  return text.str();
}

std::unique_ptr<Poco::Net::HTTPSClientSession> openSession(const std::string& host, const TavrelSettings& settings,
                                                           const Poco::Net::Context::Ptr& ctx) {
  // Keep-alive is off here and on each request, so every call uses a connection of its own that is
  // not reused.
  auto session = std::make_unique<Poco::Net::HTTPSClientSession>(host, settings.port, ctx);
  // The one time-out applies to connecting, sending and receiving alike.
  session->setTimeout(Poco::Timespan(settings.timeoutSec, 0));
  session->setKeepAlive(false);
  return session;
}

void printStatus(const Poco::Net::HTTPResponse& response) {
  // Prints the numeric status and its reason phrase, such as "403 Forbidden", for every answer.
  printLine(std::to_string(static_cast<int>(response.getStatus())) + " " + response.getReason());
}

// Only 401 and 403 count as denied; any other status goes on to reading the body.
bool isDenied(const Poco::Net::HTTPResponse& response) {
  const int status = response.getStatus();
  return status == 401 || status == 403;
}

// One JSON 1.1 request to the identity service. Null after a 401 or 403; throws on every
// other failure.
Poco::JSON::Object::Ptr postIdentity(const Poco::Net::Context::Ptr& ctx, const TavrelSettings& settings,
                                     const std::string& region, const char* target, const std::string& body) {
  auto session = openSession(hostFor(settings.identityHost, region), settings, ctx);
  Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, "/", Poco::Net::HTTPMessage::HTTP_1_1);
  request.setContentType("application/x-amz-json-1.1");
  request.set("x-amz-target", target);
  request.set("x-amz-api-version", "2014-06-30");
  request.setKeepAlive(false);
  // The length is set from the body before sending, so the server reads exactly the JSON text.
  request.setContentLength(static_cast<std::streamsize>(body.size()));
  std::istringstream bodyStream(body);
  Poco::StreamCopier::copyStream(bodyStream, session->sendRequest(request), kCopyBufferSize);

  Poco::Net::HTTPResponse response;
  std::istream& in = session->receiveResponse(response);
  printStatus(response);
  // A denial returns null before the body is read; callers turn null into false without printing
  // more.
  if (isDenied(response)) return nullptr;
  std::string text;
  Poco::StreamCopier::copyToString(in, text, kCopyBufferSize);
  Poco::JSON::Parser parser;
  // A top-level value that is not an object, such as an array, makes extract throw; the null check
  // covers a null pointer. Both failures end in guardedResponse.
  auto object = parser.parse(text).extract<Poco::JSON::Object::Ptr>();
  if (!object) throw Poco::JSON::JSONException("the answer is not a JSON object");
  return object;
}

bool identityIdRequest(const Poco::Net::Context::Ptr& ctx, const TavrelSettings& settings, const std::string& region,
                       const std::string& identityPoolId, std::string& identityId) {
  // The body is {"IdentityPoolId": ...}. identityId is written only when the answer carries a
  // non-empty string IdentityId.
  return guardedResponse([&] {
    Poco::JSON::Object body;
    body.set("IdentityPoolId", identityPoolId);
    const auto answer = postIdentity(ctx, settings, region, kGetIdTarget, compactJson(body));
    if (!answer) return false;
    const Poco::Dynamic::Var id = answer->get("IdentityId");
    if (!answer->has("IdentityId") || !id.isString() || id.extract<std::string>().empty()) {
      printLine("An error has occurred in the response");
      return false;
    }
    identityId = id.extract<std::string>();
    return true;
  });
}

// True only for a present, string-typed, non-empty value. An empty string is still copied into out
// before false is returned.
bool nonEmptyString(const Poco::JSON::Object::Ptr& object, const char* key, std::string& out) {
  if (!object->has(key)) return false;
  const Poco::Dynamic::Var value = object->get(key);
  if (!value.isString()) return false;
  out = value.extract<std::string>();
  return !out.empty();
}

// Seconds since 1970 as 64 bits; the answer may write it with a fraction or an exponent.
bool secondsSinceEpoch(const Poco::JSON::Object::Ptr& object, const char* key, std::int64_t& out) {
  // Integers count when non-negative. A double is truncated toward zero, so 1700000000.9 gives
  // 1700000000. The 9.2e18 bound stays below the int64 maximum (about 9.22e18), so the cast cannot
  // overflow. NaN, infinity and negatives fail.
  if (!object->has(key)) return false;
  const Poco::Dynamic::Var value = object->get(key);
  if (value.isEmpty() || !value.isNumeric()) return false;
  if (value.isInteger()) {
    out = value.convert<Poco::Int64>();
    return out >= 0;
  }
  const double seconds = value.convert<double>();
  if (!std::isfinite(seconds) || seconds < 0 || seconds >= 9.2e18) return false;
  out = static_cast<std::int64_t>(std::trunc(seconds));
  return true;
}

bool credentialsRequest(const Poco::Net::Context::Ptr& ctx, const TavrelSettings& settings, const std::string& region,
                        const std::string& identityId, std::string& accessKeyId, std::string& secretKey,
                        std::string& sessionToken, std::int64_t& expiration) {
  return guardedResponse([&] {
    Poco::JSON::Object body;
    body.set("IdentityId", identityId);
    const auto answer = postIdentity(ctx, settings, region, kGetCredentialsTarget, compactJson(body));
    if (!answer) return false;
    if (!answer->has("Credentials")) {
      printLine("An error has occured in the response");
      return false;
    }
    // getObject yields null when Credentials is not an object, and the check below then fails.
    const auto credentials = answer->getObject("Credentials");
    // Read into locals first, so the caller's outputs change only when all four parts are valid.
    std::string key, secret, token;
    std::int64_t expires = 0;
    if (!credentials || !nonEmptyString(credentials, "AccessKeyId", key) ||
        !nonEmptyString(credentials, "SecretKey", secret) || !nonEmptyString(credentials, "SessionToken", token) ||
        !secondsSinceEpoch(credentials, "Expiration", expires)) {
      printLine("An error has occurred in the response: the credentials are incomplete");
      return false;
    }
    accessKeyId = std::move(key);
    secretKey = std::move(secret);
    sessionToken = std::move(token);
    expiration = expires;
    return true;
  });
}

// Each delivery runs on a detached thread holding copies of the callback, serial and JSON, so the
// request thread never waits for the callback. An exception thrown by the callback is printed
// instead of ending the process.
void deliver(const TavrelAPI::ApiCallback& callback, std::string serial, std::string json) {
  if (!callback) return;
  std::thread([callback, serial = std::move(serial), json = std::move(json)] {
    try {
      callback(serial, json);
    } catch (...) {
      printLine("An unknown error has occurred in the API callback.");
    }
  }).detach();
}

bool gameStateRequest(const TavrelSettings& settings, const std::string& serial, const std::string& region,
                      const TavrelAPI::CallbackSlot& slot) {
  const auto ctx = sharedContext(settings);
  if (!ctx) return false;
  CustomCertificateHandler certificateHandler(false);
  return guardedResponse([&] {
    // Checked inside the guard, so an unset host prints and returns false like any other failure.
    if (settings.gameStateApiHost.empty()) throw Poco::InvalidArgumentException("no game-state API host is set");
    auto session = openSession(hostFor(settings.gameStateApiHost, region), settings, ctx);
    // Percent-encoding keeps characters such as "&" or "#" inside the serial's value instead of
    // starting new query parameters.
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET,
                                   "/v1/corvane-game-state?serial=" + percentEncode(serial),
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    request.setContentType("application/json");
    request.set("Accept", "application/json");
    request.set("x-api-key", settings.gameStateApiKey);
    request.setKeepAlive(false);
    session->sendRequest(request);

    Poco::Net::HTTPResponse response;
    std::istream& in = session->receiveResponse(response);
    printStatus(response);
    // A denial stops before the body is read. Other statuses read the body first, and anything
    // outside 200–299 then fails.
    if (isDenied(response)) return false;
    std::string body;
    Poco::StreamCopier::copyToString(in, body, kCopyBufferSize);
    // An error page is no game state, whatever it holds.
    const int status = response.getStatus();
    if (status < 200 || status > 299) return false;
    // A 2xx body containing either phrase is taken as an authorization error and is not converted.
    if (body.find("Unauthorized") != std::string::npos ||
        body.find("Missing Authentication Token") != std::string::npos)
      return false;
    // Rewrites body in place. A body that is not a JSON object throws here, which guardedResponse
    // turns into false, and nothing is delivered.
    KRUtilities::convert(serial, body);
    // The callback is read only now, so one set while the request was running is the one used.
    // With no callback nothing is delivered, yet the result is still true.
    deliver(slot.get(), serial, std::move(body));
    return true;
  });
}

}  // namespace

// The defaults give no game-state host, so game-state requests fail until setGameStateApiHost
// supplies one.
TavrelAPI::TavrelAPI() : TavrelAPI(TavrelSettings{}) {}

// Members initialise in declaration order (region_, identityPoolId_, settings_), so the pool id is
// read from settings before settings is moved into settings_.
TavrelAPI::TavrelAPI(TavrelSettings settings)
    : identityPoolId_(settings.identityPoolId),
      settings_(std::move(settings)),
      apiCallback_(std::make_shared<CallbackSlot>()) {
  // Each construction replaces the process-wide context, so every TavrelAPI uses the newest one,
  // with the extraCAFile of the last settings. A failed build keeps the previous context.
  replaceContext(settings_);
}

TavrelAPI::~TavrelAPI() = default;

void TavrelAPI::setRegion(std::string region) { region_ = std::move(region); }

void TavrelAPI::setIdentityPoolId(std::string identityPoolId) { identityPoolId_ = std::move(identityPoolId); }

// The asynchronous request copies settings_ when it starts, so a change here affects only requests
// started later.
void TavrelAPI::setGameStateApiHost(std::string hostPattern) { settings_.gameStateApiHost = std::move(hostPattern); }

void TavrelAPI::setGameStateApiKey(std::string apiKey) { settings_.gameStateApiKey = std::move(apiKey); }

bool TavrelAPI::getCognitoCredentials(std::string& accessKeyId, std::string& secretKey, std::string& sessionToken,
                                      std::int64_t& expiration) {
  // GetId comes first and its id feeds GetCredentialsForIdentity over the same context. A failure
  // in the first step skips the second, and the id is never returned.
  const auto ctx = sharedContext(settings_);
  if (!ctx) return false;
  CustomCertificateHandler certificateHandler(false);
  std::string identityId;
  if (!identityIdRequest(ctx, settings_, region_, identityPoolId_, identityId)) return false;
  if (!credentialsRequest(ctx, settings_, region_, identityId, accessKeyId, secretKey, sessionToken, expiration))
    return false;
  printLine("Successfully retrieved credentials.");
  return true;
}

bool TavrelAPI::getIdentityID(std::string& identityId) {
  const auto ctx = sharedContext(settings_);
  if (!ctx) return false;
  CustomCertificateHandler certificateHandler(false);
  return identityIdRequest(ctx, settings_, region_, identityPoolId_, identityId);
}

// The second step on its own, for an id already obtained through getIdentityID.
bool TavrelAPI::getCredentials(std::string& accessKeyId, std::string& secretKey, std::string& sessionToken,
                               std::int64_t& expiration, std::string identityId) {
  const auto ctx = sharedContext(settings_);
  if (!ctx) return false;
  CustomCertificateHandler certificateHandler(false);
  return credentialsRequest(ctx, settings_, region_, identityId, accessKeyId, secretKey, sessionToken, expiration);
}

// Runs on the caller's thread and blocks for as long as the time-out allows.
bool TavrelAPI::makeTavrelGetRequest(std::string serial, std::string region) {
  return gameStateRequest(settings_, serial, region, *apiCallback_);
}

void TavrelAPI::makeTavrelGetRequestAsync(std::string serial, std::string region, std::function<void(bool)> done) {
  // The thread copies the settings and shares only the callback slot, so it touches no member of
  // this object.
  std::thread([settings = settings_, slot = apiCallback_, serial = std::move(serial), region = std::move(region),
               done = std::move(done)] {
    const bool ok = gameStateRequest(settings, serial, region, *slot);
    try {
      // Runs on the request thread once any delivery thread has been started; an exception from
      // done is printed.
      if (done) done(ok);
    } catch (...) {
      printLine("An unknown error has occurred in the request's completion.");
    }
  }).detach();
}

void TavrelAPI::setApiCallback(ApiCallback callback) {
  // Set under the same mutex that CallbackSlot::get locks.
  std::lock_guard lock(apiCallback_->mutex);
  apiCallback_->callback = std::move(callback);
}

TavrelAPI::ApiCallback TavrelAPI::getApiCallback() const { return apiCallback_->get(); }

}  // namespace KRN::Tavrel
