// The overlay library window: overlay and transition packages by tab, arriving with the overlays.
// Until then it opens as a window that says so. GUI thread only.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/ui/HXPendingWindowController.h"

class HXOverlayManagerWindowController : public HXPendingWindowController {
 public:
  explicit HXOverlayManagerWindowController(QWidget* parent = nullptr)
      : HXPendingWindowController("HXOverlayManagerWindowController", "Overlay Library", "the overlays", parent) {}
  // The library at a type ("Overlay", "Transition"), tab and item; for now the notice.
  void showOverlayWindow(const std::string& /*overlayType*/, int32_t /*tab*/, int32_t /*section*/,
                         int32_t /*index*/) {
    showWindow();
  }
};
