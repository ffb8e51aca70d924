// The upload backlog window's widgets, under the offscreen platform.
#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <deque>

#include "cloud/ui/HXUploadWindowController.h"

namespace {

struct DrainingSource : HXUploadBacklogMonitor::Source {
  float uploadTime = 42;
  float backlog = 20;
  bool active = true;
  int events = 0;
  float estimatedUploadTime() override { return uploadTime; }
  float maxBacklogSeconds() override { return backlog; }
  bool streamStateActive() override { return active; }
  bool recorderStoppedOrFailed() override { return !active; }
  void streamEventOccurred(const std::string&, const std::string&, int) override { ++events; }
};

TEST(UploadWindowTest, ShowsTheDrainAndCancelsThroughTheButton) {
  auto source = std::make_shared<DrainingSource>();
  std::deque<std::function<void()>> pending;
  // The scheduler only queues its work. Each tick runs when the test calls pending.front(), so the
  // window changes only at those points, and each tick schedules the next.
  HXUploadWindowController window(source, nullptr, [&](std::chrono::milliseconds, std::function<void()> work) {
    pending.push_back(std::move(work));
  });
  EXPECT_EQ(window.cancelButton()->text(), "Cancel Upload");
  EXPECT_EQ(window.cancelButton()->font().pointSize(), 12);
  EXPECT_TRUE(window.windowFlags() & Qt::WindowStaysOnTopHint);

  window.showWindow();
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(window.timeRemainingTF()->text(), "Estimated Upload Time: 42");
  EXPECT_EQ(window.backlogRemainingTF()->text(), "Seconds of video to upload: 20");
  EXPECT_EQ(window.uploadProgressBar()->minimum(), -200);
  EXPECT_EQ(window.uploadProgressBar()->maximum(), 2000);

  // The backlog falls from the 20 seen at showWindow to 5 before the first tick runs. The bar then
  // reads 1500 inside its -200 to 2000 range.
  source->backlog = 5;
  ASSERT_EQ(pending.size(), 1u);
  pending.front()();
  pending.pop_front();
  EXPECT_EQ(window.uploadProgressBar()->value(), 1500);

  // Clicking cancel reports exactly one stream event to the source. The abort text appears only
  // after the next queued tick.
  window.cancelButton()->click();
  EXPECT_EQ(source->events, 1);
  pending.front()();
  pending.pop_front();
  EXPECT_EQ(window.timeRemainingTF()->text(), "Aborting upload. Please wait...");

  // With active false, recorderStoppedOrFailed returns true, and the following tick hides the
  // window.
  source->active = false;
  pending.front()();
  EXPECT_FALSE(window.isVisible());
}

}  // namespace
