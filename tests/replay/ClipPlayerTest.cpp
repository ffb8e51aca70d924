// The clip player in its mixer slot, on a stepped master clock: frames, rates, seeks,
// the end of the clip, the switcher's notifications and the clip's audio path.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>

#include "ClipTestSupport.h"
#include "foundation/AVUtils.h"
#include "mixer/HXAudioSourceConfiguration.h"
#include "replay/HXAVPlayerViewDelegate.h"
#include "support/LogCapture.h"

using namespace cliptest;
using State = HXAVPlayerController;

TEST(ClipPlayer, LoadTakesTheClipReadyAndRefusesBrokenOnes) {
  PlayerHarness h;
  EXPECT_EQ(h.player->durationTimeSeconds(), 0.1);
  EXPECT_FALSE(h.player->isActiveSource());
  h.load(ClipFiles::shared().avClip);
  EXPECT_EQ(h.player->playerState(), State::HXPlayerStateReady);
  EXPECT_TRUE(h.player->isActiveSource());
  EXPECT_NEAR(h.player->endTimeSeconds(), 2.0, 0.05);

  h.load(ClipFiles::shared().corrupt);
  EXPECT_EQ(h.player->playerState(), State::HXPlayerStateIdle);
  EXPECT_FALSE(h.player->isActiveSource());
}

TEST(ClipPlayer, FramesReachTheSlotAtTheClipRateWithStrictlyIncreasingStamps) {
  const struct {
    float rate;
    int refreshes;  // at 60 Hz
    int lastFrame;  // clip frame shown at the end
  } cases[] = {{1.0f, 30, 15}, {2.0f, 30, 30}, {0.5f, 60, 15}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    PlayerHarness h;
    h.load(ClipFiles::shared().videoOnly);
    h.player->setPlaybackRate(c.rate);
    h.player->play(true);
    h.refresh(c.refreshes);
    // A 30 fps program takes one frame per two refreshes; the first refresh falls
    // inside the program frame that was running at the start.
    ASSERT_EQ(static_cast<int>(h.taken.size()), c.refreshes / 2 + 1);
    int previous = -1;
    for (size_t i = 0; i < h.taken.size(); ++i) {
      const auto& frame = h.taken[i];
      EXPECT_EQ(frame->sourceID(), PlayerHarness::kSource);
      EXPECT_EQ(frame->timeCode().value % 2000, 0);
      if (i > 0) EXPECT_GT(frame->timeCode(), h.taken[i - 1]->timeCode());
      const int number = frameNumber(*frame);
      EXPECT_GE(number, previous);
      previous = number;
    }
    EXPECT_EQ(previous, c.lastFrame);
    EXPECT_EQ(h.player->playerState(), State::HXPlayerStatePreview);
    EXPECT_GT(h.flagged.load(), 0);
  }
}

TEST(ClipPlayer, SeekLandsWithinToleranceAndShowsThatFrame) {
  PlayerHarness h;
  h.load(ClipFiles::shared().videoOnly);
  h.player->play(true);
  h.player->pause();
  for (double target : {0.7, 1.5, 0.2, 1.97}) {
    SCOPED_TRACE(target);
    ASSERT_TRUE(h.player->seek(MediaTime::fromSeconds(target, 60000)));
    EXPECT_NEAR(h.player->currentTimeSeconds(), target, 1.0 / 30 + 1e-9);
    h.refresh(2);
    ASSERT_FALSE(h.taken.empty());
    EXPECT_EQ(frameNumber(*h.taken.back()), static_cast<int>(std::lround(h.player->currentTimeSeconds() * 30)));
  }
}

