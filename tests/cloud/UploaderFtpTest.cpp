// HXFTP against a real FTP server on a loopback port.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>

#include "cloud/HXFTP.h"
#include "cloud/UploaderTestSupport.h"
#include "support/LogCapture.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kPassword = "ftp-test-pw-7431";

// Fixture sharing one loopback FTP server per suite, serving the files under root_/srv; each test
// gets its own local folder and its own ManualClock, whose recorded sleeps the tests assert on.
class UploaderFtpTest : public ::testing::Test {
 protected:
  // If the server cannot start, the ASSERT leaves server_ null; SetUp then fails every test
  // instead of letting them dial a missing host.
  static void SetUpTestSuite() {
    root_ = new fs::path(makeScratchDir("strevio-ftp"));
    Process::Options options;
    options.executable = "/usr/bin/python3";
    options.arguments = {STREVIO_SOURCE_DIR "/tests/servers/ftp_server.py", (*root_ / "srv").string(),
                         kPassword};
    std::string error;
    server_ = TestPeer::start(options, "", &error).release();
    ASSERT_NE(server_, nullptr) << error;
    host_ = new std::string("127.0.0.1:" + server_->firstLine());
  }
  // The server is deleted before its files are removed, so nothing is still serving the folder
  // that remove_all deletes.
  static void TearDownTestSuite() {
    delete server_;
    fs::remove_all(*root_);
    delete root_;
    delete host_;
  }

  void SetUp() override {
    ASSERT_NE(server_, nullptr);
    // A fresh clock per test, so sleeps counted in one test never leak into the next.
    clock_ = std::make_shared<ManualClock>(ManualClock::Waits::Advance);
    // The folder is named after the test, so tests writing files with the same name never collide.
    local_ = *root_ / "local" / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(local_);
  }

  // EXPECT rather than ASSERT, so a failed login is reported but the object is still returned. The
  // sleeps are cleared because later assertions should count only the pauses of the call under
  // test, not those of connecting.
  std::unique_ptr<HXFTP> connected(const std::string& user = "strevio") {
    auto ftp = std::make_unique<HXFTP>(clock_);
    EXPECT_TRUE(ftp->connectWithCredentials({{"host", *host_}, {"user", user}, {"password", kPassword}}));
    clock_->clearSleeps();
    return ftp;
  }
  // Maps a server path to its file on disk, so a test can check an upload without going through
  // the client.
  fs::path remote(const std::string& path) const { return *root_ / "srv" / path; }
  std::string localFile(const std::string& name, const std::string& bytes) {
    writeFile(local_ / name, bytes);
    return (local_ / name).string();
  }

  static fs::path* root_;
  static TestPeer* server_;
  static std::string* host_;
  std::shared_ptr<ManualClock> clock_;
  fs::path local_;
};

fs::path* UploaderFtpTest::root_ = nullptr;
TestPeer* UploaderFtpTest::server_ = nullptr;
std::string* UploaderFtpTest::host_ = nullptr;

// parentDir keeps the trailing slash and yields "" once nothing is left: for example "/a/b/c"
// gives "/a/b/", "/" gives "", and the relative "a" gives "".
TEST_F(UploaderFtpTest, ParentDirWalksUpToTheRoot) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/a/b/c", "/a/b/"}, {"/a/b/", "/a/"}, {"/a", "/"}, {"/", ""}, {"a/b", "a/"}, {"a", ""}};
  for (const auto& [path, parent] : cases) EXPECT_EQ(HXFTP::parentDir(path), parent) << path;
}

// With a wrong password, connect tries twice with one 1000 ms pause between. Each of the two
// failure lines carries the session log with the password shown as "PASS *******", and no log line
// holds the real one.
TEST_F(UploaderFtpTest, ConnectFailureMasksThePasswordAndTriesOnceMore) {
  LogCapture log;
  HXFTP ftp(clock_);
  EXPECT_FALSE(ftp.connectWithCredentials({{"host", *host_}, {"user", "strevio"}, {"password", "wrong-pw-991"}}));
  EXPECT_EQ(clock_->sleeps(), std::vector<std::chrono::milliseconds>{1000ms});
  int failures = 0;
  for (const auto& line : log.messages()) {
    EXPECT_EQ(line.find("wrong-pw-991"), std::string::npos) << line;
    // rfind(prefix, 0) == 0 is a starts-with test: it matches only at position 0.
    if (line.rfind("Failed to connect to FTP server: ", 0) == 0) {
      ++failures;
      EXPECT_NE(line.find("\n withSessionLog: "), std::string::npos);
      EXPECT_NE(line.find("PASS *******"), std::string::npos) << line;
    }
  }
  EXPECT_EQ(failures, 2);
  // Leaving out the password key also makes connect fail.
  EXPECT_FALSE(HXFTP(clock_).connectWithCredentials({{"host", *host_}, {"user", "strevio"}}));
}

