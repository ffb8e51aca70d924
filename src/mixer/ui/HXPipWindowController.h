// The picture-in-picture window (crop and placement of the PIP source), arriving with its editor.
// Until then it opens as a window that says so. GUI thread only.
#pragma once

#include <memory>

#include "foundation/ui/HXPendingWindowController.h"

class HXBaseDevice;

class HXPipWindowController : public HXPendingWindowController {
 public:
  explicit HXPipWindowController(QWidget* parent = nullptr)
      : HXPendingWindowController("HXPipWindowController", "Picture in Picture", "the picture-in-picture editor", parent) {}
  // The picture-in-picture source being edited.
  void setSelectedDevice(std::shared_ptr<HXBaseDevice> device) { selectedDevice_ = std::move(device); }
  std::shared_ptr<HXBaseDevice> selectedDevice() const { return selectedDevice_; }

 private:
  std::shared_ptr<HXBaseDevice> selectedDevice_;
};