TEST(ClipPlayer, CurrentFrameIsThePictureLastHandedToTheMixer) {
  PlayerHarness h;
  h.load(ClipFiles::shared().videoOnly);
  EXPECT_EQ(h.player->currentFrame(), nullptr);  // loaded, never pulled
  h.player->play(true);
  h.refresh(20);
  auto frame = h.player->currentFrame();
  ASSERT_NE(frame, nullptr);
  ASSERT_FALSE(h.taken.empty());
  EXPECT_EQ(frameNumber(*frame), frameNumber(*h.taken.back()));
  // Played out off program: once the pull stops there is none.
  h.refresh(240);
  ASSERT_FALSE(h.player->isDisplayLinkRunning());
  EXPECT_EQ(h.player->currentFrame(), nullptr);
  h.player->play(true);  // from the start again
  h.refresh(1);
  ASSERT_NE(h.player->currentFrame(), nullptr);
  EXPECT_EQ(frameNumber(*h.player->currentFrame()), 0);
  h.player->resetPlayer();
  EXPECT_EQ(h.player->currentFrame(), nullptr);
}

TEST(ClipPlayer, OffProgramClipStopsAtItsEndWithoutNotifying) {
  PlayerHarness h;
  h.load(ClipFiles::shared().videoOnly);
  h.player->play(true);
  h.refresh(150);  // 2.5 s
  EXPECT_EQ(h.player->playerState(), State::HXPlayerStateStopped);
  EXPECT_TRUE(h.player->isPlaybackPaused());
  EXPECT_EQ(frameNumber(*h.taken.back()), kFrames - 1);
  EXPECT_EQ(h.endings.load(), 0);
  // About a second of repeated pictures later the pull stops and the state comes back.
  h.refresh(90);
  EXPECT_FALSE(h.player->isDisplayLinkRunning());
  EXPECT_FALSE(h.player->isPlaybackActive());
  EXPECT_EQ(h.player->playerState(), State::HXPlayerStateReady);
}

TEST(ClipPlayer, ClipOnProgramAnnouncesItsEndOnTime) {
  const struct {
    float rate;
    double transition;
    double clipTimeLeft;  // clip time left when the ending is posted
  } cases[] = {{1.0f, 0.5, 0.5}, {2.0f, 0.5, 1.0}, {1.0f, 0.0, 0.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " " << c.transition);
    PlayerHarness h;
    h.load(ClipFiles::shared().videoOnly);
    h.player->setPlaybackRate(c.rate);
    h.activeInput = PlayerHarness::kSource;
    h.center.post("VideoClipStartPlayback", nullptr,
                  nlohmann::json{{"HXSourceEnum", PlayerHarness::kSource}, {"HXTransitionTime", c.transition}});
    EXPECT_EQ(h.player->transitionTime(), c.transition);
    double leftAtEnding = -1;
    for (int i = 0; i < 240 && h.endings.load() == 0; ++i) {
      h.refresh();
      if (i == 0) EXPECT_EQ(h.player->playerState(), State::HXPlayerStateLive);
      if (h.endings.load()) leftAtEnding = h.player->endTimeSeconds() - h.player->currentTimeSeconds();
    }
    EXPECT_EQ(h.endings.load(), 1);
    EXPECT_EQ(h.player->playerState(), State::HXPlayerStateEnding);
    // The time observer ticks at 20 Hz: the ending comes within one tick of its time.
    EXPECT_LE(leftAtEnding, c.clipTimeLeft + 1e-9);
    EXPECT_GE(leftAtEnding, c.clipTimeLeft - 0.05 * c.rate - 1e-9);
    h.refresh(30);
    EXPECT_EQ(h.endings.load(), 1);  // idempotent while ending
    h.center.post("VideoClipStopPlayback", nullptr, nlohmann::json{{"sourceID", PlayerHarness::kSource}});
    EXPECT_EQ(h.player->playerState(), State::HXPlayerStateStopped);
  }
}

TEST(ClipPlayer, LoopingClipRestartsInsteadOfEnding) {
  PlayerHarness h;
  h.load(ClipFiles::shared().videoOnly);
  h.player->setLoopVideo(true);
  h.activeInput = PlayerHarness::kSource;
  h.center.post("VideoClipStartPlayback", nullptr, nlohmann::json{{"HXSourceEnum", PlayerHarness::kSource}});
  h.refresh(300);  // 5 s: two and a half rounds
  EXPECT_EQ(h.endings.load(), 0);
  EXPECT_EQ(h.player->playerState(), State::HXPlayerStateLive);
  int restarts = 0;
  for (size_t i = 1; i < h.taken.size(); ++i) {
    if (frameNumber(*h.taken[i]) < frameNumber(*h.taken[i - 1])) ++restarts;
    EXPECT_GT(h.taken[i]->timeCode(), h.taken[i - 1]->timeCode());
  }
  EXPECT_EQ(restarts, 2);
}

