/*
 * Holds the live pages placed from forms in one preview tab and draws them, scaled, onto a
 * 1280×720 canvas over the checkerboard. addOverlay checks the page name and looks for duplicates.
 * It then builds an NZOverlay from the controller's page environment, marked as a preview copy,
 * and gives it an HXOverlayPreview frame. removeOverlay drops a page from the list only once the
 * page is pending deletion; when the last page is gone, the tab either leaves its container or, if
 * already detached by a close, deletes itself. A 100 ms timer takes snapshots of the preview web
 * views outside painting, hands them to the frames and repaints. getOverlayImage composes the
 * full-size copies at the output size.
 */
#include "overlays/ui/NZOverlayPreviewTab.h"

#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <filesystem>

#include "overlays/ui/HXOverlayPreview.h"
#include "overlays/ui/HXOverlayViewController.h"
#include "overlays/ui/NZOverlayFormProtocol.h"
#include "overlays/ui/NZOverlayPreviewTabContainer.h"
#include "overlays/ui/NZOverlayTabArtwork.h"
#include "overlays/ui/NZOverlayTabView.h"
#include "overlays/ui/WebPageHost.h"
#include "platform/Log.h"

namespace {

// The preview copies are redrawn this often while the tab is shown.
constexpr int kPreviewRepaintMs = 100;

// A page name from a form page is a plain file name: no folders, nothing hidden.
bool isPlainPageName(const std::string& name) {
  // Rejects an empty name, any slash or backslash, an embedded NUL and a leading dot. For example,
  // "lower" passes, while "../x" fails on both the slash and the dot and ".hidden" fails on the
  // dot.
  return !name.empty() && name.find_first_of("/\\") == std::string::npos && name.find('\0') == std::string::npos &&
         name.front() != '.';
}

}  // namespace

NZOverlayPreviewTab::NZOverlayPreviewTab(const QRect& frame, HXOverlayViewController* overlayController,
                                         QWidget* parent)
    : NZOverlayTabContentView(frame, parent) {
  // Set before fullSize_ is computed below, because that computation reads the controller's sizes.
  setOverlayController(overlayController);
  setPixmap(NZOverlayTabArtwork::imageNamed("720-20pxCheckerBoard.png"));
  setScaledContents(true);  // both axes independently
  setMinimumSize(1, 1);
  fullSize_ = outputSizeOrRendered();
  repaintTimer_ = new QTimer(this);
  repaintTimer_->setInterval(kPreviewRepaintMs);
  // Ticks are skipped while the tab is hidden or holds no pages, so idle tabs take no snapshots.
  connect(repaintTimer_, &QTimer::timeout, this, [this] {
    if (isVisible() && !overlays_.empty()) refreshPreviews();
  });
  repaintTimer_->start();
}

NZOverlayPreviewTab::~NZOverlayPreviewTab() {
  // The pages go first: they call back into the tab.
  for (NZOverlay* overlay : overlays_) {
    // Each page leaves the controller's active list before it is deleted.
    if (overlayController()) overlayController()->removeActiveOverlay(overlay);
    delete overlay->previewFrame();  // it reads the page
    delete overlay;
  }
}

// Prefers the controller's output size. When either dimension is zero or less, it returns the
// rendered video size unchecked. Without a controller it falls back to 1280×720.
Size2D NZOverlayPreviewTab::outputSizeOrRendered() const {
  if (HXOverlayViewController* controller = overlayController()) {
    const Size2D size = controller->outputSize();
    if (size.width > 0 && size.height > 0) return size;
    return controller->renderedVideoSize();
  }
  return {1280, 720};
}

void NZOverlayPreviewTab::showEvent(QShowEvent* event) {
  NZOverlayTabContentView::showEvent(event);
  fullSize_ = outputSizeOrRendered();
}

