/*
 * Builds six transition buttons in a three-column grid, each calling one HXTransitionControl
 * method through a weak pointer. Their enabled state and custom titles follow the control's camera
 * bar state. A property observer on the control queues refresh onto the GUI thread after every
 * change, and the destructor removes that observer if the control still exists.
 */
#include "mixer/ui/HXCameraTransitionViewController.h"

#include <QApplication>
#include <QGridLayout>
#include <QMetaObject>
#include <QPointer>
#include <QPushButton>

#include "mixer/HXTransitionControl.h"

HXCameraTransitionViewController::HXCameraTransitionViewController(std::shared_ptr<HXTransitionControl> control,
                                                                   QWidget* parent)
    : QWidget(parent), control_(control) {
  setObjectName("cameraTransitionBar");
  setStyleSheet(
      "QPushButton { background: rgb(55,55,55); color: white; font-weight: bold; padding: 6px 10px;"
      " border-radius: 4px; }"
      "QPushButton:hover { background: rgb(0,153,220); }"
      "QPushButton:disabled { background: rgb(40,40,40); color: rgb(110,110,110); }");
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(6);
  int placed = 0;
  // Buttons fill the grid in creation order, three per row: CUT, DISSOLVE and SWIPE on row 0,
  // FLASH and the two custom buttons on row 1.
  auto make = [&](const char* title, const char* name, auto action) {
    auto* button = new QPushButton(title, this);
    button->setObjectName(name);
    grid->addWidget(button, placed / 3, placed % 3);
    ++placed;
    // A weak pointer, so the button does not keep the control alive; a click after the control is
    // gone does nothing.
    std::weak_ptr<HXTransitionControl> weak = control_;
    connect(button, &QPushButton::clicked, this, [weak, action] {
      if (auto c = weak.lock()) action(*c);
    });
    return button;
  };
  cut_ = make("CUT", "cutTransitionButton", [](HXTransitionControl& c) { c.cutTransition(); });
  dissolve_ = make("DISSOLVE", "dissolveTransitionButton", [](HXTransitionControl& c) { c.dissolveTransition(); });
  swipe_ = make("SWIPE", "swipeTransitionButton", [](HXTransitionControl& c) { c.swipeTransition(); });
  flash_ = make("FLASH", "flashTransitionButton", [](HXTransitionControl& c) { c.flashTransition(); });
  custom1_ = make(HXTransitionControl::kDefaultCustomTitle, "customTransitionButton1",
                  [](HXTransitionControl& c) { c.customTransition(1); });
  custom2_ = make(HXTransitionControl::kDefaultCustomTitle, "customTransitionButton2",
                  [](HXTransitionControl& c) { c.customTransition(2); });

  if (control) {
    QPointer<HXCameraTransitionViewController> self(this);
    // Changes may come from any thread: the state is re-read on the GUI thread.
    observer_ = control->propertyObservers().add("", [self] {
      // A queued call on qApp runs on the GUI thread whichever thread changed the property. The
      // QPointer check skips it if the bar was destroyed in between.
      QMetaObject::invokeMethod(
          qApp, [self] { if (self) self->refresh(); }, Qt::QueuedConnection);
    });
  }
  // Sets the initial state without waiting for the first change.
  refresh();
}

HXCameraTransitionViewController::~HXCameraTransitionViewController() {
  // A token of 0 means no observer was added, because no control was given.
  if (auto c = control_.lock(); c && observer_) c->propertyObservers().remove(observer_);
}

void HXCameraTransitionViewController::refresh() {
  auto control = control_.lock();
  // With the control gone, the bar shows a value-initialized BarState.
  const HXTransitionControl::BarState state = control ? control->cameraBarState() : HXTransitionControl::BarState{};
  cut_->setEnabled(state.cutEnabled);
  dissolve_->setEnabled(state.dissolveEnabled);
  swipe_->setEnabled(state.swipeEnabled);
  flash_->setEnabled(state.flashEnabled);
  custom1_->setEnabled(state.customAEnabled);
  custom2_->setEnabled(state.customBEnabled);
  // An empty custom title falls back to the default title.
  auto title = [](const std::string& t) {
    return QString::fromStdString(t.empty() ? HXTransitionControl::kDefaultCustomTitle : t);
  };
  custom1_->setText(title(state.customATitle));
  custom2_->setText(title(state.customBTitle));
}
