// Crash reports: a child run of this test program installs the crash handler and crashes
// on purpose (abort, and a write to a page it may not touch); each leaves a report with
// signal, version, backtrace and its last log lines, and the next start of the
// application offers the report, which then goes either way; sent, it reaches the SMTP
// sink with the zipped logs.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mman.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>

#include <QPlainTextEdit>
#include <QPushButton>

#include <nlohmann/json.hpp>

#include "AppLaunch.h"
#include "app/HXCrashReporter.h"
#include "app/HXSupportEmailSettings.h"
#include "app/ui/HXContactForms.h"
#include "cloud/HXEmailConfig.h"
#include "cloud/HXEmailManager.h"
#include "cloud/UploaderTestSupport.h"
#include "foundation/HXAlertPresenter.h"
#include "foundation/HXCacheUtils.h"
#include "foundation/HXUtils.h"
#include "foundation/HXZipUtils.h"
#include "platform/Keychain.h"
#include "platform/Log.h"
#include "platform/Mutex.h"
#include "platform/NotificationCenter.h"
#include "platform/Process.h"
#include "support/UiEventually.h"

namespace fs = std::filesystem;
using app_launch::home;
using app_launch::Launch;

namespace {

constexpr const char* kChildVariable = "STREVIO_CRASH_CHILD";  // "<mode> <folder>"

// Runs CrashReportChild.CrashesOnPurpose in a child of this program: "abort" or "fault".
Process::Result runCrashingChild(const std::string& mode, const fs::path& folder) {
  setenv(kChildVariable, (mode + " " + folder.string()).c_str(), 1);
  // The sanitizer lets our handler take the fault; no core files.
  setenv("ASAN_OPTIONS", "allow_user_segv_handler=1:handle_segv=0:handle_abort=0:disable_coredump=1", 1);
  Process::Options run;
  run.executable = fs::read_symlink("/proc/self/exe").string();
  run.arguments = {"--gtest_filter=CrashReportChild.CrashesOnPurpose"};
  run.timeout = std::chrono::minutes(2);
  auto result = Process::run(run);
  unsetenv(kChildVariable);
  unsetenv("ASAN_OPTIONS");
  return result;
}

}  // namespace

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
    const auto result = runCrashingChild(c.mode, folder);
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

namespace {

class RecordingPresenter : public HXAlertPresenter {
 public:
  void showAlert(const std::string& title, const std::string& body) override {
    MutexLock lock(mutex);
    alerts.push_back(title + " / " + body);
  }
  void chooseDirectory(std::function<void(std::optional<std::string>)> done) override { done(std::nullopt); }
  std::vector<std::string> taken() {
    MutexLock lock(mutex);
    return alerts;
  }
  Mutex mutex;
  std::vector<std::string> alerts GUARDED_BY(mutex);
};

// The SMTP sink (STARTTLS and login required) with a certificate of its own.
struct SupportMailbox {
  static constexpr const char* kUser = "AKIASTREVIOCRASHUSER";
  static constexpr const char* kPassword = "smtp-crash-secret-0123456789";
  fs::path dir = makeScratchDir("strevio-crash-mail");
  int port = freeLoopbackPort();
  std::unique_ptr<TestPeer> sink;
  std::string error;

