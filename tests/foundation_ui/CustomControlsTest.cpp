// The styled controls: defaults and the layout's font size, titles set from another
// thread shown in order on the main queue, missing values restored before drawing, the
// text field's explicit drawing, and the focus field's delegate.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGraphicsDropShadowEffect>

#include <thread>

#include "foundation/ui/HXButton.h"
#include "foundation/ui/HXCheckbox.h"
#include "foundation/ui/HXFocusTextField.h"
#include "foundation/ui/HXFocusTextFieldDelegate.h"
#include "foundation/ui/HXPopUpButton.h"
#include "foundation/ui/HXTextField.h"
#include "foundation/ui/HXTitleStyle.h"
#include "platform/DispatchQueue.h"
#include "support/LogCapture.h"

// Each case builds a button with a layout font size: 20 is kept as given, while 0 falls back to
// 14. The family compared is the value of HXTitleStyle::kStandInFamily, not the name fontName()
// reports.
TEST(CustomControls, ButtonDefaultsKeepTheLayoutFontSizeAndShowTheShadowedStyle) {
  struct Case {
    float layoutSize;
    float expected;
  };
  for (const auto& c : std::vector<Case>{{20, 20}, {0, 14}}) {
    HXButton b("Go", nullptr, c.layoutSize);
    EXPECT_EQ(b.fontSize(), c.expected);
    EXPECT_EQ(b.fontName(), "LucidaGrande-Bold");
    EXPECT_EQ(b.titleText(), "Go");
    EXPECT_EQ(b.titleAlternateText(), "");
    EXPECT_FALSE(b.isChecked());
    EXPECT_EQ(b.font().family(), HXTitleStyle::kStandInFamily);
    EXPECT_TRUE(b.font().bold());
    EXPECT_EQ(b.font().pointSizeF(), c.expected);
    auto* shadow = qobject_cast<QGraphicsDropShadowEffect*>(b.graphicsEffect());
    ASSERT_NE(shadow, nullptr);
    // The button's drop shadow is expected at an offset of (1.0, 1.1).
    EXPECT_EQ(shadow->offset(), QPointF(1.0, 1.1));
  }
  // The checkbox has its own defaults: 11 points and not bold.
  HXCheckbox box("Loop");
  EXPECT_EQ(box.fontSize(), 11);
  EXPECT_FALSE(box.font().bold());
  box.setFontSize(13);  // at once, on the caller's thread
  EXPECT_EQ(box.font().pointSizeF(), 13);
}

// Setters called on another thread are queued for the main queue. Joining the thread ensures all
// four are queued before the checks run.
TEST(CustomControls, ButtonSettersFromAnotherThreadApplyInOrderOnTheMainQueue) {
  HXButton b("Start");
  b.setCheckable(true);
  std::thread([&] {
    b.setTitle(std::string("One"));
    b.setTitle(std::string("Two"));
    b.setAlternateTitle(std::string("Stop"));
    b.setFontSize(18);
  }).join();
  EXPECT_EQ(b.text(), "Start");  // nothing yet on the caller's thread
  // drainMain runs the queued calls in the order they were posted, so "Two" overwrites "One" and
  // the size becomes 18.
  DispatchQueue::drainMain();
  EXPECT_EQ(b.text(), "Two");
  EXPECT_EQ(b.font().pointSizeF(), 18);
  // Checking a checkable button shows the alternate title. This happens at once, with no draining
  // needed.
  b.setChecked(true);
  EXPECT_EQ(b.text(), "Stop");

  // No title: the platform title is cleared and nothing is drawn.
  b.setChecked(false);
  // A title of nullopt clears the shown text, and titleText() then tests false.
  b.setTitle(std::nullopt);
  DispatchQueue::drainMain();
  EXPECT_EQ(b.text(), "");
  EXPECT_FALSE(b.titleText());

  // A font size of 0 restores the defaults before drawing.
  b.setTitle(std::string("Again"));
  // A font size of 0 goes back to the 14-point default, matching the 0 case in the first test.
  b.setFontSize(0);
  DispatchQueue::drainMain();
  EXPECT_EQ(b.fontSize(), 14);
}

// LogCapture collects log lines from its construction onward, so the warning from drawText can be
// checked.
TEST(CustomControls, TextFieldDrawsOnlyWhenAskedAndLogsWithoutText) {
  LogCapture log;
  HXTextField field;
  // Before any string is set, textString() reports "NA". The shown text stays empty until drawText
  // copies the string in.
  EXPECT_EQ(field.textString(), "NA");
  EXPECT_EQ(field.text(), "");
  // The background is expected to be a grey of 24/255 in each channel.
  EXPECT_EQ(field.palette().color(QPalette::Window), QColor::fromRgbF(24 / 255.0f, 24 / 255.0f, 24 / 255.0f));
  field.setTextString("00:12:30");
  field.drawText();
  EXPECT_EQ(field.text(), "00:12:30");
  EXPECT_TRUE(field.font().bold());
  // Clearing the string and drawing again keeps the last drawn text and logs the message checked
  // below.
  field.setTextString(std::nullopt);
  field.drawText();
  EXPECT_EQ(field.text(), "00:12:30");
  EXPECT_TRUE(log.contains("drawText: text string not set"));
}

TEST(CustomControls, PopUpTitleLeavesTheHandleItsRoomAndFocusFieldTellsItsDelegate) {
  // titleRect takes 10 from the width (200 becomes 190) and keeps x, y and height.
  EXPECT_EQ(HXPopUpButton::titleRect(QRect(0, 0, 200, 24)), QRect(0, 0, 190, 24));
  HXPopUpButton popUp;
  EXPECT_EQ(popUp.textColor(), QColor(Qt::white));
  popUp.setFontSize(20);
  EXPECT_EQ(popUp.fontSize(), 20);

  // Listener records delegate calls in the order they arrive.
  struct Listener : HXFocusTextFieldDelegate {
    void textFieldDidGainFocus(HXFocusTextField&) override { events.push_back("gain"); }
    void textFieldDidLoseFocus(HXFocusTextField&) override { events.push_back("lose"); }
    std::vector<std::string> events;
  } listener;
  QWidget window;
  // Both fields are children of window, which owns them. The second one exists only to take the
  // focus away from the first.
  auto* field = new HXFocusTextField(&window);
  auto* other = new HXFocusTextField(&window);
  field->setFocusDelegate(&listener);
  window.show();
  // The window must be active for setFocus to produce focus events. processEvents delivers them
  // before the next step.
  QApplication::setActiveWindow(&window);
  field->setFocus();
  QApplication::processEvents();
  other->setFocus();
  QApplication::processEvents();
  // Exactly one gain and one lose are expected, in that order.
  EXPECT_EQ(listener.events, (std::vector<std::string>{"gain", "lose"}));
}