TEST(ClipPlayer, StartNotificationsForOtherSourcesAreIgnoredAndTransitionTimeCapped) {
  const struct {
    nlohmann::json info;
    int32_t state;
    double transition;
  } cases[] = {
      {nlohmann::json{{"HXTransitionTime", 0.3}}, State::HXPlayerStateReady, 0.0},
      {nlohmann::json{{"HXSourceEnum", 18}, {"HXTransitionTime", 0.3}}, State::HXPlayerStateReady, 0.0},
      {nlohmann::json{{"HXSourceEnum", 17}, {"HXTransitionTime", 1.5}}, State::HXPlayerStateStarting, 1.0},
      {nlohmann::json{{"HXSourceEnum", 17}, {"HXTransitionTime", 0.3}}, State::HXPlayerStateStarting, 0.3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.info.dump());
    PlayerHarness h;
    h.load(ClipFiles::shared().videoOnly);
    h.center.post("VideoClipStartPlayback", nullptr, c.info);
    EXPECT_EQ(h.player->playerState(), c.state);
    EXPECT_DOUBLE_EQ(h.player->transitionTime(), c.transition);
  }
}

TEST(ClipPlayer, RateRequestsAreThrottledAndClamped) {
  const struct {
    int64_t afterUnits;  // master time since the previous request
    float requested;
    float rate;  // custom rate afterwards
  } steps[] = {
      {0, 1.005f, 1.0f},   // inside the dead band
      {0, 0.5f, 0.5f},     // the first change after a load is taken
      {3000, 0.6f, 0.5f},  // 0.05 s later: throttled
      {0, 1.0f, 1.0f},     // 1.0 always passes
      {60000, 0.6f, 0.6f},
      {60000, -0.25f, State::kMinimumRate},  // no reverse play
      {60000, 0.05f, State::kMinimumRate},
  };
  PlayerHarness h;
  h.load(ClipFiles::shared().videoOnly);
  for (const auto& s : steps) {
    SCOPED_TRACE(s.requested);
    h.source->advance(s.afterUnits);
    h.player->setPlaybackRate(s.requested);
    EXPECT_FLOAT_EQ(h.player->playbackRate(), s.rate);
  }
  // At the slowest rate the remaining time stays positive and the clip does not end.
  h.activeInput = PlayerHarness::kSource;
  h.center.post("VideoClipStartPlayback", nullptr, nlohmann::json{{"HXSourceEnum", PlayerHarness::kSource}});
  h.refresh(60);
  EXPECT_GT(h.player->remainingTimeSeconds(), 10.0);
  EXPECT_EQ(h.endings.load(), 0);
}

TEST(ClipPlayer, RefreshThreadPullsFramesAndEndsTheClipOnItsOwnClock) {
  auto refresh = std::make_shared<ManualClock>();
  PlayerHarness h(refresh);
  h.load(ClipFiles::shared().videoOnly);
  h.player->play(true);
  // 2.5 s of refreshes: each step lets the thread's next wait end.
  for (int i = 0; i < 150; ++i) {
    h.source->advance(PlayerHarness::kRefresh);
    ASSERT_TRUE(refresh->advanceToNextWake(std::chrono::seconds(30)));
  }
  EXPECT_TRUE(eventually([&] { return h.player->playerState() == State::HXPlayerStateStopped; }));
  EXPECT_GT(h.flagged.load(), 0);
}

