// A window whose subsystem is not in this build yet: it opens like the real one (same
// layout name, closes with the application) and says what it is and which part of the
// system it waits for, so that a menu command or button never silently does nothing
// and never pretends to work. GUI thread only.
#pragma once

#include <string>

#include "foundation/ui/HXWindowController.h"

class QLabel;

class HXPendingWindowController : public HXWindowController {
 public:
  // `title`: what the window is ("Overlay Library"); `waitsFor`: the missing part
  // ("the overlays").
  HXPendingWindowController(std::string windowNibName, std::string title, std::string waitsFor,
                            QWidget* parent = nullptr);

  const std::string& waitsFor() const { return waitsFor_; }
  // The notice the window shows.
  std::string notice() const;

 private:
  std::string waitsFor_;
};
