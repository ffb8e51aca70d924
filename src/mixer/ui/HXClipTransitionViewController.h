// The transition bar of a clip panel: cut, dissolve, swipe and flash and the custom
// buttons 3 and 4, each taking the panel's clip to program with that transition (its
// duration in the button's tool tip), or, while the clip is on program, taking the
// program back to the switcher's selected source. The buttons follow the switcher's clip
// bar state on every change of its properties, and are usable only while the panel
// holds a clip. GUI thread only; the switcher may change from any thread.
#pragma once

#include <QWidget>

#include <cstdint>
#include <memory>

#include "foundation/HXPropertyObservers.h"

class HXClipTransitionViewControllerDelegate;
class HXTransitionControl;
class QPushButton;

class HXClipTransitionViewController : public QWidget {
  Q_OBJECT

 public:
  // Custom buttons of the clip bar.
  static constexpr int kCustomTagA = 3;
  static constexpr int kCustomTagB = 4;

  explicit HXClipTransitionViewController(std::shared_ptr<HXTransitionControl> control, QWidget* parent = nullptr);
  ~HXClipTransitionViewController() override;

  // The owner keeps the delegate alive as long as the bar (a panel and its child).
  void setDelegate(HXClipTransitionViewControllerDelegate* delegate) { delegate_ = delegate; }
  // The panel holds a clip that may be taken (false: every button off).
  void setEnableTransition(bool enable);
  bool enableTransition() const { return enable_; }

  // The delegate's source, or the switcher's selected source while that one is on
  // program; 0 without a delegate or switcher.
  int32_t transitionToSource() const;
  void transitionWithTypeAndTag(int32_t type, int32_t tag);

  QPushButton* cutButton() const { return cut_; }
  QPushButton* dissolveButton() const { return dissolve_; }
  QPushButton* swipeButton() const { return swipe_; }
  QPushButton* flashButton() const { return flash_; }
  // Tag 3 or 4.
  QPushButton* customButton(int tag) const { return tag == kCustomTagA ? custom3_ : custom4_; }
  // Applies the switcher's clip bar state now.
  void refresh();

 private:
  std::weak_ptr<HXTransitionControl> control_;
  HXClipTransitionViewControllerDelegate* delegate_ = nullptr;
  bool enable_ = false;
  QPushButton* cut_ = nullptr;
  QPushButton* dissolve_ = nullptr;
  QPushButton* swipe_ = nullptr;
  QPushButton* flash_ = nullptr;
  QPushButton* custom3_ = nullptr;
  QPushButton* custom4_ = nullptr;
  HXPropertyObservers::Token observer_ = 0;
};
