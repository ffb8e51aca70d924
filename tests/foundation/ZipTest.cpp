/*
 * Exercises HXZipUtils inside a fresh mkdtemp folder per test, which TearDown deletes with
 * everything in it. zipFrom and extractFrom return shared futures that the tests wait on through
 * await. Their optional completions and log lines are checked alongside the files left on disk.
 * Archive contents are read back through the system unzip listing. Prepared archives under
 * kFixtures, including hostile ones whose entries would escape the destination, cover cases that
 * are hard to build in place.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "foundation/HXZipUtils.h"
#include "platform/Process.h"
#include "support/LogCapture.h"

namespace fs = std::filesystem;

namespace {

const fs::path kFixtures = fs::path(STREVIO_FIXTURES_DIR) / "zip";

std::string readFile(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

// Entry names of an archive as the system's unzip lists them.
std::vector<std::string> entries(const fs::path& archive) {
  // Called as unzip -Z1, which prints bare entry names one per line. Sorting makes the comparison
  // independent of the order the zipper walked the tree, so a.txt, sub/, sub/b.txt match in any
  // archive order.
  auto r = Process::run({"/usr/bin/unzip", {"-Z1", archive.string()}, "", false, std::nullopt});
  std::vector<std::string> out;
  std::istringstream lines(r.standardOutput);
  for (std::string line; std::getline(lines, line);) out.push_back(line);
  std::sort(out.begin(), out.end());
  return out;
}

// Records a failure if the future is invalid or not ready within 60 seconds, then hands back the
// operation's boolean result.
bool await(const std::shared_future<bool>& f) {
  EXPECT_TRUE(f.valid());
  EXPECT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  return f.get();
}

class ZipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/strevio-zip-XXXXXX";
    // mkdtemp rewrites the XXXXXX in place, so the template has to be a writable array rather than
    // a string literal.
    root_ = mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

}  // namespace

TEST_F(ZipTest, FolderRoundTripWithoutFolderNameOrDsStore) {
  writeFile(root_ / "in/a.txt", "alpha");
  // Quotes, $HOME and backticks in the content would show up as a mismatch on read-back if
  // anything expanded them on the way through.
  writeFile(root_ / "in/sub/b.txt", "it's \"quoted\" $HOME `x`");
  writeFile(root_ / "in/.DS_Store", "junk");
  writeFile(root_ / "in/sub/.DS_Store", "junk");
  LogCapture log;
  bool called = false;
  const fs::path archive = root_ / "out.zip";
  // The expected listing below has no in/ prefix and no .DS_Store at either level, so only three
  // names remain.
  EXPECT_TRUE(await(HXZipUtils::zipFrom((root_ / "in").string(), archive.string(),
                                        [&](bool ok) { called = ok; })));
  EXPECT_TRUE(called);
  EXPECT_TRUE(log.contains("Done zipping to [" + archive.string() + "]"));
  EXPECT_EQ(entries(archive), (std::vector<std::string>{"a.txt", "sub/", "sub/b.txt"}));

  // Unzipping over existing files replaces them without asking.
  writeFile(root_ / "back/a.txt", "stale");
  // back/a.txt already holds "stale", so reading "alpha" afterwards proves the entry overwrote it.
  EXPECT_TRUE(await(HXZipUtils::extractFrom(archive.string(), (root_ / "back").string())));
  EXPECT_TRUE(log.contains("Done extracting to [" + (root_ / "back").string() + "]"));
  EXPECT_EQ(readFile(root_ / "back/a.txt"), "alpha");
  EXPECT_EQ(readFile(root_ / "back/sub/b.txt"), "it's \"quoted\" $HOME `x`");
}

TEST_F(ZipTest, SingleFileGivesOneEntryNamedLikeIt) {
  writeFile(root_ / "dir/log file.txt", "log");
  const fs::path archive = root_ / "one.zip";
  // The one entry is the bare file name without the dir/ prefix, and the space in it survives.
  EXPECT_TRUE(await(HXZipUtils::zipFrom((root_ / "dir/log file.txt").string(), archive.string())));
  EXPECT_EQ(entries(archive), std::vector<std::string>{"log file.txt"});
}

TEST_F(ZipTest, ZipFailureIsReported) {
  bool result = true;
  // result starts true, so the check below passes only if the completion really reports false.
  EXPECT_FALSE(await(HXZipUtils::zipFrom((root_ / "missing").string(), (root_ / "x.zip").string(),
                                         [&](bool ok) { result = ok; })));
  EXPECT_FALSE(result);
}

TEST_F(ZipTest, ExtractKeepsExecutableBitsAndOddNames) {
  EXPECT_TRUE(await(HXZipUtils::extractFrom((kFixtures / "good.zip").string(), (root_ / "x").string())));
  EXPECT_EQ(readFile(root_ / "x/top.txt"), "top");
  EXPECT_EQ(readFile(root_ / "x/dir/it's \"quoted\".txt"), "q");
  struct stat st {};
  // ASSERT stops the test here, because a failed stat would leave st_mode meaningless for the
  // execute-bit check.
  ASSERT_EQ(stat((root_ / "x/dir/tool.sh").c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
}

// Each fixture carries one unsafe entry. ok.txt must not appear in the destination afterwards, so
// refusal has to happen before any entry is written.
TEST_F(ZipTest, HostileArchivesAreRefusedWhole) {
  const struct {
    const char* file;
    const char* entry;
    fs::path outside;
  } cases[] = {
      {"dotdot.zip", "sub/../../x", root_ / "x"},
      {"absolute.zip", "/tmp/strevio-abs-escape", "/tmp/strevio-abs-escape"},
      {"symlink.zip", "link", "/tmp/strevio-link-escape"},
  };
  for (const auto& c : cases) {
    // Removes any leftover from an earlier run, so the escape check below starts from nothing.
    fs::remove(c.outside);
    const fs::path dest = root_ / "dest" / c.file;
    LogCapture log;
    bool called = false, result = true;
    // called records that the completion ran at all. result starts true so that only a reported
    // false passes.
    EXPECT_FALSE(await(HXZipUtils::extractFrom((kFixtures / c.file).string(), dest.string(),
                                               [&](bool ok) { called = true, result = ok; })))
        << c.file;
    EXPECT_TRUE(called);
    EXPECT_FALSE(result);
    EXPECT_TRUE(log.contains(std::string("Refusing to extract [") + (kFixtures / c.file).string() +
                             "]: unsafe entry [" + c.entry + "]"))
        << c.file;
    // symlink_status makes a dangling link still count as existing, which status alone would miss.
    EXPECT_FALSE(fs::exists(fs::symlink_status(c.outside))) << c.file;
    EXPECT_FALSE(fs::exists(dest / "ok.txt")) << "nothing is written: " << c.file;
  }
}

TEST_F(ZipTest, ExistingLinkInDestinationCannotCarryEntriesOut) {
  fs::create_directories(root_ / "dest");
  fs::create_directories(root_ / "elsewhere");
  // dest/dir is a link into elsewhere, and good.zip holds dir/tool.sh. Following the link would
  // put tool.sh outside dest, so the whole extraction must fail instead.
  fs::create_directory_symlink(root_ / "elsewhere", root_ / "dest/dir");
  EXPECT_FALSE(await(HXZipUtils::extractFrom((kFixtures / "good.zip").string(), (root_ / "dest").string())));
  EXPECT_FALSE(fs::exists(root_ / "elsewhere/tool.sh"));
}

TEST_F(ZipTest, UnreadableArchiveAndMissingArguments) {
  writeFile(root_ / "bad.zip", "not a zip");
  EXPECT_FALSE(await(HXZipUtils::extractFrom((root_ / "bad.zip").string(), (root_ / "o").string())));

  LogCapture log;
  int calls = 0;
  // An empty source or destination gives an invalid future at once yet still calls the completion,
  // which is why calls ends at 2.
  EXPECT_FALSE(HXZipUtils::extractFrom("", "/tmp", [&](bool) { ++calls; }).valid());
  EXPECT_FALSE(HXZipUtils::zipFrom("/tmp", "", [&](bool) { ++calls; }).valid());
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(log.contains("extractFrom must have a source and destination"));
  EXPECT_TRUE(log.contains("zipFrom must have a source and destination"));
}

TEST_F(ZipTest, DeclaredContentsCountEntriesAndUnpackedBytes) {
  std::string error;
  const auto good = HXZipUtils::declaredContents((kFixtures / "good.zip").string(), error);
  ASSERT_TRUE(good) << error;
  // good.zip declares four entries totalling 22 unpacked bytes; nothing is extracted to find this.
  EXPECT_EQ(good->entries, 4u);
  EXPECT_EQ(good->bytes, 22u);
  // A missing archive yields an empty result and fills error with a message.
  EXPECT_FALSE(HXZipUtils::declaredContents((root_ / "missing.zip").string(), error));
  EXPECT_FALSE(error.empty());
}
