// Alert popovers: the default button, the response of every button, one popover at a
// time, the delayed close after a button, a click elsewhere, and the anchor above the view.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QMouseEvent>
#include <QPointer>

#include "foundation/ui/HXAlertPopover.h"

namespace {

// Runs the event loop in 20 ms slices until done holds or limitMs passes, then reports done() once
// more so a last-moment success still counts.
bool pump(const std::function<bool()>& done, int limitMs = 20000) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < limitMs) QApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

std::vector<std::string> titles(HXAlertPopover* p) {
  std::vector<std::string> out;
  for (auto* b : p->buttons()) out.push_back(b->text().toStdString());
  return out;
}

}  // namespace

TEST(AlertPopover, ButtonsAnswerTheFirstResponseAndClose) {
  QWidget anchor;
  anchor.setGeometry(300, 400, 120, 30);
  anchor.show();
  struct Case {
    std::vector<std::string> buttons;
    size_t pressed;
    std::vector<std::string> shown;
  };
  // With no buttons given, a single OK is shown. Either way the response is 1000, even when the
  // second button, Cancel, is pressed.
  for (const auto& c : std::vector<Case>{{{}, 0, {"OK"}}, {{"Retry", "Cancel"}, 1, {"Retry", "Cancel"}}}) {
    std::vector<int> responses;
    auto* p = HXAlertPopover::runAsPopoverForView(&anchor, {"Title", "Body", c.buttons},
                                                  [&](int r) { responses.push_back(r); });
    EXPECT_EQ(HXAlertPopover::current(), p);
    EXPECT_EQ(titles(p), c.shown);
    EXPECT_TRUE(p->isVisible());
    // Opened above the view's top edge.
    EXPECT_LE(p->geometry().bottom(), anchor.mapToGlobal(QPoint(0, 0)).y());
    p->buttons()[c.pressed]->click();
    EXPECT_EQ(responses, std::vector<int>{1000});
    EXPECT_FALSE(p->isVisible());
    EXPECT_EQ(HXAlertPopover::current(), p);  // still recorded after it closed
  }
}

TEST(AlertPopover, TheNextPopoverClosesTheLastWithoutItsCompletion) {
  QWidget anchor;
  anchor.show();
  int firstCalls = 0;
  QPointer<HXAlertPopover> first =
      HXAlertPopover::runAsPopoverForView(&anchor, {"First", "", {}}, [&](int) { ++firstCalls; });
  // Opening a second popover hides the first without calling its completion. QPointer lets the
  // check cope with first having been deleted as well as hidden.
  auto* second = HXAlertPopover::runAsPopoverForView(&anchor, HXAlertPopover::kMaxYEdge, {"Second", "", {}}, {}, 0);
  EXPECT_TRUE(!first || !first->isVisible());
  EXPECT_EQ(firstCalls, 0);
  EXPECT_EQ(HXAlertPopover::current(), second);
  // A click elsewhere closes it without a completion.
  int secondCalls = 0;
  auto* third = HXAlertPopover::runAsPopoverForView(&anchor, {"Third", "", {}}, [&](int) { ++secondCalls; });
  const QPointF local(5, 5);
  // The press goes to the anchor at anchor-local (5,5), outside the popover.
  QMouseEvent press(QEvent::MouseButtonPress, local, anchor.mapToGlobal(local), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(&anchor, &press);
  EXPECT_FALSE(third->isVisible());
  EXPECT_EQ(secondCalls, 0);
}

TEST(AlertPopover, DelayedCloseCallsTheCompletionAgainAfterAButton) {
  QWidget anchor;
  anchor.show();
  int calls = 0;
  // 0.05f is the close delay. The click calls the completion once straight away, and the timed
  // close calls it a second time.
  auto* p = HXAlertPopover::runAsPopoverForView(&anchor, {"Timed", "", {}}, [&](int) { ++calls; }, 0.05f);
  p->buttons()[0]->click();
  EXPECT_EQ(calls, 1);
  ASSERT_TRUE(pump([&] { return calls == 2; }));
  EXPECT_FALSE(p->isVisible());
}
