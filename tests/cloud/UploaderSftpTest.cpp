// HXSFTP against sshd on a loopback port, with keys made for the test.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <pwd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "cloud/HXFTP.h"
#include "cloud/HXSFTP.h"
#include "cloud/UploaderError.h"
#include "cloud/UploaderTestSupport.h"
#include "support/LogCapture.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// An ed25519 key with an empty passphrase (-N ""), so both sshd and the client can read it without
// a prompt.
bool keygen(const fs::path& file) {
  Process::Options o;
  o.executable = "ssh-keygen";
  o.arguments = {"-q", "-t", "ed25519", "-N", "", "-C", "strevio-test", "-f", file.string()};
  return Process::run(o).succeeded();
}

// Counts the client's temporary key files; temp_directory_path follows TMPDIR, which
// SetUpTestSuite points at a private folder, so other programs' files are never counted.
int keyFileCount() {
  int n = 0;
  for (const auto& e : fs::directory_iterator(fs::temp_directory_path())) {
    n += e.path().filename().string().rfind("sftp-key-", 0) == 0;
  }
  return n;
}

class UploaderSftpTest : public ::testing::Test {
 protected:
  // The old XDG_DATA_HOME and TMPDIR, or their absence, are saved first so TearDownTestSuite can
  // put them back.
  static void SetUpTestSuite() {
    dir_ = new fs::path(makeScratchDir("strevio-sftp"));
    for (const char* name : {"XDG_DATA_HOME", "TMPDIR"}) {
      const char* value = std::getenv(name);
      savedEnvironment().emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    ::setenv("XDG_DATA_HOME", (*dir_ / "data").c_str(), 1);
    // The login's key file goes to the temporary folder: a private one, counted below.
    fs::create_directories(*dir_ / "tmp");
    ::setenv("TMPDIR", (*dir_ / "tmp").c_str(), 1);
    ASSERT_TRUE(keygen(*dir_ / "host_key"));
    ASSERT_TRUE(keygen(*dir_ / "user_key"));
    // A second host key, used only to forge a known_hosts entry.
    ASSERT_TRUE(keygen(*dir_ / "other_host_key"));
    fs::copy_file(*dir_ / "user_key.pub", *dir_ / "authorized_keys");
    // sshd listens on loopback only and accepts public keys only. StrictModes is off so the owner
    // and modes of the scratch folder are not refused, and PidFile none keeps it from writing
    // outside the folder.
    writeFile(*dir_ / "sshd_config",
              "ListenAddress 127.0.0.1\nHostKey " + (*dir_ / "host_key").string() +
                  "\nAuthorizedKeysFile " + (*dir_ / "authorized_keys").string() +
                  "\nStrictModes no\nUsePAM no\nPasswordAuthentication no\n"
                  "KbdInteractiveAuthentication no\nPubkeyAuthentication yes\n"
                  "PermitRootLogin prohibit-password\nPidFile none\n"
                  "Subsystem sftp internal-sftp\nLogLevel VERBOSE\n");
    fs::create_directories("/run/sshd");  // sshd's privilege-separation folder
    port_ = freeLoopbackPort();
    Process::Options sshd;
    sshd.executable = "/usr/sbin/sshd";
    // -D keeps sshd in the foreground and -e sends its log to stderr, where the start waits for
    // "Server listening".
    sshd.arguments = {"-D", "-e", "-f", (*dir_ / "sshd_config").string(), "-p", std::to_string(port_)};
    std::string error;
    sshd_ = TestPeer::start(sshd, "Server listening", &error, true).release();
    ASSERT_NE(sshd_, nullptr) << error;
    // An FTP server over the same files (same paths), as the renamer of temporary-name puts.
    Process::Options ftp;
    ftp.executable = "/usr/bin/python3";
    // It sees the whole file system: a password of this run only.
    ftpPassword_ = new std::string(std::to_string(std::random_device{}()) + std::to_string(std::random_device{}()));
    // Rooted at "/", so each absolute SFTP path is the same path over FTP.
    ftp.arguments = {STREVIO_SOURCE_DIR "/tests/servers/ftp_server.py", "/", *ftpPassword_};
    ftp_ = TestPeer::start(ftp, "", &error).release();
    ASSERT_NE(ftp_, nullptr) << error;
  }
  static void TearDownTestSuite() {
    delete sshd_;
    delete ftp_;
    delete ftpPassword_;
    fs::remove_all(*dir_);
    delete dir_;
    // Later suites of this program must not find the removed folders in the environment.
    for (const auto& [name, value] : savedEnvironment()) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
    savedEnvironment().clear();
  }
  // A function-local static needs no definition outside the class and lives from setup to
  // teardown.
  static std::vector<std::pair<std::string, std::optional<std::string>>>& savedEnvironment() {
    static std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    return saved;
  }

  void SetUp() override {
    ASSERT_NE(sshd_, nullptr);
    clock_ = std::make_shared<ManualClock>(ManualClock::Waits::Advance);
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    local_ = *dir_ / "local" / test;
    // sshd runs as the current user over the real file system, so srv_, an absolute local path,
    // serves directly as the remote path.
    srv_ = *dir_ / "srv" / test;
    fs::create_directories(local_);
    fs::create_directories(srv_);
  }

  nlohmann::json credentials() const {
    return {{"host", "127.0.0.1:" + std::to_string(port_)},
            {"user", ::getpwuid(::getuid())->pw_name},
            {"keyPath", readFile(*dir_ / "user_key")}};
  }
  std::unique_ptr<HXSFTP> connected(const fs::path& knownHosts = {}) {
    // By default the known_hosts file is shared by the suite; a test can pass its own to start
    // with an empty one.
    auto sftp = std::make_unique<HXSFTP>(clock_, (knownHosts.empty() ? *dir_ / "known_hosts" : knownHosts).string());
    EXPECT_TRUE(sftp->connectWithCredentials(credentials()));
    clock_->clearSleeps();
    return sftp;
  }
  std::string localFile(const std::string& name, const std::string& bytes) {
    writeFile(local_ / name, bytes);
    return (local_ / name).string();
  }

  static fs::path* dir_;
  static int port_;
  static TestPeer* sshd_;
  static TestPeer* ftp_;
  static std::string* ftpPassword_;
  std::shared_ptr<ManualClock> clock_;
  fs::path local_, srv_;
};

fs::path* UploaderSftpTest::dir_ = nullptr;
int UploaderSftpTest::port_ = 0;
TestPeer* UploaderSftpTest::sshd_ = nullptr;
TestPeer* UploaderSftpTest::ftp_ = nullptr;
std::string* UploaderSftpTest::ftpPassword_ = nullptr;

TEST_F(UploaderSftpTest, HostKeyIsTrustedOnFirstUseAndRefusedWhenItChanges) {
  const fs::path knownHosts = local_ / "known_hosts";
  const int keyFiles = keyFileCount();
  connected(knownHosts);
  const std::string recorded = readFile(knownHosts);
  EXPECT_NE(recorded.find("127.0.0.1"), std::string::npos) << recorded;
  connected(knownHosts);  // the recorded key matches
  EXPECT_EQ(readFile(knownHosts), recorded);
  EXPECT_EQ(keyFileCount(), keyFiles);  // the login's key file is gone

  // Same host, another key: refused.
  const std::string otherKey = readFile(*dir_ / "other_host_key.pub");
  // Keeps the recorded host field, the text up to the first space, and pairs it with the other
  // host's public key.
  std::string forged = recorded.substr(0, recorded.find(' ')) + " " + otherKey;
  writeFile(knownHosts, forged);
  LogCapture log;
  HXSFTP sftp(clock_, knownHosts.string());
  // A changed key fails both attempts, with one 1000 ms pause between them; two mismatch lines are
  // logged and known_hosts is left untouched.
  EXPECT_FALSE(sftp.connectWithCredentials(credentials()));
  EXPECT_EQ(clock_->sleeps(), std::vector<std::chrono::milliseconds>{1000ms});
  int mismatches = 0;
  for (const auto& line : log.messages()) mismatches += line.rfind("SFTP host key mismatch for ", 0) == 0;
  EXPECT_EQ(mismatches, 2);
  EXPECT_EQ(readFile(knownHosts), forged);
}

TEST_F(UploaderSftpTest, MissingCredentialsOrBadKeyFail) {
  auto creds = credentials();
  creds.erase("keyPath");
  EXPECT_FALSE(HXSFTP(clock_, (*dir_ / "known_hosts").string()).connectWithCredentials(creds));
  creds["keyPath"] = "not a key";
  LogCapture log;
  EXPECT_FALSE(HXSFTP(clock_, (*dir_ / "known_hosts").string()).connectWithCredentials(creds));
  // A text that is not a key fails, and no log line may echo key material.
  for (const auto& line : log.messages()) EXPECT_EQ(line.find("PRIVATE KEY"), std::string::npos);
}

TEST_F(UploaderSftpTest, PutRetrieveRemoveAndLocalCopy) {
  auto sftp = connected();
  ASSERT_TRUE(sftp->putFile(localFile("info.json", "{\"a\":1}"), (srv_ / "info.json").string()));
  EXPECT_EQ(readFile(srv_ / "info.json"), "{\"a\":1}");
  EXPECT_EQ(sftp->bytesUploaded(), 7u);
  EXPECT_EQ(sftp->retrieveFile("info.json", srv_.string()), std::optional<std::string>("{\"a\":1}"));
  // retrieveFile also leaves a copy under $XDG_DATA_HOME/Strevio.
  EXPECT_EQ(readFile(*dir_ / "data" / "Strevio" / "info.json"), "{\"a\":1}");
  EXPECT_EQ(sftp->retrieveFile("none.json", srv_.string()), std::nullopt);
  sftp->removeFile((srv_ / "info.json").string());
  EXPECT_FALSE(fs::exists(srv_ / "info.json"));
}

TEST_F(UploaderSftpTest, EveryRetryRunsOnANewConnection) {
  auto sftp = connected();
  LogCapture log;
  const std::string file = localFile("r.bin", "r");
  // The target folder does not exist, so both attempts fail: there is one 3000 ms pause and
  // exactly one refresh and one reconnect, i.e. the second attempt runs on a new connection.
  EXPECT_FALSE(sftp->putFile(file, (srv_ / "no-such-dir" / "r.bin").string(), 2));
  EXPECT_EQ(clock_->sleeps(), std::vector<std::chrono::milliseconds>{3000ms});
  EXPECT_EQ(log.count("SFTP Connection Refresh: " + file), 1);
  EXPECT_EQ(log.count("SFTP reconnect succeeded."), 1);
  // Zero attempts returns false without writing anything.
  EXPECT_FALSE(sftp->putFile(file, (srv_ / "r.bin").string(), 0));
  EXPECT_FALSE(fs::exists(srv_ / "r.bin"));
}

TEST_F(UploaderSftpTest, CreateDirectoryMakesMissingParents) {
  auto sftp = connected();
  ASSERT_TRUE(sftp->createDirectory((srv_ / "a/b/c").string()));
  EXPECT_TRUE(fs::is_directory(srv_ / "a/b/c"));
  ASSERT_TRUE(sftp->createDirectory((srv_ / "a/b/c").string()));
}

TEST_F(UploaderSftpTest, BatchIsYesOnlyWhenEveryItemWasSent) {
  auto sftp = connected();
  // Two passes, so a failing batch logs its failure twice.
  sftp->setReconnectRetryAttempts(2);
  const nlohmann::json good = {
      {{"source", localFile("1.ts", "one")}, {"destination", (srv_ / "1.ts").string()}},
      {{"source", localFile("2.ts", "two")}, {"destination", (srv_ / "2.ts").string()}, {"append", 1}},
  };
  nlohmann::json bad = good;
  bad.push_back({{"destination", (srv_ / "3.ts").string()}});
  struct Case {
    const char* name;
    nlohmann::json items;
    bool abort;
    bool expected;
    int failedPasses;
  };
  // An empty array counts as sent, while an object is not a list and fails without a pass. An item
  // with "append" set is put as a whole file, as the check of 2.ts after the loop shows. The abort
  // flag persists, so each case sets it explicitly.
  const std::vector<Case> cases = {
      {"empty", nlohmann::json::array(), false, true, 0},
      {"not a list", nlohmann::json::object(), false, false, 0},
      {"good", good, false, true, 0},
      {"one item without source", bad, false, false, 2},
      {"aborted", good, true, false, 0},
  };
  for (const auto& c : cases) {
    LogCapture log;
    sftp->setAbortUpload(c.abort);
    EXPECT_EQ(sftp->uploadBatch(c.items), c.expected) << c.name;
    EXPECT_EQ(log.count("SFTP: failed to upload batch."), c.failedPasses) << c.name;
    EXPECT_EQ(log.contains("SFTP Upload Batch Aborted."), c.abort) << c.name;
  }
  sftp->setAbortUpload(false);
  EXPECT_EQ(readFile(srv_ / "2.ts"), "two");
}

TEST_F(UploaderSftpTest, PutViaRenameUsesTheRenamerOrPutsStraight) {
  auto sftp = connected();
  HXFTP renamer(clock_);
  ASSERT_TRUE(renamer.connectWithCredentials(
      {{"host", "127.0.0.1:" + ftp_->firstLine()}, {"user", "strevio"}, {"password", *ftpPassword_}}));
  // With no renamer the file is put straight to its name.
  ASSERT_TRUE(sftp->putFileViaRename(localFile("x.jpg", "jpg"), (srv_ / "x.jpg").string(), nullptr));
  EXPECT_EQ(readFile(srv_ / "x.jpg"), "jpg");
  EXPECT_FALSE(fs::exists(srv_ / "x.jpg.tmp"));
  // With the FTP renamer, the upload goes to a temporary name that the renamer then moves; no .tmp
  // file is left behind.
  ASSERT_TRUE(sftp->putFileViaRename(localFile("z.jpg", "zz"), (srv_ / "z.jpg").string(), &renamer));
  EXPECT_EQ(readFile(srv_ / "z.jpg"), "zz");
  EXPECT_FALSE(fs::exists(srv_ / "z.jpg.tmp"));
  LogCapture log;
  // The SFTP client cannot rename, so using itself as renamer fails and logs the reason.
  EXPECT_FALSE(sftp->putFileViaRename(localFile("y.jpg", "y"), (srv_ / "y.jpg").string(), sftp.get()));
  EXPECT_TRUE(log.contains("SFTP: renameFile:toDest: is not supported"));
}

TEST_F(UploaderSftpTest, UnsupportedOperations) {
  auto sftp = connected();
  try {
    sftp->append("text", "/x");
    FAIL() << "append must raise";
  } catch (const UploaderError& e) {
    EXPECT_EQ(e.name(), "Not Implemented");
    EXPECT_EQ(e.reason(), "FTP Only");
  }
  // Unlike HXAWS, an empty progress list gives true here.
  EXPECT_TRUE(sftp->checkProgress(nlohmann::json::array()));
}

TEST_F(UploaderSftpTest, CleanDirectoryRemovesEntriesThenTheFolder) {
  // The tree is written directly on disk, so the client removes entries it did not create, down to
  // the deepest file, and then the folder itself.
  writeFile(srv_ / "tree/x/y/deep.txt", "d");
  writeFile(srv_ / "tree/top.txt", "t");
  auto sftp = connected();
  sftp->cleanDirectory((srv_ / "tree").string());
  EXPECT_FALSE(fs::exists(srv_ / "tree"));
}

}  // namespace
