// Crash reports: a child run of this test program installs the crash handler and crashes
// on purpose (abort, and a write to a page it may not touch); each leaves a report with
// signal, version, backtrace and its last log lines, and the next start of the
// application offers the report, which then goes either way.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mman.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "AppLaunch.h"
#include "app/HXCrashReporter.h"
#include "platform/Log.h"
#include "platform/Process.h"

namespace fs = std::filesystem;
using app_launch::home;
using app_launch::Launch;

namespace {
constexpr const char* kChildVariable = "STREVIO_CRASH_CHILD";  // "<mode> <folder>"
}

// Runs only as the child of the test below.
TEST(CrashReportChild, CrashesOnPurpose) {
  const char* request = getenv(kChildVariable);
  if (!request) GTEST_SKIP() << "only as a child of CrashReport tests";
  const std::string text = request;
  const std::string mode = text.substr(0, text.find(' '));
  ASSERT_TRUE(HXCrashReporter::install(text.substr(text.find(' ') + 1), "9.8.7-test"));
  HXLogError("last words before the {} crash", mode);
  if (mode == "abort") abort();
  // A real fault: a write to a page without access.
  auto* page = static_cast<volatile char*>(mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  *page = 1;
}

TEST(CrashReport, ChildCrashLeavesAReportTheNextStartOffers) {
  const fs::path support = home().path() / "data" / "Strevio";
  const fs::path folder = support / "CrashReports";
  struct Case {
    const char* mode;
    int signal;
    const char* name;
  };
  for (const Case& c : {Case{"abort", SIGABRT, "SIGABRT"}, Case{"fault", SIGSEGV, "SIGSEGV"}}) {
    SCOPED_TRACE(c.mode);
    const auto before = HXCrashReporter::pendingReports(folder).size();
    setenv(kChildVariable, (std::string(c.mode) + " " + folder.string()).c_str(), 1);
    // The sanitizer lets our handler take the fault; no core files.
    setenv("ASAN_OPTIONS", "allow_user_segv_handler=1:handle_segv=0:handle_abort=0:disable_coredump=1", 1);
    Process::Options run;
    run.executable = fs::read_symlink("/proc/self/exe").string();
    run.arguments = {"--gtest_filter=CrashReportChild.CrashesOnPurpose"};
    run.timeout = std::chrono::minutes(2);
    const auto result = Process::run(run);
    unsetenv(kChildVariable);
    unsetenv("ASAN_OPTIONS");
    ASSERT_TRUE(result.started) << result.error;
    EXPECT_EQ(result.signal, c.signal) << result.standardOutput << result.standardError;
    const auto reports = HXCrashReporter::pendingReports(folder);
    ASSERT_EQ(reports.size(), before + 1);
    const std::string report = HXCrashReporter::readReport(reports.back());
    EXPECT_NE(report.find("Version: 9.8.7-test"), std::string::npos) << report;
    EXPECT_NE(report.find(std::string("Signal: ") + std::to_string(c.signal) + " (" + c.name + ")"), std::string::npos)
        << report;
    EXPECT_NE(report.find("Backtrace:\n"), std::string::npos);
    EXPECT_NE(report.find(std::string("last words before the ") + c.mode + " crash"), std::string::npos) << report;
  }

  // The next start offers the newest report; sent or declined, the reports go.
  {
    Launch app(home().path() / "crash-offer.json");
    app.confirmMenu = true;
    ASSERT_TRUE(app.delegate->applicationDidFinishLaunching());
    ASSERT_EQ(app.delegate->crashReportFolder(), folder);
    EXPECT_EQ(app.alerts, std::vector<std::string>{"Strevio quit unexpectedly"});
    ASSERT_EQ(app.crashReportsSent.size(), 1u);
    EXPECT_NE(app.crashReportsSent[0].find("(SIGSEGV)"), std::string::npos);
    EXPECT_TRUE(HXCrashReporter::pendingReports(folder).empty());
  }
  Launch again(home().path() / "crash-offer.json");
  ASSERT_TRUE(again.delegate->applicationDidFinishLaunching());
  EXPECT_TRUE(again.alerts.empty());
}
