// The playlist model and the asset utilities, on clips made by the ffmpeg program.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/PixelBuffer.h"
#include "replay/ExportTestSupport.h"
#include "replay/HXAVPlaylist.h"
#include "replay/HXAVUtils.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// `shared()` builds the three clips once per process, through a function-local static, and keeps
// them in one temporary folder for the rest of the run.
struct Clips {
  TempDir dir;
  std::string wide, small, longOne;
  static const Clips& shared() {
    static Clips clips;
    return clips;
  }

 private:
  Clips() {
    wide = dir.file("wide 1080.mp4");
    small = dir.file("small 480.mp4");
    longOne = dir.file("long.mp4");
    exporttest::makeClip(wide, 1920, 1080, 1.0);
    exporttest::makeClip(small, 640, 480, 1.5, false);
    // The long clip is 16x16 video only, at 10 fps for 59.9 s; the duration check below expects
    // 59.
    exporttest::makeMedia({"-f", "lavfi", "-i", "color=s=16x16:r=10:d=59.9", "-c:v", "libx264", "-preset",
                           "ultrafast", longOne});
  }
};

void writeText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  // Binary mode keeps the "\r\n" endings in the playlist text as written.
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

TEST(AVPlaylistTest, PlaceholderAndPackages) {
  const auto placeholder = HXAVPlaylist::createPlaceholder();
  EXPECT_TRUE(placeholder->placeholder());
  EXPECT_TRUE(placeholder->items().empty());
  EXPECT_TRUE(placeholder->URL().empty());
  EXPECT_EQ(placeholder->filename(), "New Playlist");

  TempDir dir;
  const fs::path package = dir.path() / "Game Night.stvp";
  writeText(package / "a.mp4", "a");
  writeText(package / "clips" / "b.mp4", "b");
  writeText(dir.path() / "outside.mp4", "secret");
  // CRLF list with a header and these entries: a.mp4, a missing file, a path climbing out of the
  // package, an absolute path outside it, clips/b.mp4, then a blank line and a.mp4 again.
  writeText(package / "playlist.m3u",
            "#EXTM3U\r\n#EXTINF:3,KRN - A\r\na.mp4\r\n#EXTINF:2,KRN - Gone\r\nmissing.mp4\r\n"
            "#EXTINF:2,KRN - Out\r\n../outside.mp4\r\n#EXTINF:2,KRN - Abs\r\n" +
                (dir.path() / "outside.mp4").string() + "\r\n#EXTINF:4,KRN - B\r\nclips/b.mp4\r\n\r\n"
                "#EXTINF:4,KRN - After the blank line\r\na.mp4\r\n");
  const auto playlist = HXAVPlaylist::create(package.string());
  ASSERT_NE(playlist, nullptr);
  EXPECT_FALSE(playlist->placeholder());
  // The test expects only the first entry to survive. Every other entry is left out, including the
  // one in a subfolder and the one after the blank line.
  EXPECT_EQ(playlist->getAssets(),
            (std::vector<std::string>{(package / "a.mp4").string()}));
  // `file()` is the package's name with extension, and `filename()` is the name without it.
  EXPECT_EQ(playlist->file(), "Game Night.stvp");
  EXPECT_EQ(playlist->filename(), "Game Night");
  EXPECT_EQ(playlist->URL(), package.string());

  struct {
    const char* name;
    const char* list;  // null: no list file
  } empty[] = {{"only-missing.stvp", "#EXTM3U\n#EXTINF:1,KRN - X\nx.mp4\n"},
               {"no-header.stvp", "#EXTINF:1,KRN - A\na.mp4\n"},
               {"no-list.stvp", nullptr}};
  // Each package holds a real a.mp4, yet `create` gives null: the entry does not resolve, the
  // #EXTM3U header is missing, or there is no list file.
  for (const auto& c : empty) {
    const fs::path p = dir.path() / c.name;
    writeText(p / "a.mp4", "a");
    if (c.list) writeText(p / "playlist.m3u", c.list);
    EXPECT_EQ(HXAVPlaylist::create(p.string()), nullptr) << c.name;
  }
  EXPECT_EQ(HXAVPlaylist::create((dir.path() / "absent.stvp").string()), nullptr);
}

