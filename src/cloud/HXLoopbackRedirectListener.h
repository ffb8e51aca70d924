// The redirect target of the web sign-in: a small HTTP listener on 127.0.0.1 (a free
// port) that waits for the browser's GET of its callback path and hands over the
// query parameters. Other paths are answered 404. Owner thread: the one that waits;
// cancel() from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class HXLoopbackRedirectListener {
 public:
  static constexpr size_t kMaxRequestBytes = 16 * 1024;

  // Null when no loopback socket could be opened.
  static std::unique_ptr<HXLoopbackRedirectListener> create(std::string callbackPath = "/callback");
  ~HXLoopbackRedirectListener();
  HXLoopbackRedirectListener(const HXLoopbackRedirectListener&) = delete;
  HXLoopbackRedirectListener& operator=(const HXLoopbackRedirectListener&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port><callbackPath>"
  std::string redirectUri() const;

  // The query of the first request for the callback path; none after `timeout` or
  // cancel(). The browser gets a short page telling the operator to go back.
  std::optional<std::map<std::string, std::string>> waitForRedirect(std::chrono::milliseconds timeout);
  void cancel();

  // "a=1&b=%20x" → {a: "1", b: " x"} ("+" is a space).
  static std::map<std::string, std::string> parseQuery(std::string_view query);
  static std::string percentDecode(std::string_view text);

 private:
  HXLoopbackRedirectListener(int listenFd, int port, int wakeRead, int wakeWrite, std::string path);
  // The request target of one connection's request line, answered; none for a bad one.
  std::optional<std::string> serveOne(int fd);

  int listenFd_;
  int port_;
  int wakeRead_;
  int wakeWrite_;
  std::string path_;
  std::atomic<bool> cancelled_{false};
};
