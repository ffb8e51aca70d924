// HXEmailManager against an SMTP sink on a loopback port (STARTTLS and login
// required), with the real log zipping.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

#include "cloud/HXEmailManager.h"
#include "cloud/UploaderTestSupport.h"
#include "foundation/HXAlertPresenter.h"
#include "foundation/HXUtils.h"
#include "platform/DispatchQueue.h"
#include "support/LogCapture.h"

namespace fs = std::filesystem;

namespace {

// Login the sink is started with; the failed-send test checks that the user name never appears in
// any log line.
constexpr const char* kSmtpUser = "AKIASTREVIOTESTUSER1";
constexpr const char* kSmtpPassword = "smtp-test-secret-0123456789";

// Records every alert in arrival order and answers any directory request with no directory.
class RecordingPresenter : public HXAlertPresenter {
 public:
  void showAlert(const std::string& title, const std::string& body) override {
    alerts.emplace_back(title, body);
  }
  void chooseDirectory(std::function<void(std::optional<std::string>)> done) override { done(std::nullopt); }
  std::vector<std::pair<std::string, std::string>> alerts;
};

class SupportEmailTest : public ::testing::Test {
 protected:
  // Runs once for the whole suite. It makes a scratch directory, creates a one-day self-signed
  // certificate with openssl, picks a free loopback port and starts the Python SMTP sink, waiting
  // for it to print READY.
  static void SetUpTestSuite() {
    dir_ = new fs::path(makeScratchDir("strevio-mail"));
    ::setenv("XDG_DOCUMENTS_DIR", (*dir_ / "documents").c_str(), 1);
    Process::Options openssl;
    openssl.executable = "openssl";
    openssl.arguments = {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                         "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                         "-keyout", (*dir_ / "key.pem").string(), "-out", (*dir_ / "cert.pem").string()};
    ASSERT_TRUE(Process::run(openssl).succeeded());
    port_ = freeLoopbackPort();
    Process::Options sink;
    sink.executable = "/usr/bin/python3";
    sink.arguments = {STREVIO_SOURCE_DIR "/tests/servers/smtp_sink.py", (*dir_ / "inbox").string(),
                      std::to_string(port_), kSmtpUser, kSmtpPassword,
                      (*dir_ / "cert.pem").string(), (*dir_ / "key.pem").string()};
    std::string error;
    // release() hands the peer to the raw static pointer; TearDownTestSuite deletes it.
    sink_ = TestPeer::start(sink, "READY", &error, true).release();
    ASSERT_NE(sink_, nullptr) << error;
  }
  static void TearDownTestSuite() {
    // The sink peer is deleted before the directory it writes its inbox into is removed.
    delete sink_;
    fs::remove_all(*dir_);
    delete dir_;
  }

  // A failed ASSERT in SetUpTestSuite only returns from that function, leaving sink_ null; this
  // check then fails each test instead of letting it run against no server.
  void SetUp() override { ASSERT_NE(sink_, nullptr); }

  HXEmailManager::Environment environment(bool external, HXEmailManager::Report report) {
    HXEmailManager::Environment env;
    env.config.server = "127.0.0.1";
    env.config.port = port_;
    env.config.username = kSmtpUser;
    env.config.password = kSmtpPassword;
    env.config.senderAddress = "station@sender.test";
    env.config.supportAddress = "help@support.test";
    env.config.developerAddress = "dev@maker.test";
    // The client trusts the suite's own self-signed certificate, so STARTTLS to the sink can
    // verify.
    env.config.caFile = (*dir_ / "cert.pem").string();
    // Report and build kind are copied into the lambdas, so the environment stays valid after this
    // call returns.
    env.report = [report] { return report; };
    env.externalBuild = [external] { return external; };
    env.presenter = presenter_;
    return env;
  }
  // The messages the sink has accepted so far.
  static std::vector<nlohmann::json> inbox() {
    std::vector<nlohmann::json> mails;
    // Reads 0.json, 1.json and so on, and stops at the first missing index. Because the inbox
    // keeps growing across tests, each test compares counts taken before and after its send.
    for (int i = 0; fs::exists(*dir_ / "inbox" / (std::to_string(i) + ".json")); ++i) {
      mails.push_back(nlohmann::json::parse(readFile(*dir_ / "inbox" / (std::to_string(i) + ".json"))));
    }
    return mails;
  }
  std::vector<std::pair<std::string, std::string>> alerts() {
    // Runs pending main-queue work first, so alerts delivered through that queue are counted.
    DispatchQueue::drainMain();
    return presenter_->alerts;
  }

  static fs::path* dir_;
  static int port_;
  static TestPeer* sink_;
  // Unlike the statics above, the presenter is per test, so alert lists start empty in each test.
  std::shared_ptr<RecordingPresenter> presenter_ = std::make_shared<RecordingPresenter>();
};

fs::path* SupportEmailTest::dir_ = nullptr;
int SupportEmailTest::port_ = 0;
TestPeer* SupportEmailTest::sink_ = nullptr;

// The full report carries site and event pairs. The bare one has neither, which produces the two
// "not selected" body lines.
const HXEmailManager::Report kFullReport = {"op@club.test", "cloud.test", "Own Cloud",
                                            std::make_pair("s-7", "Main Field"),
                                            std::make_pair("b-42", "Final")};
const HXEmailManager::Report kBareReport = {"op@club.test", "cloud.test", "Record To File",
                                            std::nullopt, std::nullopt};

// Customer builds mail the support address, or the form's address when one is given. Internal
// builds always mail the developer address. Attachment is off in every case, so compressLogs must
// never run, and each successful send raises one alert.
TEST_F(SupportEmailTest, MessageGoesToTheMailboxOfTheBuildKind) {
  struct Case {
    const char* name;
    bool external;
    std::optional<std::string> recipient;
    HXEmailManager::Report report;
    std::string to;
    std::string bodyMiddle;
  };
  const std::vector<Case> cases = {
      {"customer build, no address", true, std::nullopt, kFullReport,
       "Corvane Support <help@support.test>", "Site: s-7 - Main Field\nEvent: b-42 - Final\n"},
      {"customer build, form address", true, "desk@club.test", kBareReport,
       "Corvane Support <desk@club.test>", "Valid site not selected.\nValid event not selected.\n"},
      {"internal build ignores the address", false, "desk@club.test", kFullReport,
       "Corvane Developer <dev@maker.test>", "Site: s-7 - Main Field\nEvent: b-42 - Final\n"},
  };
  for (const auto& c : cases) {
    const size_t before = inbox().size();
    int zips = 0;
    auto env = environment(c.external, c.report);
    env.compressLogs = [&](bool) { ++zips; return std::string(); };
    HXEmailManager manager(env);
    ASSERT_TRUE(manager.sendMessageTo(c.recipient, "Stream froze at 10:02", false)) << c.name;
    const auto mails = inbox();
    ASSERT_EQ(mails.size(), before + 1) << c.name;
    const auto& mail = mails.back();
    EXPECT_EQ(mail["subject"], "Halvex UserLogs from op@club.test") << c.name;
    EXPECT_EQ(mail["to"], c.to) << c.name;
    EXPECT_EQ(mail["from"], "Halvex User <station@sender.test>") << c.name;
    EXPECT_EQ(mail["reply_to"], "op@club.test") << c.name;
    EXPECT_TRUE(mail["tls"].get<bool>() && mail["authenticated"].get<bool>()) << c.name;
    // The body is Username, Domain and Service lines, then the site and event lines, a blank line,
    // "Description:" and the entered text.
    EXPECT_EQ(mail["body"], "Username: op@club.test\nDomain: cloud.test\nService: " + c.report.serviceName +
                                "\n" + c.bodyMiddle + "\nDescription:\nStream froze at 10:02\n")
        << c.name;
    EXPECT_TRUE(mail["attachments"].empty()) << c.name;
    EXPECT_EQ(zips, 0) << c.name;
  }
  EXPECT_EQ(alerts().size(), cases.size());
  EXPECT_EQ(presenter_->alerts.front(), std::make_pair(std::string("Strevio Support"),
                                                       std::string("Message successfully sent.")));
}

TEST_F(SupportEmailTest, LogZipIsAttachedAndRemovedWhileTheLogsStay) {
  // Uses the real HXUtils::compressLogs on a log written under the user log path.
  const fs::path logs = HXUtils::userLogPath();
  writeFile(logs / "strevio_2026-12-16.log", "line one\nline two\n");
  std::string zipPath;
  auto env = environment(true, kFullReport);
  env.compressLogs = [&](bool newestOnly) {
    zipPath = HXUtils::compressLogs(newestOnly);
    return zipPath;
  };
  HXEmailManager manager(env);
  ASSERT_TRUE(manager.sendMessageTo(std::nullopt, "with logs", true));
  ASSERT_FALSE(zipPath.empty());
  const auto mail = inbox().back();
  ASSERT_EQ(mail["attachments"].size(), 1u);
  // The sink saves each attachment and records its path. The name must match the zip's file name,
  // and the content must begin with the ZIP signature and list the log file.
  EXPECT_EQ(mail["attachments"][0]["filename"], fs::path(zipPath).filename().string());
  const std::string zip = readFile(mail["attachments"][0]["path"].get<std::string>());
  EXPECT_EQ(zip.substr(0, 4), std::string("PK\x03\x04", 4));
  EXPECT_NE(zip.find("strevio_2026-12-16.log"), std::string::npos);
  // Once sent, the zip is deleted, while the log it was made from keeps its exact content.
  EXPECT_FALSE(fs::exists(zipPath));
  EXPECT_EQ(readFile(logs / "strevio_2026-12-16.log"), "line one\nline two\n");
}

TEST_F(SupportEmailTest, AutoLogsSendsTheNewestLogWithoutAlerts) {
  auto env = environment(true, kFullReport);
  std::vector<bool> newestOnly;
  const fs::path zip = *dir_ / "auto.zip";
  env.compressLogs = [&](bool newest) {
    newestOnly.push_back(newest);
    writeFile(zip, "PK newest");
    return zip.string();
  };
  // autoLogs is static and takes the environment directly. It asks for the newest log only,
  // exactly once, mails the support address, deletes the zip and raises no alert.
  ASSERT_TRUE(HXEmailManager::autoLogs(env, "automatic report"));
  EXPECT_EQ(newestOnly, std::vector<bool>{true});
  const auto mail = inbox().back();
  EXPECT_EQ(mail["to"], "Corvane Support <help@support.test>");
  EXPECT_EQ(mail["attachments"].size(), 1u);
  EXPECT_FALSE(fs::exists(zip));
  EXPECT_TRUE(alerts().empty());
}

TEST_F(SupportEmailTest, FailedAttachmentStillSendsTheMessage) {
  LogCapture log;
  auto env = environment(true, kFullReport);
  // An empty path from compressLogs counts as a failed attachment: it is logged and the message
  // still goes out without one.
  env.compressLogs = [](bool) { return std::string(); };
  HXEmailManager manager(env);
  ASSERT_TRUE(manager.sendMessageTo(std::nullopt, "zip failed", true));
  EXPECT_TRUE(log.contains("Failed to add email attachment"));
  EXPECT_TRUE(inbox().back()["attachments"].empty());
}

TEST_F(SupportEmailTest, FailedSendDeletesTheZipAndShowsTheFailureAlert) {
  LogCapture log;
  const fs::path zip = *dir_ / "pending.zip";
  writeFile(zip, "PK zip bytes");
  auto env = environment(true, kFullReport);
  // The sink refuses this login, so nothing reaches the inbox. The zip is still deleted, and
  // exactly one alert with the failure text appears.
  env.config.password = "wrong-password-4455";
  env.compressLogs = [&](bool) { return zip.string(); };
  HXEmailManager manager(env);
  const size_t before = inbox().size();
  EXPECT_FALSE(manager.sendMessageTo(std::nullopt, "refused", true));
  EXPECT_EQ(inbox().size(), before);
  EXPECT_FALSE(fs::exists(zip));
  EXPECT_EQ(alerts(), (std::vector<std::pair<std::string, std::string>>{
                          {"Strevio Support", HXEmailManager::kFailedText}}));
  bool errorLine = false;
  for (const auto& line : log.messages()) {
    // rfind starting at position 0 acts as a starts-with test.
    errorLine |= line.rfind("Email send error: ", 0) == 0;
    // No log line may contain the rejected password or the SMTP user name.
    EXPECT_EQ(line.find("wrong-password-4455"), std::string::npos) << line;
    EXPECT_EQ(line.find(kSmtpUser), std::string::npos) << line;
  }
  EXPECT_TRUE(errorLine);
}

TEST_F(SupportEmailTest, LineBreaksInAccountTextsCannotAddHeaders) {
  auto report = kFullReport;
  // The line break must not start a new header. The only recipient is the support address, the
  // subject shows CR and LF as two spaces, and no reply-to is set from this username.
  report.username = "op@club.test\r\nBcc: thief@evil.test";
  HXEmailManager manager(environment(true, report));
  ASSERT_TRUE(manager.sendMessageTo(std::nullopt, "x", false));
  const auto mail = inbox().back();
  EXPECT_EQ(mail["rcpt_tos"], nlohmann::json::array({"help@support.test"}));
  EXPECT_EQ(mail["subject"], "Halvex UserLogs from op@club.test  Bcc: thief@evil.test");
  EXPECT_TRUE(mail["reply_to"].is_null());
}

}  // namespace
