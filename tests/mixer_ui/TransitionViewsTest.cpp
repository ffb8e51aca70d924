// The camera transition bar follows the switcher's state from any thread, and the
// preview grid applies the switcher's tally announcements to the right previews only.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include <nlohmann/json.hpp>

#include <thread>

#include "foundation/HXSharedUtils.h"
#include "mixer/HXTransitionControl.h"
#include "mixer/ui/HXCameraPreviewViewController.h"
#include "mixer/ui/HXCameraTransitionViewController.h"
#include "platform/DispatchQueue.h"
#include "platform/NotificationCenter.h"
#include "support/LogCapture.h"

TEST(CameraTransitionBar, FollowsTheSwitchersCameraBarState) {
  NotificationCenter center;
  HXTransitionControl::Environment env;
  env.notificationCenter = &center;
  auto control = HXTransitionControl::create(env);
  HXCameraTransitionViewController bar(control);
  QPushButton* plain[] = {bar.cutButton(), bar.dissolveButton(), bar.swipeButton(), bar.flashButton()};
  for (auto* b : plain) EXPECT_FALSE(b->isEnabled());
  EXPECT_EQ(bar.customButton(1)->text(), "CUSTOM");

  struct Step {
    bool barEnabled;
    bool custom1;
    bool custom2;
    bool expect1;
    bool expect2;
  };
  const Step steps[] = {
      {false, true, true, false, false},  // a disabled bar disables the custom buttons too
      {true, false, false, false, false},
      {true, true, false, true, false},
      {true, true, true, true, true},
      {false, true, true, false, false},
  };
  for (const auto& s : steps) {
    // The switcher changes on another thread; the bar applies it on the GUI thread.
    std::thread([&] {
      control->setCustomEnabled(1, s.custom1);
      control->setCustomEnabled(2, s.custom2);
      control->setCameraTransitionsEnabled(s.barEnabled);
    }).join();
    QApplication::processEvents();
    for (auto* b : plain) EXPECT_EQ(b->isEnabled(), s.barEnabled);
    EXPECT_EQ(bar.customButton(1)->isEnabled(), s.expect1);
    EXPECT_EQ(bar.customButton(2)->isEnabled(), s.expect2);
  }
  control->setCustomTitle(2, "WIPE");
  QApplication::processEvents();
  EXPECT_EQ(bar.customButton(2)->text(), "WIPE");
  control->setCustomTitle(2, "");
  QApplication::processEvents();
  EXPECT_EQ(bar.customButton(2)->text(), "CUSTOM");
}

// A grid without a mixer behind it is inert but still shows the tally it is sent.
TEST(CameraPreviewGrid, TallyGoesToTheNamedPreviewOnly) {
  LogCapture log;
  NotificationCenter center;
  HXCameraPreviewViewController grid(1, {}, nullptr, nullptr, center);
  EXPECT_TRUE(grid.isInert());
  EXPECT_TRUE(log.contains("Too many camera previews for video mixer to handle."));
  const auto red = HXSharedUtils::colorToString({1, 0, 0, 1});
  const auto green = HXSharedUtils::colorToString({0, 1, 0, 1});
  const auto clear = HXSharedUtils::colorToString({0, 0, 0, 0});

  struct Case {
    nlohmann::json info;
    std::array<std::optional<HXColor>, 4> expected;
  };
  const std::optional<HXColor> none;
  const HXColor r{1, 0, 0, 1}, g{0, 1, 0, 1}, c{0, 0, 0, 0};
  const Case cases[] = {
      {{{"Camera 2", red}}, {none, r, none, none}},
      {{{"Camera 5", green}}, {none, r, none, none}},             // not in this grid
      {{{"Camera 1", 7}, {"Camera 3", "orange"}}, {none, r, none, none}},  // not colours
      {{{"Camera 1", green}, {"Camera 4", clear}}, {g, r, none, c}},
      {{{"Camera 2", clear}}, {g, c, none, c}},                   // red then clear: no tally
  };
  for (const auto& k : cases) {
    // Posted from another thread, applied on the main queue.
    std::thread([&] { center.post(HXCameraPreviewViewController::kTallyNotification, nullptr, k.info); }).join();
    DispatchQueue::drainMain();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(grid.tallyColor(i), k.expected[i]) << k.info.dump() << " preview " << i;
  }
  // A clear colour draws nothing; a colour draws the frame.
  grid.resize(440, 90);
  grid.show();
  QApplication::processEvents();
  const QImage shown = grid.grab().toImage();
  const QPoint corner0 = grid.previewView(0)->mapTo(&grid, QPoint(0, grid.previewView(0)->height() / 2));
  const QPoint corner1 = grid.previewView(1)->mapTo(&grid, QPoint(0, grid.previewView(1)->height() / 2));
  EXPECT_EQ(QColor(shown.pixel(corner0)).green(), 255);
  EXPECT_NE(QColor(shown.pixel(corner1)).green(), 255);
}
