/*
 * Covers how HXM3UFile reads and writes playlist.m3u and how HXSTVPFile names, recognises, cleans,
 * exports and imports package folders and zip archives. The fixture builds lists/Game.stvp with
 * three placeholder clips and puts outside.mp4 next to the package, so refused paths that would
 * escape it point at a real file. The reader tests compare against absolute paths built by clip().
 * Export returns a shared_future, which await bounds with a timeout. Import answers directly. Each
 * also reports through a completion callback that the tests check against the result.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "destinations/HXOfflineRecordingBuilder.h"
#include "foundation/HXUtils.h"
#include "foundation/HXZipUtils.h"
#include "replay/HXM3UFile.h"
#include "replay/HXSTVPFile.h"
#include "replay/PlaylistTestSupport.h"
#include "support/LogCapture.h"

namespace fs = std::filesystem;
using namespace playlisttest;

namespace {

// The folder comes from the STREVIO_FIXTURES_DIR compile definition. The import test uses its
// good, absolute, dotdot and symlink archives.
const fs::path kZipFixtures = fs::path(STREVIO_FIXTURES_DIR) / "zip";

class PlaylistFilesTest : public ::testing::Test {
 protected:
  // The clips only hold "x": the reader checks that they exist, not that they can be decoded.
  void SetUp() override {
    folder_ = docs_.dir().path() / "lists" / "Game.stvp";
    fs::create_directories(folder_);
    for (const char* name : {"a.mp4", "b.mov", "c d.mp4"}) writeText((folder_ / name).string(), "x");
    writeText((docs_.dir().path() / "lists" / "outside.mp4").string(), "x");
  }
  std::string clip(const std::string& name) const { return (folder_ / name).string(); }
  // Overwrites the list inside the package and reads it with the second argument set to true.
  // std::nullopt means the whole file was refused, which ReaderLogsAndExtension ties to its
  // extension.
  std::optional<std::vector<std::string>> read(const std::string& text, const std::string& file = "playlist.m3u") {
    writeText((folder_ / file).string(), text);
    return HXM3UFile::loadPlaylistFile((folder_ / file).string(), true);
  }

  ScopedDocuments docs_;
  fs::path folder_;
};

// The rules in the table: reading starts at the "#EXTM3U" header, which may have text before it.
// Items come as #EXTINF and path pairs, and a bad pair costs only itself. An empty line stops the
// reading, and a trailing #EXTINF without a path is dropped. Missing files are skipped, duplicates
// are kept, and only plain names inside the package pass. A missing header gives an empty list,
// not std::nullopt.
TEST_F(PlaylistFilesTest, ReaderTable) {
  const std::string pairA = "#EXTINF:1,KRN - a\na.mp4\n";
  const std::string pairB = "#EXTINF:2,KRN - b\nb.mov\n";
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"line feeds", "#EXTM3U\n" + pairA + pairB, {"a.mp4", "b.mov"}},
      {"CR LF", "#EXTM3U\r\n#EXTINF:1,KRN - a\r\na.mp4\r\n#EXTINF:2,KRN - b\r\nb.mov\r\n", {"a.mp4", "b.mov"}},
      {"lone CR", "#EXTM3U\r#EXTINF:1,KRN - a\ra.mp4\r", {"a.mp4"}},
      {"text before the header", "x #EXTM3U\n" + pairA, {"a.mp4"}},
      {"no header", "#EXTINF:1,KRN - a\na.mp4\n", {}},
      {"malformed pair costs that pair only", "#EXTM3U\n#BAD\na.mp4\n" + pairB, {"b.mov"}},
      {"empty line ends the reading", "#EXTM3U\n" + pairA + "\n" + pairB, {"a.mp4"}},
      {"item line last, no path line", "#EXTM3U\n" + pairA + "#EXTINF:2,KRN - b", {"a.mp4"}},
      {"missing clip skipped", "#EXTM3U\n#EXTINF:1,KRN - z\nzz.mp4\n" + pairB, {"b.mov"}},
      {"blank in a name, twice listed", "#EXTM3U\n#EXTINF:1,KRN - c d\nc d.mp4\n#EXTINF:1,KRN - c d\nc d.mp4\n",
       {"c d.mp4", "c d.mp4"}},
      {"parent folder refused", "#EXTM3U\n#EXTINF:1,KRN - o\n../outside.mp4\n" + pairB, {"b.mov"}},
      {"absolute path refused", "#EXTM3U\n#EXTINF:1,KRN - o\n" + (folder_.parent_path() / "outside.mp4").string() +
                                    "\n" + pairB,
       {"b.mov"}},
      {"sub folder refused", "#EXTM3U\n#EXTINF:1,KRN - o\nsub/a.mp4\n" + pairB, {"b.mov"}},
      {"dot names refused", "#EXTM3U\n#EXTINF:1,KRN - o\n..\n#EXTINF:1,KRN - o\n.\n" + pairB, {"b.mov"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> expected;
    for (const auto& n : c.expected) expected.push_back(clip(n));
    const auto got = read(c.text);
    // Every text in the table is read into some list; only the file's extension leads to
    // std::nullopt.
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, expected);
  }
}

// The extension check is case-sensitive, so ".M3U" is refused like ".txt". A missing clip is
// logged in file-URL form, as fileUrlText gives it, not as a plain path.
TEST_F(PlaylistFilesTest, ReaderLogsAndExtension) {
  LogCapture log;
  EXPECT_FALSE(read("#EXTM3U\n", "list.M3U").has_value());
  EXPECT_FALSE(read("#EXTM3U\n", "list.txt").has_value());
  read("#EXTM3U\n#BAD\na.mp4\n#EXTINF:1,KRN - z\nzz.mp4\n#EXTINF:2,KRN - b");
  EXPECT_TRUE(log.contains("Invalid playlist item [#BAD]"));
  const std::string missing = HXOfflineRecordingBuilder::fileUrlText(clip("zz.mp4"));
  EXPECT_TRUE(log.contains("Playlist file does not exist [" + missing + "]"));
  read("nothing\n");
  EXPECT_TRUE(log.contains("Invalid playlist header [nothing]"));
}

TEST_F(PlaylistFilesTest, AbsoluteFormRoundTrips) {
  const std::string list = HXM3UFile::savePlaylistFile(folder_.string(), "abs", {clip("c d.mp4"), clip("a.mp4")});
  EXPECT_EQ(list, (folder_ / "abs.m3u").string());
  const std::string text = readText(list);
  EXPECT_NE(text.find("file://" + folder_.string() + "/c%20d.mp4\n"), std::string::npos) << text;
  const auto got = HXM3UFile::loadPlaylistFile(list);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, (std::vector<std::string>{clip("c d.mp4"), clip("a.mp4")}));
}

// playlistPath adds ".stvp" unless the name ends in it; "Game.STVP" is kept as given. A folder
// counts as a playlist only once playlist.m3u is in it. isPlaylistVideo accepts a file in a
// package under the user root but not one in the documents package. Preparing a package again
// removes its list, so loading it then gives std::nullopt.
TEST_F(PlaylistFilesTest, PackageNamingAndRecognition) {
  const std::string root = HXUtils::userPlaylistPath();
  EXPECT_EQ(HXSTVPFile::playlistPath("Game"), root + "/Game.stvp");
  EXPECT_EQ(HXSTVPFile::playlistPath("Game.stvp"), root + "/Game.stvp");
  EXPECT_EQ(HXSTVPFile::playlistPath("Game.STVP"), root + "/Game.STVP");
  EXPECT_FALSE(HXSTVPFile::playlistExists("Game"));
  EXPECT_EQ(HXSTVPFile::initializePlaylist("Game"), root + "/Game.stvp");
  EXPECT_TRUE(HXSTVPFile::playlistExists("Game.stvp"));
  EXPECT_FALSE(HXSTVPFile::isPlaylist(root + "/Game.stvp"));
  writeText(root + "/Game.stvp/playlist.m3u", "#EXTM3U\n");
  EXPECT_TRUE(HXSTVPFile::isPlaylist(root + "/Game.stvp"));
  EXPECT_TRUE(HXSTVPFile::isPlaylistVideo(root + "/Game.stvp/x.mp4"));
  EXPECT_FALSE(HXSTVPFile::isPlaylist(""));
  EXPECT_FALSE(HXSTVPFile::isPlaylistVideo(clip("a.mp4")));
  // Preparing again drops the old list only.
  writeText(root + "/Game.stvp/keep.mp4", "x");
  HXSTVPFile::initializePlaylist("Game");
  EXPECT_EQ(treeOf(root + "/Game.stvp"), std::vector<std::string>{"keep.mp4"});
  EXPECT_FALSE(HXSTVPFile::loadStrevioPlaylist(root + "/Game.stvp").has_value());
}

TEST_F(PlaylistFilesTest, CleanupRemovesStraysOnly) {
  writeText(clip(".DS_Store"), "x");
  writeText(clip("playlist.m3u"), "#EXTM3U\n");
  HXSTVPFile::cleanup({clip("a.mp4"), clip("c d.mp4")}, folder_.string());
  EXPECT_EQ(treeOf(folder_), (std::vector<std::string>{"a.mp4", "c d.mp4", "playlist.m3u"}));
}

// Gives false for an invalid future or one not ready within 120 s, so a stuck export fails the
// test instead of hanging it.
bool await(const std::shared_future<bool>& f) {
  if (!f.valid() || f.wait_for(std::chrono::seconds(120)) != std::future_status::ready) return false;
  return f.get();
}

// The older file at the archive path is replaced. Every clip is archived, b.mov included even
// though the list leaves it out, while .DS_Store is not. No ".partial" file remains.
TEST_F(PlaylistFilesTest, ExportListsThePackageAtTheArchiveRoot) {
  writeText(clip("playlist.m3u"), "#EXTM3U\n#EXTINF:1,KRN - a\na.mp4\n");
  writeText(clip(".DS_Store"), "x");
  const std::string archive = (docs_.dir().path() / "out" / "Game.stvp").string();
  fs::create_directories(fs::path(archive).parent_path());
  writeText(archive, "old archive");
  bool reported = false;
  EXPECT_TRUE(await(HXSTVPFile::exportPlaylist(folder_.string(), archive, [&](bool ok) { reported = ok; })));
  EXPECT_TRUE(reported);
  EXPECT_EQ(zipEntries(archive), (std::vector<std::string>{"a.mp4", "b.mov", "c d.mp4", "playlist.m3u"}));
  EXPECT_FALSE(fs::exists(archive + ".partial"));
}

// Each case must fail through both the future and the callback. Afterwards the package is
// unchanged, the folder that took the archive's name is still a folder, and no archive exists for
// the package holding a link to a file outside it.
TEST_F(PlaylistFilesTest, ExportFailuresAreReported) {
  writeText(clip("playlist.m3u"), "#EXTM3U\n");
  struct Case {
    const char* what;
    std::string package, archive;
  };
  const fs::path out = docs_.dir().path() / "out";
  fs::create_directories(out / "taken.stvp");
  const fs::path linked = docs_.dir().path() / "lists" / "Linked.stvp";
  writeText((linked / "playlist.m3u").string(), "#EXTM3U\n");
  writeText((docs_.dir().path() / "secret.txt").string(), "secret");
  fs::create_symlink(docs_.dir().path() / "secret.txt", linked / "a.mp4");
  const std::vector<Case> cases = {
      {"archive inside the package", folder_.string(), clip("Game.stvp")},
      {"archive is the package", folder_.string(), folder_.string()},
      {"not a playlist", (docs_.dir().path() / "lists").string(), (out / "x.stvp").string()},
      {"a folder has the archive's name", folder_.string(), (out / "taken.stvp").string()},
      {"unwritable place", folder_.string(), "/proc/strevio-no/x.stvp"},
      {"a link in the package", linked.string(), (out / "linked.stvp").string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starting at true means a pass needs the callback to have actually run and reported false.
    bool reported = true;
    EXPECT_FALSE(await(HXSTVPFile::exportPlaylist(c.package, c.archive, [&](bool ok) { reported = ok; })));
    EXPECT_FALSE(reported);
  }
  EXPECT_EQ(treeOf(folder_), (std::vector<std::string>{"a.mp4", "b.mov", "c d.mp4", "playlist.m3u"}));
  EXPECT_TRUE(fs::is_directory(out / "taken.stvp"));
  EXPECT_FALSE(fs::exists(out / "linked.stvp"));
}

// Import replaces the existing package entirely, so old.mp4 is gone. The list then reads back as a
// path inside the new location.
TEST_F(PlaylistFilesTest, ImportReplacesThePackage) {
  writeText(clip("playlist.m3u"), "#EXTM3U\n#EXTINF:1,KRN - a\na.mp4\n");
  const std::string archive = (docs_.dir().path() / "Game.stvp").string();
  ASSERT_TRUE(await(HXSTVPFile::exportPlaylist(folder_.string(), archive, nullptr)));
  const std::string target = HXSTVPFile::playlistPath("Game.stvp");
  writeText(target + "/old.mp4", "old");
  bool reported = false;
  EXPECT_TRUE(HXSTVPFile::importPlaylist(archive, target, [&](bool ok) { reported = ok; }));
  EXPECT_TRUE(reported);
  EXPECT_EQ(treeOf(target), (std::vector<std::string>{"a.mp4", "b.mov", "c d.mp4", "playlist.m3u"}));
  EXPECT_EQ(*HXSTVPFile::loadStrevioPlaylist(target), std::vector<std::string>{target + "/a.mp4"});
  // No staging folder is left beside it.
  EXPECT_EQ(treeOf(HXUtils::userPlaylistPath()).front(), "Game.stvp");
}

// Each refused archive leaves the whole documents tree as it was and keep.mp4 readable.
// garbage.stvp is written only on its own turn, so the snapshot before that attempt already
// includes it. missing.stvp is never created, and plain.zip is a valid zip without a playlist.
TEST_F(PlaylistFilesTest, HostileArchivesAreRefusedWithNothingWritten) {
  const std::string target = HXSTVPFile::playlistPath("Game.stvp");
  writeText(target + "/playlist.m3u", "#EXTM3U\n");
  writeText(target + "/keep.mp4", "keep");
  const std::string notAPlaylist = (docs_.dir().path() / "plain.zip").string();
  fs::copy_file(kZipFixtures / "good.zip", notAPlaylist);
  const std::string garbage = (docs_.dir().path() / "garbage.stvp").string();
  for (const std::string& archive : {(kZipFixtures / "absolute.zip").string(), (kZipFixtures / "dotdot.zip").string(),
                                     (kZipFixtures / "symlink.zip").string(), notAPlaylist, garbage,
                                     (docs_.dir().path() / "missing.stvp").string()}) {
    SCOPED_TRACE(archive);
    if (archive == garbage) writeText(garbage, "not a zip");
    const auto was = treeOf(docs_.dir().path());
    bool reported = true;
    EXPECT_FALSE(HXSTVPFile::importPlaylist(archive, target, [&](bool ok) { reported = ok; }));
    EXPECT_FALSE(reported);
    EXPECT_EQ(treeOf(docs_.dir().path()), was);
    EXPECT_EQ(readText(target + "/keep.mp4"), "keep");
  }
}

// The archive is made with the plain zipFrom, not exportPlaylist. outside.mp4 is put at the
// playlist root, so "../outside.mp4" would resolve to a real file if it were followed.
TEST_F(PlaylistFilesTest, ImportedListCannotReachOutsideItsPackage) {
  // A list of an archive that names clips elsewhere loads none of them.
  const fs::path staged = docs_.dir().path() / "staged";
  writeText((staged / "playlist.m3u").string(),
            "#EXTM3U\n#EXTINF:1,KRN - o\n../outside.mp4\n#EXTINF:1,KRN - p\n/etc/passwd\n#EXTINF:1,KRN - v\nv.mp4\n");
  writeText((staged / "v.mp4").string(), "x");
  const std::string archive = (docs_.dir().path() / "Sneaky.stvp").string();
  ASSERT_TRUE(await(HXZipUtils::zipFrom(staged.string(), archive)));
  const std::string target = HXSTVPFile::playlistPath("Sneaky.stvp");
  writeText(HXUtils::userPlaylistPath() + "/outside.mp4", "x");
  // This call passes no callback.
  ASSERT_TRUE(HXSTVPFile::importPlaylist(archive, target));
  EXPECT_EQ(*HXSTVPFile::loadStrevioPlaylist(target), std::vector<std::string>{target + "/v.mp4"});
}

}  // namespace
