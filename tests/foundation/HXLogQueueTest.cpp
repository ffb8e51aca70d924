/*
 * Checks HXLogQueue, which collects posted lines and writes them out later as one framed block
 * instead of one line at a time. The fixture sets the log level to Info and gives each queue a
 * manual steady clock plus a wall clock derived from it, so ages and printed times are exact.
 * Helpers build the expected block of header, chosen lines and footer. The tests cover defaults, a
 * capacity of one, overflow at a thousand lines, the maximum age, printing and flushing on demand,
 * printing an empty queue, and collecting while Info output is off.
 */
#include "foundation/HXLogQueue.h"

#include "support/LogCapture.h"
#include "support/ManualClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// 2026-12-16 19:20:01 UTC
constexpr std::chrono::sys_seconds kWallStart{std::chrono::seconds{1797448801}};

// Steps steady and wall time together.
struct SteppedTime {
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  void step(std::chrono::milliseconds by) { clock->advance(by); }
  HXLogQueue::TimePoint steady() const { return clock->now(); }
  // Wall time is derived from the same elapsed time as steady(), so one step moves both. Assigning
  // {} to the struct makes a new clock, which puts the wall time back at the start.
  std::chrono::system_clock::time_point wall() const { return kWallStart + clock->elapsed(); }
};

class HXLogQueueTest : public ::testing::Test {
 protected:
  // Saves the global log level for TearDown to restore, so a level set in one test, such as
  // Warning below, cannot leak into the others.
  void SetUp() override {
    saved_ = Log::level();
    Log::setLevel(LogLevel::Info);
  }
  void TearDown() override { Log::setLevel(saved_); }

  HXLogQueue makeQueue(const std::string& name) {
    // The wall-clock lambda reads time_ through this, so a queue must not outlive its fixture.
    return HXLogQueue(name, time_.clock, [this] { return time_.wall(); });
  }

  SteppedTime time_;
  LogCapture capture_;
  LogLevel saved_{};
};

// Builds the lines of a written block: a header with the start time and "[n] of [count] messages",
// then the lines, then a footer with the end time. n is the number asked for, not the number
// written, as the printLogQueue(100) case with one line shows.
std::vector<std::string> block(const std::string& name, const std::string& start, int n,
                               std::size_t count, const std::vector<std::string>& lines,
                               const std::string& end) {
  std::vector<std::string> out = {"Start of [" + name + "] log message queue: " + start,
                                  "[" + std::to_string(n) + "] of [" + std::to_string(count) +
                                      "] messages\n\n"};
  out.insert(out.end(), lines.begin(), lines.end());
  out.push_back("\nEnd of [" + name + "] log message queue: " + end + "\n\n");
  return out;
}

// Appends b to a, used to put the line logged when a collection starts ahead of its block.
std::vector<std::string> join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

TEST_F(HXLogQueueTest, WallTimeText) {
  // Fractions are dropped: 999 ms past the start still prints the start second.
  EXPECT_EQ(HXLogQueue::formatWallTime(kWallStart + 999ms), "2026-12-16 19:20:01 +0000");
}

TEST_F(HXLogQueueTest, DefaultsAndName) {
  auto q = makeQueue("Video Mixer Logs");
  EXPECT_EQ(q.maxQueue(), 1000u);
  EXPECT_EQ(q.maxAge(), HXLogQueue::Seconds(600));
  EXPECT_EQ(q.queueName(), "Video Mixer Logs");
  EXPECT_FALSE(q.startTime().has_value());
  EXPECT_TRUE(q.logQueue().empty());
}

