// One output page of an open overlay package: the page that goes on air, rendered off
// screen at its rectangle on the output, placed by its position file, fed with form data
// and events, and snapshotted by the render loop. A page that never reports the end of
// its exit animation leaves the air 3 s after the exit event. It observes the form pages'
// notifications itself: the data, local data and placement of its own form, every form's
// global data and custom events, and watched-file changes. Owner thread: the main thread
// (every poster of those notifications posts there).
#pragma once

#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "overlays/NZOverlayPosition.h"
#include "overlays/ui/HXOverlayPreviewDelegate.h"
#include "platform/Clock.h"
#include "platform/Geometry.h"
#include "platform/NotificationCenter.h"

class HXOverlayPreview;
class NZImage;
class NZOverlayBridge;
class NZOverlayFormProtocol;
class NZOverlayPreviewTabProtocol;
class WebPageHost;

class NZOverlay : public QObject, public HXOverlayPreviewDelegate {
  Q_OBJECT

 public:
  struct Environment {
    std::shared_ptr<Clock> clock;  // the exit rule's time; null: Clock::system()
    NZOverlayPosition::RenderedVideoSize renderedVideoSize;  // empty: the settings' one
    // A second copy of the page for the operator's preview, laid out on the canvas.
    bool previewCopy = false;
    NotificationCenter* notificationCenter = nullptr;  // the forms' posts; null: the default center
  };

  static constexpr std::chrono::seconds kExitTimeout{3};

  // `tab` holds the overlay and outlives it. `fileName`: the page's name without
  // extension; none or empty: "overlay". `outputSize`: the size the pages are laid out
  // at (points); an empty one places the page by its canvas frame.
  NZOverlay(NZOverlayPreviewTabProtocol* tab, std::string userFilePath, std::optional<std::string> fileName,
            Size2D outputSize, Environment environment, QObject* parent = nullptr);
  ~NZOverlay() override;

  static std::string overlayFileFor(const std::optional<std::string>& fileName);
  static std::string positionFileFor(const std::optional<std::string>& fileName);

  const std::string& userFilePath() const { return userFilePath_; }
  const std::string& overlayFile() const { return overlayFile_; }
  const std::string& positionFile() const { return positionFile_; }
  const std::string& overlayName() const { return overlayName_; }
  void setOverlayName(std::string name) { overlayName_ = std::move(name); }
  // The on-air copy of the page; null without a container path.
  WebPageHost* fullWebView() const { return fullWebView_.get(); }
  // The operator's copy (same page, same calls), or null.
  WebPageHost* previewWebView() const { return previewWebView_.get(); }
  // The form page that drives this page; null for none. It outlives the overlay.
  NZOverlayFormProtocol* form() const override { return form_; }
  void setForm(NZOverlayFormProtocol* form) { form_ = form; }
  // --- HXOverlayPreviewDelegate: the operator's frame on the preview tab.
  bool isSelected() const override { return isSelected_; }
  void setIsSelected(bool selected) override;
  bool isPermanent() const override { return overlayPosition_.isPermanent(); }
  void setIsPermanent(bool permanent) override;
  bool isMovable() const override { return overlayPosition_.isMovable(); }
  Rect2D overlayFrame() const override { return overlayPosition_.frame(); }
  void setOverlayFrame(const Rect2D& frame) override;
  Rect2D overlayDefaultFrame() const override { return overlayPosition_.defaultFrame(); }
  void savePosition() override;
  HXOverlayViewController* overlayController() const override { return overlayController_; }
  void setOverlayController(HXOverlayViewController* controller) { overlayController_ = controller; }
  // The operator's frame on the preview tab, or null.
  HXOverlayPreview* previewFrame() const;
  void setPreviewFrame(HXOverlayPreview* frame);
  // Output pixels per layout point (the display's scale factor): snapshots come out at
  // the rendered video's pixel size.
  void setSnapshotScale(double scale) { snapshotScale_ = scale > 0 ? scale : 1.0; }
  double snapshotScale() const { return snapshotScale_; }
  const NZOverlayPosition& overlayPosition() const { return overlayPosition_; }

  // On air: set by the render loop's controller as it puts the page on or takes it off.
  bool isActive() const { return isActive_; }
  void setIsActive(bool active) { isActive_ = active; }
  bool pendingDeletion() const { return pendingDeletion_; }
  int32_t documentReadyCount() const { return documentReadyCount_; }
  std::optional<Clock::TimePoint> clearOverlayDate() const { return clearOverlayDate_; }

  // The page placed on the rendered video; null without a page. Applies the exit rule first.
  std::shared_ptr<NZImage> getSnapShot();
  void triggerJavascriptEventNamed(std::string_view name, std::optional<std::string_view> userData);
  // Data that does not parse as JSON is not passed on (logged).
  void updateWithFormData(std::string_view formDataJson, bool isGlobalUpdate);
  // Sends the exit event; the page plays its exit animation.
  void clearOverlay();
  void closeOverlay() override;
  void outputSizeDidChange(Size2D outputSize);

  // From the page (through the bridge).
  void documentReady();
  void overlayCompleted();

 signals:
  // Both copies of the page have loaded: the forms should send their data again.
  void documentsReady();

 private:
  void layOut();
  void observeForms();
  // Whether a notification's "form" is this page's own form.
  bool fromOwnForm(const Notification& notification) const;
  // `script` in the preview copy, then in the on-air copy (or the other way round).
  void evaluateInBoth(const std::string& script, bool previewFirst);

  NZOverlayPreviewTabProtocol* tab_;
  Environment env_;
  std::string userFilePath_;
  std::string overlayFile_;
  std::string positionFile_;
  std::string overlayName_;
  Size2D outputSize_;
  NZOverlayPosition overlayPosition_;
  NZOverlayBridge* bridge_ = nullptr;  // child of this
  std::unique_ptr<WebPageHost> fullWebView_;
  std::unique_ptr<WebPageHost> previewWebView_;
  NZOverlayFormProtocol* form_ = nullptr;
  bool isSelected_ = false;
  HXOverlayViewController* overlayController_ = nullptr;  // outlives its pages
  QPointer<HXOverlayPreview> previewFrame_;
  double snapshotScale_ = 1.0;
  bool isActive_ = false;
  bool pendingDeletion_ = false;
  int32_t documentReadyCount_ = 0;
  std::optional<Clock::TimePoint> clearOverlayDate_;
  std::vector<ScopedObserver> observers_;
};
