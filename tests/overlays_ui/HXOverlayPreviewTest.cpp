/*
 * Tests the frame that HXOverlayPreview draws for one overlay in a preview tab. The frame's canvas
 * rectangle, with its origin at the bottom left, maps to widget points with the origin at the top
 * left. Its hover buttons run along the top edge. Pin, lock, home and close behave as switches,
 * and dragging is clamped to the canvas. A pip placeholder box sits inside the frame. Page stands
 * in for the overlay page: it counts closes, saves and selection changes, and passes each new
 * frame back into the preview so the preview's geometry follows the stored frame.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <QWidget>

#include <vector>

#include "capture/HXBaseDevice.h"
#include "foundation/HXSettings.h"
#include "overlays/ui/HXOverlayPipPlaceholderView.h"
#include "overlays/ui/HXOverlayPreview.h"
#include "overlays/ui/HXOverlayPreviewButton.h"
#include "overlays/ui/HXOverlayPreviewDelegate.h"
#include "overlays/ui/NZOverlayFormViewTab.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "support/IsolatedSettings.h"
#include "support/TempDir.h"

namespace {

// A page as the frame sees it: placement and switches, with the calls it got.
class Page : public HXOverlayPreviewDelegate {
 public:
  // Each close request is counted so the close test can check that exactly one arrived.
  void closeOverlay() override { ++closes; }
  void savePosition() override { ++saves; }
  HXOverlayViewController* overlayController() const override { return nullptr; }
  NZOverlayFormProtocol* form() const override { return formPage; }
  bool isSelected() const override { return selected; }
  void setIsSelected(bool value) override {
    selected = value;
    ++selectionChanges;
  }
  bool isMovable() const override { return movable; }
  bool isPermanent() const override { return permanent; }
  // A save is counted only when permanence actually changes, and every call is recorded, so two
  // lock clicks give {true, false} and two saves.
  void setIsPermanent(bool value) override {
    if (value != permanent) ++saves;
    permanent = value;
    permanentCalls.push_back(value);
  }
  Rect2D overlayFrame() const override { return frame; }
  void setOverlayFrame(const Rect2D& value) override {
    frame = value;
    // Passing the frame back to the preview is what moves the widget after a drag or a home click.
    // Without it, the geometry checks would still show the old place.
    if (preview) preview->updatePreviewFrame(value);
  }
  Rect2D overlayDefaultFrame() const override { return home; }

  bool selected = true;
  bool movable = true;
  bool permanent = false;
  // The starting frame equals the home frame, so the home button starts out hidden until the frame
  // moves.
  Rect2D frame = Rect2D::make(100, 50, 200, 100);
  Rect2D home = Rect2D::make(100, 50, 200, 100);
  HXOverlayPreview* preview = nullptr;
  NZOverlayFormProtocol* formPage = nullptr;
  int closes = 0;
  int saves = 0;
  int selectionChanges = 0;
  std::vector<bool> permanentCalls;
};

// A preview tab of 640 x 360 points: half a canvas unit per point.
struct Fixture {
  // A 640 x 360 tab gives a scale of 0.5, which is a 1280 x 720 canvas. Waiting for the window to
  // be exposed lets QTest's mouse events reach a shown widget.
  Fixture() {
    tab.resize(640, 360);
    tab.show();
    preview = new HXOverlayPreview(&page, &tab);
    page.preview = preview;
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&tab));
  }
  // Presses at the frame's centre, moves by (dx, dy) points in two steps, releases (in
  // the tab's coordinates: the frame moves under the mouse).
  void drag(int dx, int dy) {
    const QPoint start = preview->geometry().center();
    // The conversion reads preview->pos() again for each event, so points given in tab coordinates
    // stay correct while the frame moves under the mouse.
    const auto local = [&](QPoint inTab) { return inTab - preview->pos(); };
    QTest::mousePress(preview, Qt::LeftButton, {}, local(start));
    // Moving in two steps gives the preview a move event between the press and the release, so the
    // press becomes a drag rather than a click.
    QTest::mouseMove(preview, local(start + QPoint(dx / 2, dy / 2)));
    QTest::mouseMove(preview, local(start + QPoint(dx, dy)));
    QTest::mouseRelease(preview, Qt::LeftButton, {}, local(start + QPoint(dx, dy)));
  }
  // A new frame starts pinned, so one click on the pin button is what allows dragging.
  void unpin() { QTest::mouseClick(preview->pinButton(), Qt::LeftButton); }
  // (5, 30) lies inside the 100 x 50 frame, so it counts as a hover. The table test uses (-5, -5)
  // as a point outside the frame.
  void hoverOver() { preview->configureButtons(QPointF(5, 30)); }

  QWidget tab;
  Page page;
  HXOverlayPreview* preview = nullptr;
};

}  // namespace

TEST(HXOverlayPreview, SitsAtItsCanvasPlaceWithTheButtonsAlongTheTopEdge) {
  Fixture f;
  EXPECT_FLOAT_EQ(f.preview->previewScale(), 0.5f);
  // Canvas (100, 50) bottom-left, 200 x 100 -> points from the top-left.
  EXPECT_EQ(f.preview->geometry(), QRect(50, 360 - 75, 100, 50));
  // Each button is 20 points square, laid right to left from the frame's right edge: close at 100
  // − 20 = 80, then lock, pin and home at 20-point steps.
  EXPECT_EQ(f.preview->closeButton()->geometry(), QRect(80, 0, 20, 20));
  EXPECT_EQ(f.preview->lockButton()->geometry(), QRect(60, 0, 20, 20));
  EXPECT_EQ(f.preview->pinButton()->geometry(), QRect(40, 0, 20, 20));
  EXPECT_EQ(f.preview->homeButton()->geometry(), QRect(20, 0, 20, 20));
  EXPECT_EQ(f.preview->closeButton()->toolTip(), QString(HXOverlayPreview::kCloseToolTip));
}

TEST(HXOverlayPreview, ANewFrameIsPinnedAndADragDoesNothingUntilUnpinned) {
  Fixture f;
  ASSERT_TRUE(f.preview->isPinned());
  f.drag(40, 0);
  EXPECT_EQ(f.page.frame, Rect2D::make(100, 50, 200, 100));
  EXPECT_EQ(f.page.saves, 0);
  EXPECT_EQ(f.page.selectionChanges, 0) << "a press that became a drag never toggles the selection";

  f.unpin();
  EXPECT_FALSE(f.preview->isPinned());
  EXPECT_EQ(f.page.saves, 0) << "the pin is not stored";
  f.drag(40, -20);
  // A drag of (40, −20) points becomes (+80, +40) canvas units, because y is flipped and each
  // point is two units: 100 + 80 = 180 and 50 + 40 = 90. The frame is saved once, at mouse up.
  EXPECT_EQ(f.page.frame, Rect2D::make(180, 90, 200, 100));
  EXPECT_EQ(f.page.saves, 1) << "written once, at mouse up";
  EXPECT_EQ(f.page.selectionChanges, 0);
  // 180 × 0.5 = 90 points across, and the top is 360 − (90 + 100) × 0.5 = 265.
  EXPECT_EQ(f.preview->geometry(), QRect(90, 360 - 95, 100, 50));
}

TEST(HXOverlayPreview, DragsStopAtTheEdgesOfThePreview) {
  struct Case {
    const char* name;
    QPoint by;  // points, y down
    Rect2D expected;  // canvas units, y up
  };
  // The frame is clamped to the 1280 x 720 canvas. The largest origin is (1280 − 200, 720 − 100) =
  // (1080, 620), and the smallest is (0, 0). A clamped drag still saves once.
  const Case cases[] = {
      {"inside", {20, -10}, Rect2D::make(140, 70, 200, 100)},
      {"past the right", {2000, 0}, Rect2D::make(1080, 50, 200, 100)},
      {"past the left", {-2000, 0}, Rect2D::make(0, 50, 200, 100)},
      {"past the top", {0, -2000}, Rect2D::make(100, 620, 200, 100)},
      {"past the bottom", {0, 2000}, Rect2D::make(100, 0, 200, 100)},
      {"past a corner", {2000, 2000}, Rect2D::make(1080, 0, 200, 100)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.unpin();
    f.drag(c.by.x(), c.by.y());
    EXPECT_EQ(f.page.frame, c.expected);
    EXPECT_EQ(f.page.saves, 1);
  }
}

TEST(HXOverlayPreview, APreviewWiderThanTheCanvasKeepsTheOverlayOnTheCanvas) {
  Fixture f;
  f.tab.resize(1000, 360);  // the canvas covers its left 640 points
  f.unpin();
  f.drag(2000, 0);
  // Widening the tab leaves the scale at 0.5, which follows the height, so the right limit is
  // still 1080 units and not the widget's extra width.
  EXPECT_EQ(f.page.frame, Rect2D::make(1080, 50, 200, 100));
}

TEST(HXOverlayPreview, AClickTogglesTheSelectionAndAnUnselectedOverlayIsNotDragged) {
  Fixture f;
  f.unpin();
  // A press and release without movement toggles the selection through setIsSelected. An
  // unselected frame then ignores drags and saves nothing.
  QTest::mouseClick(f.preview, Qt::LeftButton, {}, f.preview->rect().center());
  EXPECT_FALSE(f.page.selected);
  f.drag(40, 0);
  EXPECT_EQ(f.page.frame, Rect2D::make(100, 50, 200, 100));
  EXPECT_EQ(f.page.saves, 0);
  QTest::mouseClick(f.preview, Qt::LeftButton, {}, f.preview->rect().center());
  EXPECT_TRUE(f.page.selected);
  EXPECT_EQ(f.page.selectionChanges, 2);
}

TEST(HXOverlayPreview, AnOverlayThatIsNotMovableHasNoPinAndIsNeverDragged) {
  Fixture f;
  f.page.movable = false;
  f.hoverOver();
  // A frame that cannot be moved shows no pin or home button while hovered, but it still offers
  // lock and close.
  EXPECT_FALSE(f.preview->pinButton()->isVisibleTo(f.preview));
  EXPECT_FALSE(f.preview->homeButton()->isVisibleTo(f.preview));
  EXPECT_TRUE(f.preview->lockButton()->isVisibleTo(f.preview));
  f.drag(40, 0);
  EXPECT_EQ(f.page.frame, Rect2D::make(100, 50, 200, 100));
}

TEST(HXOverlayPreview, TheLockSwitchesPermanenceAndEachChangeWritesThePosition) {
  Fixture f;
  f.hoverOver();
  QTest::mouseClick(f.preview->lockButton(), Qt::LeftButton);
  QTest::mouseClick(f.preview->lockButton(), Qt::LeftButton);
  EXPECT_EQ(f.page.permanentCalls, (std::vector<bool>{true, false}));
  EXPECT_EQ(f.page.saves, 2);
}

TEST(HXOverlayPreview, LockedOverlaysStillMoveOnlyWhenUnpinned) {
  Fixture f;
  f.hoverOver();
  QTest::mouseClick(f.preview->lockButton(), Qt::LeftButton);
  ASSERT_TRUE(f.page.permanent);
  // Permanence does not unpin the frame: the pin alone decides whether a drag moves it.
  f.drag(40, 0);
  EXPECT_EQ(f.page.frame.origin.x, 100) << "pinned";
}

TEST(HXOverlayPreview, ButtonsShowByStateAndHoverAsATable) {
  struct Case {
    const char* name;
    bool hover, selected, movable, pinned, awayFromHome;
    bool close, lock, pin, home;
  };
  // Hovering is required for any button. An unselected frame offers only close. Home appears only
  // when the frame is movable, unpinned and away from its home frame; here "away" means a frame at
  // (300, 300).
  const Case cases[] = {
      {"not hovered", false, true, true, false, true, false, false, false, false},
      {"not selected", true, false, true, false, true, true, false, false, false},
      {"selected, fixed", true, true, false, false, true, true, true, false, false},
      {"selected, movable, pinned", true, true, true, true, true, true, true, true, false},
      {"selected, movable, at home", true, true, true, false, false, true, true, true, false},
      {"selected, movable, unpinned, away", true, true, true, false, true, true, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.page.selected = c.selected;
    f.page.movable = c.movable;
    if (!c.pinned) f.unpin();
    if (c.awayFromHome) f.page.frame = Rect2D::make(300, 300, 200, 100);
    f.preview->configureButtons(c.hover ? QPointF(5, 30) : QPointF(-5, -5));
    EXPECT_EQ(f.preview->closeButton()->isVisibleTo(f.preview), c.close);
    EXPECT_EQ(f.preview->lockButton()->isVisibleTo(f.preview), c.lock);
    EXPECT_EQ(f.preview->pinButton()->isVisibleTo(f.preview), c.pin);
    EXPECT_EQ(f.preview->homeButton()->isVisibleTo(f.preview), c.home);
  }
}

TEST(HXOverlayPreview, HomeReturnsTheOverlayAndWritesThePosition) {
  Fixture f;
  f.unpin();
  // A drag of (100, −50) points becomes (+200, +100) units, giving (300, 150). Home then restores
  // (100, 50) and saves a second time.
  f.drag(100, -50);
  ASSERT_EQ(f.page.frame, Rect2D::make(300, 150, 200, 100));
  f.hoverOver();
  ASSERT_TRUE(f.preview->homeButton()->isVisibleTo(f.preview));
  QTest::mouseClick(f.preview->homeButton(), Qt::LeftButton);
  EXPECT_EQ(f.page.frame, f.page.home);
  EXPECT_EQ(f.page.saves, 2);
  EXPECT_EQ(f.preview->geometry(), QRect(50, 285, 100, 50));
}

TEST(HXOverlayPreview, CloseAsksThePage) {
  Fixture f;
  f.hoverOver();
  QTest::mouseClick(f.preview->closeButton(), Qt::LeftButton);
  EXPECT_EQ(f.page.closes, 1);
}

TEST(HXOverlayPreview, RightClicksAreLeftToWhatLiesBelow) {
  Fixture f;
  // A right click leaves the selection unchanged.
  QTest::mouseClick(f.preview, Qt::RightButton, {}, f.preview->rect().center());
  EXPECT_EQ(f.page.selectionChanges, 0);
}

TEST(HXOverlayPreview, ThePipPlaceholderFollowsItsFrameAndActiveState) {
  Fixture f;
  EXPECT_FALSE(f.preview->pipPlaceholder()->isVisibleTo(f.preview));
  // The pip frame is in canvas units relative to the overlay frame's bottom left. Worked example:
  // x = 20 × 0.5 = 10, the size is 50 x 30 points, and the top is 50 − (10 + 60) × 0.5 = 15. The
  // placeholder shows only once the pip is active.
  f.preview->updatePipFrame(Rect2D::make(20, 10, 100, 60));
  f.preview->updatePipActive(true);
  EXPECT_TRUE(f.preview->pipPlaceholder()->isVisibleTo(f.preview));
  // 0.5 points per unit, from the frame's bottom-left corner.
  EXPECT_EQ(f.preview->pipPlaceholder()->geometry(), QRect(10, 50 - 35, 50, 30));
}

TEST(HXOverlayPipPlaceholderView, TheLabelShrinksWithTheBoxUpTo40PointsAndHidesWhenTooSmall) {
  QWidget host;
  auto* box = new HXOverlayPipPlaceholderView(&host);
  box->setSourceName("Camera 2");
  host.show();
  // At a large size the label's font stops at 40 points. At 60 x 20 the font shrinks so the label
  // fits the box's width, and at 2 x 2 the label is hidden. An empty source name shows "none".
  box->resize(2000, 1000);
  EXPECT_TRUE(box->label()->isVisibleTo(box));
  EXPECT_LE(box->label()->font().pointSizeF(), 40.0);
  EXPECT_DOUBLE_EQ(box->label()->font().pointSizeF(), 40.0);
  box->resize(60, 20);
  const double small = box->label()->font().pointSizeF();
  EXPECT_LT(small, 40.0);
  EXPECT_LE(box->label()->width(), 60);
  box->resize(2, 2);
  EXPECT_FALSE(box->label()->isVisibleTo(box));
  box->setSourceName("");
  EXPECT_EQ(box->label()->text(), QString("none"));
}

TEST(HXOverlayPreview, ThePlaceholderNamesTheFormsPipSource) {
  TempDir dir;
  UserDefaults defaults(dir.path() / "UserDefaults.json");
  NotificationCenter center;
  auto settings = HXSettings::create(isolatedSettingsEnvironment(dir.path(), defaults, center));
  NZOverlayFormViewTab::Environment env;
  env.notificationCenter = &center;
  NZOverlayFormViewTab form(QRect(0, 0, 400, 300), (dir.path() / "c").string(), env);
  HXBaseDevice::Environment deviceEnv;
  deviceEnv.settings = settings;
  deviceEnv.notificationCenter = &center;
  auto camera = std::make_shared<HXBaseDevice>(deviceEnv);
  camera->setName("Camera 2");

  QWidget tab;
  tab.resize(640, 360);
  Page page;
  // The preview reaches the form through the delegate's form(), so setting the form's pip source
  // device updates the placeholder label at once. A null device shows "none" again.
  page.formPage = &form;
  auto* preview = new HXOverlayPreview(&page, &tab);
  EXPECT_EQ(preview->pipPlaceholder()->label()->text(), QString("none"));
  form.setPipSourceDevice(camera);
  EXPECT_EQ(preview->pipPlaceholder()->label()->text(), QString("Camera 2"));
  form.setPipSourceDevice(nullptr);
  EXPECT_EQ(preview->pipPlaceholder()->label()->text(), QString("none"));
}