TEST(ClipPlayer, AudioReachesTheSlotOnlyOnProgramAtRateOne) {
  const struct {
    float rate;
    bool onProgram;
    bool audio;
  } cases[] = {{1.0f, true, true}, {0.5f, true, false}, {2.0f, true, false}, {1.0f, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " " << c.onProgram);
    PlayerHarness h;
    h.load(ClipFiles::shared().avClip);  // 44100 Hz source
    h.player->setPlaybackRate(c.rate);
    if (c.onProgram) h.activeInput = PlayerHarness::kSource;
    h.player->play(true);
    h.refresh(60);  // 1 s
    if (!c.audio) {
      EXPECT_TRUE(h.audio.empty());
      continue;
    }
    // About 46.9 blocks a second, less what the resampler holds back.
    EXPECT_GE(h.audio.size(), 40u);
    EXPECT_LE(h.audio.size(), 48u);
    for (size_t i = 0; i < h.audio.size(); ++i) {
      const auto& block = *h.audio[i];
      EXPECT_EQ(block.numSamples(), 1024);
      ASSERT_TRUE(block.audioDescription());
      EXPECT_EQ(block.audioDescription()->sampleRate(), 48000);
      EXPECT_EQ(block.audioDescription()->channelsPerFrame(), 2);
      EXPECT_TRUE(block.audioDescription()->formatFlags() & HXAudioDescription::kAudioFormatFlagIsFloat);
      EXPECT_TRUE(block.audioDescription()->formatFlags() & HXAudioDescription::kAudioFormatFlagIsNonInterleaved);
      EXPECT_EQ(block.sourceID(), PlayerHarness::kSource);
      EXPECT_EQ(block.frameTimeStamp().timescale, 48000);
      if (i > 0) EXPECT_EQ(block.frameTimeStamp().value, h.audio[i - 1]->frameTimeStamp().value + 1024);
    }
  }
}

TEST(ClipPlayer, AutoPlayOnReadyPlaysOnProgramOrAsksForACut) {
  for (const bool onProgram : {true, false}) {
    SCOPED_TRACE(onProgram);
    PlayerHarness h;
    std::vector<nlohmann::json> triggers;
    ScopedObserver observer(h.center, h.center.addObserver("TriggerTransition", nullptr, [&](const Notification& n) {
      triggers.push_back(n.userInfo());
    }));
    if (onProgram) h.activeInput = PlayerHarness::kSource;
    h.player->setAutoPlayOnReady(true);
    h.load(ClipFiles::shared().videoOnly);
    EXPECT_FALSE(h.player->autoPlayOnReady());
    EXPECT_EQ(h.player->isPlaying(), onProgram);
    if (onProgram) {
      EXPECT_TRUE(triggers.empty());
    } else {
      ASSERT_EQ(triggers.size(), 1u);
      EXPECT_EQ(triggers[0], (nlohmann::json{{"HXSourceEnum", PlayerHarness::kSource}, {"HXTransitionType", 0}}));
    }
  }
}

TEST(ClipPlayer, ViewDelegateHearsStateTimeAndReset) {
  struct Delegate : HXAVPlayerViewDelegate {
    std::atomic<int> time{0}, state{0}, reset{0};
    void onPlayerTimeChange() override { ++time; }
    void onPlayerStateChange() override { ++state; }
    void onPlayerReset() override { ++reset; }
  };
  auto delegate = std::make_shared<Delegate>();
  PlayerHarness h;
  h.player->setViewDelegate(delegate);
  h.load(ClipFiles::shared().videoOnly);
  EXPECT_EQ(delegate->reset.load(), 1);
  EXPECT_GE(delegate->state.load(), 1);
  h.player->play(true);
  h.refresh(30);  // half a second: ten observer ticks
  EXPECT_EQ(delegate->time.load(), 10);
}

TEST(ClipPlayer, NewClipIsRefusedOnlyWhileTheCurrentOnePlaysOnProgram) {
  for (const bool onProgram : {true, false}) {
    SCOPED_TRACE(onProgram);
    PlayerHarness h;
    h.load(ClipFiles::shared().videoOnly);
    auto first = h.player->videoAsset();
    if (onProgram) h.activeInput = PlayerHarness::kSource;
    h.player->play(true);
    h.refresh(10);
    h.load(ClipFiles::shared().avClip);
    EXPECT_EQ(h.player->videoAsset() == first, onProgram);
    EXPECT_EQ(h.player->playerState(), onProgram ? State::HXPlayerStateLive : State::HXPlayerStateReady);
  }
}

