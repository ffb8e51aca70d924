// The stream warning manager: which warning the reports add up to at both sides of the
// thresholds, the info button and the prepared alert, and reports posted from worker
// threads applied on the main queue.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "destinations/HXStreamingStatusManager.h"
#include "platform/DispatchQueue.h"
#include "support/LogCapture.h"
#include "transport/HXStreamStatusNotification.h"

using namespace std::chrono_literals;

namespace {

// The main window's side: the info button and the popover.
struct Window : HXStreamingStatusManagerDelegate {
  void setStreamSettingsInfoHidden(bool h) override { hidden = h; }
  void setStreamSettingsInfoImage(const std::string& name) override { image = name; }
  void showStreamInfoPopover(const Alert& alert, float delay, std::function<void()> ended) override {
    shown.push_back(alert.title);
    delaySec = delay;
    popoverEnded = std::move(ended);
  }
  void closeStreamInfoPopover() override { ++closed; }
  bool hidden = true;
  std::string image;
  std::vector<std::string> shown;
  float delaySec = 0;
  std::function<void()> popoverEnded;
  int closed = 0;
};

struct Rig {
  Rig() { manager = HXStreamingStatusManager::create(window, {&center, DispatchQueue::main()}); }
  // Posts from a worker thread, as the mixers and the bitrate manager do, then lets the
  // main queue apply it.
  void post(const std::string& name, std::shared_ptr<void> object = nullptr, nlohmann::json info = {}) {
    std::thread([&] { center.post(name, object, info); }).join();
    DispatchQueue::drainMain();
  }
  void backlog(float scaler, float seconds) {
    auto s = std::make_shared<HXStreamStatusNotification>();
    s->bitRateScaler = scaler;
    s->streamingBacklogSeconds = seconds;
    post(HXStreamingStatusManager::kStreamerBacklog, s);
  }
  void text(const char* name, std::optional<std::string> t) {
    post(name, t ? std::make_shared<std::string>(*t) : nullptr);
  }
  NotificationCenter center;
  std::shared_ptr<Window> window = std::make_shared<Window>();
  std::shared_ptr<HXStreamingStatusManager> manager;
};

const std::string kReduced50 =
    "Due to network conditions, the streaming bit-rate has been temporarily reduced to 50% of the target.";
const std::string kHardware =
    "Current hardware performance is not sufficient to maintain this video stream at the full frame rate.  Please "
    "close all other applications to improve performance.";

std::string backlogText(int seconds) {
  return "Due to network conditions, live stream is backlogged " + std::to_string(seconds) +
         " seconds.  Broadcast may stop if poor network conditions persist.";
}

}  // namespace

TEST(StreamingStatusManager, NetworkWarningAtBothSidesOfTheThresholds) {
  struct Case {
    float scaler, backlog;
    std::optional<std::string> details;  // none: no warning
    std::string icon;                    // of the shown warning
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {1.0f, 10.0f, std::nullopt, ""},
      {0.56f, 59.9f, std::nullopt, ""},
      {0.5f, 10.0f, kReduced50, "stream_caution"},
      {0.54f, 0.0f, "Due to network conditions, the streaming bit-rate has been temporarily reduced to 54% of the "
                    "target.", "stream_caution"},
      {1.0f, 61.4f, backlogText(61), "stream_warning"},
      {0.2f, 90.0f, backlogText(90), "stream_warning"},  // the backlog wins over the scaler
      {nan, 0.0f, std::nullopt, ""},  // a NaN scaler is neither above nor below: nothing changes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.scaler << " / " << c.backlog);
    Rig rig;
    rig.backlog(c.scaler, c.backlog);
    if (!c.details) {
      EXPECT_FALSE(rig.manager->errorTitle());
      EXPECT_TRUE(rig.window->hidden);
      EXPECT_FALSE(rig.manager->theAlert());
      continue;
    }
    EXPECT_EQ(rig.manager->errorTitle(), "Network Bandwidth Issue");
    EXPECT_EQ(rig.manager->errorDetails(), c.details);
    EXPECT_EQ(rig.manager->currentStatusIcon(), c.icon);
    EXPECT_EQ(rig.window->image, c.icon + "_small");
    EXPECT_FALSE(rig.window->hidden);
    ASSERT_TRUE(rig.manager->theAlert());
    EXPECT_EQ(rig.manager->theAlert()->icon, c.icon);
  }
}

TEST(StreamingStatusManager, ValuesExactlyAtABoundKeepTheNetworkWarningAndRecoveryClearsIt) {
  Rig rig;
  rig.backlog(1.0f, 70.0f);
  ASSERT_EQ(rig.manager->errorDetails(), backlogText(70));
  rig.backlog(1.0f, 60.0f);  // exactly 60: neither clear nor warn
  EXPECT_EQ(rig.manager->errorDetails(), backlogText(70));
  EXPECT_FALSE(rig.window->hidden);
  rig.backlog(0.55f, 10.0f);  // scaler exactly at its bound
  EXPECT_EQ(rig.manager->errorDetails(), backlogText(70));
  rig.backlog(0.9f, 10.0f);
  EXPECT_FALSE(rig.manager->errorTitle());
  EXPECT_TRUE(rig.window->hidden);
}