TEST_F(UploaderFtpTest, PutRetrieveAndRemove) {
  auto ftp = connected();
  ASSERT_TRUE(ftp->createDirectory("/put"));
  ASSERT_TRUE(ftp->putFile(localFile("a.txt", "first"), "/put/a.txt"));
  EXPECT_EQ(readFile(remote("put/a.txt")), "first");
  // bytesUploaded counts the 5 bytes of "first".
  EXPECT_EQ(ftp->bytesUploaded(), 5u);
  // retrieveFile takes a file name and a directory separately; a missing file gives nullopt, and
  // the root "/" works as a directory.
  EXPECT_EQ(ftp->retrieveFile("a.txt", "/put"), std::optional<std::string>("first"));
  EXPECT_EQ(ftp->retrieveFile("missing.txt", "/put"), std::nullopt);
  ASSERT_TRUE(ftp->putFile(localFile("top.json", "{}"), "/top.json"));
  EXPECT_EQ(ftp->retrieveFile("top.json", "/"), std::optional<std::string>("{}"));
  ftp->removeFile("/put/a.txt");
  EXPECT_FALSE(fs::exists(remote("put/a.txt")));
  // A run where every call succeeds must not pause at all.
  EXPECT_TRUE(clock_->sleeps().empty());
}

// The password goes over TLS whenever the server offers it; a server without TLS still
// works in plain FTP, and the log says which. The FTPS peer refuses anything unprotected.
TEST_F(UploaderFtpTest, ExplicitFtpsWhenOfferedPlainOtherwise) {
  const fs::path tls = *root_ / "tls";
  fs::create_directories(tls);
  Process::Options openssl;
  openssl.executable = "openssl";
  openssl.arguments = {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
                       "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", (tls / "key.pem").string(), "-out",
                       (tls / "cert.pem").string()};
  ASSERT_TRUE(Process::run(openssl).succeeded());
  // The server takes certificate and key as one PEM file, passed as its fourth argument.
  writeFile(tls / "server.pem", readFile(tls / "cert.pem") + readFile(tls / "key.pem"));
  Process::Options options;
  options.executable = "/usr/bin/python3";
  options.arguments = {STREVIO_SOURCE_DIR "/tests/servers/ftp_server.py", (*root_ / "srv").string(), kPassword,
                       (tls / "server.pem").string()};
  std::string error;
  // A second server over the same srv folder, so remote() also finds the files uploaded over FTPS.
  const auto ftpsServer = TestPeer::start(options, "", &error);
  ASSERT_NE(ftpsServer, nullptr) << error;
  const std::string ftpsHost = "127.0.0.1:" + ftpsServer->firstLine();

  struct Case {
    const char* name;
    std::string host;
    std::string caFile;
    bool connects;
    const char* logLine;
  };
  const std::vector<Case> cases = {
      {"plain server", *host_, "", true, "offers no TLS: the connection is plain FTP"},
      {"FTPS server", ftpsHost, (tls / "cert.pem").string(), true, "uses TLS (explicit FTPS)"},
      // An untrusted certificate fails the connection; it never falls back to plain FTP.
      {"FTPS server, untrusted", ftpsHost, "", false, "Failed to connect to FTP server"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    HXFTP ftp(clock_);
    // An empty CA file leaves the self-signed certificate untrusted; that is what separates the
    // second case from the third.
    ftp.setCAFile(c.caFile);
    ASSERT_EQ(ftp.connectWithCredentials({{"host", c.host}, {"user", "strevio"}, {"password", kPassword}}),
              c.connects);
    const auto messages = log.messages();
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(),
                            [&](const std::string& m) { return m.find(c.logLine) != std::string::npos; }));
    if (!c.connects) continue;
    // Only connected cases reach this point, so the two file names, tls-plain.txt and
    // tls-ftps.txt, never collide.
    const std::string name = std::string("tls-") + (c.caFile.empty() ? "plain" : "ftps") + ".txt";
    ASSERT_TRUE(ftp.putFile(localFile(name, c.name), "/" + name));
    EXPECT_EQ(readFile(remote(name)), c.name);
  }
}

