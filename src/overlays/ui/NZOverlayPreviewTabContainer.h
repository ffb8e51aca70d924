// The preview tab area of the overlay area: its add button makes a new preview tab.
// Main thread.
#pragma once

#include "overlays/ui/HXOverlayContainerViewController.h"

class NZOverlayPreviewTab;

class NZOverlayPreviewTabContainer : public HXOverlayContainerViewController {
  Q_OBJECT

 public:
  explicit NZOverlayPreviewTabContainer(QWidget* parent = nullptr);

  // A new tab the size of the contents view, appended and focused.
  NZOverlayPreviewTab* addPreviewTab();
  NZOverlayPreviewTab* focusedPreviewTab() const;
  std::vector<NZOverlayPreviewTab*> previewTabs() const;
  void outputSizeDidChange();
  void addFormButtonClicked() override;
};
