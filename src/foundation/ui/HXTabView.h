// A tab view that draws its own strip of tabs: a dark strip across its top with one
// HXTab per item, sharing the strip at a preferred width (shrinking together when they
// do not fit), aligned centred, left or right, each with an optional count badge. A
// click selects the item and tells the delegate which tab was left and which chosen.
// The items' views fill the content area under the strip. GUI thread only.
#pragma once

#include <QColor>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <memory>
#include <vector>

#include "foundation/ui/HXTabDelegate.h"

class HXBackgroundView;
class HXTab;
class HXTabImage;
class HXTabViewDelegate;
class QStackedWidget;

class HXTabView : public QWidget, public HXTabDelegate {
  Q_OBJECT

 public:
  enum Alignment { kCentred = 0, kLeft = 1, kRight = 2 };
  // Pictures of the default tabs, by the names the layouts give them.
  static constexpr const char* kSegmentWithBorder = "ChatSegmentWithBoarder";
  static constexpr const char* kSegmentWithoutBorder = "ChatSegmentWithoutBoarder";
  static std::shared_ptr<const HXTabImage> imageNamed(const char* name);

  explicit HXTabView(QWidget* parent = nullptr);
  ~HXTabView() override;

  // --- Items: a view shown in the content area, with the label its tab shows.
  HXTab* addTabViewItem(QWidget* view, const QString& label, const QString& identifier = {});
  HXTab* insertTabViewItem(QWidget* view, const QString& label, const QString& identifier, int index);
  void removeTabViewItem(QWidget* view);
  int numberOfTabViewItems() const { return static_cast<int>(items_.size()); }
  // -1 without a selection.
  int indexOfSelectedTabViewItem() const { return selected_; }
  QWidget* selectedTabViewItem() const;
  void selectTabViewItem(QWidget* view);
  void selectTabViewItemAtIndex(int index);
  void selectTabViewItemWithIdentifier(const QString& identifier);

  // --- Tabs.
  HXTab* addTabWithTitle(const QString& title);
  HXTab* addTabWithTitle(const QString& title, int index);
  // Every tab with that title goes.
  void removeTabWithTitle(const QString& title);
  void removeTabAtIndex(int index);
  const std::vector<HXTab*>& tabs() const { return tabs_; }
  HXBackgroundView* tabContainer() const { return tabContainer_; }
  void setSelectedTab(HXTab* tab);
  void setSelectedTabIndex(int index);
  void setEnabled(bool enabled);
  void setEnabled(bool enabled, int index);
  // Places the tabs in the strip and gives them their pictures.
  void updateTabs();
  void chatTabPressed(HXTab* tab) override;

  HXTabViewDelegate* tabViewDelegate() const { return delegate_; }
  void setHXTabViewDelegate(HXTabViewDelegate* delegate) { delegate_ = delegate; }

  // --- Geometry. Changing a value lays nothing out by itself.
  QSizeF minimumTabViewSize() const;
  QRectF contentRect() const;
  float tabContainerHorizontalMargin = 0;
  float tabContainerVerticalMargin = 0;
  float tabContainerHorizontalPadding = 20;
  float tabContainerVerticalPadding = 0;
  float tabContainerHeight = 25;
  float tabContentMargin = 0;
  float tabHorizontalPadding = 0;
  float tabVerticalPadding = 0;
  float tabWidth = 120;
  int tabAlignment = kCentred;

  // --- Pictures: selected and unselected, of every tab but the last and of the last.
  std::shared_ptr<const HXTabImage> leftCenterTabImage() const { return leftCenterTabImage_; }
  std::shared_ptr<const HXTabImage> leftCenterTabAltImage() const { return leftCenterTabAltImage_; }
  std::shared_ptr<const HXTabImage> rightTabImage() const { return rightTabImage_; }
  std::shared_ptr<const HXTabImage> rightTabAltImage() const { return rightTabAltImage_; }
  void setLeftCenterTabImage(std::shared_ptr<const HXTabImage> image);
  void setLeftCenterTabAltImage(std::shared_ptr<const HXTabImage> image);
  void setRightTabImage(std::shared_ptr<const HXTabImage> image);
  void setRightTabAltImage(std::shared_ptr<const HXTabImage> image);
  QColor selectedTabColor() const { return selectedTabColor_; }
  // New selected pictures filled with `color`; shown from the next layout on.
  void setSelectedTabColor(const QColor& color);
  QColor unSelectedTabColor() const { return unSelectedTabColor_; }
  // New unselected pictures: the colour with a 2-point edge in the selected colour of
  // the moment (both edges on the last tab); laid out at once.
  void setUnSelectedTabColor(const QColor& color);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct Item {
    QWidget* view;
    QString label;
    QString identifier;
  };
  void initializeViews();
  void placeViews();

  std::vector<HXTab*> tabs_;
  std::vector<Item> items_;
  int selected_ = -1;
  HXBackgroundView* tabContainer_ = nullptr;
  QStackedWidget* content_ = nullptr;
  HXTabViewDelegate* delegate_ = nullptr;
  std::shared_ptr<const HXTabImage> leftCenterTabImage_;
  std::shared_ptr<const HXTabImage> leftCenterTabAltImage_;
  std::shared_ptr<const HXTabImage> rightTabImage_;
  std::shared_ptr<const HXTabImage> rightTabAltImage_;
  QColor selectedTabColor_;
  QColor unSelectedTabColor_;
};
