// One tab area of the overlay area: a scrolling tab bar with an add button above the
// tab contents, of which only the focused tab is shown. It keeps the tab order and
// offers the add, remove, move and focus operations that the tabs and tab drags use.
// Main thread.
#pragma once

#include <string>
#include <vector>

#include "foundation/ui/HXViewController.h"
#include "overlays/ui/NZOverlayTabContentViewDelegate.h"

class HXOverlayViewController;
class NZOverlayTabContentView;
class QPushButton;
class QScrollArea;
class QWidget;

class HXOverlayContainerViewController : public HXViewController, public NZOverlayTabContentViewDelegate {
  Q_OBJECT

 public:
  static constexpr int kTabBarHeight = 28;
  // Room after the last tab.
  static constexpr int kTabBarSlack = 21;

  // `nibName`: "HXOverlayContainerViewControllerWide" for the form tabs,
  // "HXOverlayContainerViewController" for the preview tabs.
  explicit HXOverlayContainerViewController(std::string nibName, QWidget* parent = nullptr);
  ~HXOverlayContainerViewController() override;

  const std::vector<NZOverlayTabContentView*>& tabs() const override { return tabs_; }
  int tabCount() const { return static_cast<int>(tabs_.size()); }
  HXOverlayViewController* overlayController() const { return overlayController_; }
  void setOverlayController(HXOverlayViewController* controller) { overlayController_ = controller; }

  // Takes the tab in (the container's contents view becomes its parent) and focuses it.
  void addTab(NZOverlayTabContentView* tab);
  void addTabWithIndex(NZOverlayTabContentView* tab, int index);
  // Takes the tab out and deletes it once control returns to the event loop.
  void removeTab(NZOverlayTabContentView* tab);
  // Takes the tab out and hands it to the caller (no parent); null when it is not here.
  NZOverlayTabContentView* takeTab(NZOverlayTabContentView* tab);
  void setFocusToTab(NZOverlayTabContentView* tab);
  // The first tab that is not hidden, or null.
  NZOverlayTabContentView* focusedTab() const;
  // Past the end appends.
  void moveTabToIndex(NZOverlayTabContentView* tab, int index);
  // Places every handle that is not being dragged at its tab's position again.
  void reDrawAllTabs();
  void resetTabBarViewWidth();

  virtual void addFormButtonClicked();

  QPushButton* addFormButton() const { return addFormButton_; }
  QWidget* backgroundView() const { return backgroundView_; }
  QWidget* tabContentsView() const { return tabContentsView_; }
  QScrollArea* scrollView() const { return scrollView_; }
  QScrollArea* scrollControlView() const { return scrollControlView_; }
  QWidget* tabBackgroundView() const { return tabBackgroundView_; }
  QWidget* tabBarView() const { return tabBarView_; }
  QWidget* fakeDocumentView() const { return fakeDocumentView_; }

 protected:
  // The tab order changed (insert, removal, move); the form tabs store it.
  virtual void tabOrderDidChange() {}
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void viewDidLoad();
  void boundsDidChange(int x);
  void renumberTabs();

  QPushButton* addFormButton_ = nullptr;
  QWidget* backgroundView_ = nullptr;
  QWidget* tabContentsView_ = nullptr;
  QScrollArea* scrollView_ = nullptr;
  QScrollArea* scrollControlView_ = nullptr;
  QWidget* tabBackgroundView_ = nullptr;
  QWidget* tabBarView_ = nullptr;
  QWidget* fakeDocumentView_ = nullptr;
  std::vector<NZOverlayTabContentView*> tabs_;  // children of tabContentsView_
  HXOverlayViewController* overlayController_ = nullptr;  // outlives its containers
};
