// The upload backlog window's logic, driven through a stepped scheduler.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>

#include "cloud/HXUploadBacklogMonitor.h"
#include "support/LogCapture.h"

using namespace std::chrono_literals;

namespace {

// Test-controlled source whose fields set what the monitor reads. Each stream event is recorded as
// "title|description|level".
struct FakeSource : HXUploadBacklogMonitor::Source {
  float uploadTime = 0;
  float backlog = 0;
  bool active = true;
  bool recorderStopped = false;
  std::vector<std::string> events;
  float estimatedUploadTime() override { return uploadTime; }
  float maxBacklogSeconds() override { return backlog; }
  bool streamStateActive() override { return active; }
  bool recorderStoppedOrFailed() override { return recorderStopped; }
  void streamEventOccurred(const std::string& title, const std::string& description, int level) override {
    events.push_back(title + "|" + description + "|" + std::to_string(level));
    active = false;  // a level-0 event puts the status to error
  }
};

// Records the progress range and value, each text shown, and how many times the window was closed.
struct FakeView : HXUploadBacklogMonitor::View {
  double minimum = 0, maximum = 0, value = 0;
  std::vector<std::string> timeTexts, backlogTexts;
  int closed = 0;
  void setProgressRange(double lo, double hi) override { minimum = lo, maximum = hi; }
  void setProgressValue(double v) override { value = v; }
  void setTimeText(const std::string& t) override { timeTexts.push_back(t); }
  void setBacklogText(const std::string& t) override { backlogTexts.push_back(t); }
  void closeWindow() override { ++closed; }
};

class UploadBacklogMonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Instead of real timers, each scheduled update is queued with its delay, and step() runs them
    // one at a time in order, so each test decides when time passes.
    monitor_ = HXUploadBacklogMonitor::create(source_, [this](std::chrono::milliseconds delay,
                                                              std::function<void()> work) {
      pending_.emplace_back(delay, std::move(work));
    });
    monitor_->setView(&view_);
  }
  // Runs the next timed update; false when none is scheduled.
  bool step(std::chrono::milliseconds* delay = nullptr) {
    if (pending_.empty()) return false;
    // The pair is moved out before pop_front destroys the queue slot.
    auto [d, work] = std::move(pending_.front());
    pending_.pop_front();
    if (delay) *delay = d;
    work();
    return true;
  }

  std::shared_ptr<FakeSource> source_ = std::make_shared<FakeSource>();
  FakeView view_;
  std::deque<std::pair<std::chrono::milliseconds, std::function<void()>>> pending_;
  std::shared_ptr<HXUploadBacklogMonitor> monitor_;
};

// With 60, each update lowers the shown time by one from 59 down to 40, then shows 60 again. With
// 5, it falls to 0 and then shows 5 again.
TEST_F(UploadBacklogMonitorTest, UnchangedEstimateCountsDownAndStartsOver) {
  struct Case {
    float estimate;
    std::vector<int> shown;  // after the first update, which shows the estimate itself
  };
  std::vector<int> sixty;
  for (int s = 59; s >= 40; --s) sixty.push_back(s);
  sixty.push_back(60);
  const std::vector<Case> cases = {{60, sixty}, {5, {4, 3, 2, 1, 0, 5, 4}}};
  for (const auto& c : cases) {
    // Builds a new monitor for each case. The view and queue are reset at the end of each pass so
    // cases do not share texts or scheduled updates.
    SetUp();
    source_->uploadTime = c.estimate;
    source_->backlog = 30;
    monitor_->startProgressUpdateWindow();
    ASSERT_TRUE(step());
    EXPECT_EQ(view_.timeTexts.back(), "Estimated Upload Time: " + std::to_string(static_cast<int>(c.estimate)));
    for (int expected : c.shown) {
      ASSERT_TRUE(step());
      EXPECT_EQ(view_.timeTexts.back(), "Estimated Upload Time: " + std::to_string(expected)) << c.estimate;
    }
    view_ = FakeView();
    pending_.clear();
  }
}

TEST_F(UploadBacklogMonitorTest, UpdatesComeOneSecondThenEveryOnePointTwoFiveSeconds) {
  source_->uploadTime = 10;
  source_->backlog = 12.5f;
  // The first texts and the range appear right at start, before any step. The range runs from
  // minus 10% of the backlog (-1.25) up to the backlog (12.5).
  monitor_->startProgressUpdateWindow();
  EXPECT_EQ(view_.backlogTexts.back(), "Seconds of video to upload: 12");
  EXPECT_EQ(view_.timeTexts.back(), "Estimated Upload Time: 10");
  EXPECT_EQ(std::make_pair(view_.minimum, view_.maximum), std::make_pair(-1.25, 12.5));
  std::chrono::milliseconds delay{};
  ASSERT_TRUE(step(&delay));
  EXPECT_EQ(delay, 1000ms);
  // The same 12.5 seconds shows as 12 at start but 13 after the first update.
  EXPECT_EQ(view_.backlogTexts.back(), "Seconds of video to upload: 13");
  ASSERT_TRUE(step(&delay));
  EXPECT_EQ(delay, 1250ms);
}