TEST_F(UploaderFtpTest, FailedPutsRetryThreeSecondsApart) {
  // Every put made as "reader" is expected to fail.
  auto ftp = connected("reader");
  LogCapture log;
  const std::string file = localFile("r.txt", "x");
  // Each pair is (attempts, expected failure lines): N attempts give N failure lines and N-1
  // pauses of 3000 ms, and 0 attempts give no try, no pause and no log, yet still false.
  for (const auto& [attempts, failures] : std::vector<std::pair<int, int>>{{2, 2}, {1, 1}, {0, 0}}) {
    clock_->clearSleeps();
    log.clear();
    EXPECT_FALSE(ftp->putFile(file, "/r.txt", attempts));
    EXPECT_EQ(ftp->bytesUploaded(), 0u);
    // max(0, …) keeps the 0-attempts case at zero pauses instead of -1.
    EXPECT_EQ(clock_->sleeps().size(), static_cast<size_t>(std::max(0, attempts - 1)));
    for (auto pause : clock_->sleeps()) EXPECT_EQ(pause, 3000ms);
    int logged = 0;
    for (const auto& line : log.messages()) logged += line.rfind("FTP: failed to put: ", 0) == 0;
    EXPECT_EQ(logged, failures) << attempts;
  }
}

TEST_F(UploaderFtpTest, StaleConnectionIsReplacedBeforeThePut) {
  auto ftp = connected();
  LogCapture log;
  // After 301 s of idle time the next put is expected to reconnect before sending; the put right
  // after it is not.
  clock_->advance(301s);
  const std::string file = localFile("s.txt", "stale");
  ASSERT_TRUE(ftp->putFile(file, "/s.txt"));
  EXPECT_TRUE(log.contains("FTP Connection Refresh: " + file));
  EXPECT_TRUE(log.contains("FTP reconnect succeeded."));
  log.clear();
  ASSERT_TRUE(ftp->putFile(file, "/s2.txt"));
  EXPECT_FALSE(log.contains("FTP Connection Refresh: " + file));
}

TEST_F(UploaderFtpTest, PutViaRenameLeavesNoTemporaryFile) {
  auto ftp = connected();
  auto renamer = connected();
  ASSERT_TRUE(ftp->createDirectory("/ren"));
  // The casts give both list elements the same pointer type, so the loop runs once without a
  // renamer and once with a second connection as renamer.
  for (UploaderProtocol* by : {static_cast<UploaderProtocol*>(nullptr), static_cast<UploaderProtocol*>(renamer.get())}) {
    const std::string name = by ? "by-renamer.txt" : "by-self.txt";
    ASSERT_TRUE(ftp->putFileViaRename(localFile(name, name), "/ren/" + name, by));
    EXPECT_EQ(readFile(remote("ren/" + name)), name);
    // In both cases no ".tmp" file is left beside the final name.
    EXPECT_FALSE(fs::exists(remote("ren/" + name + ".tmp")));
  }
}

TEST_F(UploaderFtpTest, AppendSendsUtf8WithoutByteOrderMark) {
  auto ftp = connected();
  // The multi-byte bytes must arrive unchanged with nothing put before them, and the second append
  // extends the same file.
  ASSERT_TRUE(ftp->append("h\xC3\xA9llo\n", "/log.txt"));
  ASSERT_TRUE(ftp->append("w\xC3\xB6rld\n", "/log.txt"));
  EXPECT_EQ(readFile(remote("log.txt")), "h\xC3\xA9llo\nw\xC3\xB6rld\n");
}

TEST_F(UploaderFtpTest, CreateDirectoryMakesMissingParents) {
  // /a exists beforehand, so only /a/b/ and /a/b/c are created, each logged once.
  fs::create_directories(remote("a"));
  auto ftp = connected();
  LogCapture log;
  ASSERT_TRUE(ftp->createDirectory("/a/b/c"));
  EXPECT_TRUE(fs::is_directory(remote("a/b/c")));
  EXPECT_EQ(ftp->currentRemoteDir(), "/a/b/c");
  EXPECT_EQ(log.count("FTP create remote directory /a/b/"), 1);
  EXPECT_EQ(log.count("FTP create remote directory /a/b/c"), 1);
  log.clear();
  // The folder already exists, so the second call creates nothing and logs no creation for c.
  ASSERT_TRUE(ftp->createDirectory("/a/b/c"));
  EXPECT_FALSE(log.contains("FTP create remote directory /a/b/c"));
}

