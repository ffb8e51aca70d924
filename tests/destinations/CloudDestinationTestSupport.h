// The own cloud destination signed in against the local fake cloud platform: a registry
// of its own whose cloud client trusts the fake and whose countdowns and polls run on a
// manual clock. A driver thread moves the clock whenever the service waits on it and no
// cloud request is outstanding, so time limits pass at once without racing the answers.
// The test thread is the main queue: it pumps while it waits.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DestinationsTestSupport.h"
#include "cloud/NZAPI.h"
#include "cloud/NZBroadcast.h"
#include "cloud/NZBroadcastDetails.h"
#include "cloud/NZLoginInfo.h"
#include "destinations/HXBroadcastEditWindows.h"
#include "destinations/HXTessaryStreamingService.h"
#include "mixer/HXMixerProtocol.h"
#include "platform/DispatchQueue.h"
#include "servers/CloudFakeServer.h"
#include "support/ManualClock.h"

namespace destinations_test {

// The cloud fixtures copied into `folder`, with broadcast 501 starting into nginx at
// `port` with one small rendition ("live/test501" for the test stream, "live/game501"
// live).
inline std::filesystem::path cloudFixturesInto(const std::filesystem::path& folder, int port) {
  namespace fs = std::filesystem;
  fs::create_directories(folder);
  for (const auto& e : fs::directory_iterator(STREVIO_FIXTURES_DIR "/cloud"))
    fs::copy_file(e.path(), folder / e.path().filename(), fs::copy_options::overwrite_existing);
  std::ifstream in(folder / "start_501.json");
  nlohmann::json start = nlohmann::json::parse(in);
  const nlohmann::json tiny = {{"short_name", "tiny"}, {"width", 320},         {"height", 180},
                               {"video_bitrate", 400000}, {"audio_bitrate", 96000}, {"video_frame_rate", 30},
                               {"video_profile", "main"}, {"video_level", "3.1"}};
  start["profiles"] = nlohmann::json::array({tiny});
  start["master_indexes"] = nlohmann::json::array({{{"name", "master.m3u8"}, {"profiles", {"tiny"}}}});
  start["stream"]["rtmp_live_url"] = "rtmp://127.0.0.1:" + std::to_string(port) + "/live/game501";
  start["stream"]["rtmp_test_url"] = "rtmp://127.0.0.1:" + std::to_string(port) + "/live/test501";
  std::ofstream(folder / "start_501.json") << start.dump();
  return folder;
}

// The steady clock, moved on by hand: the recorder's minimum wait between a stop and
// the next start passes when the test moves it, while its other waits stay real.
class SkippingClock : public Clock {
 public:
  TimePoint now() override { return Clock::system()->now() + skipped_.load(); }
  bool waitUntil(TimePoint deadline, const std::function<bool()>& stop) override {
    return Clock::system()->waitUntil(deadline - skipped_.load(), stop);
  }
  void wake() override { Clock::system()->wake(); }
  void skip(Duration by) { skipped_ = skipped_.load() + by; }

 private:
  std::atomic<Duration> skipped_{Duration::zero()};
};

// A program mixer that only records its fades ("start", "end").
class FadeRecorder : public HXMixerProtocol {
 public:
  bool isInputLive(int32_t) const override { return false; }
  bool hasActiveSource() const override { return false; }
  std::string getLiveObjectName() const override { return {}; }
  std::shared_ptr<HXBaseAVObject> getLiveObject() const override { return nullptr; }
  std::shared_ptr<HXBaseAVObject> getDefaultObject() const override { return nullptr; }
  std::shared_ptr<HXBaseAVObject> getObjectForInputName(const std::string&) const override { return nullptr; }
  std::shared_ptr<HXBaseAVObject> getObjectForEnum(int32_t) const override { return nullptr; }
  void registerAVObject(const std::shared_ptr<HXBaseAVObject>&) override {}
  bool tryShutdown() override { return true; }
  int32_t activeInput() const override { return 0; }
  void setActiveInput(int32_t) override {}
  void startFadeToBlack() override { note("start"); }
  void endFadeToBlack() override { note("end"); }
  std::vector<std::string> fades() {
    std::lock_guard lock(mutex_);
    return fades_;
  }

