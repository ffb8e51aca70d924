/*
 * Drives the form page HTTP client against a Python server listening on a free loopback port. Each
 * request answers through a callback with a four-element JSON array holding the body text, the
 * status, the headers as a JSON string that the tests read by lower-case keys, and an error text.
 * HTTPPeer launches the server and probes /hello until it answers 200, and the fixture's SetUp
 * stops a test when that never happens. The request helper turns the callback into a future and
 * waits on it, so each test reads its replies in order.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <future>
#include <memory>

#include "overlays/FormPageHTTPClient.h"
#include "platform/Base64.h"
#include "platform/Mutex.h"
#include "platform/Process.h"
#include "support/Eventually.h"
#include "support/FreePort.h"

namespace {

// A loopback HTTP peer: GET /hello, POST /echo (answers the body and one request
// header), /missing (404), /slow (answers after 60 s).
constexpr const char* kServer = R"PY(
import sys, time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
class H(BaseHTTPRequestHandler):
    def log_message(self, *a): pass
    def answer(self, code, body, extra=None):
        self.send_response(code)
        self.send_header('Content-Type', 'text/plain; charset=utf-8')
        self.send_header('X-Peer', 'yes')
        for k, v in (extra or {}).items(): self.send_header(k, v)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def do_GET(self):
        if self.path == '/hello': self.answer(200, 'hello \u00e9'.encode(), {'X-Method': 'GET'})
        elif self.path == '/slow':
            time.sleep(60); self.answer(200, b'late')
        elif self.path == '/empty': self.answer(204, b'')
        else: self.answer(404, b'nope')
    def do_POST(self):
        n = int(self.headers.get('Content-Length', '0'))
        body = self.rfile.read(n)
        self.answer(200, body, {'X-Method': 'POST', 'X-Echo-Token': self.headers.get('X-Token', '')})
ThreadingHTTPServer.daemon_threads = True
ThreadingHTTPServer(('127.0.0.1', int(sys.argv[1])), H).serve_forever()
)PY";

class HTTPPeer {
 public:
  // The port is chosen before the launch and passed to the script as its argument; the exit
  // callback is empty because the destructor waits for the exit itself.
  HTTPPeer() : port_(freeLoopbackPort()) {
    Process::Options o;
    o.executable = "python3";
    o.arguments = {"-c", kServer, std::to_string(port_)};
    process_ = Process::launch(o, [](const Process::Result&) {});
    FormPageHTTPClient probe;
    // eventually repeats the probe until it returns true; a failed launch leaves ready_ false
    // without any probe, and each attempt has a 2000 ms limit.
    ready_ = process_ && eventually([&] {
      // The promise is shared into the callback, so it stays alive no matter when the client calls
      // back.
      auto reply = std::make_shared<std::promise<nlohmann::json>>();
      auto answer = reply->get_future();
      probe.httpRequest(url("/hello"), "GET", std::nullopt, std::nullopt, 2000,
                        [reply](nlohmann::json a) { reply->set_value(std::move(a)); });
      answer.wait();
      // Element 1 of the reply is the status, and any answer other than 200 counts as not ready
      // yet.
      return answer.get()[1] == 200;
    });
  }
  // Stops the server and waits for it to exit, so no server process outlives the test.
  ~HTTPPeer() {
    if (process_) {
      process_->terminate();
      process_->waitUntilExit();
    }
  }
  bool ready() const { return ready_; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  int port_;
  std::shared_ptr<Process> process_;
  bool ready_ = false;
};

// Runs one request and waits for its reply arguments.
nlohmann::json request(FormPageHTTPClient& client, std::optional<std::string> url, std::optional<std::string> method,
                       std::optional<std::string> headers, std::optional<std::string> body, int64_t timeoutMs) {
  auto reply = std::make_shared<std::promise<nlohmann::json>>();
  auto answer = reply->get_future();
  client.httpRequest(url, method, headers, body, timeoutMs,
                     [reply](nlohmann::json a) { reply->set_value(std::move(a)); });
  // Waits up to 120 s, well past the 60 s delay of /slow, so a missed timeout shows as a failed
  // expectation; the get() call that follows would still block until the reply arrives.
  EXPECT_EQ(answer.wait_for(std::chrono::seconds(120)), std::future_status::ready);
  return answer.get();
}

class FormPageHTTP : public ::testing::Test {
 protected:
  // An ASSERT in SetUp skips the test body when the peer never answered.
  void SetUp() override { ASSERT_TRUE(peer_.ready()); }
  HTTPPeer peer_;
  FormPageHTTPClient client_;
};

}  // namespace

TEST_F(FormPageHTTP, GetAnswersBodyStatusAndHeaders) {
  // A timeout of 0 selects the 30 s default, as the timeoutSecFor checks below show.
  const auto reply = request(client_, peer_.url("/hello"), "GET", R"({"X-Token":"t"})", std::nullopt, 0);
  ASSERT_EQ(reply.size(), 4u);
  EXPECT_EQ(reply[0], "hello \u00e9");
  EXPECT_EQ(reply[1], 200);
  const auto headers = nlohmann::json::parse(reply[2].get<std::string>());
  EXPECT_EQ(headers.value("x-peer", ""), "yes");
  EXPECT_EQ(headers.value("x-method", ""), "GET");
  // Element 3, the error text, is null when the request succeeds.
  EXPECT_TRUE(reply[3].is_null());
}

TEST_F(FormPageHTTP, UrlWithoutSchemeGetsHttpAndOtherMethodsSendGet) {
  // Removing the scheme leaves the host, port and path for the client to complete.
  const std::string bare = peer_.url("/hello").substr(std::string("http://").size());
  // The peer reports the method it handled in X-Method, so GET there shows that DELETE was sent as
  // GET.
  const auto reply = request(client_, bare, "DELETE", std::nullopt, "aGVsbG8=", 0);
  EXPECT_EQ(reply[1], 200);
  EXPECT_EQ(nlohmann::json::parse(reply[2].get<std::string>()).value("x-method", ""), "GET");
}

TEST_F(FormPageHTTP, PostSendsTheBase64DecodedBodyAndHeaders) {
  // The payload holds the UTF-8 bytes of é, so the body must come through base64 decoding byte for
  // byte.
  const std::string payload = "{\"score\": 3, \"bytes\": \"\xc3\xa9\"}";
  const auto body = Base64::encode(std::vector<uint8_t>(payload.begin(), payload.end()));
  // /echo answers with the request body and returns the X-Token header as X-Echo-Token.
  const auto reply = request(client_, peer_.url("/echo"), "POST", R"({"X-Token":"abc"})", body, 5000);
  EXPECT_EQ(reply[0], payload);
  EXPECT_EQ(reply[1], 200);
  const auto headers = nlohmann::json::parse(reply[2].get<std::string>());
  EXPECT_EQ(headers.value("x-method", ""), "POST");
  EXPECT_EQ(headers.value("x-echo-token", ""), "abc");
}

TEST_F(FormPageHTTP, FailuresAnswerNullBodyStatusHeadersAndError) {
  const auto missing = request(client_, peer_.url("/missing"), "GET", std::nullopt, std::nullopt, 0);
  // A 404 still answers its status and headers, but the body is null and an error text is set.
  EXPECT_TRUE(missing[0].is_null());
  EXPECT_EQ(missing[1], 404);
  EXPECT_EQ(nlohmann::json::parse(missing[2].get<std::string>()).value("x-peer", ""), "yes");
  EXPECT_TRUE(missing[3].is_string());

  const auto empty = request(client_, peer_.url("/empty"), "GET", std::nullopt, std::nullopt, 0);
  // A 204 with no content answers a null body, not an empty string.
  EXPECT_TRUE(empty[0].is_null());
  EXPECT_EQ(empty[1], 204);
}

TEST_F(FormPageHTTP, TimeOutOfTheRequestEndsIt) {
  // timeoutSecFor turns milliseconds into seconds, maps zero or negative values to 30 s and caps
  // large values at 300 s: 1500 gives 1.5, and 2^40 gives 300.
  EXPECT_DOUBLE_EQ(client_.timeoutSecFor(1500), 1.5);
  EXPECT_DOUBLE_EQ(client_.timeoutSecFor(0), 30);
  EXPECT_DOUBLE_EQ(client_.timeoutSecFor(-5), 30);
  EXPECT_DOUBLE_EQ(client_.timeoutSecFor(int64_t{1} << 40), 300);
  // /slow answers only after 60 s, so the 1.5 s limit must end the request: body, status and
  // headers are all null and only the error text is set.
  const auto reply = request(client_, peer_.url("/slow"), "GET", std::nullopt, std::nullopt, 1500);
  EXPECT_TRUE(reply[0].is_null());
  EXPECT_TRUE(reply[1].is_null());
  EXPECT_TRUE(reply[2].is_null());
  EXPECT_EQ(reply[3], "The request timed out.");
}

// Refused requests answer at once and send nothing.
TEST_F(FormPageHTTP, RefusedArgumentsAnswerTheirErrorText) {
  struct Case {
    const char* name;
    std::optional<std::string> url;
    std::optional<std::string> headers;
    const char* error;
  };
  // Each case answers the same shape: a null body, status -1, null headers and the error text.
  // Headers must form a JSON object whose values contain no line breaks.
  const std::vector<Case> cases = {
      {"no url", std::nullopt, std::nullopt, "Invalid url either null or empty."},
      {"empty url", "", std::nullopt, "Invalid url either null or empty."},
      {"array headers", peer_.url("/echo"), R"([["X-Token","abc"]])", "Invalid headers.  Must be a JSON dictionary."},
      {"not json", peer_.url("/echo"), "X-Token: abc", "Invalid headers.  Must be a JSON dictionary."},
      {"header injection", peer_.url("/echo"), R"({"X-Token":"a\r\nX-Evil: 1"})",
       "Invalid headers.  Must be a JSON dictionary."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool called = false;
    // The callback runs before httpRequest returns, which is why the stack flag and the captured
    // case are still in scope when it is called.
    client_.httpRequest(c.url, "POST", c.headers, "aGVsbG8=", 0, [&](nlohmann::json reply) {
      called = true;
      EXPECT_EQ(reply, nlohmann::json::array({nullptr, -1, nullptr, c.error}));
    });
    EXPECT_TRUE(called);
  }
}

// Only http and https: another scheme is read as a host name, never opened.
TEST_F(FormPageHTTP, OtherSchemesAreNeverOpened) {
  const auto reply = request(client_, "file:///etc/hostname", "GET", std::nullopt, std::nullopt, 3000);
  EXPECT_TRUE(reply[0].is_null());
  // A null body together with an error string shows that nothing was read.
  EXPECT_TRUE(reply[3].is_string());
}
