// The overlay area's pictures by name ("tab", "tab_focused", "close_tab.png",
// "close_tab_hover.png", "720-20pxCheckerBoard.png"), drawn in code so that they need no
// files. Main thread.
#pragma once

#include <QPixmap>

#include <string_view>

class NZOverlayTabArtwork {
 public:
  NZOverlayTabArtwork() = delete;

  // A null pixmap for a name it does not know.
  static QPixmap imageNamed(std::string_view name);
};