bool NZOverlayPreviewTab::addOverlay(const std::optional<std::string>& fileName, NZOverlayFormProtocol* form) {
  if (form == nullptr) return false;
  // An empty name counts as no name, so the form's default page is used.
  const bool named = fileName && !fileName->empty();
  if (named && !isPlainPageName(*fileName)) {
    HXLogError("[NZOverlayPreviewTab] refused page name '{}': not a plain file name", *fileName);
    return false;
  }
  // Named pages are unique per file name, default pages per form. One form can therefore place
  // several named pages here, but its default page only once.
  const bool present = named ? containsOverlayWithFile(*fileName) : containsOverlayWithForm(form);
  std::error_code error;
  // Only the default page is checked on disk, for "overlay.html" in the form's folder; a
  // filesystem error counts as absent. A named page is not checked.
  const bool hasPage =
      named || std::filesystem::is_regular_file(std::filesystem::path(form->userFilePath()) / "overlay.html", error);
  if (present || !hasPage) return false;

  HXOverlayViewController* controller = overlayController();
  NZOverlay::Environment environment = controller ? controller->pageEnvironment() : NZOverlay::Environment{};
  environment.previewCopy = true;
  // The tab is the page's parent. The file name is passed only when non-empty, so an empty string
  // becomes no name.
  auto* overlay = new NZOverlay(this, form->userFilePath(), named ? fileName : std::nullopt,
                                controller ? controller->outputSize() : Size2D{}, environment, this);
  overlay->setOverlayName(form->instanceName());
  overlay->setForm(form);
  if (controller) overlay->setSnapshotScale(controller->scaleFactor());
  overlay->setOverlayController(controller);
  overlays_.push_back(overlay);
  overlay->setPreviewFrame(new HXOverlayPreview(overlay, this));
  overlay->setIsSelected(true);
  // Only the first page names the tab, after its form's overlay title.
  if (overlays_.size() == 1 && tabView()) tabView()->setTitle(QString::fromStdString(form->overlayTitle()));
  update();
  return true;
}

void NZOverlayPreviewTab::removeOverlay(NZOverlay* overlay) {
  // The page always goes off air, even when it is not pending deletion and stays in the tab.
  if (HXOverlayViewController* controller = overlayController()) controller->removeActiveOverlay(overlay);
  if (!overlay->pendingDeletion()) return;
  const auto it = std::find(overlays_.begin(), overlays_.end(), overlay);
  if (it == overlays_.end()) return;
  overlays_.erase(it);
  // The cached snapshot is dropped so the map keeps no key for a page about to be deleted.
  previewImages_.erase(overlay);
  if (HXOverlayPreview* frame = overlay->previewFrame()) {
    // Later, and before its page: the frame's close button may be the caller.
    frame->hide();
    frame->deleteLater();
  }
  // Later: the page may be the caller.
  overlay->deleteLater();
  update();
  removeSelfWhenEmpty();
}

// With pages left nothing happens. A tab still among the container's tabs is removed through the
// container; one no longer there but marked detached_ by a close deletes itself later; any other
// tab stays.
void NZOverlayPreviewTab::removeSelfWhenEmpty() {
  if (!overlays_.empty()) return;
  HXOverlayViewController* controller = overlayController();
  NZOverlayPreviewTabContainer* container = controller ? controller->previewTabContainer() : nullptr;
  const auto& tabs = container ? container->tabs() : std::vector<NZOverlayTabContentView*>{};
  if (std::find(tabs.begin(), tabs.end(), this) != tabs.end()) {
    container->removeTab(this);
  } else if (detached_) {
    deleteLater();
  }
}

bool NZOverlayPreviewTab::containsOverlayWithForm(const NZOverlayFormProtocol* form) const {
  return std::any_of(overlays_.begin(), overlays_.end(), [&](NZOverlay* o) { return o->form() == form; });
}

bool NZOverlayPreviewTab::containsOverlayWithFile(const std::string& fileName) const {
  // Compares the page file derived from the name, so a name matches the same page file that
  // addOverlay would create for it.
  const std::string page = NZOverlay::overlayFileFor(fileName);
  return std::any_of(overlays_.begin(), overlays_.end(), [&](NZOverlay* o) { return o->overlayFile() == page; });
}

std::vector<NZOverlay*> NZOverlayPreviewTab::selectedOverlays() const {
  std::vector<NZOverlay*> out;
  std::copy_if(overlays_.begin(), overlays_.end(), std::back_inserter(out), [](NZOverlay* o) { return o->isSelected(); });
  return out;
}

void NZOverlayPreviewTab::tabViewDidReceiveClose(NZOverlayTabView*) {
  HXLogInfo("{}", "tabViewDidReceiveClose");
  HXOverlayViewController* controller = overlayController();
  NZOverlayPreviewTabContainer* container = controller ? controller->previewTabContainer() : nullptr;
  // Iterates a copy, because closeOverlay may call back into removeOverlay, which erases from
  // overlays_.
  const auto pages = overlays_;
  for (NZOverlay* overlay : pages) overlay->closeOverlay();
  if (container == nullptr) return;
  // Every page left at once, so nothing is waiting on an exit.
  if (overlays_.empty()) {
    container->removeTab(this);  // the last page's removal may have done it already
    return;
  }
  // Pages on air play their exit first; the tab goes with the last of them.
  detached_ = true;
  // With detached_ set, removeSelfWhenEmpty deletes the tab itself after the last page is removed,
  // once the tab is no longer among the container's tabs.
  container->takeTab(this);
}

