// A request to show the overlay library window: its type ("Overlay" or "Transition"),
// the tab (0 Open, 1 Download, 2 Update, 3 Save) and an index (overlays: the open
// overlay to preselect in "Save", -1 for none; transitions: the transition button).
// Posted as the object of "ShowOverlayManager". A value; any thread.
#pragma once

#include <cstdint>
#include <string>

struct HXOpenOverlayManagerMessage {
  static constexpr const char* kShowOverlayManager = "ShowOverlayManager";

  HXOpenOverlayManagerMessage(std::string type, int32_t tab, int64_t idx)
      : overlayType(std::move(type)), tabType(tab), index(idx) {}

  std::string overlayType;
  int32_t tabType = 0;
  int64_t index = -1;
};
