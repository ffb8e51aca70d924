/*
 * Checks that saveStrevioPlaylist converts clips into a package under playlistPath(name) and
 * writes the list it reads back. Each item gets a line "#EXTINF:<whole seconds>,KRN - <name>"
 * followed by the file name. The save helper starts a save and waits for its future, then checks
 * that the result matches the completion flag and hands back the progress values seen. The tests
 * cover the encoded streams, clips that share a name, resaves that convert only new clips, partial
 * failure and the empty playlist.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>

#include "foundation/HXUtils.h"
#include "replay/HXM3UFile.h"
#include "replay/HXSTVPFile.h"
#include "replay/PlaylistTestSupport.h"
#include "support/LogCapture.h"
#include "support/ScopedDataHome.h"

namespace fs = std::filesystem;
using namespace playlisttest;

namespace {

class PlaylistSaveTest : public ::testing::Test {
 protected:
  // Sources live under src in the documents folder, away from any package.
  std::string source(const std::string& relative) const { return (docs_.dir().path() / "src" / relative).string(); }

  // Saves and waits; answers the completion's flag.
  bool save(const std::string& name, const std::vector<std::string>& clips, std::vector<float>* progress = nullptr) {
    // The lambdas capture these locals by reference, so the wait below must finish before they go
    // out of scope. The progress pushes are taken under the mutex.
    std::mutex m;
    std::vector<float> seen;
    bool reported = false;
    const auto future = HXSTVPFile::saveStrevioPlaylist(
        name, clips, [&](bool ok) { reported = ok; },
        [&](float p) {
          std::lock_guard lock(m);
          seen.push_back(p);
        });
    EXPECT_EQ(future.wait_for(std::chrono::seconds(240)), std::future_status::ready);
    const bool ok = future.get();
    EXPECT_EQ(ok, reported);
    if (progress) *progress = seen;
    return ok;
  }

  ScopedDataHome data_;
  ScopedDocuments docs_;
};

// 12.7 s is listed as 12: the seconds are cut, not rounded. Both clips must come out as H.264 Main
// at level 41 (4.1), yuv420p, with stereo 48 kHz AAC. The .mov keeps a mov container, and progress
// stays within 0 to 100.
TEST_F(PlaylistSaveTest, SavesConvertedClipsAndTheExactList) {
  makeClip(source("Goal 1.mp4"), 12.7);
  makeClip(source("Intro.mov"), 5.0);
  std::vector<float> progress;
  ASSERT_TRUE(save("Game", {source("Goal 1.mp4"), source("Intro.mov")}, &progress));
  const std::string package = HXSTVPFile::playlistPath("Game");
  EXPECT_EQ(readText(package + "/playlist.m3u"),
            "#EXTM3U\n#EXTINF:12,KRN - Goal 1\nGoal 1.mp4\n#EXTINF:5,KRN - Intro\nIntro.mov\n");
  EXPECT_EQ(treeOf(package), (std::vector<std::string>{"Goal 1.mp4", "Intro.mov", "playlist.m3u"}));
  for (const char* name : {"Goal 1.mp4", "Intro.mov"}) {
    SCOPED_TRACE(name);
    const auto probed = probe(package + "/" + name);
    const auto video = streamOf(probed, "video");
    const auto audio = streamOf(probed, "audio");
    EXPECT_EQ(video.value("codec_name", ""), "h264");
    EXPECT_EQ(video.value("profile", ""), "Main");
    EXPECT_EQ(video.value("level", 0), 41);
    EXPECT_EQ(video.value("pix_fmt", ""), "yuv420p");
    EXPECT_EQ(audio.value("codec_name", ""), "aac");
    EXPECT_EQ(audio.value("sample_rate", ""), "48000");
    EXPECT_EQ(audio.value("channels", 0), 2);
  }
  // The container follows the name.
  EXPECT_NE(probe(package + "/Intro.mov")["format"].value("format_name", "").find("mov"), std::string::npos);
  ASSERT_FALSE(progress.empty());
  for (float p : progress) {
    EXPECT_GE(p, 0.0f);
    EXPECT_LE(p, 100.0f);
  }
  EXPECT_EQ(*HXSTVPFile::loadStrevioPlaylist(package),
            (std::vector<std::string>{package + "/Goal 1.mp4", package + "/Intro.mov"}));
}

// The two sources share a name, so the second is stored as Goal_1.mp4. The third entry repeats the
// first source and reuses Goal.mp4 instead of adding a file. The first picture's red level tells
// red from blue.
TEST_F(PlaylistSaveTest, ClipsOfTheSameNameKeepTheirOwnFiles) {
  makeClip(source("a/Goal.mp4"), 1.0, false, "red");
  makeClip(source("b/Goal.mp4"), 1.0, false, "blue");
  ASSERT_TRUE(save("Same", {source("a/Goal.mp4"), source("b/Goal.mp4"), source("a/Goal.mp4")}));
  const std::string package = HXSTVPFile::playlistPath("Same");
  EXPECT_EQ(treeOf(package), (std::vector<std::string>{"Goal.mp4", "Goal_1.mp4", "playlist.m3u"}));
  EXPECT_EQ(readText(package + "/playlist.m3u"),
            "#EXTM3U\n#EXTINF:1,KRN - Goal\nGoal.mp4\n#EXTINF:1,KRN - Goal_1\nGoal_1.mp4\n"
            "#EXTINF:1,KRN - Goal\nGoal.mp4\n");
  EXPECT_GT(firstFrameRed(package + "/Goal.mp4"), 200);
  EXPECT_LT(firstFrameRed(package + "/Goal_1.mp4"), 60);
}

// Passing own[1], a file already in the package, keeps it without a transcode, so the log counts
// exactly one. One.mp4 drops out because it is no longer listed, yet the new clip is still named
// One_1.mp4.
TEST_F(PlaylistSaveTest, ResavingConvertsOnlyNewClipsAndDropsRemovedOnes) {
  makeClip(source("One.mp4"), 1.0, false);
  makeClip(source("Two.mp4"), 1.0, false, "blue");
  ASSERT_TRUE(save("Game", {source("One.mp4"), source("Two.mp4")}));
  const std::string package = HXSTVPFile::playlistPath("Game");
  const auto own = *HXSTVPFile::loadStrevioPlaylist(package);
  ASSERT_EQ(own.size(), 2u);

  // A new clip with the name of one already in the package is another clip.
  makeClip(source("new/One.mp4"), 1.0, false, "green");
  LogCapture log;
  ASSERT_TRUE(save("Game", {own[1], source("new/One.mp4")}));
  EXPECT_EQ(log.count("Running transcode"), 1);
  EXPECT_EQ(treeOf(package), (std::vector<std::string>{"One_1.mp4", "Two.mp4", "playlist.m3u"}));
  EXPECT_EQ(readText(package + "/playlist.m3u"),
            "#EXTM3U\n#EXTINF:1,KRN - Two\nTwo.mp4\n#EXTINF:1,KRN - One_1\nOne_1.mp4\n");

  // Clips of another package are copied, not converted.
  log.clear();
  // The clips come from the Game package, so they are copied under their own names, and the log
  // names the copy by its title, "Two".
  ASSERT_TRUE(save("Copy", *HXSTVPFile::loadStrevioPlaylist(package)));
  EXPECT_EQ(log.count("Running transcode"), 0);
  EXPECT_EQ(log.count("Copying existing playlist video [Two]"), 1);
  EXPECT_EQ(treeOf(HXSTVPFile::playlistPath("Copy")),
            (std::vector<std::string>{"One_1.mp4", "Two.mp4", "playlist.m3u"}));
}

// The save answers false, but the good clip and the list are still written, and the broken source
// leaves no file in the package.
TEST_F(PlaylistSaveTest, AFailedConversionAnswersNoAndLeavesNoFile) {
  makeClip(source("Good.mp4"), 1.0, false);
  writeText(source("Broken.mp4"), "this is no video");
  EXPECT_FALSE(save("Broken", {source("Good.mp4"), source("Broken.mp4"), source("Missing.mp4")}));
  const std::string package = HXSTVPFile::playlistPath("Broken");
  EXPECT_EQ(treeOf(package), (std::vector<std::string>{"Good.mp4", "playlist.m3u"}));
  // The list keeps the operator's order; the reader skips what is missing.
  EXPECT_EQ(*HXSTVPFile::loadStrevioPlaylist(package), std::vector<std::string>{package + "/Good.mp4"});
}

// With no clips, only the header line is written.
TEST_F(PlaylistSaveTest, AnEmptyPlaylistWritesAnEmptyList) {
  ASSERT_TRUE(save("Empty", {}));
  EXPECT_EQ(readText(HXSTVPFile::playlistPath("Empty") + "/playlist.m3u"), "#EXTM3U\n");
}

}  // namespace
