// The own cloud destination signed in against the local fake cloud platform: a registry
// of its own whose cloud client trusts the fake and whose countdowns and polls run on a
// manual clock. A driver thread moves the clock whenever the service waits on it and no
// cloud request is outstanding, so time limits pass at once without racing the answers.
// The test thread is the main queue: it pumps while it waits.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DestinationsTestSupport.h"
#include "cloud/NZAPI.h"
#include "cloud/NZBroadcast.h"
#include "cloud/NZBroadcastDetails.h"
#include "cloud/NZLoginInfo.h"
#include "destinations/HXBroadcastEditWindows.h"
#include "destinations/HXTessaryStreamingService.h"
#include "platform/DispatchQueue.h"
#include "servers/CloudFakeServer.h"
#include "support/ManualClock.h"

namespace destinations_test {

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
        }) {
    service = rig.manager->tessaryStreamingService();
    service->setProfileCacheFolder(rig.dir.path());
    service->setBroadcastEditWindows(windows);
    driver = std::make_unique<ManualClockDriver>(clock, [this] { return service->outstandingRequests() == 0; });
  }
  ~CloudRig() {
    driver.reset();
    clock->release();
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

  CloudFakeServer& server;
  std::shared_ptr<NZAPI> api;
  std::shared_ptr<ManualClock> clock;
  DestinationRig rig;
  std::shared_ptr<HXTessaryStreamingService> service;
  std::shared_ptr<RecordingEditWindows> windows = std::make_shared<RecordingEditWindows>();
  std::unique_ptr<ManualClockDriver> driver;
};

}  // namespace destinations_test
