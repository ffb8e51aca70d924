// The camera transition bar: cut, dissolve, swipe and flash buttons and the custom
// buttons 1 and 2, driving the switcher. The buttons' enabled state and the custom
// titles follow the switcher's camera bar state on every change of its properties.
// GUI thread only; the switcher may change from any thread.
#pragma once

#include <QWidget>

#include <memory>

#include "foundation/HXPropertyObservers.h"

class HXTransitionControl;
class QPushButton;

class HXCameraTransitionViewController : public QWidget {
  Q_OBJECT

 public:
  explicit HXCameraTransitionViewController(std::shared_ptr<HXTransitionControl> control,
                                            QWidget* parent = nullptr);
  ~HXCameraTransitionViewController() override;

  QPushButton* cutButton() const { return cut_; }
  QPushButton* dissolveButton() const { return dissolve_; }
  QPushButton* swipeButton() const { return swipe_; }
  QPushButton* flashButton() const { return flash_; }
  // Index 1 or 2.
  QPushButton* customButton(int index) const { return index == 1 ? custom1_ : custom2_; }
  // Applies the switcher's camera bar state now.
  void refresh();

 private:
  std::weak_ptr<HXTransitionControl> control_;
  QPushButton* cut_ = nullptr;
  QPushButton* dissolve_ = nullptr;
  QPushButton* swipe_ = nullptr;
  QPushButton* flash_ = nullptr;
  QPushButton* custom1_ = nullptr;
  QPushButton* custom2_ = nullptr;
  HXPropertyObservers::Token observer_ = 0;
};
