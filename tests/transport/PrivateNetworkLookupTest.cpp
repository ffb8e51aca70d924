// A destination whose host name lookup never answers, with the system resolver: the test
// runs itself again in a user, network and mount namespace of its own, where only the
// loopback interface exists and the resolver configuration names a local UDP port that
// swallows every query. No query leaves the machine.
#include <gtest/gtest.h>

#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/Process.h"
#include "support/LogCapture.h"
#include "transport/Streamer.h"
#include "TransportTestSupport.h"

using namespace transport_test;
using namespace std::chrono_literals;

namespace {

constexpr const char* kInsideVariable = "STREVIO_PRIVATE_NETWORK_INSIDE";

// Receives DNS queries on 127.0.0.1:53 and never answers them.
class SilentResolver {
 public:
  SilentResolver() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(53);
    bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (bound_) thread_ = std::thread([this] { run(); });
  }
  ~SilentResolver() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  bool bound() const { return bound_; }
  int queries() const { return queries_.load(); }

 private:
  void run() {
    char buffer[2048];
    while (!stop_.load()) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0 && ::recv(fd_, buffer, sizeof buffer, 0) > 0) queries_.fetch_add(1);
    }
  }
  int fd_ = -1;
  bool bound_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<int> queries_{0};
  std::thread thread_;
};

bool bringLoopbackUp() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags |= IFF_UP;
  up = up && ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  ::close(fd);
  return up;
}

// Puts `text` over `target` for this mount namespace only.
bool bindOver(const std::filesystem::path& folder, const char* target, const std::string& text) {
  const auto source = folder / std::filesystem::path(target).filename();
  std::ofstream(source) << text;
  return ::mount(source.c_str(), target, nullptr, MS_BIND, nullptr) == 0;
}

// The test's body inside the private namespaces.
void lookupNeverAnswersInside() {
  TempDir dir;
  // A machine whose namespaces do not allow this set-up skips, as one without them.
  if (!bringLoopbackUp()) GTEST_SKIP() << "loopback not brought up: " << std::strerror(errno);
  // The resolver is asked patiently: only our own deadline can end the lookup.
  if (!bindOver(dir.path(), "/etc/resolv.conf", "nameserver 127.0.0.1\noptions timeout:30 attempts:5\n") ||
      !bindOver(dir.path(), "/etc/nsswitch.conf", "hosts: files dns\n"))
    GTEST_SKIP() << "resolver configuration not replaced: " << std::strerror(errno);
  SilentResolver resolver;
  if (!resolver.bound()) GTEST_SKIP() << "no local resolver port: " << std::strerror(errno);

  LogCapture log;
  auto service = std::make_shared<TestService>(StreamingServiceProtocol::kTypeGenericRTMP,
                                               makeBroadcast("Game", "rtmp://never-answers.strevio.test/live/key", {"high"}));
  Streamer::Options o;
  o.streamingService = [service] { return service; };
  o.archiveFolder = dir.path().string();
  o.muxerOptions.segmentBufferLengthSec = 5;
  o.muxerOptions.ioTimeout = 1000ms;
  Streamer session(std::move(o));

  // The session fails on its own deadline (glibc would wait 30 s per try) and never
  // reports its output open.
  const auto opened = session.waitForOutputOpen(120s);
  ASSERT_TRUE(opened.has_value());
  EXPECT_FALSE(*opened);
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (session.isActive() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  ASSERT_FALSE(session.isActive());
  EXPECT_EQ(log.count("rtmp://never-answers.strevio.test/live/****: name lookup of the host gave no answer within "
                      "1000 ms"),
            1);
  EXPECT_GE(resolver.queries(), 1);  // the lookup really asked, and only here
  ASSERT_EQ(service->count("Stream Error: Stopped"), 1);
  EXPECT_EQ(service->events()[0].description,
            "The stream was unable to connect, verify that the RTMP information is correct and your network does not "
            "block connection to your streaming provider.");
}

}  // namespace

TEST(PrivateNetwork, ADestinationWhoseNameLookupNeverAnswersFailsWithinTheTimeOut) {
  if (std::getenv(kInsideVariable) != nullptr) {
    lookupNeverAnswersInside();
    return;
  }
  const std::vector<std::string> unshare = {"--user", "--map-root-user", "--net", "--mount"};
  Process::Options probe;
  probe.executable = "unshare";
  probe.arguments = unshare;
  probe.arguments.push_back("true");
  const auto permitted = Process::run(probe);
  if (!permitted.succeeded())
    GTEST_SKIP() << "user and network namespaces are not permitted here (unshare: "
                 << (permitted.error.empty() ? permitted.standardError : permitted.error)
                 << "); the resolver-hook test covers the time-out";

  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  Process::Options inside;
  inside.executable = "unshare";
  inside.arguments = unshare;
  inside.arguments.insert(inside.arguments.end(),
                          {"env", std::string(kInsideVariable) + "=1", std::filesystem::read_symlink("/proc/self/exe"),
                           std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()});
  inside.mergeStderr = true;
  inside.timeout = 600s;
  const auto result = Process::run(inside);
  if (result.standardOutput.find("[  SKIPPED ] 1 test") != std::string::npos)
    GTEST_SKIP() << "the private network could not be set up:\n" << result.standardOutput;
  EXPECT_TRUE(result.succeeded()) << result.error << "\n" << result.standardOutput;
  EXPECT_NE(result.standardOutput.find("[  PASSED  ] 1 test."), std::string::npos) << result.standardOutput;
}
