/*
 * Checks tab-handle dragging in the overlay area: reordering within a bar, dropping a form tab
 * onto the preview, dropping where nothing opens, and frames ignoring clicks during a drag. Area
 * builds a real HXOverlayViewController over isolated settings. It drops posted and delayed
 * callbacks and swaps the open-in-preview hook for a recorder, so no page ever loads. Its press,
 * moveTo and release helpers follow the mouse path the controller expects: the handle gets the
 * press and the first move, and the controller gets the rest once dragging starts. Page is a
 * minimal preview delegate that only keeps a selection flag.
 */
#include <gtest/gtest.h>

#include <QFrame>
#include <QTest>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/HXSettings.h"
#include "overlays/ui/HXOverlayContainerViewController.h"
#include "overlays/ui/HXOverlayPreview.h"
#include "overlays/ui/HXOverlayPreviewDelegate.h"
#include "overlays/ui/HXOverlayTabDragging.h"
#include "overlays/ui/HXOverlayViewController.h"
#include "overlays/ui/NZOverlayPreviewTab.h"
#include "overlays/ui/NZOverlayPreviewTabContainer.h"
#include "overlays/ui/NZOverlayTabContentView.h"
#include "overlays/ui/NZOverlayTabView.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "support/IsolatedSettings.h"
#include "support/TempDir.h"

namespace {

// An overlay area with three form tabs "A", "B", "C" and one preview tab; what a drop
// opens is recorded instead of loading pages.
struct Area {
  // Members are built in declaration order, so dir exists before defaults uses its path, and
  // center and settings exist before the controller's environment points at them.
  Area() : defaults(dir.path() / "UserDefaults.json") {
    settings = HXSettings::create(isolatedSettingsEnvironment(dir.path(), defaults, center));
    settings->setRenderedVideoSize(HXSize(1280, 720));
    HXOverlayViewController::Environment env;
    env.notificationCenter = &center;
    env.settings = settings.get();
    env.backingScaleFactor = [] { return 1.0; };
    // Posted and delayed callbacks are discarded, so nothing deferred runs during a check.
    env.postToMain = [](std::function<void()>) {};
    env.after = [](std::chrono::milliseconds, std::function<void()>) {};
    controller = std::make_unique<HXOverlayViewController>(env);
    controller->resize(1000, 400);
    for (const char* name : {"A", "B", "C"}) {
      // Each form tab is a plain content view named by objectName, which formOrder and the
      // recorder read back.
      auto* tab = new NZOverlayTabContentView(QRect(0, 0, 400, 300));
      tab->setObjectName(name);
      forms()->addTab(tab);
    }
    // After this the preview container holds exactly one tab, which the drop cases count on.
    previews()->addPreviewTab();
    // Instead of opening a page, the hook records the form's name and the target preview tab; a
    // drop that opens nothing leaves opened empty.
    controller->tabDragging()->setOpenInPreviewTab([this](NZOverlayTabContentView* form, NZOverlayPreviewTab* tab) {
      opened.emplace_back(form->objectName().toStdString(), tab);
    });
    controller->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(controller.get()));
  }
  HXOverlayContainerViewController* forms() const { return controller->formTabContainer(); }
  NZOverlayPreviewTabContainer* previews() const { return controller->previewTabContainer(); }
  // Joins object names in tab order, for example "BAC" after A moves to index 1.
  std::string formOrder() const {
    std::string order;
    for (NZOverlayTabContentView* tab : forms()->tabs()) order += tab->objectName().toStdString();
    return order;
  }
  // The centre of a view, in the area's coordinates.
  QPoint centreOf(const QWidget* view) const { return view->mapTo(controller.get(), view->rect().center()); }
  // Maps a point given in the view's own coordinates into the controller's coordinates.
  QPoint inArea(const QWidget* view, QPoint local) const { return view->mapTo(controller.get(), local); }

  // Presses on the handle, moves through `points` (area coordinates); the first move goes
  // to the handle, the rest to the area, which holds the mouse during a drag.
  void press(NZOverlayTabView* handle) {
    pressed = handle;
    QTest::mousePress(handle, Qt::LeftButton, {}, handle->rect().center());
  }
  void moveTo(QPoint point) {
    // Before the drag starts, moves go to the pressed handle in its own coordinates. Once
    // isDragging is true, or if nothing was pressed, they go to the controller.
    if (pressed != nullptr && !controller->isDragging()) {
      QTest::mouseMove(pressed, pressed->mapFrom(controller.get(), point));
    } else {
      QTest::mouseMove(controller.get(), point);
    }
  }
  void release(QPoint point) {
    QTest::mouseRelease(controller.get(), Qt::LeftButton, {}, point);
    // Clearing pressed makes later moves without a new press go to the controller.
    pressed = nullptr;
  }