 private:
  void note(const char* what) {
    std::lock_guard lock(mutex_);
    fades_.push_back(what);
  }
  std::mutex mutex_;
  std::vector<std::string> fades_;
};

// Records the pages it was asked to show ("finish <url>").
class RecordingEditWindows : public HXBroadcastEditWindows {
 public:
  void showBroadcastPage(Kind kind, const std::string& url) override {
    std::lock_guard lock(mutex_);
    pages_.push_back(std::string(kind == Kind::Create ? "create " : kind == Kind::Edit ? "edit " : "finish ") + url);
  }
  void closeAll() override {}
  std::vector<std::string> pages() {
    std::lock_guard lock(mutex_);
    return pages_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> pages_;
};

// Moves a manual clock by a fixed step whenever some thread waits on it and `allowed`
// holds: long waits made of many short ones pass in a few steps.
class SteppingClockDriver {
 public:
  SteppingClockDriver(std::shared_ptr<ManualClock> clock, Clock::Duration step, std::function<bool()> allowed)
      : clock_(std::move(clock)), step_(step), allowed_(std::move(allowed)), thread_([this] { run(); }) {}
  ~SteppingClockDriver() {
    stop_ = true;
    thread_.join();
  }
  SteppingClockDriver(const SteppingClockDriver&) = delete;
  SteppingClockDriver& operator=(const SteppingClockDriver&) = delete;

 private:
  void run() {
    using std::chrono::milliseconds;
    while (!stop_) {
      if (!clock_->waitBlocked(milliseconds(5))) continue;
      if (!allowed_()) {
        std::this_thread::sleep_for(milliseconds(1));  // polling the real side
        continue;
      }
      clock_->advance(step_);
    }
  }

  std::shared_ptr<ManualClock> clock_;
  const Clock::Duration step_;
  std::function<bool()> allowed_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

inline bool pump(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  return DispatchQueue::runMainUntil(done, timeout);
}

struct CloudRig {
  CloudRig(CloudFakeServer& server, Recorder::Environment recorderEnvironment = {})
      : server(server),
        api(NZAPI::create(server.clientConfiguration())),
        clock(std::make_shared<ManualClock>()),
        rig(std::move(recorderEnvironment), {}, [this](HXStreamingServiceManager::Environment& e) {
          e.api = api.get();
          e.clock = clock;
          e.videoMixer = [fades = mixer]() -> std::shared_ptr<HXMixerProtocol> { return fades; };
          e.vornStreamInfo = [] { return std::string("\nOpen Overlay Forms:\n - None"); };
        }) {
    service = rig.manager->tessaryStreamingService();
    service->setProfileCacheFolder(rig.dir.path());
    service->setBroadcastEditWindows(windows);
    driver = std::make_unique<ManualClockDriver>(
        clock, [this] { return service->outstandingRequests() == 0 && paceAllows(); });
  }
  ~CloudRig() {
    driver.reset();
    stepper.reset();
    clock->release();
  }
  // From now on each wait of the service moves its clock by `step` (not to the wait's
  // own end).
  void stepBy(Clock::Duration step) {
    driver.reset();
    stepper = std::make_unique<SteppingClockDriver>(clock, step, [this] { return service->outstandingRequests() == 0; });
  }

  // Signs in as the fake's operator and makes the cloud destination current; waits
  // until broadcast 501 is selected with its details.
  void signInAndSelect() {
    bool done = false;
    nlohmann::json answer;
    api->POST(
        server.url("api/vorn/login"), 30,
        {{"email", "operator@example.test"}, {"password", "correct horse \"battery\""}},
        [&](const NZAPIOperation&, const nlohmann::json& a) {
          answer = a;
          done = true;
        },
        [&](const NZAPIOperation&, const NZAPIError&) { done = true; });
    ASSERT_TRUE(pump([&] { return done; }));
    auto login = NZLoginInfo::create(answer);
    ASSERT_TRUE(login);
    rig.settings->setLoginResponse(login);
    rig.manager->setStreamingService(service);
    rig.setStatus(HXStreamingStatusReady);
    ASSERT_TRUE(pump([&] {
      auto b = std::dynamic_pointer_cast<NZBroadcast>(service->selectedBroadcast());
      return b && b->details() && !b->details()->status().is_null() && service->outstandingRequests() == 0;
    }));
    ASSERT_EQ(service->selectedBroadcast()->identifier(), 501);
  }

  int32_t status() const { return rig.manager->streamingStatus(); }

  // An extra condition for each move of the clock (the driver's thread asks it); empty: none.
  void setPace(std::function<bool()> pace) {
    std::lock_guard lock(paceMutex_);
    pace_ = std::move(pace);
  }
  bool paceAllows() {
    std::lock_guard lock(paceMutex_);
    return !pace_ || pace_();
  }

  CloudFakeServer& server;
  std::shared_ptr<NZAPI> api;
  std::shared_ptr<ManualClock> clock;
  std::shared_ptr<FadeRecorder> mixer = std::make_shared<FadeRecorder>();
  DestinationRig rig;
  std::shared_ptr<HXTessaryStreamingService> service;
  std::shared_ptr<RecordingEditWindows> windows = std::make_shared<RecordingEditWindows>();
  std::unique_ptr<ManualClockDriver> driver;
  std::unique_ptr<SteppingClockDriver> stepper;

 private:
  std::mutex paceMutex_;
  std::function<bool()> pace_;
};

}  // namespace destinations_test
