// The base window and view classes: key presses reach the hot key handler from any
// window or pane, and "ApplicationWillClose" closes every window of the family.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>

#include <vector>

#include "foundation/HXValueTransformers.h"
#include "foundation/ui/HXHotKeyRouter.h"
#include "foundation/ui/HXViewController.h"
#include "foundation/ui/HXWindowController.h"
#include "platform/DispatchQueue.h"
#include "support/LogCapture.h"

namespace {

// HotKeys installs a handler that records each character code reaching the router. It clears the
// handler on destruction so the handler never outlives the vector it captures through this.
struct HotKeys {
  HotKeys() {
    HXHotKeyRouter::setHandler([this](char16_t c) { codes.push_back(c); });
  }
  ~HotKeys() { HXHotKeyRouter::setHandler(nullptr); }
  std::vector<char16_t> codes;
};

// Sends a key press with no modifiers directly to the widget. text defaults to empty for keys that
// produce no characters.
void press(QWidget* w, int key, const QString& text = {}) {
  QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier, text);
  QApplication::sendEvent(w, &e);
}

}  // namespace

TEST(WindowBase, KeysReachTheHotKeyHandlerFromWindowsAndPanes) {
  HotKeys keys;
  HXWindowController window("HXTestWindow");
  HXViewController pane("HXTestPane");
  press(&window, Qt::Key_F1);
  press(&pane, Qt::Key_F12);
  press(&window, Qt::Key_A, "a");
  press(&window, Qt::Key_Dead_Acute);  // no characters: ignored
  // F1 and F12 are expected as 0xF704 and 0xF70F, and the printable key as its own character. The
  // dead key with no text adds nothing.
  EXPECT_EQ(keys.codes, (std::vector<char16_t>{0xF704, 0xF70F, u'a'}));
}

TEST(WindowBase, ApplicationWillCloseClosesVisibleAndHiddenWindows) {
  // A private notification center means the post reaches only these two windows.
  NotificationCenter center;
  LogCapture log;
  HXWindowController shown("HXShownWindow", nullptr, &center);
  HXWindowController hidden("HXHiddenWindow", nullptr, &center);
  shown.showWindow();
  ASSERT_TRUE(shown.isVisible());
  ASSERT_FALSE(hidden.isVisible());
  center.post(HXWindowController::kApplicationWillClose);
  // Draining repeats until a pass runs nothing, because closing can queue further work on the main
  // queue.
  while (DispatchQueue::drainMain() > 0) {
  }
  EXPECT_FALSE(shown.isVisible());
  // Each window logs "Closing " with its name; the hidden window is closed too.
  EXPECT_TRUE(log.contains("Closing HXShownWindow"));
  EXPECT_TRUE(log.contains("Closing HXHiddenWindow"));
}

TEST(WindowBase, ValueTransformers) {
  // bitToKBit divides by 1000 and truncates toward zero: 999 gives 0 and -1999 gives -1.
  EXPECT_EQ(HXValueTransformers::bitToKBit(2500000), 2500);
  EXPECT_EQ(HXValueTransformers::bitToKBit(999), 0);
  EXPECT_EQ(HXValueTransformers::bitToKBit(-1999), -1);
  EXPECT_EQ(HXValueTransformers::intToBool(7), 1);
  EXPECT_EQ(HXValueTransformers::intToBool(0), 0);
  EXPECT_EQ(HXValueTransformers::numberToString(2500), "2500");
  // numberToString maps nullopt to nullopt rather than to a string.
  EXPECT_EQ(HXValueTransformers::numberToString(std::nullopt), std::nullopt);
}
