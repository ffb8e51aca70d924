// An alert (message, informative text, buttons) shown in a small dark popover anchored
// above a view instead of as a window, so that a short notice appears next to the
// control it concerns. At most one is open in the application: showing the next one
// closes the last without its completion. A button or the optional delayed close calls
// the completion with 1000 (whichever button) and closes it; a click outside closes it
// without the completion. The last popover stays alive until the next replaces it, so a
// delayed close still calls the completion after a button did: completions that must
// run once guard themselves. GUI thread only.
#pragma once

#include <QFrame>
#include <QPointer>

#include <functional>
#include <string>
#include <vector>

class QPushButton;

class HXAlertPopover : public QFrame {
  Q_OBJECT

 public:
  using Completion = std::function<void(int response)>;
  static constexpr int kFirstButton = 1000;
  // The edge of the view the popover opens at: its top (the only one used).
  static constexpr int kMaxYEdge = 3;

  struct Alert {
    std::string messageText;
    std::string informativeText;
    std::vector<std::string> buttons;  // none: "OK"
  };

  static HXAlertPopover* runAsPopoverForView(QWidget* view, const Alert& alert, Completion completion);
  static HXAlertPopover* runAsPopoverForView(QWidget* view, const Alert& alert, Completion completion,
                                             float dismissAfterDelaySec);
  // Every edge opens at the top of the view.
  static HXAlertPopover* runAsPopoverForView(QWidget* view, int preferredEdge, const Alert& alert,
                                             Completion completion, float dismissAfterDelaySec);
  // The popover shown last, or null.
  static HXAlertPopover* current();
  // Closes the current popover without its completion.
  static void dismissCurrent();

  // The action of every button, and the delayed close.
  void closePopover();
  QWidget* targetView() const { return targetView_; }
  const std::vector<QPushButton*>& buttons() const { return buttons_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  HXAlertPopover(QWidget* view, const Alert& alert, Completion completion);

  Completion completion_;
  QPointer<QWidget> targetView_;
  std::vector<QPushButton*> buttons_;
};