void NZOverlayPreviewTab::tabViewDidReceiveFocus(NZOverlayTabView*) {
  HXOverlayViewController* controller = overlayController();
  if (controller && controller->previewTabContainer()) controller->previewTabContainer()->setFocusToTab(this);
}

void NZOverlayPreviewTab::setIsFocused(bool focused) {
  // The style sheet is touched only on a real change: a focused tab gets a blue 2 px border, and
  // an unfocused one an empty sheet.
  const bool changed = focused != isFocused();
  NZOverlayTabContentView::setIsFocused(focused);
  if (changed) {
    setStyleSheet(focused ? QStringLiteral("NZOverlayPreviewTab { border: 2px solid rgb(10, 86, 134); }")
                          : QString());
  }
}

void NZOverlayPreviewTab::outputSizeDidChange() {
  const Size2D size = outputSizeOrRendered();
  // Nothing happens when the size is unchanged. Otherwise each page gets the new snapshot scale
  // and the controller's output size, or the fallback size when there is no controller.
  if (size.width == fullSize_.width && size.height == fullSize_.height) return;
  fullSize_ = size;
  HXOverlayViewController* controller = overlayController();
  for (NZOverlay* overlay : overlays_) {
    if (controller) overlay->setSnapshotScale(controller->scaleFactor());
    overlay->outputSizeDidChange(controller ? controller->outputSize() : size);
  }
}

void NZOverlayPreviewTab::triggerJavascriptEventNamed(std::string_view name, std::optional<std::string_view> userData) {
  for (NZOverlay* overlay : overlays_) overlay->triggerJavascriptEventNamed(name, userData);
}

QImage NZOverlayPreviewTab::getOverlayImage() const {
  QImage image(QSize(static_cast<int>(fullSize_.width), static_cast<int>(fullSize_.height)),
               QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  // Pages without a full web view are skipped. For example, with fullSize_ of 1920×1080, a page
  // frame at y 0 with height 200 is drawn with its top at y 880.
  for (NZOverlay* overlay : overlays_) {
    if (!overlay->fullWebView()) continue;
    const Rect2D frame = overlay->overlayPosition().frameWithParentSize(fullSize_);
    // Canvas origin is bottom left; the picture's is top left.
    painter.drawImage(QPointF(frame.origin.x, fullSize_.height - frame.origin.y - frame.size.height),
                      overlay->fullWebView()->snapshot());
  }
  return image;
}

void NZOverlayPreviewTab::refreshPreviews() {
  // Cleared first so a page without a preview web view keeps no stale image; a frame gets an image
  // only when one was just taken.
  previewImages_.clear();
  for (NZOverlay* overlay : overlays_) {
    if (WebPageHost* preview = overlay->previewWebView()) previewImages_[overlay] = preview->snapshot();
    if (HXOverlayPreview* frame = overlay->previewFrame()) {
      const auto image = previewImages_.find(overlay);
      if (image != previewImages_.end()) frame->setPageImage(image->second);
    }
  }
  update();
}

void NZOverlayPreviewTab::paintEvent(QPaintEvent* event) {
  NZOverlayTabContentView::paintEvent(event);  // the checkerboard
  QPainter painter(this);
  // Page positions are in a fixed 1280×720 canvas, scaled per axis to the widget. For example, in
  // a 640×360 tab sx = sy = 0.5, so a 200×100 frame at (100, 50) lands at x 50, top (720 − 50 −
  // 100)·0.5 = 285, size 100×50.
  const Size2D canvas{1280, 720};
  const double sx = width() / canvas.width;
  const double sy = height() / canvas.height;
  for (NZOverlay* overlay : overlays_) {
    if (overlay->previewFrame()) continue;  // the frame draws its page
    const Rect2D frame = overlay->overlayPosition().frame();
    const QRectF target(frame.origin.x * sx, (canvas.height - frame.origin.y - frame.size.height) * sy,
                        frame.size.width * sx, frame.size.height * sy);
    const auto image = previewImages_.find(overlay);
    if (image != previewImages_.end()) painter.drawImage(target, image->second);
    // Selected pages get a red 2 px outline, inset by one pixel so the pen stays inside the
    // target.
    if (overlay->isSelected()) {
      painter.setPen(QPen(Qt::red, 2));
      painter.setBrush(Qt::NoBrush);
      painter.drawRect(target.adjusted(1, 1, -1, -1));
    }
  }
}
