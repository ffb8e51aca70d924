// Process-wide logging. Any thread may log; every line carries source file,
// function and line. Messages use fmt syntax ("{}"), formatted only when the
// level is enabled.
#pragma once

#include <fmt/core.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

enum class LogLevel : int { None = 0, Error = 1, Warning = 2, Info = 3, Verbose = 4, Debug = 5 };

struct LogRecord {
  LogLevel level;
  const char* file;
  const char* function;
  int line;
  std::string_view message;
};

class Log {
 public:
  using Sink = std::function<void(const LogRecord&)>;

  // Console plus a daily file in `folder` (7 files kept); files in the folder older
  // than `keepDays` are deleted first.
  static void start(const std::filesystem::path& folder, int keepDays = 7);
  // Removes regular files older than `keepDays` from `folder`; answers how many.
  static int pruneFolder(const std::filesystem::path& folder, int keepDays);

  static void setLevel(LogLevel level);
  static LogLevel level();
  static bool enabled(LogLevel level);
  // "none", "error", "warn", "info", "verbose", "debug"; false for any other text.
  static bool parseLevel(std::string_view text, LogLevel& out);
  static const char* levelName(LogLevel level);

  // Extra destinations (the chat log room, tests). A sink must not log itself.
  static int addSink(Sink sink);
  static void removeSink(int id);

  static void write(LogLevel level, const char* file, const char* function, int line,
                    std::string_view message);
  static void flush();
};

#define HX_LOG_AT(lvl, ...)                                                        \
  do {                                                                             \
    if (::Log::enabled(lvl))                                                       \
      ::Log::write(lvl, __FILE__, __func__, __LINE__, ::fmt::format(__VA_ARGS__)); \
  } while (0)

#define HXLogError(...) HX_LOG_AT(::LogLevel::Error, __VA_ARGS__)
#define HXLogWarning(...) HX_LOG_AT(::LogLevel::Warning, __VA_ARGS__)
#define HXLogInfo(...) HX_LOG_AT(::LogLevel::Info, __VA_ARGS__)
#define HXLogVerbose(...) HX_LOG_AT(::LogLevel::Verbose, __VA_ARGS__)
#define HXLogDebug(...) HX_LOG_AT(::LogLevel::Debug, __VA_ARGS__)
