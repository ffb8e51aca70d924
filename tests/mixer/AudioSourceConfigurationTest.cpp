// Audio source configuration: which changes announce themselves, channel maps and the
// delay stored per device name.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <future>
#include <memory>
#include <string>

#include "foundation/HXCacheUtils.h"
#include "mixer/HXAudioSourceConfiguration.h"
#include "platform/DispatchQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "support/LogCapture.h"

namespace {

class AudioConfigurationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    token = center.addObserver(kAudioControlUpdateNotification, nullptr, [this](const Notification& n) {
      if (n.object() == configuration) ++posts;
    });
  }
  void TearDown() override {
    center.removeObserver(token);
    std::filesystem::remove(file);
  }
  // Every asynchronous post has been delivered once the queue has run a later task.
  int postsSoFar() {
    queue->sync([] {});
    return posts.load();
  }

  std::filesystem::path file = std::filesystem::temp_directory_path() /
                               ("strevio-audio-config-" + std::to_string(::getpid()) + ".json");
  UserDefaults defaults{file};
  NotificationCenter center;
  std::shared_ptr<DispatchQueue> queue = DispatchQueue::serial("test.audio.config");
  std::shared_ptr<HXAudioSourceConfiguration> configuration =
      HXAudioSourceConfiguration::create({&defaults, &center, queue});
  std::atomic<int> posts{0};
  NotificationCenter::ObserverToken token = 0;
  LogCapture log;
};

}  // namespace

TEST_F(AudioConfigurationTest, StartsMutedAtUnity) {
  EXPECT_EQ(configuration->sourceTitle(), "NONE");
  EXPECT_FALSE(configuration->deviceName());
  EXPECT_FLOAT_EQ(configuration->faderValue(), 1.0f);
  EXPECT_FLOAT_EQ(configuration->leftLevel(), 1.0f);
  EXPECT_FALSE(configuration->audioEnabled());
  EXPECT_FLOAT_EQ(configuration->audioDelay(), 0.0f);
}

TEST_F(AudioConfigurationTest, OnlyMixChangesAreAnnounced) {
  configuration->setSourceTitle("Mic");
  configuration->setAudioEnabled(false);  // unchanged: no log, no post
  configuration->setFaderValue(0.5f);
  configuration->setShowSolo(true);
  configuration->setLeftChannelMapEnabled(true);
  EXPECT_EQ(postsSoFar(), 0);
  EXPECT_FALSE(log.contains("setAudioEnabled: Mic: Disabled"));

  configuration->setAudioOverride(true);  // enables the source as well
  EXPECT_TRUE(configuration->audioEnabled());
  EXPECT_EQ(postsSoFar(), 1);
  EXPECT_TRUE(log.contains("setAudioEnabled: Mic: Enabled"));

  configuration->setAudioSolo(true);
  configuration->setAudioFollowVideo(true);
  configuration->setAudioPreviewEnabled(true);
  configuration->setAudioSolo(true);
  EXPECT_EQ(postsSoFar(), 4);
}

TEST_F(AudioConfigurationTest, ChannelMapsExcludeEachOther) {
  int changes = 0;
  configuration->addPropertyObserver("rightChannelMapEnabled", [&] { ++changes; });
  configuration->setRightChannelMapEnabled(true);
  configuration->setLeftChannelMapEnabled(true);
  EXPECT_TRUE(configuration->leftChannelMapEnabled());
  EXPECT_FALSE(configuration->rightChannelMapEnabled());
  EXPECT_EQ(changes, 2);
}

TEST_F(AudioConfigurationTest, DelayFollowsTheDeviceName) {
  HXCacheUtils::save(defaults, nlohmann::json(120), "com.corvanetech.Strevio.audioDelay.USB Mic");
  HXCacheUtils::save(defaults, nlohmann::json("soon"), "com.corvanetech.Strevio.audioDelay.Broken");

  configuration->setAudioDelay(250.0f);  // no device: kept here only
  EXPECT_TRUE(HXCacheUtils::loadFromCache(defaults, "com.corvanetech.Strevio.audioDelay.").is_null());

  configuration->setDeviceName("USB Mic");
  EXPECT_FLOAT_EQ(configuration->audioDelay(), 120.0f);
  EXPECT_EQ(configuration->cacheKey(), "com.corvanetech.Strevio.audioDelay.USB Mic");
  EXPECT_EQ(postsSoFar(), 1);

  configuration->setDeviceName("USB Mic");  // same name: nothing reloaded or posted
  EXPECT_EQ(postsSoFar(), 1);

  configuration->setDeviceName("Broken");  // stored value is not a number
  EXPECT_FLOAT_EQ(configuration->audioDelay(), 120.0f);
  EXPECT_EQ(postsSoFar(), 1);

  configuration->setAudioDelay(80.0f);  // saved for the current device, not announced
  EXPECT_EQ(HXCacheUtils::loadFromCache(defaults, "com.corvanetech.Strevio.audioDelay.Broken"), 80.0);
  EXPECT_EQ(postsSoFar(), 1);

  configuration->setDeviceName(std::nullopt);
  EXPECT_FALSE(configuration->deviceName());
}

// A change queues its post; the configuration and its centre may both be gone before
// the queue gets to it (a strip closed as the mixer shuts down): nothing is posted and
// nothing freed is touched.
TEST(AudioConfigurationLifetimeTest, PostQueuedPastItsCentreReachesNothing) {
  const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                     ("strevio-audio-config-late-" + std::to_string(::getpid()) + ".json");
  UserDefaults defaults{file};
  auto queue = DispatchQueue::serial("test.audio.config.late");
  auto center = std::make_unique<NotificationCenter>();
  std::atomic<int> posts{0};
  ScopedObserver observer(*center, center->addObserver(kAudioControlUpdateNotification, nullptr,
                                                       [&](const Notification&) { ++posts; }));
  std::promise<void> release;
  queue->async([held = release.get_future().share()] { held.wait(); });  // holds the queue
  auto configuration = HXAudioSourceConfiguration::create({&defaults, center.get(), queue});
  configuration->setAudioSolo(true);
  configuration.reset();
  observer.reset();
  center.reset();
  release.set_value();
  queue->sync([] {});  // the post has run
  EXPECT_EQ(posts.load(), 0);
  std::filesystem::remove(file);
}
