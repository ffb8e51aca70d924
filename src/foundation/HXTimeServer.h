// Reads the network time once over SNTP (one request, one answer, a bounded wait) and
// calls back with it. The server is a setting; nothing is retried. The answer arrives on
// the time server's own thread. Not shared: one lookup per object.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

class HXTimeServer {
 public:
  static constexpr const char* kHostKey = "hxSettingsKeyTimeServerHost";
  static constexpr const char* kDefaultHost = "pool.ntp.org";

  struct Environment {
    std::string host = kDefaultHost;
    std::string port = "123";
    std::chrono::milliseconds timeout{5000};
  };

  HXTimeServer() : HXTimeServer(Environment{}) {}
  explicit HXTimeServer(Environment environment);
  // Waits for a lookup still running (at most its time-out).
  ~HXTimeServer();
  HXTimeServer(const HXTimeServer&) = delete;
  HXTimeServer& operator=(const HXTimeServer&) = delete;

  // Starts the lookup; `found` gets the server's time in seconds since 1970, once, and
  // is not called when no valid answer came in time (logged).
  void findTime(std::function<void(double secondsSince1970)> found);
  // One lookup on the calling thread; false (logged) without a valid answer.
  static bool query(const Environment& environment, double& secondsSince1970);

 private:
  Environment env_;
  std::thread thread_;
};
