#include "cloud/HXLoopbackRedirectListener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Log.h"

namespace {

constexpr int kReadTimeoutMs = 5000;

void sendAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    // A failed or closed send just stops; the reply's outcome is not reported.
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

void reply(int fd, const char* status, std::string_view body) {
  std::string head = std::string("HTTP/1.1 ") + status +
                     "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
                     "Connection: close\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\n\r\n";
  sendAll(fd, head);
  sendAll(fd, body);
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::unique_ptr<HXLoopbackRedirectListener> HXLoopbackRedirectListener::create(std::string callbackPath) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port; getsockname then writes the real one into addr, and
  // redirectUri reports it.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  int pipeFds[2];
  // pipe2 runs last, so on any earlier failure only the socket needs closing.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || ::pipe2(pipeFds, O_CLOEXEC) != 0) {
    HXLogError("Sign-in redirect listener could not open a loopback port: errno {}", errno);
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<HXLoopbackRedirectListener>(new HXLoopbackRedirectListener(
      fd, ntohs(addr.sin_port), pipeFds[0], pipeFds[1], std::move(callbackPath)));
}

HXLoopbackRedirectListener::HXLoopbackRedirectListener(int listenFd, int port, int wakeRead, int wakeWrite,
                                                       std::string path)
    : listenFd_(listenFd), port_(port), wakeRead_(wakeRead), wakeWrite_(wakeWrite), path_(std::move(path)) {}

HXLoopbackRedirectListener::~HXLoopbackRedirectListener() {
  ::close(listenFd_);
  ::close(wakeRead_);
  ::close(wakeWrite_);
}

std::string HXLoopbackRedirectListener::redirectUri() const {
  return "http://127.0.0.1:" + std::to_string(port_) + path_;
}

void HXLoopbackRedirectListener::cancel() {
  cancelled_.store(true);
  const char byte = 1;
  // The byte makes the poll in waitForRedirect return at once; the atomic flag is what ends the
  // loop, so the write's result is not needed.
  [[maybe_unused]] const ssize_t n = ::write(wakeWrite_, &byte, 1);
}

std::optional<std::string> HXLoopbackRedirectListener::serveOne(int fd) {
  std::string request;
  char buffer[2048];
  // Reading stops at the blank line ending the header, the 16 KiB cap, 5 s of silence or the peer
  // closing; only the first line is used.
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < kMaxRequestBytes) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, kReadTimeoutMs) <= 0) break;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    request.append(buffer, static_cast<size_t>(n));
  }
  const size_t lineEnd = request.find("\r\n");
  // Text without any CRLF gives an empty line, which ends in the 400 answer.
  const std::string line = request.substr(0, lineEnd == std::string::npos ? 0 : lineEnd);
  const size_t sp1 = line.find(' ');
  const size_t sp2 = sp1 == std::string::npos ? std::string::npos : line.find(' ', sp1 + 1);
  // "GET /callback?code=x HTTP/1.1" yields the target "/callback?code=x".
  if (sp2 == std::string::npos || line.substr(0, sp1) != "GET") {
    reply(fd, "400 Bad Request", "<html><body>Bad request</body></html>");
    return std::nullopt;
  }
  return line.substr(sp1 + 1, sp2 - sp1 - 1);
}

std::optional<std::map<std::string, std::string>> HXLoopbackRedirectListener::waitForRedirect(
    std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!cancelled_.load()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    // Each round waits at most 1 s, so the flag and the deadline are checked again even without a
    // wake byte.
    const int ready = ::poll(fds, 2, static_cast<int>(std::min<int64_t>(left.count(), 1000)));
    // A wake byte marks only the pipe, so the loop goes round and leaves through the cancelled
    // check.
    if (ready <= 0 || !(fds[0].revents & POLLIN)) continue;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    const auto target = serveOne(fd);
    if (!target) {
      ::close(fd);
      continue;
    }
    const size_t q = target->find('?');
    // The part before '?' must equal the path exactly; "/favicon.ico" or "/callback/" get 404 and
    // the wait goes on.
    if (target->substr(0, q) != path_) {
      reply(fd, "404 Not Found", "<html><body>Not found</body></html>");
      ::close(fd);
      continue;
    }
    reply(fd, "200 OK",
          "<html><body><h3>Sign-in complete.</h3><p>You can close this window and return to "
          "Strevio.</p></body></html>");
    ::close(fd);
    // A target with no '?' gives an empty map rather than none.
    return parseQuery(q == std::string::npos ? std::string_view() : std::string_view(*target).substr(q + 1));
  }
  return std::nullopt;
}

std::string HXLoopbackRedirectListener::percentDecode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // A '%' not followed by two hex digits is kept as typed, so "%2" stays "%2".
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() &&
               hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
      out += char(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::map<std::string, std::string> HXLoopbackRedirectListener::parseQuery(std::string_view query) {
  std::map<std::string, std::string> out;
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const size_t eq = pair.find('=');
    const std::string key = percentDecode(pair.substr(0, eq));
    // Empty keys are skipped and the first of a repeated key wins: "a=1&a=2" gives a = "1". A bare
    // "flag" maps to empty text.
    if (!key.empty() && !out.count(key))
      out[key] = eq == std::string_view::npos ? std::string() : percentDecode(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return out;
}