  SupportMailbox() {
    Process::Options openssl;
    openssl.executable = "openssl";
    openssl.arguments = {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                         "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                         "-keyout", (dir / "key.pem").string(), "-out", (dir / "cert.pem").string()};
    if (!Process::run(openssl).succeeded()) {
      error = "openssl failed";
      return;
    }
    Process::Options options;
    options.executable = "/usr/bin/python3";
    options.arguments = {STREVIO_SOURCE_DIR "/tests/servers/smtp_sink.py", (dir / "inbox").string(),
                         std::to_string(port), kUser, kPassword, (dir / "cert.pem").string(),
                         (dir / "key.pem").string()};
    sink = TestPeer::start(options, "READY", &error, true);
  }
  ~SupportMailbox() {
    sink.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // The settings as a deployment stores them, encrypted with the application identifier.
  nlohmann::json settings() const {
    return {{"server", "127.0.0.1"},       {"port", port},
            {"username", kUser},           {"password", kPassword},
            {"sender", "station@sender.test"}, {"support", "help@support.test"},
            {"developer", "dev@maker.test"},   {"caFile", (dir / "cert.pem").string()}};
  }
  size_t count() const {
    size_t n = 0;
    while (fs::exists(dir / "inbox" / (std::to_string(n) + ".json"))) ++n;
    return n;
  }
  nlohmann::json mail(size_t n) const {
    return nlohmann::json::parse(readFile(dir / "inbox" / (std::to_string(n) + ".json")));
  }
};

constexpr const char* kApplicationIdentifier = "crash-app-id-51c9e0d7a2";

}  // namespace

// A run that aborts leaves a report; the next start offers it, and the support form sends
// it with the zipped logs to the support mailbox, its settings unlocked by the keychain's
// application identifier, which no log line shows.
TEST(CrashReport, AbortedRunsReportReachesSupportWithTheLogs) {
  SupportMailbox mailbox;
  ASSERT_TRUE(mailbox.sink) << mailbox.error;
  auto presenter = std::make_shared<RecordingPresenter>();
  HXAlertPresenter::setShared(presenter);
  struct Restore {
    ~Restore() { HXAlertPresenter::setShared(nullptr); }
  } restore;

  const fs::path folder = home().path() / "data" / "Strevio" / "CrashReports";
  for (const auto& r : HXCrashReporter::pendingReports(folder)) HXCrashReporter::discard(r);
  const auto child = runCrashingChild("abort", folder);
  ASSERT_TRUE(child.started) << child.error;
  ASSERT_EQ(child.signal, SIGABRT) << child.standardError;
  const fs::path logFile = fs::path(HXUtils::userLogPath()) / "strevio_2026-12-17.log";
  writeFile(logFile, "12:00:01 stream started\n12:04:09 last line before the crash\n");

  TempDir keys;
  Keychain keychain(keys.path());
  ASSERT_TRUE(keychain.setPassword(HXSupportEmailSettings::kKeychainService,
                                   HXSupportEmailSettings::kKeychainAccount, kApplicationIdentifier));
  const fs::path defaultsFile = home().path() / "crash-mail.json";
  {
    UserDefaults deployment(defaultsFile);
    ASSERT_TRUE(HXCacheUtils::saveDictionary(deployment, mailbox.settings(), HXEmailConfig::kCacheKey,
                                             kApplicationIdentifier));
  }
  Launch app(defaultsFile, std::nullopt, [&](HXAppDelegate::Environment& e) {
    e.sendContactForm = nullptr;  // the real support e-mail
    e.sendCrashReport = nullptr;  // through the support form
    e.engineOptions.keychain = &keychain;
  });
  app.confirmMenu = true;
  ASSERT_TRUE(app.delegate->applicationDidFinishLaunching());
  EXPECT_EQ(app.alerts, std::vector<std::string>{"Strevio quit unexpectedly"});
  auto* forms = app.delegate->contactForms();
  ASSERT_TRUE(uiUntil([&] { return forms->currentForm() != nullptr; }));
  const std::string prefilled = forms->textField()->toPlainText().toStdString();
  EXPECT_NE(prefilled.find("(SIGABRT)"), std::string::npos) << prefilled;
  forms->sendButton()->click();

  ASSERT_TRUE(uiUntil([&] { return mailbox.count() == 1; }));
  const auto mail = mailbox.mail(0);
  EXPECT_EQ(mail["to"], "Corvane Support <help@support.test>");
  EXPECT_TRUE(mail["tls"].get<bool>() && mail["authenticated"].get<bool>());
  const std::string body = mail["body"];
  EXPECT_NE(body.find("Signal: 6 (SIGABRT)"), std::string::npos) << body;
  EXPECT_NE(body.find("last words before the abort crash"), std::string::npos) << body;
  ASSERT_EQ(mail["attachments"].size(), 2u);
  // First the newest logs as text, then the log folder's zip, which opens and holds the
  // log as it was.
  EXPECT_EQ(mail["attachments"][0]["filename"], "CrashLog.txt");
  const std::string crashLog = readFile(mail["attachments"][0]["path"].get<std::string>());
  EXPECT_NE(crashLog.find("12:04:09 last line before the crash\n"), std::string::npos) << crashLog;
  TempDir unpacked;
  ASSERT_TRUE(HXZipUtils::extractNow(mail["attachments"][1]["path"].get<std::string>(), unpacked.path().string()));
  std::string logged;
  for (const auto& entry : fs::recursive_directory_iterator(unpacked.path()))
    if (entry.path().filename() == logFile.filename()) logged = readFile(entry.path());
  EXPECT_EQ(logged, readFile(logFile));
  EXPECT_TRUE(fs::exists(logFile));  // sending keeps the logs
  ASSERT_TRUE(uiUntil([&] { return !presenter->taken().empty(); }));
  EXPECT_EQ(presenter->taken(), std::vector<std::string>{"Strevio Support / Message successfully sent."});
  EXPECT_TRUE(HXCrashReporter::pendingReports(folder).empty());
  for (const auto& line : app.log.messages())
    EXPECT_EQ(line.find(kApplicationIdentifier), std::string::npos) << line;
  EXPECT_EQ(readFile(defaultsFile).find(kApplicationIdentifier), std::string::npos);

  // Without the identifier, or with another one, nothing is sent and the operator hears so.
  struct Case {
    const char* name;
    std::optional<std::string> identifier;
  };
  for (const Case& c : {Case{"no identifier", std::nullopt}, Case{"another identifier", "not-the-identifier"}}) {
    SCOPED_TRACE(c.name);
    app.log.clear();
    ASSERT_TRUE(keychain.removePassword(HXSupportEmailSettings::kKeychainService,
                                        HXSupportEmailSettings::kKeychainAccount));
    if (c.identifier)
      ASSERT_TRUE(keychain.setPassword(HXSupportEmailSettings::kKeychainService,
                                       HXSupportEmailSettings::kKeychainAccount, *c.identifier));
    const size_t alertsBefore = presenter->taken().size();
    NotificationCenter::defaultCenter().post("DisplayEmailSupport", nullptr, {{"isSales", false}});
    ASSERT_TRUE(uiUntil([&] { return forms->currentForm() != nullptr; }));
    forms->textField()->setPlainText("the stream froze");
    forms->sendButton()->click();
    ASSERT_TRUE(uiUntil([&] { return presenter->taken().size() == alertsBefore + 1; }));
    EXPECT_EQ(presenter->taken().back(), std::string("Strevio Support / ") + HXEmailManager::kFailedText);
    const auto lines = app.log.messages();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
      return line.rfind(HXSupportEmailSettings::kUnavailableLog, 0) == 0;
    }));
    EXPECT_EQ(mailbox.count(), 1u);
  }
}
