/*
 * Tests the HXUtils helpers: folder paths, file naming, directory copy and listing, secret
 * masking, string, colour, geometry, network and live-time formatting, log zipping and crash-log
 * text. The UtilsTest fixture makes a private temporary root with mkdtemp and saves four
 * environment variables. It then points them into that root, so every folder helper resolves and
 * creates paths only inside it. TearDown puts each variable back, or unsets it if it was unset
 * before, clears the shared alert presenter and deletes the root. RecordingPresenter and
 * LogCapture let tests check alerts and log lines; tests written with TEST rather than TEST_F
 * leave the environment untouched.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "foundation/HXAlertPresenter.h"
#include "foundation/HXUtils.h"
#include "foundation/HXZipUtils.h"
#include "platform/MediaTime.h"
#include "support/LogCapture.h"

namespace fs = std::filesystem;

namespace {

// Creates any missing parent folders first, so a test can place a file at any depth in one call.
// The ofstream is a temporary, so the text is written and the file closed before the next
// statement runs.
void touch(const fs::path& p, const std::string& text = "x") {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

// A temporary home with the XDG variables pointing into it; restores them after.
class UtilsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the trailing XXXXXX in place, so the template must be a writable array
    // rather than a string literal.
    char tmpl[] = "/tmp/strevio-utils-XXXXXX";
    root_ = mkdtemp(tmpl);
    // Each variable is saved before it is overwritten, with nullopt marking one that was unset, so
    // TearDown can tell "restore" apart from "unset".
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_DOCUMENTS_DIR", "XDG_CONFIG_HOME"}) {
      const char* v = std::getenv(name);
      saved_.push_back({name, v ? std::optional<std::string>(v) : std::nullopt});
    }
    // The final 1 makes setenv replace any value the process already had.
    setenv("HOME", (root_ / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    setenv("XDG_DOCUMENTS_DIR", (root_ / "docs").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
  }
  void TearDown() override {
    for (auto& [name, value] : saved_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
    // Clearing the shared presenter keeps a RecordingPresenter installed by one test from
    // receiving the alerts of later tests.
    HXAlertPresenter::setShared(nullptr);
    fs::remove_all(root_);
  }
  fs::path root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Records every alert as a (title, body) pair in call order. chooseDirectory answers immediately
// with nullopt, so no test ever waits for a directory choice.
class RecordingPresenter : public HXAlertPresenter {
 public:
  void showAlert(const std::string& title, const std::string& body) override {
    alerts.emplace_back(title, body);
  }
  void chooseDirectory(std::function<void(std::optional<std::string>)> done) override {
    done(std::nullopt);
  }
  std::vector<std::pair<std::string, std::string>> alerts;
};

}  // namespace

// Every getter must return its path under the temporary root and also leave that folder on disk,
// which shows the getters create folders as they resolve them.
TEST_F(UtilsTest, FoldersAreCreatedUnderTheXdgRoots) {
  const std::string replay = HXUtils::userReplayClipsRootPath();
  EXPECT_EQ(replay, (root_ / "docs/Strevio/video clips/replay clips").string());
  EXPECT_TRUE(fs::is_directory(replay));

  // The table holds plain function pointers, so each entry must be a static getter that takes no
  // arguments and returns a std::string.
  const struct {
    std::string (*op)();
    const char* expected;
  } cases[] = {
      {HXUtils::applicationSupportPath, "data/Strevio"},
      {HXUtils::applicationStoresPath, "data/Strevio/stores"},
      {HXUtils::applicationTempPath, "data/Strevio/tmp"},
      {HXUtils::userDocumentsPath, "docs/Strevio"},
      {HXUtils::userArchivePath, "docs/Strevio/archive"},
      {HXUtils::userOfflineStreamPath, "docs/Strevio/offline"},
      {HXUtils::userOverlaysPath, "docs/Strevio/overlays"},
      {HXUtils::userLocalAdsPath, "docs/Strevio/video clips/local ads"},
      {HXUtils::userRollsPath, "docs/Strevio/video clips/rolls"},
      {HXUtils::userLogPath, "docs/Strevio/logs"},
      {HXUtils::userImagesPath, "docs/Strevio/images"},
      {HXUtils::userTransitionsPath, "docs/Strevio/transitions"},
      {HXUtils::userCustomEncoderPath, "docs/Strevio/encoder_presets"},
      {HXUtils::userPlaylistPath, "docs/Strevio/playlists"},
      {HXUtils::defaultReplayServerHLSPath, "docs/Strevio/ovr/hls"},
      {HXUtils::defaultReplayServerRecordPath, "docs/Strevio/ovr/record"},
      {HXUtils::userExtrasPath, "docs/Strevio/extras"},
      {HXUtils::userTempPath, "docs/Strevio/.temp"},
  };
  for (const auto& c : cases) {
    const std::string path = c.op();
    EXPECT_EQ(path, (root_ / c.expected).string());
    EXPECT_TRUE(fs::is_directory(path)) << path;
  }
}

// The first call uses HOME/Documents because XDG_DOCUMENTS_DIR is unset and no user-dirs file
// exists. The second call reads the file's XDG_DOCUMENTS_DIR line, skips the comment line and
// expands $HOME. The differing results show that the path is worked out again on each call.
TEST_F(UtilsTest, DocumentsFolderFallsBackToUserDirsThenHome) {
  unsetenv("XDG_DOCUMENTS_DIR");
  EXPECT_EQ(HXUtils::userDocumentsPath(), (root_ / "home/Documents/Strevio").string());
  touch(root_ / "config/user-dirs.dirs", "# comment\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
  EXPECT_EQ(HXUtils::userDocumentsPath(), (root_ / "home/Dokumente/Strevio").string());
}

TEST_F(UtilsTest, FailedFolderCreationLogsAlertsAndAnswersNothing) {
  auto presenter = std::make_shared<RecordingPresenter>();
  HXAlertPresenter::setShared(presenter);
  // A plain file sits where the documents folder belongs, so the logs folder beneath it cannot be
  // made. The expected error names that parent path with the system's "Not a directory" text.
  touch(root_ / "docs/Strevio");  // a file where the application folder belongs
  LogCapture log;
  EXPECT_EQ(HXUtils::userLogPath(), "");
  const std::string path = (root_ / "docs/Strevio").string();
  EXPECT_TRUE(log.contains("Error creating path [" + path + "] -> Not a directory"));
  // Exactly one alert is expected for the one failed call.
  ASSERT_EQ(presenter->alerts.size(), 1u);
  EXPECT_EQ(presenter->alerts[0].first, "Failed To Create Path");
  EXPECT_EQ(presenter->alerts[0].second,
            "Program failed to create required folder:\n" + path +
                "\nThis may be a critical failure for some features.\nContact support for "
                "assistance.");
}

// The title becomes a single folder: nullopt returns the base unchanged, and '/' is replaced by
// '_'. So "../../etc" becomes ".._.._etc" and stays inside base.
TEST_F(UtilsTest, StreamReplayClipsPathUsesTheBroadcastTitleAsOneFolder) {
  const std::string base = (root_ / "replays").string();
  EXPECT_EQ(HXUtils::streamReplayClipsPath(base, std::nullopt), base);
  EXPECT_EQ(HXUtils::streamReplayClipsPath(base, "Final"), base + "/Final");
  EXPECT_EQ(HXUtils::streamReplayClipsPath(base, "../../etc"), base + "/.._.._etc");
  EXPECT_TRUE(fs::is_directory(base + "/Final"));
}

// Traced rules: a trailing "_digits" before the extension is replaced ("clip_7.mp4", n 0 gives
// "clip_0.mp4"). Taken names push n up until a name is free: taken_0 and taken_1 exist, so
// "taken.mp4" gives "taken_2.mp4". Only the last extension counts ("archive.tar.gz" gives
// "archive.tar_0.gz"). A "_7" inside the stem is kept ("clip_7_final_0.mp4").
TEST_F(UtilsTest, RecursiveFileNamer) {
  const fs::path dir = root_ / "clips_12";
  touch(dir / "taken_0.mp4");
  touch(dir / "taken_1.mp4");
  touch(dir / "noext_0");
  const struct {
    int n;
    std::string name;
    std::string expected;
  } cases[] = {
      {0, "clip.mp4", "clip_0.mp4"},
      {0, "clip_7.mp4", "clip_0.mp4"},
      {3, "clip.mp4", "clip_3.mp4"},
      {0, "taken.mp4", "taken_2.mp4"},
      {0, "taken_0.mp4", "taken_2.mp4"},
      {0, "noext", "noext_1"},
      {0, "clip_7_final.mp4", "clip_7_final_0.mp4"},
      {0, "archive.tar.gz", "archive.tar_0.gz"},
  };
  for (const auto& c : cases) {
    // The "_12" of the folder never cuts the path.
    EXPECT_EQ(HXUtils::recursiveFileNamer(c.n, (dir / c.name).string()), (dir / c.expected).string())
        << c.name;
  }
}

// The clock is not controlled, so only the length and the separator positions are checked against
// a sample of the same shape. In "/a/show-2024-03-01-17:05:09", index 12 is the dash after the
// year and index 21 is the first colon. In "replay-17-05-09", index 9 is the dash after the hour.
TEST_F(UtilsTest, DateAndTimeAppendersInsertBeforeTheExtension) {
  const std::string dated = HXUtils::dateStringAppender("/a/show.flv");
  ASSERT_EQ(dated.size(), std::string("/a/show-2024-03-01-17:05:09.flv").size());
  EXPECT_EQ(dated.rfind("/a/show-", 0), 0u);
  EXPECT_EQ(dated.substr(dated.size() - 4), ".flv");
  EXPECT_EQ(dated[12], '-');
  EXPECT_EQ(dated[21], ':');
  const std::string timed = HXUtils::timeStringAppender("replay");
  ASSERT_EQ(timed.size(), std::string("replay-17-05-09").size());
  EXPECT_EQ(timed.find('.'), std::string::npos);
  EXPECT_EQ(timed[9], '-');
}

TEST_F(UtilsTest, CopySourceDirReplacesTheDestinationOnlyWhenTheCopyWorked) {
  touch(root_ / "src/a.txt", "new");
  touch(root_ / "src/sub/b.txt", "newer");
  touch(root_ / "dst/old.txt", "old");
  EXPECT_TRUE(HXUtils::copySourceDir((root_ / "src").string(), (root_ / "dst").string()));
  EXPECT_TRUE(fs::exists(root_ / "dst/sub/b.txt"));
  EXPECT_FALSE(fs::exists(root_ / "dst/old.txt"));

  LogCapture log;
  // A missing source returns false, leaves the earlier copy in dst intact and logs one line.
  EXPECT_FALSE(HXUtils::copySourceDir((root_ / "missing").string(), (root_ / "dst").string()));
  EXPECT_TRUE(fs::exists(root_ / "dst/a.txt"));  // untouched
  EXPECT_EQ(log.count("+[HXUtils copySourceDir:toDestDir:]: No such file or directory"), 1);
  // Fails if any entry in the root has ".dst." in its name, so a failed copy must leave nothing
  // beside the destination.
  for (const auto& e : fs::directory_iterator(root_))
    EXPECT_EQ(e.path().filename().string().find(".dst."), std::string::npos) << "leftover " << e.path();
}

// Matching is case-sensitive, so b.MP4 does not match ".mp4". The extension is passed both with
// and without its dot here.
TEST_F(UtilsTest, FindFilesByExtension) {
  touch(root_ / "list/a.mp4");
  touch(root_ / "list/b.MP4");
  touch(root_ / "list/c.mov");
  auto with = HXUtils::findFilesInDirWithExtension((root_ / "list").string(), ".mp4");
  ASSERT_TRUE(with);
  EXPECT_EQ(*with, std::vector<std::string>{(root_ / "list/a.mp4").string()});
  auto without = HXUtils::findFilesInDirWithoutExtension((root_ / "list").string(), "mp4");
  ASSERT_TRUE(without);
  // "Without" mp4 keeps b.MP4 and c.mov, so the count is 2.
  EXPECT_EQ(without->size(), 2u);

  LogCapture log;
  // A missing directory gives an empty optional plus one logged error, not an empty list.
  EXPECT_FALSE(HXUtils::findFilesInDirWithExtension((root_ / "nope").string(), "mp4"));
  EXPECT_TRUE(log.contains("Error in +[HXUtils findFilesInDir:predicate:] with No such file or directory"));
}

// Keys are matched without regard to case or position of the secret word, as "Api_Token",
// "PrivateKey" and "authHeader" show. A matching key's whole value is replaced by the mask string,
// whether it is an object, an array or a number. Other objects and arrays are searched at every
// depth, and non-secret keys such as username and streamName are kept.
TEST(UtilsFilter, MasksEverySecretLookingKeyThroughNesting) {
  const auto input = nlohmann::json::parse(R"({
    "username": "ann",
    "password": "p1",
    "nested": {"secret": "s1", "title": "t", "Api_Token": "x"},
    "list": [{"key": "k1"}, "plain", [{"PrivateKey": "pk"}]],
    "private_key": {"inner": "whole object hidden"},
    "Cookie": 5,
    "authHeader": "Bearer abc",
    "credentials": ["a", "b"],
    "streamName": "main"
  })");
  const auto out = HXUtils::filterDictionary(input);
  const auto expected = nlohmann::json::parse(R"({
    "username": "ann",
    "password": "*******",
    "nested": {"secret": "*******", "title": "t", "Api_Token": "*******"},
    "list": [{"key": "*******"}, "plain", [{"PrivateKey": "*******"}]],
    "private_key": "*******",
    "Cookie": "*******",
    "authHeader": "*******",
    "credentials": "*******",
    "streamName": "main"
  })");
  EXPECT_EQ(out, expected);
  // A value that is not an object comes back unchanged.
  EXPECT_EQ(HXUtils::filterDictionary(nlohmann::json("text")), nlohmann::json("text"));
}

// An empty needle always counts as contained, and a needle longer than the text never does.
TEST(UtilsStrings, ContainsIgnoresCase) {
  EXPECT_TRUE(HXUtils::stringContains("Hello World", "WORLD"));
  EXPECT_TRUE(HXUtils::stringContains("abc", ""));
  EXPECT_FALSE(HXUtils::stringContains("abc", "abcd"));
}

// Each two-digit channel is divided by 255, so 0x80 gives 128/255. Empty or non-hex text gives
// black. A doubled '#' and a "0x" prefix are both stripped. Alpha is 1 in every case.
TEST(UtilsColors, FromHex) {
  const struct {
    const char* text;
    HXColor expected;
  } cases[] = {
      {"#FF8000", {1, 128 / 255.0, 0, 1}},
      {"", HXColor::black()},
      {"zz", HXColor::black()},
      {"##00ff00", {0, 1, 0, 1}},
      {"0x0000FF", {0, 0, 1, 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(HXUtils::colorFromHex(c.text), c.expected) << c.text;
  // Compared exactly, so any change to the brand constants breaks these two checks.
  EXPECT_EQ(HXUtils::brandColor(), (HXColor{0, 0.6, 0.863, 1}));
  EXPECT_EQ(HXUtils::brandColorDark(), (HXColor{0, 0.42, 0.6, 1}));
}

// -1 is the "unset" marker: a point is undefined only when both coordinates are -1, and a rect
// only when all four values are.
TEST(UtilsGeometry, UnsetMarkers) {
  EXPECT_FALSE(HXUtils::isPointDefined(-1, -1));
  EXPECT_TRUE(HXUtils::isPointDefined(0, 0));
  EXPECT_TRUE(HXUtils::isPointDefined(-1, 0));
  EXPECT_FALSE(HXUtils::isRectDefined(-1, -1, -1, -1));
  EXPECT_TRUE(HXUtils::isRectDefined(-1, -1, -1, 0));
}

TEST(UtilsNetwork, AddressChoice) {
  // Loopback and link-local addresses are skipped; when nothing else is left, the text "Not found"
  // is returned.
  EXPECT_EQ(HXUtils::firstExternalAddress({"127.0.0.1", "::1", "fe80::1%eth0"}), "Not found");
  EXPECT_EQ(HXUtils::firstExternalAddress({"127.0.0.1", "192.168.1.4", "10.0.0.1"}), "192.168.1.4");
  LogCapture log;
  const std::string ip = HXUtils::getIPAddress();
  EXPECT_FALSE(ip.empty());
  // getIPAddress must log exactly one line, with the bracketed prefix checked next.
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].message.rfind("+[HXUtils getIPAddress]: [", 0), 0u);
  EXPECT_EQ(HXUtils::getLocalHostIP(), "127.0.0.1");
}

TEST(UtilsLiveTime, Texts) {
  EXPECT_EQ(HXUtils::formattedTimeStringForCurrentLiveVideoTime(), "00:00:00");  // before go-live
  // A negative time, and a default-built invalid MediaTime, both show zeros.
  EXPECT_EQ(HXUtils::formattedTimeStringForLiveVideoTime(MediaTime{-60000, 60000, MediaTime::kValid, 0}),
            "00:00:00");
  EXPECT_EQ(HXUtils::formattedTimeStringForLiveVideoTime(MediaTime{}), "00:00:00");
  // 3723 × 60000 + 59999 at timescale 60000 is 3723.99998 s. Fractions are dropped, so it shows
  // 3723 s = 01:02:03.
  EXPECT_EQ(HXUtils::formattedTimeStringForLiveVideoTime(
                MediaTime{int64_t{3723} * 60000 + 59999, 60000, MediaTime::kValid, 0}),
            "01:02:03");
  // 60 s plus 30.5 s is 90.5 s, shown as 00:01:30. With -100 the total of -40 s is shown as
  // 00:00:00.
  EXPECT_EQ(HXUtils::formattedTimeStringForTotalLiveVideoTime(
                MediaTime{60 * 60000, 60000, MediaTime::kValid, 0}, 30.5),
            "00:01:30");
  EXPECT_EQ(HXUtils::formattedTimeStringForTotalLiveVideoTime(
                MediaTime{60 * 60000, 60000, MediaTime::kValid, 0}, -100),
            "00:00:00");
}

TEST(UtilsEnvironment, CloudHostMatch) {
  // A host matches when it equals the first name or is a subdomain of the second. Empty names
  // match nothing.
  EXPECT_TRUE(HXUtils::isBriscaCloudEnv("staging.example", "staging.example", "cloud.example"));
  EXPECT_TRUE(HXUtils::isBriscaCloudEnv("team.cloud.example", "staging.example", "cloud.example"));
  EXPECT_FALSE(HXUtils::isBriscaCloudEnv("other.example", "staging.example", "cloud.example"));
  EXPECT_FALSE(HXUtils::isBriscaCloudEnv("anything", "", ""));
}

TEST_F(UtilsTest, CompressLogsZipsWithoutDeletingLogs) {
  const fs::path logs = HXUtils::userLogPath();
  touch(logs / "old.log", "old");
  touch(logs / "newest.log", "newest");
  touch(logs / "halvex-logs-2020-01-01_00-00.zip", "stale zip");
  // Write times are set explicitly so "newest" does not depend on how fast the files were created.
  const auto now = fs::file_time_type::clock::now();
  fs::last_write_time(logs / "old.log", now - std::chrono::hours(13));
  fs::last_write_time(logs / "newest.log", now);

  // The full archive gets a name stamped with date and time to the minute, so its length matches
  // the sample name. Older archives are deleted, and the .log files are kept.
  const std::string all = HXUtils::compressLogs(false);
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.rfind((logs / "halvex-logs-").string(), 0), 0u);
  EXPECT_EQ(all.size(), (logs / "halvex-logs-2024-03-01_17-05.zip").string().size());
  EXPECT_TRUE(fs::exists(all));
  EXPECT_FALSE(fs::exists(logs / "halvex-logs-2020-01-01_00-00.zip"));
  EXPECT_TRUE(fs::exists(logs / "old.log"));  // retention is the logger's business
  EXPECT_TRUE(fs::exists(logs / "newest.log"));

  // With true only the newest log goes in. The listing shows that neither older logs nor the zip
  // just made are included.
  const std::string newest = HXUtils::compressLogs(true);
  ASSERT_FALSE(newest.empty());
  EXPECT_TRUE(fs::exists(newest));
  const fs::path out = root_ / "unpacked";
  // get() waits for the extraction and yields whether it worked.
  auto done = HXZipUtils::extractFrom(newest, out.string());
  ASSERT_TRUE(done.get());
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(out)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"newest.log"});
}

// The crash text is the newest .log, then a "LOG FILE 2 BEGIN" marker, then the second newest. A
// third log and any zip are ignored. A second log that is not valid UTF-8 is dropped. If the
// newest log is not valid UTF-8, the result is nullopt.
TEST_F(UtilsTest, CrashLogTextIsTheNewestTwoLogs) {
  const fs::path logs = HXUtils::userLogPath();
  const auto now = fs::file_time_type::clock::now();
  // Writes the file and then backdates it by age, so the order comes from write time, not from the
  // name.
  const auto put = [&](const char* name, const std::string& text, std::chrono::hours age) {
    touch(logs / name, text);
    fs::last_write_time(logs / name, now - age);
  };
  EXPECT_EQ(HXUtils::applicationLogForCrashManager(), std::nullopt);  // no logs yet

  put("a.log", "newest", std::chrono::hours(0));
  put("halvex-logs-2020-01-01_00-00.zip", "zip", std::chrono::hours(0));
  EXPECT_EQ(HXUtils::applicationLogForCrashManager(), "newest");  // no second log

  put("b.log", "second", std::chrono::hours(1));
  put("c.log", "third", std::chrono::hours(2));
  EXPECT_EQ(HXUtils::applicationLogForCrashManager(), "newest\n\nLOG FILE 2 BEGIN\n\nsecond");

  put("b.log", std::string("bad \xff byte"), std::chrono::hours(1));
  EXPECT_EQ(HXUtils::applicationLogForCrashManager(), "newest");  // the second unreadable

  put("a.log", std::string("bad \xfe byte"), std::chrono::hours(0));
  EXPECT_EQ(HXUtils::applicationLogForCrashManager(), std::nullopt);  // the newest unreadable
}
