// A playlist package (a folder with its list file) plays as one clip: its items' lengths
// add up, pictures and sound follow each other on one clip time, seeks land in the
// right item, and a package with nothing playable fails like a bad clip.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ClipTestSupport.h"
#include "replay/HXClipAudioReader.h"
#include "replay/HXClipReader.h"

using namespace cliptest;
namespace fs = std::filesystem;

namespace {

// Two one-second clips, red with a 44.1 kHz tone and blue with a 48 kHz one, in the
// package "Goals.stvp".
struct Package {
  // The order of the members matters: dir must be built before path, because path is taken from
  // dir.file.
  TempDir dir;
  std::string path = dir.file("Goals.stvp");
  std::string red, blue;

  // The package is built once, on first use, and kept for the rest of the run. The tests share it,
  // so ffmpeg runs only twice. The constructor is private, so this is the only instance.
  static const Package& shared() {
    static Package package;
    return package;
  }

 private:
  // The items differ in container (.mp4 and .mov) and in sample rate (44100 and 48000). The list
  // names them relative to the package.
  Package() {
    fs::create_directories(path);
    red = path + "/red.mp4";
    blue = path + "/blue.mov";
    make("red", 44100, red);
    make("blue", 48000, blue);
    std::ofstream(path + "/playlist.m3u", std::ios::binary)
        << "#EXTM3U\n#EXTINF:1,KRN - red\nred.mp4\n#EXTINF:1,KRN - blue\nblue.mov\n";
  }
  // One second of a solid colour at 30 fps gives 30 pictures per item, which the colour string in
  // ReaderChainsItemsOnOneClipTime counts. -bf 0 leaves out B-frames, so pictures decode in
  // display order. -g 15 puts a keyframe every half second for seeks.
  static void make(const std::string& colour, int rate, const std::string& out) {
    ClipFiles::run({"-f", "lavfi", "-i", "color=c=" + colour + ":s=64x36:r=30:d=1", "-f", "lavfi", "-i",
                    "sine=frequency=440:sample_rate=" + std::to_string(rate) + ":d=1", "-c:v", "libx264", "-preset",
                    "ultrafast", "-g", "15", "-bf", "0", "-pix_fmt", "yuv420p", "-c:a", "aac", "-ac", "2",
                    "-shortest", out});
  }
};

// 'r' or 'b': which of the two colours a picture shows ('?' for neither).
char colourOf(const HXVideoFrame& frame) {
  // Only the first pixel is read, and only while the buffer is locked. In BGRA order byte 2 is red
  // and byte 0 is blue, so pure red reads roughly 0 and 255 and fails the blue test. The result is
  // '?' when there is no buffer or the lock fails.
  auto pixels = frame.pixelBufferRef;
  if (!pixels) return '?';
  PixelBufferLock lock(pixels.get());
  if (!lock.locked()) return '?';
  const auto* bgra = static_cast<const uint8_t*>(pixels->baseAddress());
  if (bgra[2] > 150 && bgra[0] < 100) return 'r';
  if (bgra[0] > 150 && bgra[2] < 100) return 'b';
  return '?';
}

// Gives an invalid time when the clip cannot be opened, so a comparison against it fails.
MediaTime lengthOf(const std::string& clip) {
  auto reader = HXClipReader::open(clip);
  return reader ? reader->duration() : MediaTime::invalid();
}

}  // namespace