TEST(ClipPlayer, PausedClipRepeatsItsLastPictureWhileLiveAndStopsAfterASecondOffProgram) {
  for (const bool onProgram : {true, false}) {
    SCOPED_TRACE(onProgram);
    PlayerHarness h;
    h.load(ClipFiles::shared().videoOnly);
    if (onProgram) h.activeInput = PlayerHarness::kSource;
    h.player->play(true);
    h.refresh(20);
    h.player->pause();
    const size_t before = h.taken.size();
    h.refresh(120);  // 2 s paused
    EXPECT_EQ(h.player->isDisplayLinkRunning(), onProgram);
    const size_t repeated = h.taken.size() - before;
    if (onProgram) {
      EXPECT_EQ(repeated, 60u);  // one per program frame throughout
    } else {
      EXPECT_NEAR(static_cast<double>(repeated), 30.0, 2.0);  // about a second
      EXPECT_EQ(h.player->playerState(), State::HXPlayerStateStopped);
    }
    for (size_t i = before; i < h.taken.size(); ++i) EXPECT_EQ(frameNumber(*h.taken[i]), frameNumber(*h.taken[before]));
  }
}

namespace {
float gainDb(float fader) { return 20.0f * std::log10(AVUtils::convertFaderTodBFloat(fader)); }
}  // namespace

// The tap's work on each block at rate 1.0: the fader applied once, the meters after it,
// the mute flag from the enable switch; on program the blocks go to the slot and the
// source is marked active, off program the slot is emptied and the mark cleared; at any
// other rate nothing happens at all.
TEST(ClipPlayer, AudioTapAppliesTheFaderMetersAndMarksTheSource) {
  const struct {
    const char* name;
    float rate;
    bool onProgram;
    float fader;
    bool enabled;
  } cases[] = {{"program", 1.0f, true, 1.0f, true},
               {"program, fader down, disabled", 1.0f, true, 0.5f, false},
               {"preview", 1.0f, false, 1.0f, true},
               {"slow motion", 0.5f, true, 1.0f, true}};
  float fullLevel = 0.0f;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlayerHarness h;
    auto configuration = h.player->audioConfiguration();
    ASSERT_TRUE(configuration);
    const float untouched = configuration->leftLevel();
    // After the load: a player without a clip takes its sound out of the mix.
    h.load(ClipFiles::shared().avClip);
    configuration->setFaderValue(c.fader);
    configuration->setAudioEnabled(c.enabled);
    h.player->setPlaybackRate(c.rate);
    if (c.onProgram) h.activeInput = PlayerHarness::kSource;
    h.player->play(true);
    h.refresh(60);
    std::vector<std::pair<int32_t, bool>> marks;
    {
      std::lock_guard lock(h.audioMutex);
      marks = h.audioMarks;
    }
    if (c.rate != 1.0f) {
      EXPECT_TRUE(h.audio.empty());
      EXPECT_TRUE(marks.empty());
      EXPECT_EQ(configuration->leftLevel(), untouched);  // the meters stand still
      continue;
    }
    // A 440 Hz sine at an eighth of full scale: some -21 dB at the fader's top.
    const float level = configuration->leftLevel();
    if (c.fader == 1.0f) EXPECT_NEAR(level, -21.0f, 6.0f);
    EXPECT_NEAR(configuration->rightLevel(), level, 1.0f);
    if (c.fader == 1.0f && c.onProgram) fullLevel = level;
    if (c.fader != 1.0f) EXPECT_NEAR(level - fullLevel, gainDb(c.fader) - gainDb(1.0f), 0.5f);
    ASSERT_FALSE(marks.empty());
    if (!c.onProgram) {
      EXPECT_TRUE(h.audio.empty());
      EXPECT_EQ(h.player->audioFramesQueued(), 0);
      EXPECT_EQ(marks.back(), std::make_pair(PlayerHarness::kSource, false));
      continue;
    }
    EXPECT_EQ(marks.back(), std::make_pair(PlayerHarness::kSource, true));
    EXPECT_GT(h.audioFlagged.load(), 0);
    ASSERT_FALSE(h.audio.empty());
    for (const auto& block : h.audio) {
      EXPECT_EQ(block->isMuted(), !c.enabled);
      EXPECT_EQ(block->volumeScaler(), 1.0f);  // the gain is in the samples already
    }
  }
}

