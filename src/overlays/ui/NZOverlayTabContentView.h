// One tab's content in the overlay area; only the focused tab of a container is shown.
// It owns its handle in the tab bar and answers the handle's calls, which do nothing
// here: the form and preview tabs give them their meaning. Main thread.
#pragma once

#include <QLabel>
#include <QPointer>

class HXOverlayViewController;
class NZOverlayTabContentViewDelegate;
class NZOverlayTabView;

class NZOverlayTabContentView : public QLabel {
  Q_OBJECT

 public:
  explicit NZOverlayTabContentView(const QRect& frame, QWidget* parent = nullptr);
  NZOverlayTabContentView(const QRect& frame, bool withSaveMenu, NZOverlayTabContentViewDelegate* delegate,
                          QWidget* parent = nullptr);
  ~NZOverlayTabContentView() override;

  NZOverlayTabView* tabView() const;
  bool isFocused() const { return isFocused_; }
  virtual void setIsFocused(bool focused);
  int tabIndex() const { return tabIndex_; }
  // Places the handle for the index, unless it is being dragged.
  void setTabIndex(int index);
  HXOverlayViewController* overlayController() const { return overlayController_; }
  void setOverlayController(HXOverlayViewController* controller) { overlayController_ = controller; }
  NZOverlayTabContentViewDelegate* delegate() const { return delegate_; }
  void setDelegate(NZOverlayTabContentViewDelegate* delegate) { delegate_ = delegate; }

  virtual void tabViewDidReceiveClose(NZOverlayTabView* tabView);
  virtual void tabViewDidReceiveSave(NZOverlayTabView* tabView);
  virtual void tabViewDidReceiveFocus(NZOverlayTabView* tabView);
  virtual void tabDidChangeTitle(NZOverlayTabView* tabView);

 private:
  // The handle lives in the tab bar, not in this view: it is deleted with this view.
  QPointer<NZOverlayTabView> tabView_;
  bool isFocused_ = false;
  int tabIndex_ = 0;
  HXOverlayViewController* overlayController_ = nullptr;  // outlives its tabs
  NZOverlayTabContentViewDelegate* delegate_ = nullptr;   // the container; outlives its tabs
};
