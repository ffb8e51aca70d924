// Test fixture side of the local fake cloud platform (cloud_fake.js): starts it on a
// free loopback port with a CA made at start-up, collects the requests it reports and
// stops it. One instance per test suite or test; any thread may read the requests.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cloud/NZAPI.h"
#include "cloud/NZAPIOperation.h"
#include "platform/DispatchQueue.h"
#include "platform/Process.h"

class CloudFakeServer {
 public:
  struct Request {
    std::string method;
    std::string path;
    std::string rawQuery;
    nlohmann::json query;
    nlohmann::json headers;
    nlohmann::json body;
    int status = 0;
  };

  // Null (with `error` set) when node could not start the server within 30 s.
  static std::unique_ptr<CloudFakeServer> start(std::string* error = nullptr,
                                                std::string fixturesDir = STREVIO_FIXTURES_DIR "/cloud") {
    std::unique_ptr<CloudFakeServer> server(new CloudFakeServer());
    auto* self = server.get();
    Process::Options options;
    options.executable = "node";
    options.arguments = {STREVIO_SOURCE_DIR "/tests/servers/cloud_fake.js", "--fixtures", fixturesDir,
                         "--lifetime", "900"};
    server->process_ = Process::launch(
        options,
        [self](const Process::Result& result) {
          std::lock_guard lock(self->mutex_);
          self->exited_ = true;
          self->stderr_ = result.standardError + result.error;
          self->cv_.notify_all();
        },
        [self](const std::string& chunk) { self->consume(chunk); });
    std::unique_lock lock(server->mutex_);
    const bool ready = server->cv_.wait_for(lock, std::chrono::seconds(30),
                                            [&] { return !server->base_.empty() || server->exited_; });
    if (!ready || server->base_.empty()) {
      if (error) *error = "fake cloud platform did not start: " + server->stderr_;
      lock.unlock();
      return nullptr;
    }
    return server;
  }

  ~CloudFakeServer() {
    if (process_) {
      process_->terminate();
      process_->waitUntilExit();
    }
  }

  int port() const { return port_; }
  // "https://127.0.0.1:<port>/"
  const std::string& base() const { return base_; }
  std::string url(const std::string& path) const { return base_ + path; }
  const std::string& caFile() const { return caFile_; }

  // A client that trusts the server's CA; handlers on `completionQueue` (main when empty).
  NZAPI::Configuration clientConfiguration(std::shared_ptr<DispatchQueue> completionQueue = nullptr) const {
    NZAPI::Configuration c;
    c.extraCAFile = caFile_;
    c.completionQueue = std::move(completionQueue);
    return c;
  }

  // Every request answered so far: the server reports each one before its answer leaves,
  // but the report may still be on its way here, so a mark request goes through first.
  std::vector<Request> requests() const {
    settle();
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::vector<Request> requestsTo(const std::string& path) const {
    std::vector<Request> out;
    for (auto& r : requests())
      if (r.path == path) out.push_back(r);
    return out;
  }
  // Waits until `count` requests to `path` have been answered.
  bool waitForRequests(const std::string& path, size_t count,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] {
      size_t n = 0;
      for (auto& r : requests_) n += r.path == path;
      return n >= count;
    });
  }
  // Forgets every request reported so far, the reports still on their way included.
  void clearRequests() {
    settle();
    std::lock_guard lock(mutex_);
    requests_.clear();
  }

  // Next answers for `path` (see cloud_fake.js): status, body, contentType, headers, delayMs, times.
  bool override(const nlohmann::json& rule) { return control("__control/override", rule); }
  bool reset() { return control("__control/reset", nlohmann::json::object()); }
  // The status the details of broadcast `id` answer from now on; `hold`: starts and
  // stops leave it.
  bool setBroadcastStatus(const nlohmann::json& id, const std::string& status, bool hold = false) {
    return control("__control/broadcast", {{"id", id}, {"status", status}, {"hold", hold}});
  }
  // The fake identity service (oidc_fake.js): {"user", "deny", "userinfoStatus", "plainTokens"}.
  bool controlIdentity(const nlohmann::json& settings) { return control("__control/oidc", settings); }
  // A GET of `path` answers the local `file` in `parts` pieces: the first at once, each
  // further one after release(path); at piece `cutAt` (when 0 or more) the connection drops.
  bool hold(const std::string& path, const std::string& file, int parts, int cutAt = -1) {
    nlohmann::json rule = {{"path", path}, {"file", file}, {"parts", parts}};
    if (cutAt >= 0) rule["cutAt"] = cutAt;
    return control("__control/held", rule);
  }
  bool release(const std::string& path) { return control("__control/release", {{"path", path}}); }

 private:
  CloudFakeServer() = default;

  void settle() const {
    size_t seen;
    {
      std::lock_guard lock(mutex_);
      if (exited_) return;
      seen = marks_;
    }
    if (!const_cast<CloudFakeServer*>(this)->control("__control/mark", nlohmann::json::object())) return;
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, std::chrono::seconds(15), [&] { return marks_ > seen || exited_; });
  }

  bool control(const std::string& path, const nlohmann::json& body) {
    std::call_once(controlOnce_, [this] {
      controlClient_ = NZAPI::create(clientConfiguration(DispatchQueue::serial("fake-cloud-control")));
    });
    auto op = controlClient_->POST(url(path), 10, body, nullptr, nullptr);
    return op->waitUntilFinished(std::chrono::seconds(15)) && !op->error();
  }

  void consume(const std::string& chunk) {
    std::lock_guard lock(mutex_);
    pending_ += chunk;
    size_t nl;
    while ((nl = pending_.find('\n')) != std::string::npos) {
      const std::string line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      const auto j = nlohmann::json::parse(line, nullptr, false);
      if (!j.is_object()) continue;
      if (j.value("ready", false)) {
        port_ = j.value("port", 0);
        caFile_ = j.value("ca", "");
        base_ = j.value("base", "");
      } else if (j.contains("request")) {
        const auto& r = j["request"];
        if (r.value("path", "") == "/__control/mark") {
          ++marks_;
          continue;
        }
        requests_.push_back({r.value("method", ""), r.value("path", ""), r.value("rawQuery", ""),
                             r.value("query", nlohmann::json::object()),
                             r.value("headers", nlohmann::json::object()), r.value("body", nlohmann::json()),
                             r.value("status", 0)});
      }
    }
    cv_.notify_all();
  }

  std::shared_ptr<Process> process_;
  std::once_flag controlOnce_;
  std::shared_ptr<NZAPI> controlClient_;
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::string pending_;
  std::vector<Request> requests_;
  size_t marks_ = 0;
  bool exited_ = false;
  std::string stderr_;
  int port_ = 0;
  std::string base_;
  std::string caFile_;
};