TEST(StreamingStatusManager, WarningsCombineAndTheQualityAndDiskOnesTakeTheirTurn) {
  Rig rig;
  rig.backlog(0.5f, 10.0f);
  rig.post(HXStreamingStatusManager::kEncoderBacklog, nullptr, {{"dropFrames", 1}});
  EXPECT_EQ(rig.manager->errorTitle(), "Network Bandwidth Issue / Hardware Performance Issue");
  EXPECT_EQ(rig.manager->errorDetails(), kReduced50 + "\n\n" + kHardware);

  // An audio problem goes first; the icon is the caution one.
  rig.text(HXStreamingStatusManager::kAudioQuality, "Audio is dropping");
  EXPECT_EQ(rig.manager->errorTitle(), "Audio Quality Problem Detected");
  EXPECT_EQ(rig.manager->errorDetails(), "Audio is dropping");
  EXPECT_EQ(rig.manager->currentStatusIcon(), "stream_caution");
  // Cleared by a report without text: the button goes even though others are current.
  rig.text(HXStreamingStatusManager::kAudioQuality, std::nullopt);
  EXPECT_FALSE(rig.manager->audioQualityAlert());
  EXPECT_TRUE(rig.window->hidden);

  // Low disk space survives a reset (the stream's end) and shows again at the next update.
  rig.backlog(1.0f, 0.0f);
  rig.post(HXStreamingStatusManager::kEncoderBacklog, nullptr, {{"dropFrames", 0}});
  rig.text(HXStreamingStatusManager::kLowDiskSpace, "Disk is nearly full");
  EXPECT_EQ(rig.manager->errorTitle(), "Disk Space Alert");
  rig.post(HXStreamingStatusManager::kStreamEnd);
  EXPECT_FALSE(rig.manager->errorTitle());
  rig.manager->updateUI();
  EXPECT_EQ(rig.manager->errorTitle(), "Disk Space Alert");
  EXPECT_EQ(rig.manager->errorDetails(), "Disk is nearly full");
  EXPECT_FALSE(rig.window->hidden);
}

TEST(StreamingStatusManager, PopoverShowsThePreparedAlertAndIsNotRebuiltWhileOpen) {
  LogCapture log;
  Rig rig;
  rig.manager->showStreamInfoPopover();
  EXPECT_TRUE(log.contains("Streaming Status Mgr: No Alert to Show."));
  EXPECT_TRUE(rig.window->shown.empty());

  rig.backlog(0.5f, 10.0f);
  rig.manager->showStreamInfoPopover();
  ASSERT_EQ(rig.window->shown, std::vector<std::string>{"Network Bandwidth Issue"});
  EXPECT_EQ(rig.window->delaySec, 10.0f);
  EXPECT_TRUE(rig.manager->alertShowing());

  // While open, texts change but the alert stays the one on screen.
  rig.text(HXStreamingStatusManager::kVideoQuality, "Frames stopped");
  EXPECT_EQ(rig.manager->errorTitle(), "Video Quality Problem Detected");
  EXPECT_EQ(rig.manager->theAlert()->title, "Network Bandwidth Issue");

  // Its end (button or the 10 s close) clears the flag and hides the button; a second end
  // (the delayed close after a press) is harmless.
  rig.window->popoverEnded();
  rig.window->popoverEnded();
  EXPECT_FALSE(rig.manager->alertShowing());
  EXPECT_TRUE(rig.window->hidden);
  rig.manager->updateUI();
  EXPECT_EQ(rig.manager->theAlert()->title, "Video Quality Problem Detected");
  EXPECT_FALSE(rig.window->hidden);
}

TEST(StreamingStatusManager, ReportsFromWorkerThreadsAreAppliedOnlyOnTheMainQueue) {
  Rig rig;
  auto s = std::make_shared<HXStreamStatusNotification>();
  s->bitRateScaler = 0.3f;
  std::thread([&] { rig.center.post(HXStreamingStatusManager::kStreamerBacklog, s); }).join();
  // Nothing is written on the poster's thread.
  EXPECT_EQ(rig.manager->lastReducedBitRateScaler(), 1.0f);
  EXPECT_FALSE(rig.manager->errorTitle());
  ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return rig.manager->errorTitle().has_value(); }, 30s));
  EXPECT_EQ(rig.manager->lastReducedBitRateScaler(), 0.3f);
  // Released with reports still queued: they find no manager.
  std::thread([&] { rig.center.post(HXStreamingStatusManager::kLowDiskSpace, std::make_shared<std::string>("x")); })
      .join();
  rig.manager.reset();
  DispatchQueue::drainMain();
}
