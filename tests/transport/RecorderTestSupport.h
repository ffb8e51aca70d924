// Pieces of the recorder tests: broadcasts with tiny renditions, and a recorder wired to
// the test's streaming service (TestService), a manual master clock and a hand-off
// array the test fills as the video mixer would. Each object is used by one test.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "encoding/EncoderTestSupport.h"
#include "foundation/HXAVClockReference.h"
#include "foundation/HXManualClockSource.h"
#include "foundation/HXUrl.h"
#include "foundation/StreamingServiceProtocol.h"
#include "transport/HXBaseBroadcast.h"
#include "transport/Recorder.h"
#include "support/Eventually.h"
#include "TransportTestSupport.h"

namespace recorder_test {

using transport_test::TestService;

struct Rendition {
  std::string name;
  int width;
  int height;
  int64_t bitrate;
};

// A broadcast whose transport protocol the test chooses (1 RTMP, 3 UDP, 4 SRT).
class RecorderBroadcast : public HXBaseBroadcast {
 public:
  explicit RecorderBroadcast(int32_t protocol) : protocol_(protocol) {}
  int32_t protocol() const override { return protocol_; }

 private:
  const int32_t protocol_;
};

// A broadcast of `renditions` (the first is the highest-bitrate, sync rendition) to `url`.
inline std::shared_ptr<HXBaseBroadcast> makeRecorderBroadcast(const std::string& title, const std::string& url,
                                                              const std::vector<Rendition>& renditions,
                                                              int32_t protocol = HXBaseBroadcast::kProtocolRTMP,
                                                              double frameRate = 30.0) {
  auto b = std::make_shared<RecorderBroadcast>(protocol);
  b->setTitle(title);
  b->setUrl(HXUrl(url));
  HXBaseBroadcast::ProfileMap profiles;
  int index = 0;
  for (const auto& r : renditions) {
    auto cfg = enctest::makeProfile(r.name, r.width, r.height, r.bitrate, frameRate, 1.0);
    cfg->setEncoderIndex(index);
    profiles[r.name] = cfg;
    if (index == 0) {
      b->setMaxBitrateEncoderProfile(cfg);
      b->setMaxBitrateProfileName(r.name);
    }
    ++index;
  }
  b->setProfileDictionary(profiles);
  return b;
}

// A recorder wired to the test's service, hand-off array and master clock. The feed
// thread finds the array only once `wireHandOff` is true.
struct RecorderRig {
  explicit RecorderRig(std::shared_ptr<TestService> s, std::string archive = {},
                       std::shared_ptr<Clock> clock = nullptr, bool wired = true,
                       std::vector<std::string> keepAwakeCommand = {}, std::shared_ptr<Clock> feedClock = nullptr)
      : service(std::move(s)) {
    wireHandOff.store(wired);
    masterSource = std::make_shared<HXManualClockSource>(48000, 480000);
    masterClock = HXAVClockReference::initOnce(masterSource);
    Recorder::Environment env;
    env.streamingService = [svc = service] { return std::static_pointer_cast<StreamingServiceProtocol>(svc); };
    env.masterClock = masterClock;
    env.clock = std::move(clock);
    env.encoderVideoArray = [this]() -> Recorder::HandOffArray* { return wireHandOff.load() ? &handOff : nullptr; };
    env.onMain = [](std::function<void()> work) { work(); };
    env.videoOptions.x264Preset = "ultrafast";
    env.videoOptions.allowHardware = false;
    env.archiveFolder = archive;
    env.muxerOptions.segmentBufferLengthSec = 5;
    env.muxerOptions.ioTimeout = std::chrono::milliseconds(5000);
    env.liveReplayDelegate = [this] { return replay; };
    env.keepAwakeCommand = std::move(keepAwakeCommand);
    env.feedClock = std::move(feedClock);
    recorder = std::make_unique<Recorder>(std::move(env));
    recorder->addStateObserver([this](RecorderState state) {
      std::lock_guard lock(statesMutex);
      states.push_back(state);
    });
    // As the video mixer's thread does when it begins.
    recorder->startProcessThread();
  }
  ~RecorderRig() { recorder.reset(); }

  // Runs a start; answers true for the success handler, false for the failure handler.
  bool start() {
    int outcome = 0;
    recorder->startWithSuccessBlock([&] { outcome = 1; }, [&] { outcome = 2; });
    EXPECT_NE(outcome, 0);
    return outcome == 1;
  }
  std::vector<RecorderState> stateHistory() {
    std::lock_guard lock(statesMutex);
    return states;
  }

  std::shared_ptr<TestService> service;
  std::shared_ptr<HXManualClockSource> masterSource;
  std::shared_ptr<HXAVClockReference> masterClock;
  Recorder::HandOffArray handOff;
  std::atomic<bool> wireHandOff{true};
  std::shared_ptr<LiveReplayDelegate> replay;
  std::mutex statesMutex;
  std::vector<RecorderState> states;
  std::unique_ptr<Recorder> recorder;
};

}  // namespace recorder_test
