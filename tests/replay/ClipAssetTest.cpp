// The video asset and the clip reader against clips made by the ffmpeg program.
#include <gtest/gtest.h>

#include "ClipTestSupport.h"
#include "replay/HXClipDecodeAhead.h"
#include "replay/HXClipReader.h"

using namespace cliptest;

TEST(ClipAsset, LoadReportsTheOutcomeOfEachKindOfFile) {
  const auto& files = ClipFiles::shared();
  struct Case {
    std::string path;
    std::string error;  // empty: loads
    bool audio;
  };
  const Case cases[] = {
      {files.avClip, "", true},
      {files.videoOnly, "", false},
      {files.audioOnly, HXVideoAsset::kNoVideoTrackMessage, false},
      {files.corrupt, HXVideoAsset::kLoadFailedMessage, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto recorder = std::make_shared<AssetRecorder>();
    auto asset = loadAsset(c.path, recorder);
    if (c.error.empty()) {
      // A clip that loads reports "updated" and then "loaded" to the recorder.
      EXPECT_EQ(recorder->snapshot(), (std::vector<std::string>{"updated", "loaded"}));
      EXPECT_FALSE(asset->clipHasError());
      EXPECT_NEAR(asset->durationSeconds(), 2.0, 0.05);
      EXPECT_EQ(asset->startTime(), MediaTime::zero());
      // Untrimmed, the end equals the duration, and so does the effective duration.
      EXPECT_NEAR(asset->endTime().seconds(), asset->durationSeconds(), 1e-6);
      EXPECT_NEAR(asset->effectiveDuration(), asset->durationSeconds(), 1e-6);
      EXPECT_EQ(asset->playbackRate(), 1.0f);
      EXPECT_EQ(asset->faderVolume(), 1.0f);
      // The thumbnail shows the picture at 2 s: the clip's last one.
      auto thumbnail = asset->image();
      ASSERT_TRUE(thumbnail);
      EXPECT_EQ(thumbnail->width(), 160);
      EXPECT_EQ(thumbnail->height(), 90);
      auto first = asset->playerItem();
      auto second = asset->playerItem();
      // Each `playerItem()` call gives a distinct item.
      EXPECT_TRUE(first && second && first != second);
    } else {
      // A failed load reports the error message and then "loaded"; its start time is invalid and
      // it has no item and no image.
      EXPECT_EQ(recorder->snapshot(), (std::vector<std::string>{"error:" + c.error, "loaded"}));
      EXPECT_TRUE(asset->clipHasError());
      EXPECT_FALSE(asset->startTime().isValid());
      EXPECT_EQ(asset->durationSeconds(), 0.0);
      EXPECT_EQ(asset->playerItem(), nullptr);
      EXPECT_EQ(asset->image(), nullptr);
    }
    EXPECT_EQ(asset->clipHasAudio(), c.audio);
  }
}

TEST(ClipAsset, MissingFileIsReportedAtOnceAndNeverLoaded) {
  auto recorder = std::make_shared<AssetRecorder>();
  // `create` on a missing path reports the load error immediately, and no "loaded" follows.
  auto asset = HXVideoAsset::create("/nonexistent/clip.mov", recorder);
  EXPECT_EQ(recorder->snapshot(), (std::vector<std::string>{std::string("error:") + HXVideoAsset::kLoadFailedMessage}));
  EXPECT_TRUE(asset->clipHasError());
}

TEST(ClipAsset, TrimTimesOfDifferentScalesCompareAsTimes) {
  auto recorder = std::make_shared<AssetRecorder>();
  auto asset = loadAsset(ClipFiles::shared().avClip, recorder);
  const double duration = asset->durationSeconds();
  // 1.5 s at the panel's scale has a larger raw value than the end at the file's scale.
  asset->setStartTime(MediaTime::make(1500000, 1000000));
  // The 1.5 s start trims the effective duration by 1.5.
  EXPECT_NEAR(asset->effectiveDuration(), duration - 1.5, 1e-6);
  // An all-zero time is ignored; zero at scale 1 is taken.
  asset->setStartTime(MediaTime{});
  EXPECT_EQ(asset->startTime(), MediaTime::make(1500000, 1000000));
  asset->setStartTime(MediaTime::zero());
  EXPECT_NEAR(asset->effectiveDuration(), duration, 1e-6);
  // Only the two accepted start times add "updated"; the ignored all-zero one adds none.
  EXPECT_EQ(recorder->snapshot(), (std::vector<std::string>{"updated", "loaded", "updated", "updated"}));
}

TEST(ClipAsset, TitleFallsBackToFileNameAndLength) {
  auto asset = loadAsset(ClipFiles::shared().avClip, std::make_shared<AssetRecorder>());
  // A title that is only whitespace falls back to the file name with its extension, then the
  // length as mm:ss on a second line.
  asset->setCacheTitle(" \t ");
  EXPECT_EQ(asset->title(), "Camera 1 h01m02s03.mov\n00:02");
  EXPECT_EQ(asset->filename(), "Camera 1 h01m02s03");
  asset->setCacheTitle("Goal");
  EXPECT_EQ(asset->title(), "Goal");
}

TEST(ClipReader, DecodesEveryFrameInOrder) {
  auto reader = HXClipReader::open(ClipFiles::shared().videoOnly);
  ASSERT_TRUE(reader);
  int count = 0;
  for (auto picture = reader->nextPicture(); picture.frame; picture = reader->nextPicture(), ++count) {
    EXPECT_EQ(frameNumber(*picture.frame), count);
    // Frame i is stamped i*2000/60000 s, that is i/30 s, so a 30 fps clip.
    EXPECT_EQ(picture.time, MediaTime::make(count * 2000, 60000));
    EXPECT_EQ(picture.keyFrame, count % kGop == 0) << count;
  }
  EXPECT_EQ(count, kFrames);
  EXPECT_TRUE(reader->atEnd());
}

TEST(ClipReader, SeekLandsOnTheKeyFrameAtOrBefore) {
  auto reader = HXClipReader::open(ClipFiles::shared().videoOnly);
  ASSERT_TRUE(reader);
  const struct {
    double seconds;
    int frame;
  } cases[] = {{0.0, 0}, {0.5, 15}, {0.7, 15}, {1.99, 45}, {1.2, 30}, {0.1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    ASSERT_TRUE(reader->seek(MediaTime::fromSeconds(c.seconds, 60000)));
    auto picture = reader->nextPicture();
    ASSERT_TRUE(picture.frame);
    EXPECT_TRUE(picture.keyFrame);
    EXPECT_EQ(frameNumber(*picture.frame), c.frame);
  }
}

TEST(ClipReader, ImageAtShowsThePictureOfThatTimeScaled) {
  auto reader = HXClipReader::open(ClipFiles::shared().videoOnly);
  ASSERT_TRUE(reader);
  // 2.0 s gives the last frame, 59, and 0.55 s is frame 16.5, which gives 16, the picture still
  // showing.
  for (const auto& [seconds, frame] : {std::pair{2.0, 59}, std::pair{0.55, 16}, std::pair{0.0, 0}}) {
    SCOPED_TRACE(seconds);
    auto image = reader->imageAt(MediaTime::fromSeconds(seconds, 60000), 160, 90);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->width(), 160);
    HXVideoFrame wrapper;
    // Wrapping the image lets `frameNumber` read the marker in its pixels.
    wrapper.pixelBufferRef = image;
    EXPECT_EQ(frameNumber(wrapper), frame);
  }
}

TEST(ClipDecodeAhead, RunsAheadUpToItsBoundAndKeepsOrderAcrossSeeks) {
  HXClipDecodeAhead ahead(HXClipReader::open(ClipFiles::shared().videoOnly));
  // The decoder fills the queue and then waits: nothing is dropped.
  EXPECT_TRUE(eventually([&] { return ahead.queued() == HXClipDecodeAhead::kCapacity; }));
  for (int expected = 0; expected < 20; ++expected) {
    auto picture = ahead.next();
    ASSERT_TRUE(picture.frame);
    EXPECT_EQ(frameNumber(*picture.frame), expected);
    EXPECT_LE(ahead.queued(), HXClipDecodeAhead::kCapacity);
  }
  // After the seek to 1.2 s, the next picture is frame 30: nothing decoded before the seek comes
  // out.
  ASSERT_TRUE(ahead.seek(MediaTime::fromSeconds(1.2, 60000)));
  for (int expected = 30; expected < kFrames; ++expected) {
    auto picture = ahead.next();
    ASSERT_TRUE(picture.frame);
    EXPECT_EQ(frameNumber(*picture.frame), expected);
  }
  // Past the last frame, `next()` gives an empty picture, and a second call does too.
  EXPECT_FALSE(ahead.next().frame);
  EXPECT_FALSE(ahead.next().frame);  // stays at the end
  // Seeking back to zero works after reaching the end.
  ASSERT_TRUE(ahead.seek(MediaTime::zero()));
  auto first = ahead.next();
  ASSERT_TRUE(first.frame);
  EXPECT_EQ(frameNumber(*first.frame), 0);
}
