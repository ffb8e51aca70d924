// Our own crash reporter: once installed, a fatal signal (SIGSEGV, SIGBUS, SIGILL,
// SIGFPE, SIGABRT) writes a report into the crash folder (signal, version, backtrace and
// the last log lines kept in memory) using only async-signal-safe calls, then lets the
// signal end the process as it would have. The next start finds the report and offers it.
// install/uninstall: main thread at start-up; the handler runs on the crashing thread;
// pendingReports and discard: any thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

class HXCrashReporter {
 public:
  static constexpr const char* kReportPrefix = "crash-";
  static constexpr const char* kReportExtension = ".txt";
  // Bytes of recent log text the report carries.
  static constexpr std::size_t kLogTailBytes = 8192;

  HXCrashReporter() = delete;

  // Creates `folder`, installs the handlers and starts keeping the last log lines; false
  // (nothing installed) when the folder cannot be made. A second call replaces the first.
  static bool install(const std::filesystem::path& folder, const std::string& version);
  // Puts the previous handlers back and stops keeping log lines.
  static void uninstall();
  // Reports left by earlier runs, oldest first.
  static std::vector<std::filesystem::path> pendingReports(const std::filesystem::path& folder);
  // The report's text, at most `maxBytes` of it; empty when unreadable.
  static std::string readReport(const std::filesystem::path& report, std::size_t maxBytes = 256 * 1024);
  // Removes a report once offered (sent or declined).
  static bool discard(const std::filesystem::path& report);
};
