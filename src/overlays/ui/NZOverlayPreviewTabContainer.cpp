/*
 * Sets up the overlay area's tab container with a checkerboard background and manages its preview
 * tabs. A new tab is sized to the contents view, given the controller, added and focused. Output
 * size changes are passed on to every preview tab.
 */
#include "overlays/ui/NZOverlayPreviewTabContainer.h"

#include "overlays/ui/NZOverlayPreviewTab.h"
#include "overlays/ui/NZOverlayTabArtwork.h"

NZOverlayPreviewTabContainer::NZOverlayPreviewTabContainer(QWidget* parent)
    : HXOverlayContainerViewController("HXOverlayContainerViewController", parent) {
  // The checkerboard shows where no tab is.
  tabContentsView()->setAutoFillBackground(true);
  QPalette palette = tabContentsView()->palette();
  // Scaled to 320×180 and tiled as the window brush wherever no tab covers it.
  palette.setBrush(QPalette::Window, QBrush(NZOverlayTabArtwork::imageNamed("720-20pxCheckerBoard.png")
                                                .scaled(320, 180, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
  tabContentsView()->setPalette(palette);
}

NZOverlayPreviewTab* NZOverlayPreviewTabContainer::addPreviewTab() {
  auto* tab = new NZOverlayPreviewTab(QRect(QPoint(0, 0), tabContentsView()->size()), overlayController());
  addTab(tab);
  setFocusToTab(tab);
  return tab;
}

NZOverlayPreviewTab* NZOverlayPreviewTabContainer::focusedPreviewTab() const {
  // Null when no tab is focused or the focused tab is not a preview tab.
  return dynamic_cast<NZOverlayPreviewTab*>(focusedTab());
}

std::vector<NZOverlayPreviewTab*> NZOverlayPreviewTabContainer::previewTabs() const {
  std::vector<NZOverlayPreviewTab*> out;
  for (NZOverlayTabContentView* tab : tabs()) {
    if (auto* preview = dynamic_cast<NZOverlayPreviewTab*>(tab)) out.push_back(preview);
  }
  return out;
}

void NZOverlayPreviewTabContainer::outputSizeDidChange() {
  for (NZOverlayPreviewTab* tab : previewTabs()) tab->outputSizeDidChange();
}

void NZOverlayPreviewTabContainer::addFormButtonClicked() { addPreviewTab(); }
