// The source-20 clip host: refuses until its set-up has run, loads and unloads only
// the clip it is given, pauses a playing clip before replacing it, and sets unity
// playback on every state change whatever the clip's own fader says.
#include <gtest/gtest.h>

#include "ClipTestSupport.h"
#include "mixer/HXAudioSourceConfiguration.h"
#include "platform/DispatchQueue.h"
#include "replay/HXVideoClips.h"
#include "support/LogCapture.h"

using namespace cliptest;

namespace {

// Runs posted work only when the test says so.
class HeldQueue : public DispatchQueue {
 public:
  HeldQueue() : DispatchQueue("test.held", true) {}
  void async(Work work) override {
    std::lock_guard lock(mutex_);
    work_.push_back(std::move(work));
  }
  void runAll() {
    for (;;) {
      Work w;
      {
        std::lock_guard lock(mutex_);
        if (work_.empty()) return;
        w = std::move(work_.front());
        work_.erase(work_.begin());
      }
      runTask(w);
    }
  }

 private:
  std::mutex mutex_;
  std::vector<Work> work_;
};

struct HostHarness {
  PlayerHarness player;  // the player the host is given, on a stepped clock
  std::shared_ptr<HeldQueue> main = std::make_shared<HeldQueue>();
  std::vector<std::shared_ptr<HXAVPlayerController>> registered;
  std::shared_ptr<HXVideoClips> host;
  HostHarness() {
    HXVideoClips::Environment env;
    env.mainQueue = main;
    env.makePlayer = [this](const std::string&, int32_t) { return player.player; };
    env.registerPlayer = [this](const std::shared_ptr<HXAVPlayerController>& p) { registered.push_back(p); };
    host = HXVideoClips::create(env);
  }
};

}  // namespace

TEST(VideoClipsHost, RefusesUntilSetUpThenLoadsAndUnloadsOnlyItsClip) {
  HostHarness h;
  LogCapture log;
  auto recorder = std::make_shared<AssetRecorder>();
  auto a = loadAsset(ClipFiles::shared().avClip, recorder);
  auto b = loadAsset(ClipFiles::shared().videoOnly, std::make_shared<AssetRecorder>());
  EXPECT_FALSE(h.host->load(a));
  EXPECT_TRUE(log.contains("load:: HXVideoClips not finished initialization"));
  EXPECT_EQ(h.player.player->videoAsset(), nullptr);
  h.main->runAll();
  ASSERT_TRUE(h.host->isReady());
  ASSERT_EQ(h.registered.size(), 1u);
  EXPECT_EQ(h.player.player->sourceID(), 20);

  // No clip, a placeholder or a failed one: refused.
  EXPECT_FALSE(h.host->load(nullptr));
  EXPECT_FALSE(h.host->load(HXVideoAsset::createPlaceholder()));
  auto broken = loadAsset(ClipFiles::shared().corrupt, std::make_shared<AssetRecorder>());
  EXPECT_FALSE(h.host->load(broken));
  EXPECT_TRUE(log.contains("load:: No videoAsset to load"));

  ASSERT_TRUE(h.host->load(a));
  EXPECT_EQ(h.player.player->videoAsset(), a);
  EXPECT_TRUE(h.host->load(a));  // already loaded: untouched
  h.host->unload(b);             // not the loaded clip: nothing
  EXPECT_EQ(h.player.player->videoAsset(), a);

  // Playing: a new clip pauses it first; unloading the live clip logs and empties.
  h.player.player->play(true);
  h.player.refresh();
  ASSERT_TRUE(h.player.player->isPlaybackActive());
  ASSERT_TRUE(h.host->load(b));
  EXPECT_EQ(h.player.player->videoAsset(), b);
  h.player.player->play(true);
  h.player.refresh();
  h.host->unload(b);
  EXPECT_TRUE(log.contains("unload:: Player is live... stopping"));
  EXPECT_EQ(h.player.player->videoAsset(), nullptr);
}

TEST(VideoClipsHost, StateChangeSetsUnityPlaybackAndTheAudioDelay) {
  HostHarness h;
  h.main->runAll();
  auto a = loadAsset(ClipFiles::shared().avClip, std::make_shared<AssetRecorder>());
  a->setFaderVolume(0.3f);
  a->setPlaybackRate(0.5f);
  h.player.player->setAutoPlayOnReady(true);
  auto config = h.player.player->audioConfiguration();
  config->setFaderValue(0.2f);
  ASSERT_TRUE(h.host->load(a));
  h.main->runAll();
  EXPECT_FALSE(h.player.player->autoPlayOnReady());
  EXPECT_FLOAT_EQ(h.player.player->playbackRate(), 1.0f);
  EXPECT_TRUE(config->audioEnabled());
  EXPECT_TRUE(config->audioFollowVideo());
  EXPECT_TRUE(config->audioOverride());
  EXPECT_FLOAT_EQ(config->faderValue(), 1.0f);
  EXPECT_FLOAT_EQ(config->audioDelay(), 400.0f);
}
