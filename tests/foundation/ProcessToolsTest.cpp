/*
 * Tests for the memory-usage reporter, the port checker and the memory reporter's periodic
 * publishing. The formatting cases pin down when the change and free parts appear, and a live
 * sample shows that each capture measures against the previous one. The port test opens a
 * listening socket on a system-chosen port and asks HXlsofUtils about it before and after closing
 * it. The publishing test drives the main dispatch queue until start and stop take effect there.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <vector>

#include "foundation/HXMemUsage.h"
#include "foundation/HXlsofUtils.h"
#include "platform/DispatchQueue.h"
#include "platform/Process.h"

TEST(MemUsage, StatusText) {
  const struct {
    float used, change, free;
    const char* text;
  } cases[] = {
      {812, 0.6f, 2500, "812MB"},
      {812, -3.4f, 2500, "812MB (-3MB)"},
      {812, 12.2f, 1500, "812MB (+12MB) Free: 1500MB"},
      {100, 0, 2000, "100MB Free: 2000MB"},
  };
  // In these cases a change of 0.6 or 0 is left out, -3.4 shows as (-3MB), and free memory appears
  // for 1500 and 2000 but not for 2500.
  for (const auto& c : cases) EXPECT_EQ(HXMemUsage::formatMemoryText(c.used, c.change, c.free), c.text);
}

TEST(MemUsage, ReadsProcAndSharesTheBaseline) {
  EXPECT_GT(HXMemUsage::usedMemory(), 1024u * 1024u);
  EXPECT_GT(HXMemUsage::freeMemory(), 0u);
  auto& mem = HXMemUsage::sharedManager();
  mem.captureMemUsage();
  // Filling the block with 1 touches every page, so the 64 MB count as used memory; a check of at
  // least 32 MB leaves slack.
  std::vector<char> block(64 << 20, 1);  // touched, so resident
  mem.captureMemUsage();
  EXPECT_GE(mem.change(), 32 << 20);
  const std::string line = HXMemUsage::captureMemUsageGetString();
  EXPECT_EQ(line.rfind("Memory used ", 0), 0u);
  EXPECT_NE(line.find(" kb"), std::string::npos);
  // This comes right after the capture above, so the change is measured against that sample and is
  // small.
  EXPECT_LT(std::abs(mem.change()), 32 << 20);  // back to back: measured against the last sample
  // A malformed format string yields an empty string rather than throwing.
  EXPECT_EQ(mem.captureMemUsageGetString("{:.0f} {} {"), "");
  EXPECT_EQ(block[12345], 1);
}

namespace {
// Waits up to 60 s for the asynchronous report and returns false on timeout; free is written only
// when a report arrived, and the checker's process, if one was returned, is waited for before
// returning.
bool waitPortState(int port, bool& free) {
  std::promise<bool> done;
  auto p = HXlsofUtils::checkPort(port, [&](int reported, bool isFree) {
    EXPECT_EQ(reported, port);
    done.set_value(isFree);
  });
  auto f = done.get_future();
  if (f.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return false;
  free = f.get();
  if (p) p->waitUntilExit();
  return true;
}
}  // namespace

TEST(Lsof, PortInUseAndFree) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The address is zeroed, so sin_port is 0 and bind lets the system pick a free loopback port,
  // which getsockname then reads back.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  const int port = ntohs(addr.sin_port);

  bool free = true;
  ASSERT_TRUE(waitPortState(port, free));
  EXPECT_FALSE(free);
  ::close(fd);
  ASSERT_TRUE(waitPortState(port, free));
  EXPECT_TRUE(free);
}

TEST(MemUsage, StartPublishesOnTheMainQueueAndStopEndsTheChain) {
  auto& mem = HXMemUsage::sharedManager();
  std::string published;
  mem.setFormattedMemoryHandler([&](const std::string& text) { published = text; });
  mem.start();
  // start() only schedules the switch on the main queue, so working() is still false right after
  // it returns.
  EXPECT_FALSE(mem.working());  // switched on the main queue, not by the caller
  // runMainUntil runs main-queue work until the predicate holds or 30 s pass.
  ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return !published.empty(); }, std::chrono::seconds(30)));
  EXPECT_TRUE(mem.working());
  EXPECT_EQ(published, mem.formattedMemory());
  EXPECT_NE(published.find("MB"), std::string::npos);
  mem.stop();
  ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return !mem.working(); }, std::chrono::seconds(30)));
  mem.setFormattedMemoryHandler(nullptr);
}