// The package length must equal the exact sum of the item lengths, not just come close to 2 s. The
// width is taken from the items, 64.
TEST(PackageClip, ReaderChainsItemsOnOneClipTime) {
  const auto& p = Package::shared();
  auto reader = HXClipReader::open(p.path);
  ASSERT_NE(reader, nullptr);
  const MediaTime redLength = lengthOf(p.red);
  EXPECT_EQ(reader->duration(), redLength + lengthOf(p.blue));
  EXPECT_NEAR(reader->duration().seconds(), 2.0, 0.1);
  EXPECT_TRUE(reader->hasAudio());
  EXPECT_EQ(reader->width(), 64);

  std::string colours;
  // Starting at -1/60000 lets the first picture at 0 pass the strictly-greater check.
  MediaTime previous = MediaTime::make(-1, 60000);
  // An empty frame ends the loop. Times must rise across the item boundary, and each frame's own
  // stamp must be the package time, not a time within its item.
  for (auto picture = reader->nextPicture(); picture.frame; picture = reader->nextPicture()) {
    EXPECT_GT(picture.time, previous);
    EXPECT_EQ(picture.frame->frameTimeStamp(), picture.time);
    // Each picture's colour matches the item its time falls in.
    EXPECT_EQ(colourOf(*picture.frame), picture.time < redLength ? 'r' : 'b') << picture.time.seconds();
    colours += colourOf(*picture.frame);
    previous = picture.time;
  }
  EXPECT_TRUE(reader->atEnd());
  // 30 pictures of each colour: one second of each at 30 fps.
  EXPECT_EQ(colours, std::string(30, 'r') + std::string(30, 'b'));

  // Seeks land in the item holding the time, back and forth.
  for (double target : {1.5, 0.4, 1.0, 1.9}) {
    SCOPED_TRACE(target);
    // The picture after a seek may start at or before the target but never after it. The targets
    // jump back (1.5 to 0.4) and forth to cross the item boundary both ways.
    ASSERT_TRUE(reader->seek(MediaTime::fromSeconds(target, 60000)));
    const auto picture = reader->nextPicture();
    ASSERT_NE(picture.frame, nullptr);
    EXPECT_LE(picture.time.seconds(), target + 1e-9);
    EXPECT_EQ(colourOf(*picture.frame), target < redLength.seconds() ? 'r' : 'b');
  }
}

// The package sounds at the first item's 44100 Hz, so the blue item's 48 kHz sound also arrives
// stamped at 44100. Asking for blocks before 3 s, past the end, returns everything, and the last
// block's end works out to about 2 s.
TEST(PackageClip, SoundFollowsTheItemsAtOneRate) {
  const auto& p = Package::shared();
  auto audio = HXClipAudioReader::open(p.path);
  ASSERT_NE(audio, nullptr);
  EXPECT_EQ(audio->sampleRate(), 44100);
  const auto blocks = audio->blocksBefore(MediaTime::make(3, 1));
  ASSERT_FALSE(blocks.empty());
  int64_t end = 0;
  for (const auto& block : blocks) {
    EXPECT_EQ(block->frameTimeStamp().timescale, 44100);
    // Continuous: no block starts before the previous one ended.
    EXPECT_GE(block->frameTimeStamp().value, end);
    end = block->frameTimeStamp().value + block->numSamples();
  }
  EXPECT_NEAR(static_cast<double>(end) / 44100, 2.0, 0.1);

  // A seek into the second item gives its sound from there on.
  ASSERT_TRUE(audio->seek(MediaTime::fromSeconds(1.5, 60000)));
  // 0.03 s is about 1323 samples at 44.1 kHz.
  const auto later = audio->blocksBefore(MediaTime::fromSeconds(1.6, 60000));
  ASSERT_FALSE(later.empty());
  EXPECT_NEAR(later.front()->frameTimeStamp().seconds(), 1.5, 0.03);
}

// The first item has no sound, so the rate comes from blue, 48000. No block comes before the
// silent item's length, and the first block starts where blue begins on the package time.
TEST(PackageClip, ItemWithoutSoundIsSilentAndKeepsItsPlace) {
  TempDir dir;
  const fs::path package = dir.path() / "Mixed.stvp";
  fs::create_directories(package);
  fs::copy_file(ClipFiles::shared().videoOnly, package / "silent.mp4");
  fs::copy_file(Package::shared().blue, package / "blue.mov");
  std::ofstream(package / "playlist.m3u", std::ios::binary)
      << "#EXTM3U\n#EXTINF:2,KRN - silent\nsilent.mp4\n#EXTINF:1,KRN - blue\nblue.mov\n";
  auto audio = HXClipAudioReader::open(package.string());
  ASSERT_NE(audio, nullptr);
  EXPECT_EQ(audio->sampleRate(), 48000);
  const MediaTime silentLength = lengthOf(ClipFiles::shared().videoOnly);
  const auto blocks = audio->blocksBefore(MediaTime::make(4, 1));
  ASSERT_FALSE(blocks.empty());
  EXPECT_NEAR(blocks.front()->frameTimeStamp().seconds(), silentLength.seconds(), 0.03);
}

