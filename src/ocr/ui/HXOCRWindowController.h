// The scoreboard OCR window (region crops of a camera), arriving with the scoreboard OCR.
// Until then it opens as a window that says so. GUI thread only.
#pragma once

#include <memory>

#include "foundation/ui/HXPendingWindowController.h"

class HXBaseDevice;

class HXOCRWindowController : public HXPendingWindowController {
 public:
  explicit HXOCRWindowController(QWidget* parent = nullptr)
      : HXPendingWindowController("HXOCRWindowController", "Scoreboard OCR", "the scoreboard OCR", parent) {}
  // The camera whose OCR regions the window would edit.
  void setSelectedDevice(std::shared_ptr<HXBaseDevice> device) { selectedDevice_ = std::move(device); }
  std::shared_ptr<HXBaseDevice> selectedDevice() const { return selectedDevice_; }

 private:
  std::shared_ptr<HXBaseDevice> selectedDevice_;
};
