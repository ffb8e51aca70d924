/*
 * An end-to-end check of the operator's path through the overlay area, run against isolated
 * settings in a temporary directory. It writes a page and its position file into a folder, then
 * drags a form tab's handle onto the preview. The page is expected to open there in one selected
 * frame. After the page reports ready, the frame is unpinned and dragged, and the overlay's frame
 * and the rewritten position file are checked against the preview scale. Two clicks on the frame
 * then toggle its selection and bring its form back in front of a newer tab. A screenshot is saved
 * only when an environment variable names a file, and the whole check skips unless the xcb
 * platform is in use.
 */
#include <gtest/gtest.h>

#include <QTest>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "foundation/HXSettings.h"
#include "overlays/ui/HXOverlayContainerViewController.h"
#include "overlays/ui/HXOverlayPreview.h"
#include "overlays/ui/HXOverlayPreviewButton.h"
#include "overlays/ui/HXOverlayViewController.h"
#include "overlays/ui/NZOverlayFormProtocol.h"
#include "overlays/ui/NZOverlayPreviewTab.h"
#include "overlays/ui/NZOverlayPreviewTabContainer.h"
#include "overlays/ui/NZOverlayTabContentView.h"
#include "overlays/ui/NZOverlayTabView.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "support/IsolatedSettings.h"
#include "support/TempDir.h"
#include "support/UiEventually.h"

namespace {

// How long the check waits for the page to report ready before it fails.
constexpr std::chrono::seconds kPageDeadline{180};

// A movable 400 x 120 lower third, 80 from the left and 60 from the bottom.
constexpr const char* kPosition =
    R"({"destination": {"location": {"x": "80px", "y": "60px"}, "size": {"w": "400px", "h": "120px"},
        "justification": {"x": "left", "y": "bottom"}}, "movable": "true"})";
// The page fills exactly the 400 x 120 size given in kPosition, and its script calls
// bridge.documentReady(), the report that documentReadyCount is polled for.
constexpr const char* kPage = R"HTML(<!doctype html><html><body style="margin:0;background:transparent">
<div style="width:400px;height:120px;background:linear-gradient(90deg,#0a5686,#1e90d0);color:#fff;
font:bold 44px sans-serif;line-height:120px;text-indent:24px">HOME 2 : 1 AWAY</div>
<script>bridge.documentReady();</script></body></html>)HTML";

// Pages are taken to render only on the xcb platform; on any other platform the check skips
// instead of waiting out kPageDeadline.
bool pagesRender() { return qgetenv("QT_QPA_PLATFORM") == "xcb"; }

// A form tab as the area sees it: a tab that is also the form of its container.
class FormTab : public NZOverlayTabContentView, public NZOverlayFormProtocol {
 public:
  // The content view is 400 x 300, and path_ is the folder that holds overlay.html and
  // position.json, returned as userFilePath.
  explicit FormTab(std::filesystem::path path)
      : NZOverlayTabContentView(QRect(0, 0, 400, 300)), path_(std::move(path)) {}
  std::string userFilePath() const override { return path_.string(); }
  std::string instanceName() const override { return "Lower third 1"; }
  std::string overlayTitle() const override { return "Lower third"; }

 private:
  std::filesystem::path path_;
};