// refresh(150) stands for 2.5 s, which is 60 refreshes a second. Runs of equal colour are
// collapsed, so "rb" means every red picture came before every blue one. 55 is a little under the
// 60 pictures in two seconds.
TEST(PackageClip, PlayerShowsBothItemsInOrderAndSeeksIntoTheSecond) {
  const auto& p = Package::shared();
  PlayerHarness h;
  h.load(p.path);
  h.activeInput = PlayerHarness::kSource;  // sound reaches the slot on program
  ASSERT_EQ(h.player->playerState(), HXAVPlayerController::HXPlayerStateReady);
  EXPECT_NEAR(h.player->endTimeSeconds(), 2.0, 0.1);
  h.player->play(true);
  h.refresh(150);  // 2.5 s: past the end
  std::string colours;
  for (const auto& frame : h.taken)
    if (colours.empty() || colours.back() != colourOf(*frame)) colours += colourOf(*frame);
  EXPECT_EQ(colours, "rb");
  EXPECT_GE(h.taken.size(), 55u);
  // About 46.9 blocks of 1024 a second at the slot's 48 kHz, from both items.
  EXPECT_GE(h.audio.size(), 85u);

  h.player->pause();
  ASSERT_TRUE(h.player->seek(MediaTime::fromSeconds(1.5, 60000)));
  // The tolerance is one picture at 30 fps. After two refreshes the last picture taken must be
  // blue.
  EXPECT_NEAR(h.player->currentTimeSeconds(), 1.5, 1.0 / 30 + 1e-9);
  h.refresh(2);
  ASSERT_FALSE(h.taken.empty());
  EXPECT_EQ(colourOf(*h.taken.back()), 'b');
}

// With or without a trailing slash, the name drops ".stvp". The title is the package name, a
// newline and the length as mm:ss. The recorder must see "updated" before "loaded".
TEST(PackageClip, AssetIsNamedByItsPackage) {
  const auto& p = Package::shared();
  for (const auto& path : {p.path, p.path + "/"}) {
    SCOPED_TRACE(path);
    auto recorder = std::make_shared<AssetRecorder>();
    auto asset = loadAsset(path, recorder);
    EXPECT_EQ(recorder->snapshot(), (std::vector<std::string>{"updated", "loaded"}));
    EXPECT_EQ(asset->filename(), "Goals");
    EXPECT_EQ(asset->title(), "Goals.stvp\n00:02");
    EXPECT_TRUE(asset->clipHasAudio());
    EXPECT_NEAR(asset->durationSeconds(), 2.0, 0.1);
    EXPECT_NE(asset->image(), nullptr);
  }
}

// Every case ends in an error event followed by "loaded", with no player item. A package with only
// sound gets its own message instead of the general load failure.
TEST(PackageClip, PackageWithoutPlayableItemFailsToLoad) {
  const struct {
    const char* name;
    std::string list;  // none: no list file
    std::vector<std::string> clips;
    const char* message;
  } cases[] = {
      {"empty", "", {}, HXVideoAsset::kLoadFailedMessage},
      {"missing", "#EXTM3U\n#EXTINF:1,KRN - gone\ngone.mp4\n", {}, HXVideoAsset::kLoadFailedMessage},
      {"broken", "#EXTM3U\n#EXTINF:1,KRN - broken\nbroken.mp4\n", {ClipFiles::shared().corrupt},
       HXVideoAsset::kLoadFailedMessage},
      {"sound only", "#EXTM3U\n#EXTINF:1,KRN - tone\ntone.m4a\n", {ClipFiles::shared().audioOnly},
       HXVideoAsset::kNoVideoTrackMessage},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path package = dir.path() / (std::string(c.name) + ".stvp");
    fs::create_directories(package);
    // An empty list string means no playlist.m3u at all, not an empty file.
    if (!c.list.empty()) std::ofstream(package / "playlist.m3u", std::ios::binary) << c.list;
    for (const auto& clip : c.clips) fs::copy_file(clip, package / fs::path(clip).filename());
    auto recorder = std::make_shared<AssetRecorder>();
    auto asset = loadAsset(package.string(), recorder);
    EXPECT_EQ(recorder->snapshot(), (std::vector<std::string>{std::string("error:") + c.message, "loaded"}));
    EXPECT_TRUE(asset->clipHasError());
    EXPECT_EQ(asset->playerItem(), nullptr);
  }
}
