/*
 * Runs HXExtrasManager against a real HTTP host on loopback. The Fixture zips a small shell tool
 * and publishes a versions file naming it; the manager then fetches versions, downloads the
 * archive, checks its SHA-256 and unpacks it. HelperHost runs Python's http.server over the
 * fixture's host folder and counts requests from its merged output, so request-count checks poll
 * with eventually() until the log catches up. Fixture members are built in declaration order: dir,
 * then hostRoot from it, then the host serving it.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "foundation/HXExtraUtil.h"
#include "foundation/HXExtrasManager.h"
#include "foundation/HXZipUtils.h"
#include "platform/Process.h"
#include "platform/UserDefaults.h"
#include "support/Eventually.h"
#include "support/FreePort.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// True once something accepts a TCP connection on the loopback port; used to wait until the server
// is listening.
bool accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// A static HTTP host on loopback (Python's http.server) that counts the requests per path.
class HelperHost {
 public:
  explicit HelperHost(fs::path root) : root_(std::move(root)), port_(freeLoopbackPort()) {
    Process::Options o;
    o.executable = "python3";
    // -u keeps Python unbuffered, so each request line reaches the output callback promptly.
    o.arguments = {"-u", "-m", "http.server", "--bind", "127.0.0.1", "--directory", root_.string(),
                   std::to_string(port_)};
    o.mergeStderr = true;
    // Output chunks are appended under mutex_, which requests() also takes.
    process_ = Process::launch(o, [](const Process::Result&) {}, [this](const std::string& chunk) {
      std::lock_guard lock(mutex_);
      log_ += chunk;
    });
  }
  // Stops the server and waits for it to exit, so its output callback is done with log_ before
  // this object goes away.
  ~HelperHost() {
    if (process_) {
      process_->terminate();
      process_->waitUntilExit();
    }
  }
  bool waitUntilUp() { return process_ && eventually([&] { return accepts(port_); }); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int requests(const std::string& path) {
    std::lock_guard lock(mutex_);
    int n = 0;
    // http.server logs a request as a quoted "GET /path HTTP/..." line, so the leading quote and
    // trailing space stop one path from matching a longer one.
    const std::string needle = "\"GET " + path + " ";
    for (size_t p = log_.find(needle); p != std::string::npos; p = log_.find(needle, p + 1)) ++n;
    return n;
  }

 private:
  fs::path root_;
  int port_;
  std::shared_ptr<Process> process_;
  std::mutex mutex_;
  std::string log_;
};

// A helper that fetches its archive from the versions file's "path".
class ToolHelper : public HXExtraUtil {
 public:
  explicit ToolHelper(HXExtrasManager& manager) : HXExtraUtil(manager, "tool", "toolbox") {}
  // After the base class has handled the version, the tool is installed from downloadPath for
  // executable().
  void setupAndUpdate(const std::optional<std::string>& version) override {
    HXExtraUtil::setupAndUpdate(version);
    ensureInstalled(manager_.downloadPath(executable()), 1);
  }
};

struct Fixture {
  TempDir dir;
  fs::path hostRoot = dir.path() / "host";
  HelperHost host{hostRoot};
  UserDefaults defaults{dir.path() / "defaults.json"};
  std::unique_ptr<HXExtrasManager> manager;
  std::string archiveSha;

  Fixture() {
    // The archive: "toolbox/tool", a program that leaves a mark when it runs.
    const fs::path content = dir.path() / "content" / "toolbox";
    fs::create_directories(content);
    std::ofstream(content / "tool") << "#!/bin/sh\necho ran > \"$1\"\n";
    fs::permissions(content / "tool", fs::perms::owner_all);
    fs::create_directories(hostRoot / "Extras/OSX");
    // The archive is zipped from the content folder, so its entry is toolbox/tool; its hash is
    // what a matching versions file publishes.
    EXPECT_TRUE(HXZipUtils::zipFrom((dir.path() / "content").string(), (hostRoot / "Extras/tool.zip").string()).get());
    archiveSha = HXExtraUtil::sha256OfFile((hostRoot / "Extras/tool.zip").string());
    fs::copy_file(fs::path(STREVIO_FIXTURES_DIR) / "zip/dotdot.zip", hostRoot / "Extras/dotdot.zip");
    fs::create_directories(dir.path() / "extras");
    // An empty .versions.json is placed in the extras folder; the test expects the manager to have
    // removed it by the time the test runs.
    std::ofstream(dir.path() / "extras" / ".versions.json") << "{}";

    HXExtrasManager::Options options;
    options.defaults = &defaults;
    options.extrasFolder = (dir.path() / "extras").string();
    options.tempFolder = (dir.path() / "tmp").string();
    options.host = host.url();
    // Only http is allowed: the loopback host uses it, and
    // AddressesOutsideTheAllowedSchemesAreRefused relies on the rest being refused.
    options.allowedSchemes = {"http"};
    manager = HXExtrasManager::create(options);
  }
  // Writes versions-release.json for tool 1.0 at path; an empty sha leaves out the sha256 key,
  // which is the "missing" case.
  void publish(const std::string& path, const std::string& sha) {
    nlohmann::json versions = {{"tool", {{"version", "1.0"}, {"path", path}}}};
    if (!sha.empty()) versions["tool"]["sha256"] = sha;
    std::ofstream(hostRoot / "Extras/OSX/versions-release.json") << versions.dump();
  }
};

}  // namespace

// Each case gets a fresh Fixture. Only a published hash equal to the archive's lets the tool
// install and run; a wrong or absent hash leaves no program, yet version 1.0 is still recorded.
TEST(ExtrasManagerTest, HelperRunsOnlyAfterItsChecksumMatched) {
  struct Case {
    const char* name;
    bool rightChecksum;
    bool noChecksum;
    bool installed;
  };
  const Case cases[] = {{"matching", true, false, true}, {"wrong", false, false, false}, {"missing", false, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    ASSERT_TRUE(f.host.waitUntilUp());
    EXPECT_FALSE(fs::exists(f.dir.path() / "extras/.versions.json"));  // an older scheme's leftover
    // The wrong hash is a 64-character string that differs from the archive's.
    f.publish(f.host.url() + "/Extras/tool.zip",
              c.noChecksum ? "" : c.rightChecksum ? f.archiveSha : std::string(64, '0'));
    auto helper = std::make_shared<ToolHelper>(*f.manager);
    EXPECT_EQ(helper->version(), "0.0.0");
    f.manager->registerHelper(helper);
    LogCapture log;
    // fetchVersions returns a value only when the versions file has changed, so the repeat call at
    // the end gets none.
    const auto fresh = f.manager->fetchVersions();
    ASSERT_TRUE(fresh.has_value());
    f.manager->updateHelpers(fresh);
    EXPECT_EQ(helper->version(), "1.0");
    EXPECT_EQ(f.manager->version("tool"), "1.0");
    EXPECT_EQ(helper->binaryExists(), c.installed);
    // One request: a checksum failure is not retried. The host logs each request after
    // answering it.
    EXPECT_TRUE(eventually([&] { return f.host.requests("/Extras/tool.zip") >= 1; }));
    EXPECT_EQ(f.host.requests("/Extras/tool.zip"), 1);

    const fs::path mark = f.dir.path() / "mark";
    const std::string program = helper->programPath();
    if (c.installed) {
      ASSERT_EQ(program, helper->launchURL());
      Process::Options run;
      run.executable = program;
      run.arguments = {mark.string()};
      EXPECT_TRUE(Process::run(run).succeeded());
      EXPECT_TRUE(fs::exists(mark));
      // A changed executable no longer counts as verified.
      std::ofstream(helper->launchURL(), std::ios::app) << "# changed\n";
      EXPECT_FALSE(helper->binaryExists());
    } else {
      EXPECT_TRUE(program.empty());
      EXPECT_FALSE(fs::exists(helper->launchURL()));
      EXPECT_TRUE(log.contains("Something went wrong, failed to get tool"));
    }
    // The same file again is up to date.
    EXPECT_FALSE(f.manager->fetchVersions().has_value());
  }
}

// A missing file with 5 retries means the first request plus five more, six in all, and the
// download reports failure.
TEST(ExtrasManagerTest, FailingHostIsAskedOnceAndRetriedFiveTimes) {
  Fixture f;
  ASSERT_TRUE(f.host.waitUntilUp());
  EXPECT_FALSE(f.manager->download("Extras/missing.zip", f.dir.path() / "extras", 5, f.archiveSha));
  EXPECT_TRUE(eventually([&] { return f.host.requests("/Extras/missing.zip") >= 6; }));
  EXPECT_EQ(f.host.requests("/Extras/missing.zip"), 6);
}

// The dotdot fixture's entries would land outside the target folder, so the download fails even
// with a matching hash and nothing appears inside or beside that folder.
TEST(ExtrasManagerTest, ArchiveEscapingTheExtrasFolderIsNotUnpacked) {
  Fixture f;
  ASSERT_TRUE(f.host.waitUntilUp());
  const std::string sha = HXExtraUtil::sha256OfFile((f.hostRoot / "Extras/dotdot.zip").string());
  const fs::path extras = f.dir.path() / "extras" / "inner";
  EXPECT_FALSE(f.manager->download("Extras/dotdot.zip", extras.string(), 0, sha));
  EXPECT_FALSE(fs::exists(extras / "ok.txt"));
  EXPECT_FALSE(fs::exists(f.dir.path() / "extras" / "x"));
}

// file, ftp and an empty source all fail, since only http is allowed.
TEST(ExtrasManagerTest, AddressesOutsideTheAllowedSchemesAreRefused) {
  Fixture f;
  for (const char* source : {"file:///etc/passwd", "ftp://127.0.0.1/x.zip", ""})
    EXPECT_FALSE(f.manager->download(source, (f.dir.path() / "extras").string(), 0, f.archiveSha)) << source;
}