// Reads the whole file as text; a missing file yields an empty string, which nlohmann::json::parse
// rejects by throwing.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// The operator's road: a form tab dragged onto the preview opens its page there in a
// selected frame; unpinned, the frame is dragged and the position file keeps the place.
TEST(OverlayPreviewFrame, AFormDroppedOnThePreviewIsPlacedByDraggingItsFrame) {
  if (!pagesRender()) GTEST_SKIP() << "runs in WebPageHostUnderXvfb";
  TempDir dir;
  UserDefaults defaults(dir.path() / "UserDefaults.json");
  NotificationCenter center;
  auto settings = HXSettings::create(isolatedSettingsEnvironment(dir.path(), defaults, center));
  // Position-file coordinates are in this 1280 x 720 output, and the preview shows it scaled by
  // previewScale.
  settings->setRenderedVideoSize(HXSize(1280, 720));
  const auto folder = dir.path() / "lower";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "overlay.html") << kPage;
  std::ofstream(folder / "position.json") << kPosition;

  HXOverlayViewController::Environment env;
  env.notificationCenter = &center;
  env.settings = settings.get();
  // A factor of 1 keeps widget pixels equal to device pixels, so mouse offsets map one to one.
  env.backingScaleFactor = [] { return 1.0; };
  HXOverlayViewController area(env);
  area.resize(1300, 420);
  // The tab is created with new and passed to the container, with no delete here; the pointer is
  // kept to compare against the focused tab later.
  auto* form = new FormTab(folder);
  area.formTabContainer()->addTab(form);
  area.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));

  // Drag the form's handle onto the preview's contents.
  NZOverlayTabView* handle = form->tabView();
  QWidget* contents = area.previewTabContainer()->tabContentsView();
  const QPoint drop = contents->mapTo(&area, contents->rect().center());
  QTest::mousePress(handle, Qt::LeftButton, {}, handle->rect().center());
  // The press and first move go to the handle, which starts the drag; the release goes to the
  // area, which holds the mouse while dragging.
  QTest::mouseMove(handle, handle->mapFrom(&area, drop));
  ASSERT_TRUE(area.isDragging());
  QTest::mouseRelease(&area, Qt::LeftButton, {}, drop);
  ASSERT_FALSE(area.isDragging());

  NZOverlayPreviewTab* tab = area.previewTabContainer()->focusedPreviewTab();
  ASSERT_NE(tab, nullptr);
  ASSERT_EQ(tab->overlays().size(), 1u);
  NZOverlay* overlay = tab->overlays()[0];
  HXOverlayPreview* frame = overlay->previewFrame();
  ASSERT_NE(frame, nullptr);
  EXPECT_TRUE(overlay->isSelected());
  // Two ready reports are awaited, and previewScale is read only after this.
  ASSERT_TRUE(uiUntil([&] { return overlay->documentReadyCount() >= 2; }, kPageDeadline));
  const float scale = frame->previewScale();
  ASSERT_GT(scale, 0.0f);

  // Pinned at first; unpinned it follows the mouse.
  frame->configureButtons(QPointF(5, frame->height() - 5.0));
  QTest::mouseClick(frame->pinButton(), Qt::LeftButton);
  ASSERT_FALSE(frame->isPinned());
  const QPoint start = frame->geometry().center();
  const QPoint by(100, -40);
  // geometry().center() is in the parent's coordinates, so frame->pos() is subtracted to give the
  // frame-local points that QTest expects.
  QTest::mousePress(frame, Qt::LeftButton, {}, start - frame->pos());
  QTest::mouseMove(frame, start + by - frame->pos());
  QTest::mouseRelease(frame, Qt::LeftButton, {}, start + by - frame->pos());
  // The overlay moves by the drag divided by the scale; with a scale of 0.5, x goes from 80 to
  // 280. y is measured up from the bottom, so the 40 px upward drag adds 80 and gives 140, hence
  // the minus. The 1.0 tolerance covers rounding.
  EXPECT_NEAR(overlay->overlayFrame().origin.x, 80 + by.x() / scale, 1.0);
  EXPECT_NEAR(overlay->overlayFrame().origin.y, 60 - by.y() / scale, 1.0);
  EXPECT_EQ(overlay->overlayFrame().size, (Size2D{400, 120}));
  const auto saved = nlohmann::json::parse(readFile(folder / "position.json"));
  // Dragging the frame must leave a savedPosition entry in the same position.json the overlay was
  // loaded from.
  ASSERT_TRUE(saved.contains("savedPosition")) << saved.dump();

  // Selecting the page on the preview brings its form to the front.
  auto* other = new FormTab(folder);
  area.formTabContainer()->addTab(other);
  ASSERT_EQ(area.formTabContainer()->focusedTab(), other);
  // The frame has been selected since the drop, so this first click clears the selection and the
  // second sets it again; the form must be in front after the second click.
  QTest::mouseClick(frame, Qt::LeftButton, {}, QPoint(5, frame->height() - 5));
  EXPECT_FALSE(overlay->isSelected());
  QTest::mouseClick(frame, Qt::LeftButton, {}, QPoint(5, frame->height() - 5));
  EXPECT_TRUE(overlay->isSelected());
  EXPECT_EQ(area.formTabContainer()->focusedTab(), form);

  if (const char* shot = std::getenv("STREVIO_OVERLAY_PREVIEW_SHOT")) {
    ASSERT_TRUE(uiUntil([&] {
      QTest::qWait(150);  // the preview copies are redrawn every 100 ms
      return !frame->grab().toImage().isNull();
    }));
    // The buttons are laid out again and the area gets 300 ms to repaint before the whole area is
    // grabbed and saved.
    frame->configureButtons(QPointF(5, frame->height() - 5.0));
    QTest::qWait(300);
    EXPECT_TRUE(area.grab().toImage().save(shot));
  }
}
