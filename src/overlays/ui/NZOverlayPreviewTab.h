// A preview tab of the overlay area: the live overlay pages the operator has placed,
// each shown at its place on the canvas over a checkerboard, while their full-size
// copies render off screen for the program. It lives while it holds pages. Main thread.
#pragma once

#include <QImage>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "overlays/ui/NZOverlay.h"
#include "overlays/ui/NZOverlayPreviewTabProtocol.h"
#include "overlays/ui/NZOverlayTabContentView.h"
#include "platform/Geometry.h"

class NZOverlayFormProtocol;
class QTimer;

class NZOverlayPreviewTab : public NZOverlayTabContentView, public NZOverlayPreviewTabProtocol {
  Q_OBJECT

 public:
  NZOverlayPreviewTab(const QRect& frame, HXOverlayViewController* overlayController, QWidget* parent = nullptr);
  ~NZOverlayPreviewTab() override;

  const std::vector<NZOverlay*>& overlays() const { return overlays_; }
  // Places the form's page ("overlay.html", or "<fileName>.html") in this tab, selected;
  // false when it is here already, the container has no "overlay.html" (without a
  // name), or the name is not a plain file name.
  bool addOverlay(const std::optional<std::string>& fileName, NZOverlayFormProtocol* form);
  // Off air; a page being closed also leaves the tab (deleted later), and the tab goes
  // with its last page.
  void removeOverlay(NZOverlay* overlay) override;
  bool containsOverlayWithForm(const NZOverlayFormProtocol* form) const;
  bool containsOverlayWithFile(const std::string& fileName) const;
  std::vector<NZOverlay*> selectedOverlays() const;
  Size2D fullSize() const { return fullSize_; }

  void tabViewDidReceiveClose(NZOverlayTabView* tabView) override;
  void tabViewDidReceiveFocus(NZOverlayTabView* tabView) override;
  void setIsFocused(bool focused) override;
  void outputSizeDidChange();
  void temporarilyDisableView(bool) {}
  void triggerJavascriptEventNamed(std::string_view name, std::optional<std::string_view> userData);
  // The pages' full-size copies over a transparent picture of the output size.
  QImage getOverlayImage() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void removeSelfWhenEmpty();
  Size2D outputSizeOrRendered() const;

  void refreshPreviews();

  std::vector<NZOverlay*> overlays_;  // children of this
  // The preview copies as last drawn, taken outside painting (a view is not drawn from
  // inside another view's paint).
  std::map<const NZOverlay*, QImage> previewImages_;
  Size2D fullSize_;
  QTimer* repaintTimer_ = nullptr;
  bool detached_ = false;  // closed: out of the container, waiting for its pages to leave the air
};
