/*
 * Checks the tab container and its handles without the drag controller: index and position
 * mapping, tab-bar width, adding, removing and moving tabs, focus, handle clicks, the save menu,
 * renaming by double click, hover images and the scroll control. RecordingTab logs each delegate
 * call its handle makes into calls. names and focusedName read tabs back by the one-letter names
 * that fill gives them. Most checks use a container that is never shown; the ones that click
 * handles show it and wait for exposure first. Throughout, handles sit 85 px apart at y 0.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <string>
#include <vector>

#include "overlays/ui/HXOverlayContainerViewController.h"
#include "overlays/ui/NZOverlayHoverButton.h"
#include "overlays/ui/NZOverlayTabContentView.h"
#include "overlays/ui/NZOverlayTabView.h"

namespace {

// A tab that records what its handle reports.
class RecordingTab : public NZOverlayTabContentView {
 public:
  // When saveMenu is true, the handle gets a "Tab Menu" with a single Save item, as checked in
  // HandleClicksReachTheTab.
  explicit RecordingTab(std::string name, bool saveMenu = false)
      : NZOverlayTabContentView(QRect(0, 0, 320, 180), saveMenu, nullptr), name(std::move(name)) {}
  void tabViewDidReceiveClose(NZOverlayTabView*) override { calls.push_back("close"); }
  void tabViewDidReceiveSave(NZOverlayTabView*) override { calls.push_back("save"); }
  void tabViewDidReceiveFocus(NZOverlayTabView*) override { calls.push_back("focus"); }
  void tabDidChangeTitle(NZOverlayTabView* view) override {
    calls.push_back("title:" + view->title().toStdString());
  }
  std::string name;
  std::vector<std::string> calls;
};

// static_cast takes every tab to be a RecordingTab, which holds because every container here is
// filled only with them.
std::vector<std::string> names(const HXOverlayContainerViewController& container) {
  std::vector<std::string> out;
  for (auto* tab : container.tabs()) out.push_back(static_cast<RecordingTab*>(tab)->name);
  return out;
}

std::string focusedName(const HXOverlayContainerViewController& container) {
  auto* tab = container.focusedTab();
  // Returns "none" when no tab is focused, for example after the only tab is removed.
  return tab ? static_cast<RecordingTab*>(tab)->name : std::string("none");
}

// Tabs "a", "b", ... in order; the last one added is focused.
std::vector<RecordingTab*> fill(HXOverlayContainerViewController& container, int count) {
  std::vector<RecordingTab*> tabs;
  for (int i = 0; i < count; ++i) {
    // Names come from 'a' + i, so four tabs are "a", "b", "c" and "d".
    tabs.push_back(new RecordingTab(std::string(1, static_cast<char>('a' + i))));
    container.addTab(tabs.back());
  }
  return tabs;
}

// Indices must run 0, 1, 2 in order, and each handle must sit in the bar at 85 px per index, so
// index 2 is at (170, 0).
void expectHandlesInOrder(const HXOverlayContainerViewController& container) {
  for (size_t i = 0; i < container.tabs().size(); ++i) {
    auto* tab = container.tabs()[i];
    EXPECT_EQ(tab->tabIndex(), static_cast<int>(i));
    EXPECT_EQ(tab->tabView()->pos(), QPoint(85 * static_cast<int>(i), 0)) << i;
    EXPECT_EQ(tab->tabView()->parentWidget(), container.tabBarView());
  }
}

}  // namespace

TEST(OverlayTabs, TabIndexForPosition) {
  const struct {
    double x;
    int index;
  } cases[] = {{0, 0}, {84, 0}, {84.9, 0}, {85, 1}, {170, 2}, {-30, 0}, {-85, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(NZOverlayTabView::tabIndexForPosition(QPointF(c.x, 5)), c.index) << c.x;
  }
  EXPECT_EQ(NZOverlayTabView::positionForTabIndex(3), QPoint(255, 0));
}

TEST(OverlayTabs, TabBarIsAsWideAsTheTabsOrTheScrollView) {
  const struct {
    int tabs;
    int scrollWidth;
    int barWidth;
  } cases[] = {{0, 400, 400}, {3, 400, 400}, {4, 400, 400}, {5, 400, 446}, {6, 400, 531}, {6, 600, 600}};
  for (const auto& c : cases) {
    HXOverlayContainerViewController container("HXOverlayContainerViewController");
    container.scrollView()->resize(c.scrollWidth, 28);
    fill(container, c.tabs);
    container.resetTabBarViewWidth();
    EXPECT_EQ(container.tabBarView()->size(), QSize(c.barWidth, 28)) << c.tabs << " tabs";
    // The fake document view follows the bar's width at a height of 1.
    EXPECT_EQ(container.fakeDocumentView()->size(), QSize(c.barWidth, 1)) << c.tabs << " tabs";
    EXPECT_EQ(container.tabCount(), c.tabs);
  }
}

TEST(OverlayTabs, AddingATabFocusesItAndShowsOnlyIt) {
  HXOverlayContainerViewController container("HXOverlayContainerViewController");
  auto tabs = fill(container, 3);
  EXPECT_EQ(focusedName(container), "c");
  for (auto* tab : tabs) {
    // Only the focused tab's content is visible, and only its handle shows focus.
    EXPECT_EQ(tab->isHidden(), tab != tabs[2]) << tab->name;
    EXPECT_EQ(tab->tabView()->isFocused(), tab == tabs[2]) << tab->name;
    EXPECT_EQ(tab->delegate(), &container);
    EXPECT_EQ(tab->parentWidget(), container.tabContentsView());
  }
  auto* inserted = new RecordingTab("x");
  // Inserting at index 1 shifts b and c right, focuses the new tab and repositions every handle.
  container.addTabWithIndex(inserted, 1);
  EXPECT_EQ(names(container), (std::vector<std::string>{"a", "x", "b", "c"}));
  EXPECT_EQ(focusedName(container), "x");
  expectHandlesInOrder(container);
  container.setFocusToTab(tabs[0]);
  EXPECT_EQ(focusedName(container), "a");
}

TEST(OverlayTabs, RemovingATabFocusesItsLeftNeighbourElseItsRightOne) {
  const struct {
    const char* name;
    int count;
    int focused;
    int removed;
    std::vector<std::string> left;
    std::string focusedAfter;
  } cases[] = {
      {"focused middle of three", 3, 1, 1, {"a", "c"}, "a"},
      {"focused first of three", 3, 0, 0, {"b", "c"}, "b"},
      {"focused last of three", 3, 2, 2, {"a", "b"}, "b"},
      {"unfocused tab keeps the focus", 3, 2, 0, {"b", "c"}, "c"},
      {"only tab", 1, 0, 0, {}, "none"},
  };
  // Removing the focused tab focuses its left neighbour, or its right one when it was first;
  // removing an unfocused tab keeps the focus; removing the only tab leaves none.
  for (const auto& c : cases) {
    HXOverlayContainerViewController container("HXOverlayContainerViewController");
    auto tabs = fill(container, c.count);
    container.setFocusToTab(tabs[c.focused]);
    // QPointer becomes null when the tab is deleted, so the deferred deletion can be observed
    // without a dangling pointer.
    QPointer<RecordingTab> removed = tabs[c.removed];
    container.removeTab(removed);
    EXPECT_EQ(names(container), c.left) << c.name;
    EXPECT_EQ(focusedName(container), c.focusedAfter) << c.name;
    expectHandlesInOrder(container);
    // Deleted later, with its handle, once events run.
    ASSERT_FALSE(removed.isNull()) << c.name;
    QPointer<NZOverlayTabView> handle = removed->tabView();
    // The handle is taken out of the bar at once, though it is not deleted yet.
    EXPECT_EQ(handle->parentWidget(), nullptr) << c.name;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(removed.isNull()) << c.name;
    EXPECT_TRUE(handle.isNull()) << c.name;
  }
}

TEST(OverlayTabs, MovingATabRenumbersEveryTab) {
  const struct {
    int from;
    int to;
    std::vector<std::string> order;
  } cases[] = {
      {0, 2, {"b", "c", "a", "d"}},
      {3, 0, {"d", "a", "b", "c"}},
      {1, 1, {"a", "b", "c", "d"}},
      {1, 9, {"a", "c", "d", "b"}},  // past the end appends
      {2, -1, {"a", "b", "c", "d"}},
  };
  // A past-the-end target appends, the same index changes nothing, and -1 leaves the order as it
  // was.
  for (const auto& c : cases) {
    HXOverlayContainerViewController container("HXOverlayContainerViewController");
    auto tabs = fill(container, 4);
    container.moveTabToIndex(tabs[c.from], c.to);
    EXPECT_EQ(names(container), c.order) << c.from << " -> " << c.to;
    expectHandlesInOrder(container);
  }
}

TEST(OverlayTabs, ADraggedHandleKeepsItsPlaceWhileTheOthersArePlacedAgain) {
  HXOverlayContainerViewController container("HXOverlayContainerViewController");
  auto tabs = fill(container, 3);
  NZOverlayTabView* dragged = tabs[0]->tabView();
  // While being dragged, the handle ignores mouse events, and reDrawAllTabs leaves its position
  // alone while its index still updates. The others close up to 0 and 85; once the flag is
  // cleared, it snaps to index 2 at (170, 0).
  dragged->setIsBeingDragged(true);
  EXPECT_TRUE(dragged->testAttribute(Qt::WA_TransparentForMouseEvents));
  dragged->move(140, 3);
  container.moveTabToIndex(tabs[0], 2);
  container.reDrawAllTabs();
  EXPECT_EQ(dragged->pos(), QPoint(140, 3));
  EXPECT_EQ(tabs[0]->tabIndex(), 2);
  EXPECT_EQ(tabs[1]->tabView()->pos(), QPoint(0, 0));
  EXPECT_EQ(tabs[2]->tabView()->pos(), QPoint(85, 0));
  dragged->setIsBeingDragged(false);
  container.reDrawAllTabs();
  EXPECT_EQ(dragged->pos(), QPoint(170, 0));
}

TEST(OverlayTabs, HandleClicksReachTheTab) {
  HXOverlayContainerViewController container("HXOverlayContainerViewController");
  container.resize(600, 300);
  auto* saving = new RecordingTab("s", true);
  auto* plain = new RecordingTab("p");
  container.addTab(saving);
  container.addTab(plain);
  container.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&container));

  QTest::mouseClick(plain->tabView()->closeButton(), Qt::LeftButton);
  // A click on the handle body, away from the close button, reports focus only.
  QTest::mouseClick(saving->tabView(), Qt::LeftButton, {}, QPoint(30, 14));
  EXPECT_EQ(plain->calls, std::vector<std::string>{"close"});
  EXPECT_EQ(saving->calls, std::vector<std::string>{"focus"});

  // Only a tab made with the save menu has one: "Tab Menu" with the single item "Save".
  EXPECT_EQ(plain->tabView()->menu(), nullptr);
  QMenu* menu = saving->tabView()->menu();
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->title(), "Tab Menu");
  ASSERT_EQ(menu->actions().size(), 1);
  EXPECT_EQ(menu->actions()[0]->text(), "Save");
  EXPECT_TRUE(menu->actions()[0]->isEnabled());
  // Triggering Save reaches the tab as tabViewDidReceiveSave.
  menu->actions()[0]->trigger();
  EXPECT_EQ(saving->calls.back(), "save");
}

TEST(OverlayTabs, DoubleClickRenamesAndEndingTheEditReportsTheTitle) {
  HXOverlayContainerViewController container("HXOverlayContainerViewController");
  container.resize(600, 300);
  auto* tab = new RecordingTab("t");
  container.addTab(tab);
  container.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&container));
  NZOverlayTabView* handle = tab->tabView();
  // A new handle is titled "New", and its title field is read-only until an edit starts.
  EXPECT_EQ(handle->title(), "New");
  EXPECT_TRUE(handle->titleLabel()->isReadOnly());

  QTest::mouseDClick(handle, Qt::LeftButton, {}, QPoint(30, 14));
  ASSERT_TRUE(handle->isEditingTitle());
  EXPECT_FALSE(handle->titleLabel()->isReadOnly());
  // Selecting everything makes the typed text replace "New".
  handle->titleLabel()->selectAll();
  QTest::keyClicks(handle->titleLabel(), "Scores");
  // Return ends the edit, makes the field read-only again and reports the new title.
  QTest::keyClick(handle->titleLabel(), Qt::Key_Return);
  EXPECT_FALSE(handle->isEditingTitle());
  EXPECT_TRUE(handle->titleLabel()->isReadOnly());
  EXPECT_EQ(handle->title(), "Scores");
  EXPECT_EQ(tab->calls.back(), "title:Scores");
  // Reported once.
  EXPECT_EQ(std::count(tab->calls.begin(), tab->calls.end(), "title:Scores"), 1);
}

TEST(OverlayTabs, HoverButtonShowsItsHoverImageWhileTheMouseIsOver) {
  QWidget parent;
  parent.resize(100, 100);
  auto* button = new NZOverlayHoverButton(QRect(10, 10, 12, 12), &parent);
  QPixmap idle(12, 12), hover(12, 12);
  idle.fill(Qt::gray);
  hover.fill(Qt::red);
  button->setIdleImage(idle);
  button->setHoverImage(hover);
  // Samples the centre pixel of the 12 x 12 icon to tell which image is showing.
  const auto shown = [&] { return button->icon().pixmap(12, 12).toImage().pixelColor(5, 5); };
  EXPECT_EQ(shown(), QColor(Qt::gray));
  // The enter and leave events are sent straight to the button, so no real pointer movement is
  // needed.
  QEnterEvent enter(QPointF(5, 5), QPointF(15, 15), QPointF(15, 15));
  QApplication::sendEvent(button, &enter);
  EXPECT_TRUE(button->isHovered());
  EXPECT_EQ(shown(), QColor(Qt::red));
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(button, &leave);
  EXPECT_EQ(shown(), QColor(Qt::gray));
}

TEST(OverlayTabs, TheControlScrollerMovesTheTabBar) {
  HXOverlayContainerViewController container("HXOverlayContainerViewController");
  container.resize(300, 300);
  fill(container, 8);
  container.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&container));
  // Eight tabs make the bar wider than the 300 px container, so the control scroll bar gets a
  // range.
  container.resetTabBarViewWidth();
  QScrollBar* control = container.scrollControlView()->horizontalScrollBar();
  ASSERT_GT(control->maximum(), 0);
  // Moving the control scroll bar must move the tab bar's scroll view to the same value.
  control->setValue(120);
  EXPECT_EQ(container.scrollView()->horizontalScrollBar()->value(), 120);
}