  TempDir dir;
  UserDefaults defaults;
  NotificationCenter center;
  std::shared_ptr<HXSettings> settings;
  std::unique_ptr<HXOverlayViewController> controller;
  NZOverlayTabView* pressed = nullptr;
  // One entry per hook call, in call order: form name and preview tab.
  std::vector<std::pair<std::string, NZOverlayPreviewTab*>> opened;
};

// A page whose frame sits on the area's preview tab.
class Page : public HXOverlayPreviewDelegate {
 public:
  explicit Page(HXOverlayViewController* area) : area_(area) {}
  void closeOverlay() override {}
  void savePosition() override {}
  HXOverlayViewController* overlayController() const override { return area_; }
  NZOverlayFormProtocol* form() const override { return nullptr; }
  bool isSelected() const override { return selected; }
  void setIsSelected(bool value) override { selected = value; }
  bool isMovable() const override { return true; }
  bool isPermanent() const override { return false; }
  void setIsPermanent(bool) override {}
  // The page's frame is the whole 1280 x 720 output, the rendered video size Area sets.
  Rect2D overlayFrame() const override { return Rect2D::make(0, 0, 1280, 720); }
  void setOverlayFrame(const Rect2D&) override {}
  Rect2D overlayDefaultFrame() const override { return overlayFrame(); }

  bool selected = false;

 private:
  HXOverlayViewController* area_;
};

// The centre of slot index in a bar at height 14, in area coordinates; index 2 gives x = 2.5 tab
// widths.
QPoint barSlot(const Area& area, QWidget* bar, int index) {
  return area.inArea(bar, QPoint(NZOverlayTabView::kWidth * index + NZOverlayTabView::kWidth / 2, 14));
}

}  // namespace

TEST(OverlayTabDragging, AFormTabDraggedPastTwoOthersMovesOnEveryIndexChangeAndStays) {
  Area area;
  QWidget* bar = area.forms()->tabBarView();
  NZOverlayTabView* handle = area.forms()->tabs()[0]->tabView();
  area.press(handle);
  // Moving 5 px within slot 0 starts the drag without changing the order.
  area.moveTo(barSlot(area, bar, 0) + QPoint(5, 0));
  ASSERT_TRUE(area.controller->isDragging());
  EXPECT_EQ(handle->parentWidget(), area.controller.get()) << "lifted above the area";
  EXPECT_EQ(area.controller->tabDragging()->borderedView(), bar);
  EXPECT_TRUE(area.controller->tabDragging()->highlight()->isVisible());
  // The lifted handle is centred on the pointer.
  EXPECT_EQ(handle->pos(), barSlot(area, bar, 0) + QPoint(5, 0) -
                              QPoint(NZOverlayTabView::kWidth / 2, NZOverlayTabView::kHeight / 2));

  // Each move into a new slot index reorders at once: A passes B, then C.
  area.moveTo(barSlot(area, bar, 1));
  EXPECT_EQ(area.formOrder(), "BAC");
  area.moveTo(barSlot(area, bar, 2));
  EXPECT_EQ(area.formOrder(), "BCA");
  area.release(barSlot(area, bar, 2));

  EXPECT_FALSE(area.controller->isDragging());
  EXPECT_EQ(area.formOrder(), "BCA");
  // On release the handle returns to the bar at the position for its new index 2.
  EXPECT_EQ(handle->parentWidget(), bar) << "back in its bar";
  EXPECT_EQ(handle->pos(), NZOverlayTabView::positionForTabIndex(2));
  EXPECT_FALSE(area.controller->tabDragging()->highlight()->isVisible());
  EXPECT_TRUE(area.opened.empty());
}