// The local preview sounds at the fader's gain while audio preview is on, on program or
// not; with preview off its volume is 0 and it gets nothing.
TEST(ClipPlayer, PreviewOutputFollowsTheAudioPreviewSwitch) {
  for (const bool previewOn : {false, true}) {
    SCOPED_TRACE(previewOn);
    PlayerHarness h;
    auto configuration = h.player->audioConfiguration();
    h.load(ClipFiles::shared().avClip);
    configuration->setAudioPreviewEnabled(previewOn);
    EXPECT_EQ(h.player->previewVolume(), previewOn ? AVUtils::convertFaderTodBFloat(1.0f) : 0.0f);
    h.player->play(true);  // off program
    h.refresh(60);
    std::lock_guard lock(h.audioMutex);
    if (!previewOn) {
      EXPECT_TRUE(h.preview.empty());
      continue;
    }
    EXPECT_GE(h.preview.size(), 40u);
    for (const auto& block : h.preview) {
      EXPECT_EQ(block->numSamples(), 1024);
      EXPECT_EQ(block->audioDescription()->sampleRate(), 48000);
    }
  }
}

// The slot holds back what the audio delay covers: 400 ms is 18 whole blocks, and the
// blocks the mixer takes are stamped that much later.
TEST(ClipPlayer, AudioDelayHoldsBackWholeBlocks) {
  std::vector<std::shared_ptr<SampleData>> taken[2];
  for (const int delayMs : {0, 400}) {
    PlayerHarness h;
    h.player->audioConfiguration()->setAudioDelay(static_cast<float>(delayMs));
    h.load(ClipFiles::shared().avClip);
    h.activeInput = PlayerHarness::kSource;
    h.player->play(true);
    h.refresh(60);
    taken[delayMs ? 1 : 0] = h.audio;
  }
  ASSERT_GT(taken[0].size(), 20u);
  EXPECT_EQ(taken[0].size() - taken[1].size(), 18u);
  ASSERT_FALSE(taken[1].empty());
  // Both start on the same master time; the held one is 18 blocks later.
  EXPECT_EQ(taken[1][0]->frameTimeStamp().value - taken[0][0]->frameTimeStamp().value, 18 * 1024);
}

// "AudioControlUpdate": the clip keeps its fader; a clip without sound follows its video
// and is out of the solo, enable, preview and override decisions.
TEST(ClipPlayer, AudioControlUpdateKeepsTheFaderAndSettlesASilentClip) {
  {
    PlayerHarness h;
    auto recorder = std::make_shared<AssetRecorder>();
    auto asset = loadAsset(ClipFiles::shared().avClip, recorder);
    h.player->setVideoAsset(asset);
    auto configuration = h.player->audioConfiguration();
    configuration->setAudioEnabled(true);
    configuration->setFaderValue(0.6f);
    h.center.post("AudioControlUpdate");
    EXPECT_TRUE(eventually([&] { return asset->faderVolume() == 0.6f; }));
    EXPECT_TRUE(configuration->audioEnabled());  // a clip with sound keeps its choices
  }
  PlayerHarness h;
  h.load(ClipFiles::shared().videoOnly);
  auto configuration = h.player->audioConfiguration();
  configuration->setAudioFollowVideo(false);
  configuration->setAudioSolo(true);
  configuration->setAudioEnabled(true);
  configuration->setAudioPreviewEnabled(true);
  configuration->setAudioOverride(true);
  h.center.post("AudioControlUpdate");
  EXPECT_TRUE(eventually([&] {
    return configuration->audioFollowVideo() && !configuration->audioSolo() && !configuration->audioEnabled() &&
           !configuration->audioPreviewEnabled() && !configuration->audioOverride();
  }));
}