TEST(AVUtilsTest, JoinStretchesEveryClipToTheRenderSize) {
  const auto& clips = Clips::shared();
  // The missing file in the middle is skipped, so two segments remain.
  const auto joined = HXAVUtils::compositionFromAssets({clips.wide, clips.dir.file("missing.mp4"), clips.small});
  ASSERT_TRUE(joined.has_value());
  ASSERT_EQ(joined->comp().size(), 2u);
  const auto& first = joined->comp()[0];
  const auto& second = joined->comp()[1];
  // The render size is 1280x720 at 30 fps, whatever the inputs are.
  EXPECT_EQ(joined->videoComp().renderWidth, 1280);
  EXPECT_EQ(joined->videoComp().renderHeight, 720);
  EXPECT_EQ(joined->videoComp().frameDuration, MediaTime::make(1, 30));
  // Each scale is render size over natural size: 1280/1920 and 720/1080 for the wide clip,
  // 1280/640 = 2 and 720/480 = 1.5 for the small one, so aspect ratio is not kept.
  EXPECT_DOUBLE_EQ(first.scaleX, 1280.0 / 1920);
  EXPECT_DOUBLE_EQ(first.scaleY, 720.0 / 1080);
  EXPECT_DOUBLE_EQ(second.scaleX, 2.0);
  EXPECT_DOUBLE_EQ(second.scaleY, 1.5);
  EXPECT_EQ(first.insertAt, MediaTime::zero());
  // Segments follow each other, so the total is 1.0 + 1.5 = 2.5 s.
  EXPECT_EQ(second.insertAt, first.duration);
  EXPECT_NEAR(joined->duration().seconds(), 2.5, 0.1);
  EXPECT_TRUE(first.hasAudio);
  EXPECT_FALSE(second.hasAudio);
  // The composition has audio because one segment has it.
  EXPECT_TRUE(joined->hasAudio());
  EXPECT_FALSE(HXAVUtils::compositionFromAssets({clips.dir.file("missing.mp4")}).has_value());
}

TEST(AVUtilsTest, FormatSizeDurationAndThumbnails) {
  const auto& clips = Clips::shared();
  // 59.9 s is reported as 59, a missing file as 0.
  EXPECT_EQ(HXAVUtils::durationSecondsForURL(clips.longOne), 59);
  EXPECT_EQ(HXAVUtils::durationSecondsForAsset(clips.wide), 1);
  EXPECT_EQ(HXAVUtils::durationSecondsForAsset(clips.dir.file("missing.mp4")), 0);
  EXPECT_EQ(HXAVUtils::sampleRateForAsset(clips.wide), 44100);
  EXPECT_EQ(HXAVUtils::numChannelsForAsset(clips.wide), 2);
  // The small clip has no audio track, so its rate and channel count are 0.
  EXPECT_EQ(HXAVUtils::sampleRateForAsset(clips.small), 0);
  EXPECT_EQ(HXAVUtils::numChannelsForAsset(clips.small), 0);
  const double fileBytes = static_cast<double>(fs::file_size(clips.wide));
  // The byte estimate must lie within half the file size either way of the real size.
  EXPECT_GT(HXAVUtils::numBytesForAsset(clips.wide), fileBytes * 0.5);
  EXPECT_LT(HXAVUtils::numBytesForAsset(clips.wide), fileBytes * 1.5);
  EXPECT_EQ(HXAVUtils::numBytesForAsset(clips.dir.file("missing.mp4")), 0.0f);

  // The 640x480 clip gives a 160x90 thumbnail at 1 s, so the aspect ratio is not kept.
  const auto thumb = HXAVUtils::imageForAsset(clips.small, MediaTime::make(1, 1), 160, 90);
  ASSERT_NE(thumb, nullptr);
  EXPECT_EQ(thumb->width(), 160);
  EXPECT_EQ(thumb->height(), 90);
  EXPECT_NE(HXAVUtils::imageForURL(clips.longOne), nullptr);
  EXPECT_EQ(HXAVUtils::imageForAsset(clips.dir.file("missing.mp4")), nullptr);
}
