/*
 * Tests of running external programs. `Process::run` blocks and returns a Result, while
 * `Process::launch` returns a handle, or null when the program cannot start, and reports the end
 * through a completion callback. Shell scripts check exit status, captured standard output and
 * error, argument passing, working directory, path lookup, timeouts and signals.
 */
#include <gtest/gtest.h>

#include <future>

#include "platform/Process.h"

TEST(Process, ExitStatusAndOutputCapture) {
  // As the tests use it, the request holds the program, its arguments, a working directory (empty
  // here), whether to merge standard error into standard output, and an optional timeout.
  auto r = Process::run({"/bin/sh", {"-c", "echo out; echo err >&2; exit 3"}, "", false, std::nullopt});
  EXPECT_TRUE(r.started);
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exitStatus, 3);
  // Exit status 3 makes `succeeded()` false, while each stream still holds its own line.
  EXPECT_FALSE(r.succeeded());
  EXPECT_EQ(r.standardOutput, "out\n");
  EXPECT_EQ(r.standardError, "err\n");

  // With merging on, standard error lands in the same string after standard output, in the order
  // the shell wrote them.
  auto merged = Process::run({"/bin/sh", {"-c", "echo out; echo err >&2"}, "", true, std::nullopt});
  EXPECT_TRUE(merged.succeeded());
  EXPECT_EQ(merged.standardOutput, "out\nerr\n");
}

TEST(Process, ArgumentsPassVerbatim) {
  const std::vector<std::string> args = {"two words", "it's", "\"dq\"", "$HOME", "; rm -rf x", "*", ""};
  // "sh" becomes $0, so the loop over "$@" prints only the seven test arguments, each in brackets.
  // The empty one shows as "[]", so no argument is dropped, split or expanded.
  std::vector<std::string> argv = {"-c", "for a in \"$@\"; do printf '[%s]' \"$a\"; done", "sh"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = Process::run({"/bin/sh", argv, "", false, std::nullopt});
  EXPECT_EQ(r.standardOutput, "[two words][it's][\"dq\"][$HOME][; rm -rf x][*][]");
}

TEST(Process, WorkingDirectoryAndPathLookup) {
  // "pwd" has no slash, so it is found through the search path and runs in the given directory.
  auto r = Process::run({"pwd", {}, "/usr/share", false, std::nullopt});
  EXPECT_TRUE(r.succeeded());
  EXPECT_EQ(r.standardOutput, "/usr/share\n");
}

TEST(Process, MissingProgramIsNotStarted) {
  auto r = Process::run({"/nonexistent/program", {}, "", false, std::nullopt});
  EXPECT_FALSE(r.started);
  EXPECT_FALSE(r.error.empty());
  bool called = false;
  // `launch` returns null for a program that cannot start, yet still calls the completion with
  // `started` false.
  EXPECT_EQ(Process::launch({"/nonexistent/program", {}, "", false, std::nullopt},
                            [&](const Process::Result& res) { called = !res.started; }),
            nullptr);
  EXPECT_TRUE(called);
}

TEST(Process, TimeOutKills) {
  // The 100 ms timeout ends the 30 s sleep with signal 9, so `exited` stays false.
  auto r = Process::run({"/bin/sleep", {"30"}, "", false, std::chrono::milliseconds(100)});
  EXPECT_TRUE(r.timedOut);
  EXPECT_FALSE(r.exited);
  EXPECT_EQ(r.signal, 9);
}

TEST(Process, LaunchRunsCompletionOnItsOwnThread) {
  std::promise<std::pair<std::string, std::thread::id>> got;
  std::string chunks;
  auto p = Process::launch({"/bin/echo", {"hello"}, "", false, std::nullopt},
                           [&](const Process::Result& r) {
                             got.set_value({r.standardOutput, std::this_thread::get_id()});
                           },
                           [&](const std::string& chunk) { chunks += chunk; });
  ASSERT_NE(p, nullptr);
  auto f = got.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto [out, thread] = f.get();
  EXPECT_EQ(out, "hello\n");
  // The completion ran on a thread other than the test's.
  EXPECT_NE(thread, std::this_thread::get_id());
  EXPECT_TRUE(p->waitUntilExit().succeeded());
  // The third argument receives output chunks as they arrive; joined, they equal the whole output.
  EXPECT_EQ(chunks, "hello\n");
  EXPECT_FALSE(p->isRunning());
}

TEST(Process, TerminateEndsARunningProgram) {
  auto p = Process::launch({"/bin/sleep", {"30"}, "", false, std::nullopt}, nullptr);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(p->isRunning());
  // `terminate` ends the sleep with signal 15.
  p->terminate();
  auto r = p->waitUntilExit();
  EXPECT_EQ(r.signal, 15);
}

TEST(Process, TimeOutDoesNotWaitForAGrandchildHoldingThePipe) {
  // The background sleep inherits the output pipe. The timeout must return without waiting for
  // that pipe to close, and the line written before it is kept.
  auto r = Process::run({"/bin/sh", {"-c", "sleep 30 & echo started; wait"}, "", false,
                         std::chrono::milliseconds(200)});
  EXPECT_TRUE(r.timedOut);
  EXPECT_EQ(r.standardOutput, "started\n");
}
