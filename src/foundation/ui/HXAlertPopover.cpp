/*
 * Shows one alert at a time as a frameless tool window above a view. runAsPopoverForView builds
 * the popover, replaces any earlier one held in a process-wide guarded pointer, places it and can
 * start a dismiss timer. A button press or the timer calls closePopover, which runs the completion
 * and then hides the window. A click outside the popover, or dismissCurrent, only hides it.
 */
#include "foundation/ui/HXAlertPopover.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

QPointer<HXAlertPopover>& currentPopover() {
  // The QPointer turns null once the popover is destroyed, so current() answers null rather than a
  // dangling pointer after a replaced popover is deleted.
  static QPointer<HXAlertPopover> popover;
  return popover;
}

}  // namespace

HXAlertPopover::HXAlertPopover(QWidget* view, const Alert& alert, Completion completion)
    : QFrame(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      completion_(std::move(completion)),
      targetView_(view) {
  setAttribute(Qt::WA_ShowWithoutActivating);
  // Transient: a click elsewhere closes it (without the completion) and still reaches its
  // target, so a press on a stream control is never swallowed.
  qApp->installEventFilter(this);
  setObjectName("HXAlertPopover");
  setStyleSheet(
      "#HXAlertPopover { background: rgb(40,40,40); border: 1px solid rgb(90,90,90); border-radius: 6px; }"
      "QLabel { color: white; background: transparent; }"
      "QPushButton { background: rgb(70,70,70); color: white; padding: 4px 14px; border-radius: 4px; }");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(14, 12, 14, 12);
  auto* message = new QLabel(QString::fromStdString(alert.messageText), this);
  message->setObjectName("messageText");
  QFont bold = message->font();
  bold.setBold(true);
  message->setFont(bold);
  layout->addWidget(message);
  if (!alert.informativeText.empty()) {
    auto* info = new QLabel(QString::fromStdString(alert.informativeText), this);
    info->setObjectName("informativeText");
    info->setWordWrap(true);
    info->setMaximumWidth(380);
    layout->addWidget(info);
  }
  auto* row = new QHBoxLayout();
  row->addStretch(1);
  // An alert with no button titles still gets a single OK button, so it can always be closed.
  const std::vector<std::string> titles = alert.buttons.empty() ? std::vector<std::string>{"OK"} : alert.buttons;
  for (const auto& title : titles) {
    auto* b = new QPushButton(QString::fromStdString(title), this);
    connect(b, &QPushButton::clicked, this, &HXAlertPopover::closePopover);
    buttons_.push_back(b);
    row->addWidget(b);
  }
  layout->addLayout(row);
}

HXAlertPopover* HXAlertPopover::runAsPopoverForView(QWidget* view, const Alert& alert, Completion completion) {
  // No timer here: a delay of 0 leaves the popover up until it is clicked, replaced or dismissed.
  return runAsPopoverForView(view, kMaxYEdge, alert, std::move(completion), 0);
}

HXAlertPopover* HXAlertPopover::runAsPopoverForView(QWidget* view, const Alert& alert, Completion completion,
                                                    float dismissAfterDelaySec) {
  return runAsPopoverForView(view, kMaxYEdge, alert, std::move(completion), dismissAfterDelaySec);
}

HXAlertPopover* HXAlertPopover::runAsPopoverForView(QWidget* view, int, const Alert& alert, Completion completion,
                                                    float dismissAfterDelaySec) {
  auto* popover = new HXAlertPopover(view, alert, std::move(completion));
  if (HXAlertPopover* previous = currentPopover()) {
    previous->hide();  // the next one replaces it, without its completion
    // deleteLater destroys the old popover only when control returns to the event loop, so a call
    // made from inside its own handler stays valid.
    previous->deleteLater();
  }
  // The size is settled first, because the placement below reads width and height.
  popover->adjustSize();
  if (view) {
    // Centred above the view's top edge.
    const QPoint top = view->mapToGlobal(QPoint(view->width() / 2, 0));
    // With the view's top centre at global (500, 300) and a 200×80 popover, it moves to (400,
    // 216), leaving a 4 px gap.
    popover->move(top.x() - popover->width() / 2, top.y() - popover->height() - 4);
  }
  popover->show();
  currentPopover() = popover;
  if (dismissAfterDelaySec > 0)
    QTimer::singleShot(static_cast<int>(dismissAfterDelaySec * 1000), popover, &HXAlertPopover::closePopover);
  return popover;
}

HXAlertPopover* HXAlertPopover::current() { return currentPopover(); }

void HXAlertPopover::dismissCurrent() {
  // This only hides the popover: no completion runs, and current() still returns it.
  if (HXAlertPopover* popover = currentPopover()) popover->hide();
}

bool HXAlertPopover::eventFilter(QObject* watched, QEvent* event) {
  // The filter stays installed while the popover is hidden, so the visibility test stops a hidden
  // popover from reacting to clicks.
  if (event->type() == QEvent::MouseButtonPress && isVisible()) {
    const QPoint at = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
    if (!frameGeometry().contains(at)) hide();
  }
  return QFrame::eventFilter(watched, event);
}

void HXAlertPopover::closePopover() {
  if (completion_) completion_(kFirstButton);
  // The popover is only hidden, not deleted; it stays as current() until the next popover replaces
  // it.
  hide();
}