TEST_F(UploaderFtpTest, BatchSendsPutsAndAppendsAndSkipsInvalidItems) {
  auto ftp = connected();
  ASSERT_TRUE(ftp->createDirectory("/batch"));
  LogCapture log;
  // One put, one append item and one item with no source. The append is logged as unsupported yet
  // its text is still written, the invalid item is logged and skipped, and the batch as a whole
  // still returns true.
  const nlohmann::json items = {
      {{"source", localFile("1.ts", "one")}, {"destination", "/batch/1.ts"}},
      {{"source", "line\n"}, {"destination", "/batch/list.txt"}, {"append", true}},
      {{"destination", "/batch/nothing"}},
  };
  EXPECT_TRUE(ftp->uploadBatch(items));
  EXPECT_EQ(readFile(remote("batch/1.ts")), "one");
  EXPECT_EQ(readFile(remote("batch/list.txt")), "line\n");
  EXPECT_TRUE(log.contains("NOT SUPPORTED!!!: Appending to /batch/list.txt"));
  EXPECT_TRUE(log.contains("Invalid upload details: {\"destination\":\"/batch/nothing\"}"));
  EXPECT_FALSE(ftp->uploadInProgress());
}

TEST_F(UploaderFtpTest, FailingBatchItemFailsEveryPass) {
  auto ftp = connected();
  // Two passes over the batch: each pass logs the absent source once, and the passes are separated
  // by one 3000 ms pause.
  ftp->setReconnectRetryAttempts(2);
  LogCapture log;
  const nlohmann::json items = {
      {{"source", localFile("ok.txt", "ok")}, {"destination", "/ok.txt"}},
      {{"source", (local_ / "absent.txt").string()}, {"destination", "/absent.txt"}},
      {{"source", localFile("ok2.txt", "ok2")}, {"destination", "/ok2.txt"}},
  };
  EXPECT_FALSE(ftp->uploadBatch(items));
  EXPECT_EQ(clock_->sleeps(), std::vector<std::chrono::milliseconds>{3000ms});
  int failed = 0;
  for (const auto& line : log.messages()) failed += line.rfind("failed upload: ", 0) == 0;
  EXPECT_EQ(failed, 2);
  // The item after the failing one is still uploaded, so one failure does not stop the pass.
  EXPECT_EQ(readFile(remote("ok2.txt")), "ok2");
  // uploadTime is expected to equal the single 3-second pause.
  EXPECT_FLOAT_EQ(ftp->uploadTime(), 3.0f);
}

TEST_F(UploaderFtpTest, AbortStopsEveryLaterTransfer) {
  auto ftp = connected();
  // With the abort flag set, putFile makes no attempt: it logs exactly these three lines. append
  // and uploadBatch also refuse, and clearing the flag makes the same connection usable again.
  ftp->setAbortUpload(true);
  LogCapture log;
  const std::string file = localFile("x.txt", "x");
  EXPECT_FALSE(ftp->putFile(file, "/aborted.txt", 3));
  EXPECT_EQ(log.messages(), (std::vector<std::string>{"FTP NOT CONNECTED", "filepath is " + file,
                                                      "destdir is /aborted.txt"}));
  EXPECT_FALSE(ftp->append("t", "/aborted.txt"));
  EXPECT_TRUE(log.contains("FTP Append aborted: t"));
  EXPECT_FALSE(ftp->uploadBatch(nlohmann::json::array({{{"source", file}, {"destination", "/b.txt"}}})));
  EXPECT_FALSE(fs::exists(remote("aborted.txt")));
  ftp->setAbortUpload(false);
  EXPECT_TRUE(ftp->putFile(file, "/aborted.txt"));
}

TEST_F(UploaderFtpTest, CleanDirectoryRemovesTheWholeTree) {
  // The files are written straight to disk so the client must walk a tree it did not create, two
  // levels deep.
  writeFile(remote("tree/x/y/deep.txt"), "d");
  writeFile(remote("tree/top.txt"), "t");
  auto ftp = connected();
  ftp->cleanDirectory("/tree");
  EXPECT_FALSE(fs::exists(remote("tree")));
}

TEST_F(UploaderFtpTest, RemotePathsWithLineBreaksAreRefused) {
  auto ftp = connected();
  // A CR LF would end one FTP command and start another, such as the DELE here, so both calls must
  // refuse the path.
  EXPECT_FALSE(ftp->renameFile("/a.txt", "/b.txt\r\nDELE /x"));
  EXPECT_FALSE(ftp->putFile(localFile("n.txt", "n"), "/n.txt\r\nDELE /x"));
}

}  // namespace