// A clip whose audio no decoder reads: the operator is told, and the pictures still play.
TEST(ClipPlayer, UndecodableAudioTrackIsReportedAndThePicturesPlay) {
  struct Delegate : HXAVPlayerViewDelegate {
    std::mutex mutex;
    std::vector<std::string> errors;
    void onPlayerTimeChange() override {}
    void onPlayerStateChange() override {}
    void onPlayerReset() override {}
    void showError(const std::string& title, const std::string& message) override {
      std::lock_guard lock(mutex);
      errors.push_back(title + "|" + message);
    }
  };
  auto delegate = std::make_shared<Delegate>();
  PlayerHarness h;
  h.player->setViewDelegate(delegate);
  h.load(ClipFiles::shared().unknownAudio);
  {
    std::lock_guard lock(delegate->mutex);
    EXPECT_EQ(delegate->errors, std::vector<std::string>{
                                    "Audio track error|Unsupported audio format for video clip:\nNo decoder for this audio format\n"});
  }
  EXPECT_EQ(h.player->playerState(), HXAVPlayerController::HXPlayerStateReady);
  h.activeInput = PlayerHarness::kSource;
  h.player->play(true);
  h.refresh(30);
  EXPECT_GE(h.taken.size(), 10u);
  EXPECT_TRUE(h.audio.empty());
}

// A start that is not from the beginning goes on from where the clip stands, however
// long it stood: the picture due is decoded first and the clip's time is tied to the
// master clock at the start. At the end there is nothing to preroll: no start.
TEST(ClipPlayer, PrerollStartsWhereTheClipStandsOnTheMasterClock) {
  PlayerHarness h;
  h.load(ClipFiles::shared().videoOnly);
  h.activeInput = PlayerHarness::kSource;
  h.player->play(true);
  h.refresh(30);  // 0.5 s
  h.player->pause();
  const double pausedAt = h.player->currentTimeSeconds();
  EXPECT_NEAR(pausedAt, 0.5, 1.0 / 30);
  h.source->advance(5 * 60000);  // five seconds on hold
  EXPECT_DOUBLE_EQ(h.player->currentTimeSeconds(), pausedAt);
  h.player->prerollSyncPlay();
  EXPECT_TRUE(h.player->isPlaying());
  h.refresh(1);
  ASSERT_FALSE(h.taken.empty());
  EXPECT_NEAR(frameNumber(*h.taken.back()), pausedAt * 30, 1.0);
  h.refresh(30);
  EXPECT_NEAR(h.player->currentTimeSeconds(), pausedAt + 0.5, 1.0 / 30);

  // Run out to the end and stop there: a further start has nothing to show.
  h.refresh(60);
  h.player->pause();
  LogCapture log;
  h.player->prerollSyncPlay();
  EXPECT_TRUE(log.contains("Player pre-roll interrupted."));
  EXPECT_FALSE(h.player->isPlaying());
}

// The picture for posting: the trim start at the video's own size; a clip without
// pictures gives a blank one, never none.
TEST(ClipAsset, CurrentFrameIsTheTrimStartAtNaturalSize) {
  auto recorder = std::make_shared<AssetRecorder>();
  auto asset = loadAsset(ClipFiles::shared().videoOnly, recorder);
  auto image = asset->currentFrame();
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width(), 64);
  EXPECT_EQ(image->height(), 36);
  {
    PixelBufferLock lock(image.get());
    ASSERT_TRUE(lock.locked());
    // Frame 0 of the ramp: luma 16, shown as black.
    EXPECT_LT(static_cast<const uint8_t*>(image->baseAddress())[0], 8);
  }
  asset->setStartTime(MediaTime::make(1, 1));  // frame 30
  image = asset->currentFrame();
  ASSERT_TRUE(image);
  {
    PixelBufferLock lock(image.get());
    ASSERT_TRUE(lock.locked());
    const int blue = static_cast<const uint8_t*>(image->baseAddress())[0];
    EXPECT_NEAR(blue * 219.0 / 255.0 / 3.0, 30, 1.5);
  }

  auto silent = loadAsset(ClipFiles::shared().audioOnly, std::make_shared<AssetRecorder>());
  auto blank = silent->currentFrame();
  ASSERT_TRUE(blank);
  EXPECT_EQ(blank->width(), HXVideoAsset::kBlankWidth);
  EXPECT_EQ(blank->height(), HXVideoAsset::kBlankHeight);
}