TEST_F(UploadBacklogMonitorTest, ProgressFollowsTheDrainAndStopsAtMinusTenPercent) {
  source_->uploadTime = 20;
  source_->backlog = 10;
  monitor_->startProgressUpdateWindow();
  // The value is the starting backlog minus the current one: 10−6=4, 10−0=10, 10−10.5=−0.5.
  // 10−30=−20 is held at −1, which is −10% of 10.
  const std::vector<std::pair<float, double>> drain = {{6, 4}, {0, 10}, {10.5f, -0.5}, {30, -1}};
  for (const auto& [backlog, value] : drain) {
    source_->backlog = backlog;
    ASSERT_TRUE(step());
    EXPECT_DOUBLE_EQ(view_.value, value) << backlog;
  }
}

TEST_F(UploadBacklogMonitorTest, StoppedStreamClosesTheWindowAtTheFirstUpdate) {
  // A stream that is inactive with its recorder stopped closes at the first update, ends the
  // update cycle and schedules nothing more.
  source_->active = false;
  source_->recorderStopped = true;
  LogCapture log;
  monitor_->startProgressUpdateWindow();
  ASSERT_TRUE(step());
  EXPECT_EQ(view_.closed, 1);
  EXPECT_TRUE(log.contains("close upload window"));
  EXPECT_FALSE(monitor_->updateDispatchActive());
  EXPECT_FALSE(step());
}

TEST_F(UploadBacklogMonitorTest, CancelWhileDrainingRaisesOneErrorEvent) {
  source_->uploadTime = 30;
  source_->backlog = 8;
  monitor_->startProgressUpdateWindow();
  // The fake's event sets active to false, so it is set back to true to model a stream still
  // stopping. The second cancel must raise no second event.
  source_->active = true;
  monitor_->cancelUpload();
  source_->active = true;  // still stopping
  monitor_->cancelUpload();
  EXPECT_EQ(source_->events, (std::vector<std::string>{
                                 "User Cancelled Stream Stop|If stream was backlogged some video content may be lost.|0"}));
  ASSERT_TRUE(step());
  // While stopping, updates show the abort text and keep the window open. Once the stream is
  // inactive and the recorder has stopped, the next update closes it.
  EXPECT_EQ(view_.timeTexts.back(), "Aborting upload. Please wait...");
  EXPECT_EQ(view_.closed, 0);
  source_->active = false;
  source_->recorderStopped = true;
  ASSERT_TRUE(step());
  EXPECT_EQ(view_.closed, 1);
}

TEST_F(UploadBacklogMonitorTest, CancelAfterTheStreamEndedOnlyCloses) {
  monitor_->startProgressUpdateWindow();
  source_->active = false;
  LogCapture log;
  // When the stream is already inactive, cancelling closes at once without an event.
  monitor_->cancelUpload();
  EXPECT_TRUE(log.contains("Upload Cancelled but stream state no longer active.  Closing."));
  EXPECT_TRUE(source_->events.empty());
  EXPECT_EQ(view_.closed, 1);
  // The update that was already scheduled does nothing.
  ASSERT_TRUE(step());
  EXPECT_EQ(view_.closed, 1);
}

TEST_F(UploadBacklogMonitorTest, ShowingAgainWhileRunningStartsNoSecondCycle) {
  monitor_->startProgressUpdateWindow();
  LogCapture log;
  // A second start while an update is pending only logs; the queue still holds the one update from
  // the first start.
  monitor_->startProgressUpdateWindow();
  EXPECT_TRUE(log.contains("update window already running"));
  EXPECT_EQ(pending_.size(), 1u);
}

TEST_F(UploadBacklogMonitorTest, EstimatesThatAreNotNumbersShowAsZero) {
  // A NaN estimate and an infinite backlog both show as 0 after the updates.
  source_->uploadTime = NAN;
  source_->backlog = INFINITY;
  monitor_->startProgressUpdateWindow();
  ASSERT_TRUE(step());
  ASSERT_TRUE(step());
  EXPECT_EQ(view_.timeTexts.back(), "Estimated Upload Time: 0");
  EXPECT_EQ(view_.backlogTexts.back(), "Seconds of video to upload: 0");
}

}  // namespace