TEST(OverlayTabDragging, DroppingAFormTabOnThePreviewOpensItsPageAndTheTabReturns) {
  struct Case {
    const char* name;
    // Where the drop lands; the preview tab that should get the page (null: a new one).
    std::function<QPoint(const Area&)> where;
    bool intoExistingTab;
  };
  const Case cases[] = {
      {"onto a preview tab", [](const Area& a) { return a.centreOf(a.previews()->tabs()[0]->tabView()); }, true},
      {"onto the preview's contents", [](const Area& a) { return a.centreOf(a.previews()->tabContentsView()); }, true},
      {"onto the empty preview tab bar", [](const Area& a) { return barSlot(a, a.previews()->tabBarView(), 3); },
       false},
  };
  // Each case builds a fresh Area, so tab counts and order start the same.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Area area;
    NZOverlayPreviewTab* existing = area.previews()->focusedPreviewTab();
    NZOverlayTabView* handle = area.forms()->tabs()[1]->tabView();
    area.press(handle);
    // Passing over the form bar moves B to the front, so the check can see that the drop undoes
    // this.
    area.moveTo(barSlot(area, area.forms()->tabBarView(), 0));  // through the form bar first
    EXPECT_EQ(area.formOrder(), "BAC");
    const QPoint drop = c.where(area);
    area.moveTo(drop);
    EXPECT_NE(area.controller->tabDragging()->borderedView(), nullptr);
    area.release(drop);

    ASSERT_EQ(area.opened.size(), 1u);
    EXPECT_EQ(area.opened[0].first, "B");
    if (c.intoExistingTab) {
      EXPECT_EQ(area.opened[0].second, existing);
      EXPECT_EQ(area.previews()->tabCount(), 1);
    } else {
      EXPECT_EQ(area.previews()->tabCount(), 2);
      EXPECT_EQ(area.opened[0].second, area.previews()->tabs()[1]);
    }
    // A drop on the preview restores the form order from before the drag, even though B was moved
    // in passing.
    EXPECT_EQ(area.formOrder(), "ABC") << "back where it was before the drag";
    EXPECT_EQ(handle->parentWidget(), area.forms()->tabBarView());
  }
}

TEST(OverlayTabDragging, AFormTabDroppedOnTheFormContentsOpensNothing) {
  Area area;
  area.press(area.forms()->tabs()[0]->tabView());
  const QPoint drop = area.centreOf(area.forms()->tabContentsView());
  area.moveTo(drop);
  // Over the form contents the forms container itself is highlighted, yet the release opens
  // nothing and leaves the order alone.
  EXPECT_EQ(area.controller->tabDragging()->borderedView(), area.forms());
  area.release(drop);
  EXPECT_TRUE(area.opened.empty());
  EXPECT_EQ(area.formOrder(), "ABC");
}

TEST(OverlayTabDragging, APreviewTabReordersInItsBarAndIsIgnoredOverTheForms) {
  Area area;
  // A second preview tab gives the first one a slot to move into.
  area.previews()->addPreviewTab();
  NZOverlayTabContentView* first = area.previews()->tabs()[0];
  area.press(first->tabView());
  QWidget* bar = area.previews()->tabBarView();
  area.moveTo(barSlot(area, bar, 1));
  EXPECT_EQ(area.controller->tabDragging()->borderedView(), bar);
  EXPECT_EQ(area.previews()->tabs()[1], first);

  const QPoint overForms = area.centreOf(area.forms()->tabContentsView());
  area.moveTo(overForms);
  EXPECT_EQ(area.controller->tabDragging()->borderedView(), nullptr) << "no highlight over the forms";
  EXPECT_FALSE(area.controller->tabDragging()->highlight()->isVisible());
  area.release(overForms);
  EXPECT_TRUE(area.opened.empty());
  // The preview reorder made while moving persists, although the release over the forms does
  // nothing.
  EXPECT_EQ(area.previews()->tabs()[1], first) << "its order was set while moving";
  EXPECT_EQ(area.formOrder(), "ABC");
  EXPECT_EQ(area.previews()->tabCount(), 2);
}

TEST(OverlayTabDragging, AReleaseWithoutADragDoesNothing) {
  Area area;
  // A click without movement never starts a drag, so nothing reorders or opens.
  QTest::mouseClick(area.forms()->tabs()[2]->tabView(), Qt::LeftButton);
  EXPECT_FALSE(area.controller->isDragging());
  EXPECT_EQ(area.formOrder(), "ABC");
  EXPECT_TRUE(area.opened.empty());
}

TEST(OverlayTabDragging, OverlayFramesLeaveTheMouseAloneWhileATabIsDragged) {
  Area area;
  Page page(area.controller.get());
  // A frame for Page is created on the focused preview tab, so it can be clicked while a form tab
  // is dragged.
  auto* frame = new HXOverlayPreview(&page, area.previews()->focusedPreviewTab());
  area.press(area.forms()->tabs()[0]->tabView());
  area.moveTo(area.centreOf(area.forms()->tabBarView()));
  ASSERT_TRUE(area.controller->isDragging());
  // While a tab is dragged, a click on the frame must not select the page; after release the same
  // click does.
  QTest::mouseClick(frame, Qt::LeftButton, {}, frame->rect().center());
  EXPECT_FALSE(page.selected);
  area.release(area.centreOf(area.forms()->tabBarView()));
  QTest::mouseClick(frame, Qt::LeftButton, {}, frame->rect().center());
  EXPECT_TRUE(page.selected);
}
