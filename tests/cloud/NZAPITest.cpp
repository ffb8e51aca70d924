// The cloud client against the local fake platform: requests on the wire, handlers on
// the main queue, error answers, TLS verification and the keep-alive cadence.
#include <gtest/gtest.h>
#include <poll.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "cloud/NZAPI.h"
#include "cloud/NZAPIOperation.h"
#include "cloud/NZAPIScheduler.h"
#include "cloud/NZErrorInfo.h"
#include "cloud/NZLoginEndpoints.h"
#include "cloud/NZLoginInfo.h"
#include "cloud/NZSiteEndpoints.h"
#include "cloud/NZSiteInfo.h"
#include "platform/DispatchQueue.h"
#include "servers/CloudFakeServer.h"
#include "support/LogCapture.h"
#include "support/FreePort.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

// Shared login body; the quoted, spaced password checks that JSON encoding round-trips it
// unchanged, and product_code is "NA".
const json kLoginBody = {{"email", "operator@example.test"},
                         {"password", "correct horse \"battery\""},
                         {"product_code", "NA"}};

// Delayed work that the test runs by stepping its own clock.
class ManualScheduler : public NZAPIScheduler {
 public:
  // Files the work under its due time on the test clock and records the requested delay; in the
  // multimap, entries with equal due times keep their insertion order.
  void schedule(double delaySec, std::function<void()> work) override {
    std::lock_guard lock(mutex_);
    pending_.emplace(now_ + delaySec, std::move(work));
    delays_.push_back(delaySec);
  }
  // Runs, in order, every step due up to now + seconds.
  void advance(double seconds) {
    // The target is fixed at entry, so a step that the work schedules during the loop runs in this
    // call only if it falls due by then. Example: with now 0 and one step due at 15, advance(30)
    // runs it at 15; if that step schedules another 15 s out, the new one is due at 30 and runs
    // too, while one for 45 stays pending.
    double target;
    {
      std::lock_guard lock(mutex_);
      target = now_ + seconds;
    }
    for (;;) {
      std::function<void()> work;
      {
        std::lock_guard lock(mutex_);
        // When nothing is due by the target, the clock still jumps to it, so later schedule calls
        // count from the new time.
        if (pending_.empty() || pending_.begin()->first > target) {
          now_ = target;
          return;
        }
        now_ = pending_.begin()->first;
        work = std::move(pending_.begin()->second);
        pending_.erase(pending_.begin());
      }
      // Runs outside the lock, because the work may call schedule, which takes the same mutex.
      work();
    }
  }
  size_t pendingCount() const {
    std::lock_guard lock(mutex_);
    return pending_.size();
  }
  // Copy of every delay ever requested, in call order, including those already run.
  std::vector<double> delays() const {
    std::lock_guard lock(mutex_);
    return delays_;
  }

 private:
  // Mutable so that the const readers can lock it.
  mutable std::mutex mutex_;
  double now_ = 0;
  // Due time to work; begin() is always the earliest due entry.
  std::multimap<double, std::function<void()>> pending_;
  std::vector<double> delays_;
};

// Filled by the handlers from onSuccess and onFailure. done is what await polls, onMainThread
// records whether the handler ran on the main dispatch queue, and failedBody holds the operation's
// parsed answer at failure, which is where error records in the body are read from.
struct Outcome {
  bool done = false;
  bool succeeded = false;
  bool onMainThread = false;
  json object;
  std::optional<NZAPIError> error;
  json failedBody;
};

class NZAPITest : public ::testing::Test {
 protected:
  // A fresh fake server per test; the api trusts it through the server's client configuration,
  // which PeersAreVerified shows a default configuration does not.
  void SetUp() override {
    std::string error;
    server_ = CloudFakeServer::start(&error);
    ASSERT_TRUE(server_) << error;
    api_ = NZAPI::create(server_->clientConfiguration());
  }

