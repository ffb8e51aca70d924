// The clip player in its mixer slot, on a stepped master clock: frames, rates, seeks,
// the end of the clip and the switcher's notifications.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ClipTestSupport.h"
#include "replay/HXAVPlayerViewDelegate.h"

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
