// mosquitto on a loopback port behind the project's WebSocket front
// (tests/servers/mqtt_ws_front.js), which admits only addresses signed by the given
// credentials and reports the client's CONNECT, SUBSCRIBE and UNSUBSCRIBE packets. The broker can be
// killed and started again on the same port. One per test; any thread may read the events.
#pragma once

#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/FreePort.h"
#include "support/TempDir.h"

class MqttBrokerPeer {
 public:
  struct Credentials {
    std::string accessKeyId;
    std::string secretKey;
    std::string sessionToken;
    std::string region;
  };

  explicit MqttBrokerPeer(Credentials credentials) : brokerPort_(freeLoopbackPort()) {
    std::ofstream(dir_.file("mosquitto.conf")) << "listener " << brokerPort_ << " 127.0.0.1\n"
                                               << "allow_anonymous true\npersistence false\nlog_dest none\n";
    startBroker();
    Poco::Process::Args args = {STREVIO_SOURCE_DIR "/tests/servers/mqtt_ws_front.js",
                                "--upstream", std::to_string(brokerPort_),
                                "--access-key", credentials.accessKeyId,
                                "--secret", credentials.secretKey,
                                "--region", credentials.region,
                                "--token", credentials.sessionToken};
    front_.emplace(Poco::Process::launch("node", args, nullptr, &frontOut_, nullptr));
    reader_ = std::thread([this] {
      Poco::PipeInputStream in(frontOut_);
      for (std::string line; std::getline(in, line);) {
        auto event = nlohmann::json::parse(line, nullptr, false);
        if (!event.is_object()) continue;
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
        changed_.notify_all();
      }
    });
    const auto ready = waitForEvent([](const nlohmann::json& e) { return e.contains("ready"); });
    if (ready) {
      frontPort_ = ready->value("port", 0);
      caFile_ = ready->value("ca", "");
    }
  }

  ~MqttBrokerPeer() {
    if (front_) {
      Poco::Process::kill(*front_);
      front_->wait();
    }
    if (reader_.joinable()) reader_.join();
    stopBroker();
  }

  bool ready() const { return frontPort_ != 0 && brokerUp_; }
  int frontPort() const { return frontPort_; }
  int brokerPort() const { return brokerPort_; }
  const std::string& caFile() const { return caFile_; }

  void stopBroker() {
    if (!broker_) return;
    Poco::Process::kill(*broker_);
    broker_->wait();
    broker_.reset();
    brokerUp_ = false;
  }
  // Starts mosquitto and waits until it accepts connections.
  bool startBroker() {
    // Its own pipes (it writes nothing with log_dest none): a broker left behind by a crashed
    // test must not hold the test's output open.
    brokerOut_.emplace();
    broker_.emplace(Poco::Process::launch("mosquitto", {"-c", dir_.file("mosquitto.conf")}, nullptr, &*brokerOut_,
                                          &*brokerOut_));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      try {
        Poco::Net::StreamSocket probe(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(brokerPort_)));
        brokerUp_ = true;
        return true;
      } catch (const Poco::Exception&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    return false;
  }

  std::vector<nlohmann::json> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // The first event (from the start) that `match` accepts, waiting for it with a generous
  // deadline; `after` skips that many events first.
  std::optional<nlohmann::json> waitForEvent(const std::function<bool(const nlohmann::json&)>& match,
                                             size_t after = 0) const {
    std::unique_lock lock(mutex_);
    std::optional<nlohmann::json> found;
    changed_.wait_for(lock, std::chrono::seconds(60), [&] {
      for (size_t i = after; i < events_.size(); ++i)
        if (match(events_[i])) {
          found = events_[i];
          return true;
        }
      return false;
    });
    return found;
  }
  size_t eventCount() const {
    std::lock_guard lock(mutex_);
    return events_.size();
  }

 private:
  TempDir dir_;
  int brokerPort_;
  bool brokerUp_ = false;
  std::optional<Poco::Pipe> brokerOut_;
  std::optional<Poco::ProcessHandle> broker_;
  Poco::Pipe frontOut_;
  std::optional<Poco::ProcessHandle> front_;
  std::thread reader_;
  int frontPort_ = 0;
  std::string caFile_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<nlohmann::json> events_;  // guarded by mutex_
};