  // The handler keeps a reference to o, so the Outcome must outlive the request, as it does when
  // the caller awaits it in the same scope.
  NZAPI::SuccessHandler onSuccess(Outcome& o) {
    return [&o](const NZAPIOperation&, const json& object) {
      o.done = o.succeeded = true;
      o.onMainThread = DispatchQueue::current() == DispatchQueue::main().get();
      o.object = object;
    };
  }
  NZAPI::FailureHandler onFailure(Outcome& o) {
    return [&o](const NZAPIOperation& op, const NZAPIError& e) {
      o.done = true;
      o.onMainThread = DispatchQueue::current() == DispatchQueue::main().get();
      o.error = e;
      o.failedBody = op.responseObject();
    };
  }
  // Pumps the main queue, where the handlers run by default, until done is set or 20 s pass.
  void await(Outcome& o) { ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return o.done; }, 20s)); }

  // Posts to the login path with a 10 s timeout and waits for either handler.
  Outcome login(NZAPI& api, const json& body = kLoginBody) {
    Outcome o;
    api.POST(server_->url("api/vorn/login"), 10, body, onSuccess(o), onFailure(o));
    await(o);
    return o;
  }

  std::unique_ptr<CloudFakeServer> server_;
  std::shared_ptr<NZAPI> api_;
};

TEST_F(NZAPITest, LoginRoundTripThenSitesWithTheSessionCookie) {
  const Outcome signedIn = login(*api_);
  ASSERT_TRUE(signedIn.succeeded) << signedIn.error->localizedDescription;
  EXPECT_TRUE(signedIn.onMainThread);

  // The body went out unchanged (the password too) as JSON.
  ASSERT_TRUE(server_->waitForRequests("/api/vorn/login", 1));
  const auto sent = server_->requestsTo("/api/vorn/login");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, kLoginBody);
  EXPECT_EQ(sent[0].headers["content-type"], "application/json; charset=utf-8");

  const auto info = NZLoginInfo::create(signedIn.object);
  ASSERT_TRUE(info);
  // A successful answer yields no error record.
  EXPECT_EQ(NZAPI::responseError(signedIn.object), nullptr);
  EXPECT_EQ(info->versionf(), 2.0f);
  ASSERT_TRUE(info->endpoints());
  EXPECT_EQ(info->endpoints()->broadcast_start(), server_->url("api/broadcast/start"));  // "broadcast/start" key
  // Cookie names come back as the domain, a tab, then the name.
  EXPECT_EQ(api_->cookieNames(), std::vector<std::string>{"127.0.0.1\tfake_session"});

  Outcome sites;
  api_->GET(info->endpoints()->sites_index().get<std::string>(), nullptr, onSuccess(sites), onFailure(sites));
  await(sites);
  ASSERT_TRUE(sites.succeeded);
  const auto list = info->sitesFromDictionary(sites.object);
  ASSERT_EQ(list.size(), 2u);  // the entry that is not an object is skipped
  EXPECT_EQ(list[0]->title(), "North & South High");
  // Derived per-site endpoint: the slug is escaped and reaches the platform intact.
  Outcome index;
  api_->GET(list[0]->endpoints()->broadcast_index().get<std::string>(), nullptr, onSuccess(index),
            onFailure(index));
  await(index);
  ASSERT_TRUE(index.succeeded);
  ASSERT_TRUE(server_->waitForRequests("/api/broadcast/index", 1));
  const auto indexRequests = server_->requestsTo("/api/broadcast/index");
  ASSERT_EQ(indexRequests.size(), 1u);
  // The site's derived endpoint is used as given; the query the server recorded, once decoded,
  // still holds the slug with its ampersand, so the escaping survived.
  EXPECT_EQ(indexRequests[0].query, (json{{"site", "north&south"}}));
  EXPECT_EQ(indexRequests[0].headers["cookie"], "session");

  // An emptied cookie store signs the station out.
  api_->deleteAllCookies();
  EXPECT_TRUE(api_->cookieNames().empty());
  Outcome after;
  api_->GET(info->endpoints()->sites_index().get<std::string>(), nullptr, onSuccess(after), onFailure(after));
  await(after);
  ASSERT_TRUE(after.error);
  // Without the cookie the same request fails, and the error record is read from the failed body
  // that the operation kept.
  EXPECT_EQ(NZAPI::responseError(after.failedBody)->formattedError(), "Error 401: Not signed in");
}