TEST_F(HXLogQueueTest, MaxQueueOneLogsEveryLineAtOnce) {
  // With a capacity of one, each post is written at once as a plain line, with no Start Log prefix
  // or block, and leaves nothing collected and no start time.
  auto q = makeQueue("Q");
  q.setMaxQueue(1);
  for (const char* line : {"a", "b", "c"}) q.postLog(line);
  EXPECT_EQ(capture_.messages(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(q.logQueue().empty());
  EXPECT_FALSE(q.startTime().has_value());
}

TEST_F(HXLogQueueTest, ThousandAndOneLinesWriteTheLastTenThenStartAgain) {
  auto q = makeQueue("Video Mixer Logs");
  for (int i = 1; i <= 1000; ++i) {
    q.postLog("line " + std::to_string(i));
    time_.step(10ms);
  }
  // Only the first line is logged, with a Start Log prefix; the other 999 are only collected.
  EXPECT_EQ(capture_.messages(), (std::vector<std::string>{"Start Log: [Video Mixer Logs]: line 1"}));
  EXPECT_EQ(q.logQueue().size(), 1000u);
  capture_.clear();

  q.postLog("line 1001");  // 10 s after the first line
  std::vector<std::string> last;
  for (int i = 992; i <= 1001; ++i) last.push_back("line " + std::to_string(i));
  EXPECT_EQ(capture_.messages(), block("Video Mixer Logs", "2026-12-16 19:20:01 +0000", 10, 1001, last,
                                       "2026-12-16 19:20:11 +0000"));
  for (const auto& l : capture_.lines()) EXPECT_EQ(l.level, LogLevel::Info);
  EXPECT_TRUE(q.logQueue().empty());
  capture_.clear();

  q.postLog("line 1002");
  // The next line opens a new collection, logged again with a Start Log prefix, whose start is the
  // current steady time.
  EXPECT_EQ(capture_.messages(), (std::vector<std::string>{"Start Log: [Video Mixer Logs]: line 1002"}));
  EXPECT_EQ(q.logQueue(), (std::vector<std::string>{"line 1002"}));
  EXPECT_EQ(q.startTime(), time_.steady());
}

// Age is checked only when a line arrives. A collection strictly older than maxAge is written with
// the new line included, and since the block asks for ten lines, both lines appear.
TEST_F(HXLogQueueTest, AnOldCollectionIsWrittenWhenTheNextLineArrives) {
  const struct {
    std::chrono::seconds maxAge;
    std::chrono::milliseconds wait;
    bool written;
  } cases[] = {
      {600s, 600'000ms, false},  // exactly the maximum age is not older
      {600s, 600'001ms, true},
      {60s, 61'000ms, true},
      {60s, 59'000ms, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wait.count());
    // The clock and the capture are reset so that each case starts from the same wall time with no
    // earlier output.
    time_ = {};
    capture_.clear();
    auto q = makeQueue("Slot");
    q.setMaxAge(c.maxAge);
    q.postLog("first");
    time_.step(c.wait);  // nothing is written while the collection just sits
    EXPECT_EQ(capture_.messages().size(), 1u);
    q.postLog("second");
    if (c.written) {
      const auto end = HXLogQueue::formatWallTime(time_.wall());
      EXPECT_EQ(capture_.messages(),
                join({"Start Log: [Slot]: first"},
                     block("Slot", "2026-12-16 19:20:01 +0000", 10, 2, {"first", "second"}, end)));
      EXPECT_TRUE(q.logQueue().empty());
    } else {
      EXPECT_EQ(capture_.messages().size(), 1u);
      EXPECT_EQ(q.logQueue().size(), 2u);
    }
  }
}

TEST_F(HXLogQueueTest, PrintWritesTheLastNAndFlushesEverything) {
  auto q = makeQueue("Stamper");
  for (const char* line : {"x", "y", "z"}) q.postLog(line);
  capture_.clear();
  time_.step(2s);
  // Asking for 2 writes the last two of the three lines, ending 2 s after the start, and empties
  // the queue.
  q.printLogQueue(2);
  EXPECT_EQ(capture_.messages(), block("Stamper", "2026-12-16 19:20:01 +0000", 2, 3, {"y", "z"},
                                       "2026-12-16 19:20:03 +0000"));
  EXPECT_TRUE(q.logQueue().empty());

  capture_.clear();
  q.postLog("a");
  q.printLogQueue(100);  // more than collected: all of them
  EXPECT_EQ(capture_.messages(), join({"Start Log: [Stamper]: a"},
                                      block("Stamper", "2026-12-16 19:20:03 +0000", 100, 1, {"a"},
                                            "2026-12-16 19:20:03 +0000")));

  q.postLog("b");
  // flush leaves nothing collected; its output is not checked here.
  q.flush();
  EXPECT_TRUE(q.logQueue().empty());
}

TEST_F(HXLogQueueTest, PrintBeforeAnyLineDoesNotFail) {
  auto q = makeQueue("Empty");
  q.printLogQueue(10);
  // With no line collected there is no start time, printed as "(none)", and the count is 0.
  EXPECT_EQ(capture_.messages(), block("Empty", "(none)", 10, 0, {}, "2026-12-16 19:20:01 +0000"));
}

TEST_F(HXLogQueueTest, CollectsWhileInfoIsOff) {
  // Lines are still collected when Info output is off; nothing is written, not even the Start Log
  // line.
  Log::setLevel(LogLevel::Warning);
  auto q = makeQueue("Quiet");
  for (int i = 0; i < 5; ++i) q.postLog("l");
  EXPECT_TRUE(capture_.messages().empty());
  EXPECT_EQ(q.logQueue().size(), 5u);
}
