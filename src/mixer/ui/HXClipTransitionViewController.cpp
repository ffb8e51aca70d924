/*
 * Builds the clip panel's six transition buttons. Each sends its transition type and tag to
 * transitionWithTypeAndTag, which asks the control to transition to the source chosen by
 * transitionToSource. A button is enabled only while both the panel's enable flag and the matching
 * entry of the control's clip bar state allow it. A property observer queues refresh onto the GUI
 * thread after each change of the control. Unlike the camera bar, the buttons capture this rather
 * than the control, and they re-read the control and delegate at click time.
 */
#include "mixer/ui/HXClipTransitionViewController.h"

#include <QApplication>
#include <QGridLayout>
#include <QMetaObject>
#include <QPointer>
#include <QPushButton>

#include "mixer/HXTransitionControl.h"
#include "mixer/ui/HXClipTransitionViewControllerDelegate.h"

namespace {

// The duration is printed with one decimal: 1.5 s gives "Dissolve to or from the clip (1.5 s)".
QString durationTip(const char* what, int32_t type) {
  return QString("%1 to or from the clip (%2 s)").arg(what).arg(HXTransitionControl::transitionTime(type).seconds(), 0, 'f', 1);
}

}  // namespace

HXClipTransitionViewController::HXClipTransitionViewController(std::shared_ptr<HXTransitionControl> control,
                                                               QWidget* parent)
    : QWidget(parent), control_(control) {
  setObjectName("clipTransitionBar");
  setStyleSheet(
      "QPushButton { background: rgb(55,55,55); color: white; font-weight: bold; padding: 5px 8px;"
      " border-radius: 4px; }"
      "QPushButton:hover { background: rgb(0,153,220); }"
      "QPushButton:disabled { background: rgb(40,40,40); color: rgb(110,110,110); }");
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(4);
  int placed = 0;
  auto make = [&](const char* title, const char* name, int32_t type, int tag) {
    auto* button = new QPushButton(title, this);
    button->setObjectName(name);
    grid->addWidget(button, placed / 3, placed % 3);
    ++placed;
    // The bar is the connection's context, so the connection is dropped when the bar is destroyed.
    connect(button, &QPushButton::clicked, this, [this, type, tag] { transitionWithTypeAndTag(type, tag); });
    return button;
  };
  // The fixed transitions carry tag -1; only the custom buttons carry kCustomTagA or kCustomTagB.
  cut_ = make("CUT", "cutTransitionButton", HXTransitionControl::kCut, -1);
  dissolve_ = make("DISSOLVE", "dissolveTransitionButton", HXTransitionControl::kDissolve, -1);
  swipe_ = make("SWIPE", "swipeTransitionButton", HXTransitionControl::kSwipe, -1);
  flash_ = make("FLASH", "flashTransitionButton", HXTransitionControl::kFlash, -1);
  custom3_ = make(HXTransitionControl::kDefaultCustomTitle, "customTransitionButton3", HXTransitionControl::kCustom,
                  kCustomTagA);
  custom4_ = make(HXTransitionControl::kDefaultCustomTitle, "customTransitionButton4", HXTransitionControl::kCustom,
                  kCustomTagB);
  cut_->setToolTip("Cut to or from the clip");
  dissolve_->setToolTip(durationTip("Dissolve", HXTransitionControl::kDissolve));
  swipe_->setToolTip(durationTip("Swipe", HXTransitionControl::kSwipe));
  flash_->setToolTip(durationTip("Flash", HXTransitionControl::kFlash));
  custom3_->setToolTip(durationTip("Custom transition", HXTransitionControl::kCustom));
  custom4_->setToolTip(durationTip("Custom transition", HXTransitionControl::kCustom));

  if (control) {
    QPointer<HXClipTransitionViewController> self(this);
    // Changes may come from any thread: the state is re-read on the GUI thread.
    observer_ = control->propertyObservers().add("", [self] {
      // A queued call on qApp runs on the GUI thread, and the QPointer check skips it if the bar
      // is gone.
      QMetaObject::invokeMethod(
          qApp, [self] { if (self) self->refresh(); }, Qt::QueuedConnection);
    });
  }
  // enable_ starts false, so every button is disabled until setEnableTransition(true).
  refresh();
}

HXClipTransitionViewController::~HXClipTransitionViewController() {
  if (auto c = control_.lock(); c && observer_) c->propertyObservers().remove(observer_);
}

void HXClipTransitionViewController::setEnableTransition(bool enable) {
  // The new flag takes effect at once, without waiting for a property change.
  enable_ = enable;
  refresh();
}

int32_t HXClipTransitionViewController::transitionToSource() const {
  auto control = control_.lock();
  if (!control || !delegate_) return 0;
  const int32_t source = delegate_->sourceID();
  // If the panel's clip is already on program, the target becomes the selected source. With
  // delegate source 17, program 17 and selected 2 the result is 2; with program 5 it is 17.
  return source == control->programSource() ? control->selectedSource() : source;
}

void HXClipTransitionViewController::transitionWithTypeAndTag(int32_t type, int32_t tag) {
  auto control = control_.lock();
  const int32_t source = transitionToSource();
  // Source 0 means no delegate or no control, so nothing is sent.
  if (!control || source == 0) return;
  control->transitionToSource(source, type, tag);
}

void HXClipTransitionViewController::refresh() {
  auto control = control_.lock();
  // With the control gone, a value-initialized BarState is used.
  const HXTransitionControl::BarState state = control ? control->clipBarState() : HXTransitionControl::BarState{};
  // Each button needs both the panel's flag and the bar state's entry.
  cut_->setEnabled(enable_ && state.cutEnabled);
  dissolve_->setEnabled(enable_ && state.dissolveEnabled);
  swipe_->setEnabled(enable_ && state.swipeEnabled);
  flash_->setEnabled(enable_ && state.flashEnabled);
  custom3_->setEnabled(enable_ && state.customAEnabled);
  custom4_->setEnabled(enable_ && state.customBEnabled);
  // An empty custom title falls back to the default title.
  auto title = [](const std::string& t) {
    return QString::fromStdString(t.empty() ? HXTransitionControl::kDefaultCustomTitle : t);
  };
  custom3_->setText(title(state.customATitle));
  custom4_->setText(title(state.customBTitle));
}