// The callers' rule takes the error record from the answer body, either the success object or the
// failed body, and uses the transport error when there is no record or its code is -1. Example:
// the 500 answer has a text body, so there is no record and the fallback gives -1011; "success
// false without error" reaches success with code -1 and, having no transport error, keeps "Unknown
// Error Response".
TEST_F(NZAPITest, ErrorAnswersFollowTheCallersRule) {
  struct Case {
    const char* name;
    json override;  // empty: no override (the wrong-password login)
    bool reachesSuccess;
    std::string formattedError;  // by the callers' rule
  };
  const std::vector<Case> cases = {
      {"wrong password", nullptr, false, "Error 401: Invalid e-mail or password"},
      {"success false without error", {{"status", 200}, {"body", {{"success", false}}}}, true,
       "Error -1: Unknown Error Response"},
      {"success false with error",
       {{"status", 200}, {"body", {{"success", false}, {"error", {{"code", 409}, {"message", "Busy"}}}}}},
       true, "Error 409: Busy"},
      {"server error, no JSON", {{"status", 500}, {"body", "oops"}, {"contentType", "text/plain"}}, false,
       "Error -1011: Request failed: internal server error (500)"},
      {"HTML answer", {{"status", 200}, {"body", "<html></html>"}, {"contentType", "text/html"}}, false,
       "Error -1016: Request failed: unacceptable content-type: text/html"},
      {"broken JSON", {{"status", 200}, {"body", "{nope"}, {"contentType", "application/json"}}, false,
       "Error 3840: The data couldn't be read because it isn't in the correct format."},
      {"time-out", {{"delayMs", 30000}}, false, "Error -1001: The request timed out."},
      {"nested 100,000 deep",
       {{"status", 200}, {"body", std::string(100000, '[') + std::string(100000, ']')},
        {"contentType", "application/json"}},
       false, "Error 3840: The data couldn't be read because it isn't in the correct format."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json body = kLoginBody;
    // A null override means the real wrong-password login; otherwise one POST answer to the login
    // path is replaced, and times 1 keeps it from reaching the next case.
    if (c.override.is_null()) {
      body["password"] = "wrong";
    } else {
      json rule = c.override;
      rule["method"] = "POST";
      rule["path"] = "/api/vorn/login";
      rule["times"] = 1;
      ASSERT_TRUE(server_->override(rule));
    }
    Outcome o;
    // A delayed answer gets a 1 s timeout so the 30 s delay turns into a time-out quickly;
    // is_object guards against the null override.
    const bool slowAnswer = c.override.is_object() && c.override.contains("delayMs");
    api_->POST(server_->url("api/vorn/login"), slowAnswer ? 1 : 10, body, onSuccess(o), onFailure(o));
    await(o);
    EXPECT_TRUE(o.onMainThread);
    EXPECT_EQ(o.succeeded, c.reachesSuccess);
    auto record = NZAPI::responseError(o.succeeded ? o.object : o.failedBody);
    if (!record || NZBaseDictionary::integerValue(record->code()) == -1) {
      if (o.error) record = NZAPI::responseError(*o.error);
    }
    ASSERT_TRUE(record);
    EXPECT_EQ(record->formattedError(), c.formattedError);
  }
}

TEST_F(NZAPITest, PeersAreVerified) {
  // Without the test CA the server's certificate is not trusted.
  auto untrusting = NZAPI::create({});
  Outcome o;
  untrusting->GET(server_->url("api/keepalive"), nullptr, onSuccess(o), onFailure(o));
  await(o);
  ASSERT_TRUE(o.error);
  EXPECT_EQ(o.error->code, NZAPIError::kServerCertificateUntrusted);
  // No request reaches the recorder, because the certificate check fails before any HTTP exchange.
  EXPECT_TRUE(server_->requestsTo("/api/keepalive").empty());

  // Unusable URLs fail without reaching the network.
  Outcome bad;
  api_->GET("file:///etc/passwd", nullptr, onSuccess(bad), onFailure(bad));
  await(bad);
  ASSERT_TRUE(bad.error);
  EXPECT_EQ(bad.error->code, NZAPIError::kUnsupportedURL);
}

// A plain-http listener that never accepts: whether anyone connected shows in its backlog.
class PlainListener {
 public:
  // Binds loopback port 0 so the kernel picks a free port, reads that port back with getsockname,
  // and listens with a backlog of 8 without ever accepting.
  PlainListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 8);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~PlainListener() { ::close(fd_); }
  int port() const { return port_; }
  // A zero-timeout poll: a listening socket reports POLLIN when a connection waits in its backlog,
  // so true means some client connected.
  bool connected() const {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Each case answers the POST once with a redirect. Redirects pointing at the plain listener must
// fail with kUnsupportedURL before connecting, while the https redirect reaches the login path.
TEST_F(NZAPITest, SecureRequestsFollowSecureRedirectsOnly) {
  PlainListener plain;
  struct Case {
    const char* name;
    int status;
    std::string location;
    bool followed;
  };
  const std::vector<Case> cases = {
      {"307 to http", 307, "http://127.0.0.1:" + std::to_string(plain.port()) + "/api/vorn/login", false},
      {"308 to http", 308, "http://127.0.0.1:" + std::to_string(plain.port()) + "/api/vorn/login", false},
      {"302 to http", 302, "http://127.0.0.1:" + std::to_string(plain.port()) + "/api/keepalive", false},
      {"307 to https", 307, server_->url("api/vorn/login"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(server_->override({{"method", "POST"}, {"path", "/api/vorn/redirected"}, {"status", c.status},
                                   {"headers", {{"Location", c.location}}}, {"times", 1}}));
    // Cleared per case so the login-path check sees only this case's requests.
    server_->clearRequests();
    Outcome o;
    api_->POST(server_->url("api/vorn/redirected"), 10, kLoginBody, onSuccess(o), onFailure(o));
    await(o);
    EXPECT_EQ(o.succeeded, c.followed);
    if (!c.followed) {
      ASSERT_TRUE(o.error);
      EXPECT_EQ(o.error->code, NZAPIError::kUnsupportedURL);
    }
    if (c.followed)
      EXPECT_TRUE(server_->waitForRequests("/api/vorn/login", 1));
    else
      EXPECT_TRUE(server_->requestsTo("/api/vorn/login").empty());
    // Checked after every case, the followed one too, since a connection stays in the backlog once
    // made.
    EXPECT_FALSE(plain.connected()) << "the password went out in clear";
  }
}

// With a 4096-byte cap, the 4000-character filler plus its JSON wrapping stays under the cap and
// succeeds; 200000 characters overshoot the cap and fail with it named in the message.
TEST_F(NZAPITest, AnswersLongerThanTheCapFail) {
  auto configuration = server_->clientConfiguration();
  configuration.maxAnswerBytes = 4096;
  auto api = NZAPI::create(configuration);
  for (const size_t length : {size_t(4000), size_t(200000)}) {
    SCOPED_TRACE(length);
    const json body = {{"success", true}, {"filler", std::string(length, 'x')}};
    ASSERT_TRUE(server_->override({{"path", "/api/keepalive"}, {"status", 200}, {"body", body}, {"times", 1}}));
    Outcome o;
    api->GET(server_->url("api/keepalive"), nullptr, onSuccess(o), onFailure(o));
    await(o);
    EXPECT_EQ(o.succeeded, length < 4096);
    if (length >= 4096) {
      ASSERT_TRUE(o.error);
      EXPECT_EQ(o.error->localizedDescription, "The answer is larger than 4096 bytes.");
    }
  }
}

// Each case gets its own api with that case's download cap. A success must reproduce the fixture
// byte for byte and end its progress at (size, size); every failure must leave no file behind and
// report no progress at all.
TEST_F(NZAPITest, DownloadsGoToTheirFileWholeOrNotAtAll) {
  TempDir dir;
  const auto fixture = std::filesystem::path(STREVIO_FIXTURES_DIR) / "overlay_packages" / "101.zip";
  std::stringstream expected;
  expected << std::ifstream(fixture, std::ios::binary).rdbuf();
  // 1 << 20 is a 1 MiB cap that the whole fixture fits under, while 100 bytes is below its size,
  // as the expected message shows.
  const struct {
    const char* name;
    const char* path;
    uint64_t cap;
    std::filesystem::path file;
    std::string error;  // empty: the download succeeds
  } cases[] = {
      {"whole", "packages/101.zip", 1 << 20, dir.path() / "a.zip", ""},
      {"longer than the cap", "packages/101.zip", 100, dir.path() / "b.zip",
       "The download is larger than 100 bytes."},
      {"refused", "packages/none.zip", 1 << 20, dir.path() / "c.zip", "Request failed: not found (404)"},
      {"file not writable", "packages/101.zip", 1 << 20, dir.path() / "missing" / "d.zip",
       "The download could not be written to " + (dir.path() / "missing" / "d.zip").string() + "."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto configuration = server_->clientConfiguration();
    configuration.maxDownloadBytes = c.cap;
    auto api = NZAPI::create(configuration);
    std::vector<std::pair<int64_t, int64_t>> progress;
    Outcome o;
    // The request is built first and handed to download, which writes the answer to the file path
    // rather than passing the body to a handler.
    auto request = api->requestWithMethod("GET", server_->url(c.path), nullptr);
    ASSERT_TRUE(request);
    api->download(
        *request, c.file.string(),
        [&](int64_t received, int64_t total) { progress.emplace_back(received, total); }, onSuccess(o),
        onFailure(o));
    await(o);
    EXPECT_TRUE(o.onMainThread);
    if (c.error.empty()) {
      ASSERT_TRUE(o.succeeded);
      std::stringstream written;
      written << std::ifstream(c.file, std::ios::binary).rdbuf();
      EXPECT_EQ(written.str(), expected.str());
      // Reported on the main queue before the completion, the last one complete.
      ASSERT_FALSE(progress.empty());
      const auto size = static_cast<int64_t>(expected.str().size());
      EXPECT_EQ(progress.back(), std::make_pair(size, size));
    } else {
      ASSERT_TRUE(o.error);
      EXPECT_EQ(o.error->localizedDescription, c.error);
      EXPECT_FALSE(std::filesystem::exists(c.file));
      EXPECT_TRUE(progress.empty());
    }
  }
}

// Query parameters come out sorted by key, with spaces, ampersands and equals signs
// percent-encoded; POST parameters become a compact JSON body with no query. An unparsable URL
// yields no request, and an existing query is kept with the new pairs appended.
TEST_F(NZAPITest, RequestSerializerAndTimeOuts) {
  struct Case {
    const char* method;
    json parameters;
    std::string url;
    std::string body;
  };
  const std::string base = "https://cloud.example.test/api/x";
  const std::vector<Case> cases = {
      {"GET", nullptr, base, ""},
      {"GET", {{"b", "two words"}, {"a", 1}}, base + "?a=1&b=two%20words", ""},
      {"GET", {{"site", "a&b=c"}}, base + "?site=a%26b%3Dc", ""},
      {"POST", {{"password", "p@ss"}}, base, R"({"password":"p@ss"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto r = api_->requestWithMethod(c.method, base, c.parameters);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->url, c.url);
    EXPECT_EQ(r->body, c.body);
  }
  EXPECT_FALSE(api_->requestWithMethod("GET", "not a url", nullptr));
  EXPECT_EQ(api_->requestWithMethod("GET", base + "?lang=en", {{"id", 3}})->url, base + "?lang=en&id=3");

  auto queue = DispatchQueue::serial("nzapi-test");  // keeps the handlers off the main queue
  auto api = NZAPI::create(server_->clientConfiguration(queue));
  // A POST without a timeout argument defaults to 5 s, an explicit 0 stays 0, and a GET carries 0;
  // null handlers are passed because only the returned operation's request is inspected.
  EXPECT_EQ(api->POST(server_->url("api/keepalive"), nullptr, nullptr, nullptr)->request().timeoutSec, 5);
  EXPECT_EQ(api->POST(server_->url("api/keepalive"), 0, nullptr, nullptr, nullptr)->request().timeoutSec, 0);
  EXPECT_EQ(api->GET(server_->url("api/keepalive"), nullptr, nullptr, nullptr)->request().timeoutSec, 0);
}

// Keep-alive on the manual clock with a 15 s interval. Trace: the ping at start schedules the step
// at 15; advance(14) leaves it pending and advance(1) runs it as ping 2. Then advance(30) runs the
// steps at 30 and 45 as pings 3 and 4, leaving one pending at 60.
TEST_F(NZAPITest, KeepAliveCadenceOnAnInjectedClock) {
  auto scheduler = std::make_shared<ManualScheduler>();
  auto config = server_->clientConfiguration(DispatchQueue::serial("keepalive-test"));
  config.scheduler = scheduler;
  auto api = NZAPI::create(config);
  const std::string endpoint = server_->url("api/keepalive");

  api->startKeepAlivePingWithEndpoint(endpoint, 15);
  ASSERT_TRUE(server_->waitForRequests("/api/keepalive", 1));  // the first ping at once
  EXPECT_EQ(scheduler->pendingCount(), 1u);
  scheduler->advance(14);
  EXPECT_EQ(scheduler->pendingCount(), 1u);  // not due yet
  scheduler->advance(1);
  ASSERT_TRUE(server_->waitForRequests("/api/keepalive", 2));
  scheduler->advance(30);
  ASSERT_TRUE(server_->waitForRequests("/api/keepalive", 4));

  api->stopKeepAlivePing();
  EXPECT_EQ(api->keepAliveEndpoint(), std::nullopt);
  scheduler->advance(15);  // the pending step finds no endpoint and ends the chain
  EXPECT_EQ(scheduler->pendingCount(), 0u);
  // Four scheduled delays of 15, one from each ping; the step that runs after the stop schedules
  // nothing.
  EXPECT_EQ(scheduler->delays(), (std::vector<double>{15, 15, 15, 15}));
  // A quiet wire: no further ping arrived (the last one was sent before the stop).
  EXPECT_EQ(server_->requestsTo("/api/keepalive").size(), 4u);
  for (const auto& r : server_->requestsTo("/api/keepalive")) EXPECT_EQ(r.method, "GET");

  // A bad interval from the platform starts nothing.
  LogCapture log;
  api->startKeepAlivePingWithEndpoint(endpoint, 0);
  EXPECT_EQ(api->keepAliveEndpoint(), std::nullopt);
  EXPECT_TRUE(log.contains("Invalid keep alive interval: 0"));
}

// The two overrides answer successive keep-alive requests: the first gets a 503, and the second is
// held for 30 s, so it exceeds the 3 s keep-alive timeout and is expected in the log as failure 0.
TEST_F(NZAPITest, KeepAliveFailuresAreLoggedAndTheChainGoesOn) {
  auto scheduler = std::make_shared<ManualScheduler>();
  auto config = server_->clientConfiguration(DispatchQueue::serial("keepalive-test"));
  config.scheduler = scheduler;
  config.keepAliveTimeoutSec = 3;  // shorter than the 10 s of the application
  auto api = NZAPI::create(config);
  ASSERT_TRUE(server_->override({{"path", "/api/keepalive"}, {"status", 503}, {"times", 1}}));
  ASSERT_TRUE(server_->override({{"path", "/api/keepalive"}, {"delayMs", 30000}, {"times", 1}}));

  LogCapture log;
  // Sets the endpoint and sends one ping directly, which also schedules the next step 20 s out;
  // the returned operation shows that the keep-alive timeout was applied.
  auto first = [&] {
    api->setKeepAliveEndpoint(server_->url("api/keepalive"));
    return api->pingKeepAlive(20);
  }();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->request().timeoutSec, 3);
  // Waits for the 503 answer to finish before the clock moves, so the first failure is in before
  // the second ping starts.
  ASSERT_TRUE(first->waitUntilFinished(20s));
  scheduler->advance(20);
  // The step after the failure still ran at its time: the second ping times out.
  ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return log.contains("keep alive failure: 0"); }, 20s));
  EXPECT_TRUE(log.contains("keep alive failure: 503"));
  // One step is still pending, so the chain kept going after both failures.
  EXPECT_EQ(scheduler->pendingCount(), 1u);
  api->stopKeepAlivePing();
  scheduler->advance(20);
  EXPECT_EQ(scheduler->pendingCount(), 0u);
}

// Requests built by the caller go through enqueue with their own headers;
// setValueForHTTPHeaderField takes the value first and the field name second.
TEST_F(NZAPITest, CallerBuiltRequestsKeepTheirHeadersAndRawAnswers) {
  // A bearer-token authorisation through the shared queue signs the station in.
  auto request = api_->requestWithMethod("POST", server_->url("api/vorn/authorizeuser"), {{"email", ""}});
  ASSERT_TRUE(request);
  request->setValueForHTTPHeaderField("Bearer web-sign-in-token-1", "Authorization");
  Outcome authorised;
  api_->enqueue(*request, onSuccess(authorised), onFailure(authorised));
  await(authorised);
  ASSERT_TRUE(authorised.succeeded);
  EXPECT_EQ(authorised.object.value("success", false), true);
  EXPECT_EQ(api_->cookieNames().size(), 1u);

  // Agreement pages answer HTML; the accepting answer carries the marker header.
  for (const char* method : {"GET", "POST"}) {
    // A Data request keeps the raw HTML body instead of parsing it as JSON. The success handler
    // reads the body and headers from the operation, ignores its json argument, and sets done
    // itself.
    NZAPIRequest page{method, server_->url("eula/1"), {}, "", 0, NZAPIRequest::ResponseKind::Data};
    std::optional<std::string> marker;
    std::string html;
    Outcome o;
    api_->enqueue(
        page,
        [&](const NZAPIOperation& op, const json&) {
          marker = op.responseHeader("nz-eula-accepted");
          html = op.responseData();
          o.done = true;
        },
        onFailure(o));
    await(o);
    ASSERT_FALSE(o.error) << method;
    EXPECT_EQ(marker.has_value(), std::string(method) == "POST");
    EXPECT_NE(html.find("<form"), std::string::npos);
  }
}

}  // namespace
