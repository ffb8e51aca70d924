// A local HTTPS server for the library's tests: a throw-away CA made with openssl at start,
// a server certificate for "localhost" only, scripted answers in order, and every request
// kept as received. One per test; any thread may read the requests.
#pragma once

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Pipe.h>
#include <Poco/Process.h>
#include <Poco/StreamCopier.h>

#include <condition_variable>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/TempDir.h"

class TestHttpsPeer {
 public:
  // A snapshot of one request, copied out before any answer is sent.
  struct Request {
    std::string method;
    std::string uri;
    std::vector<std::pair<std::string, std::string>> headers;  // as received, in order
    std::string body;

    // Names match case-insensitively and the first match wins. A missing header also yields an
    // empty string, so use hasHeader to tell absence from an empty value.
    std::string header(const std::string& name) const {
      for (const auto& [key, value] : headers)
        if (Poco::icompare(key, name) == 0) return value;
      return {};
    }
    bool hasHeader(const std::string& name) const {
      for (const auto& header : headers)
        if (Poco::icompare(header.first, name) == 0) return true;
      return false;
    }
  };
  // This default, 200 with "{}", is also what a request gets when the queue is empty.
  struct Answer {
    int status = 200;
    std::string body = "{}";
    bool silent = false;  // read the request, never answer (until the peer goes)
  };

  TestHttpsPeer() {
    makeCertificates();
    // The server presents its key and certificate. VERIFY_NONE means clients are never asked for a
    // certificate.
    Poco::Net::Context::Ptr context = new Poco::Net::Context(
        Poco::Net::Context::SERVER_USE, dir_.file("server.key"), dir_.file("server.pem"), "",
        Poco::Net::Context::VERIFY_NONE, 9, false, "ALL:!ADH:!LOW:!EXP:!MD5:@STRENGTH");
    // Port 0 lets the system pick a free port, which is then read back from the bound socket.
    Poco::Net::SecureServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0), 16, context);
    port_ = socket.address().port();
    auto* params = new Poco::Net::HTTPServerParams;
    // With keep-alive off, each connection carries exactly one request and gets one handler.
    params->setKeepAlive(false);
    params->setMaxThreads(4);
    // The server takes ownership of the factory and the parameters.
    server_ = std::make_unique<Poco::Net::HTTPServer>(new Factory(*this), socket, params);
    server_->start();
  }

  // stopping_ is set and waiters are woken first, so silent handlers return. Otherwise stopAll
  // would wait forever on a handler blocked in its wait.
  ~TestHttpsPeer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    cv_.notify_all();
    server_->stopAll(true);
  }

  uint16_t port() const { return port_; }
  // Trusts this peer's certificate.
  std::string caFile() const { return dir_.file("ca.pem"); }
  // A CA that signed nothing of this peer.
  std::string otherCaFile() const { return dir_.file("other-ca.pem"); }

  void enqueue(Answer answer) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(answer));
  }
  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  class Handler : public Poco::Net::HTTPRequestHandler {
   public:
    explicit Handler(TestHttpsPeer& peer) : peer_(peer) {}
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override {
      Request seen;
      seen.method = request.getMethod();
      seen.uri = request.getURI();
      for (const auto& header : request) seen.headers.emplace_back(header.first, header.second);
      // The whole body is read before the lock is taken, so a slow client never stalls the other
      // handlers.
      Poco::StreamCopier::copyToString(request.stream(), seen.body);
      Answer answer;
      {
        // Recording the request and popping its answer under one lock pairs them in the order the
        // requests reach this point.
        std::unique_lock lock(peer_.mutex_);
        peer_.requests_.push_back(std::move(seen));
        if (!peer_.answers_.empty()) {
          answer = std::move(peer_.answers_.front());
          peer_.answers_.pop_front();
        }
        if (answer.silent) {
          // The wait releases the lock until shutdown. The handler then returns without sending
          // any response.
          peer_.cv_.wait(lock, [&] { return peer_.stopping_; });
          return;
        }
      }
      response.setStatus(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(answer.status));
      response.setContentType("application/json");
      // An explicit length lets the client read exactly the body. A 204 answer with an empty body
      // sends zero bytes.
      response.setContentLength(static_cast<std::streamsize>(answer.body.size()));
      response.send() << answer.body;
    }

   private:
    TestHttpsPeer& peer_;
  };
  class Factory : public Poco::Net::HTTPRequestHandlerFactory {
   public:
    explicit Factory(TestHttpsPeer& peer) : peer_(peer) {}
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override {
      return new Handler(peer_);
    }

   private:
    TestHttpsPeer& peer_;
  };

  // Runs with the temporary directory as its working directory, so relative file names land there.
  // A nonzero exit throws out of the constructor.
  void openssl(const std::vector<std::string>& args) {
    // Its chatter goes to pipes nobody reads (a few lines, well below a pipe's buffer).
    Poco::Pipe out, err;
    Poco::ProcessHandle handle = Poco::Process::launch("openssl", args, dir_.path().string(), nullptr, &out, &err);
    if (handle.wait() != 0) throw std::runtime_error("openssl failed");
  }

  // Two self-signed CAs are made, each valid for two days. The server key and request are then
  // signed by "ca" only, so "other-ca" signed nothing of this peer. The extension file limits the
  // server certificate to serverAuth for DNS:localhost.
  void makeCertificates() {
    std::ofstream(dir_.file("server.ext")) << "basicConstraints=CA:FALSE\n"
                                              "keyUsage=digitalSignature,keyEncipherment\n"
                                              "extendedKeyUsage=serverAuth\n"
                                              "subjectAltName=DNS:localhost\n";
    for (const std::string name : {"ca", "other-ca"}) {
      openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
               name + ".key", "-out", name + ".pem", "-days", "2", "-subj", "/CN=Strevio Test " + name, "-addext",
               "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    }
    openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", "server.key",
             "-out", "server.csr", "-subj", "/CN=localhost"});
    openssl({"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out",
             "server.pem", "-days", "2", "-extfile", "server.ext"});
  }

  TempDir dir_;
  uint16_t port_ = 0;
  std::unique_ptr<Poco::Net::HTTPServer> server_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool stopping_ = false;             // guarded by mutex_
  std::deque<Answer> answers_;        // guarded by mutex_
  std::vector<Request> requests_;     // guarded by mutex_
};
