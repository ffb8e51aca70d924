/*
 * Checks the logging macros, the level filter, level names and pruning of old log files.
 * LogCapture collects each line with its level, message and source location. Log::setLevel is
 * global, so the first test saves and restores it.
 */
#include "platform/Log.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>


TEST(Log, LinesCarrySourceAndRespectTheLevel) {
  const LogLevel saved = Log::level();
  LogCapture capture;
  Log::setLevel(LogLevel::Info);
  // Records the line of the next statement, which the captured line must report.
  const int line = __LINE__ + 1;
  HXLogInfo("{}: Initialize new frame buffer of size {} and count {}", "Cam", 4096, 3);
  // Verbose is below Info and is dropped. Debug shows once the level allows it, and None drops
  // even errors, leaving two lines.
  HXLogVerbose("hidden {}", 1);
  Log::setLevel(LogLevel::Debug);
  HXLogDebug("shown");
  Log::setLevel(LogLevel::None);
  HXLogError("hidden too");
  Log::setLevel(saved);

  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].message, "Cam: Initialize new frame buffer of size 4096 and count 3");
  EXPECT_EQ(lines[0].line, line);
  EXPECT_NE(lines[0].file.find("LogTest.cpp"), std::string::npos);
  // Google Test runs a test's body in a member named TestBody, so that is the function captured.
  EXPECT_EQ(lines[0].function, "TestBody");
  EXPECT_EQ(lines[1].level, LogLevel::Debug);
}

TEST(Log, ParsesRemoteLevelNames) {
  const struct {
    const char* text;
    bool ok;
    LogLevel level;
  } cases[] = {{"none", true, LogLevel::None},       {"error", true, LogLevel::Error},
               {"warn", true, LogLevel::Warning},    {"info", true, LogLevel::Info},
               {"verbose", true, LogLevel::Verbose}, {"debug", true, LogLevel::Debug},
               {"warning", false, LogLevel::None},   {"", false, LogLevel::None}};
  for (const auto& c : cases) {
    LogLevel out = LogLevel::None;
    EXPECT_EQ(Log::parseLevel(c.text, out), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(out, c.level) << c.text;
      EXPECT_STREQ(Log::levelName(out), c.text);
    }
  }
}

TEST(Log, PruneRemovesOnlyFilesOlderThanTheRetention) {
  namespace fs = std::filesystem;
  // The process id keeps concurrent runs from sharing a folder.
  const fs::path dir = fs::temp_directory_path() / ("strevio-logprune-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "sub");
  const auto now = fs::file_time_type::clock::now();
  const struct {
    const char* name;
    std::chrono::hours age;
    bool kept;
  } files[] = {{"old.log", std::chrono::hours(24 * 8), false},
               {"edge.log", std::chrono::hours(24 * 7 - 1), true},
               {"new.log", std::chrono::hours(1), true}};
  // Ages are set through the last-write time: eight days is past a seven-day retention, while
  // seven days less an hour is not.
  for (const auto& f : files) {
    std::ofstream(dir / f.name) << "x";
    fs::last_write_time(dir / f.name, now - f.age);
  }
  // Returns the number removed, here only old.log; the subfolder is left alone.
  EXPECT_EQ(Log::pruneFolder(dir, 7), 1);
  for (const auto& f : files) EXPECT_EQ(fs::exists(dir / f.name), f.kept) << f.name;
  EXPECT_TRUE(fs::exists(dir / "sub"));
  fs::remove_all(dir);
}
