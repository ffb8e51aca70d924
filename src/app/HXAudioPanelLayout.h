// The audio panel of the production window toggles between collapsed (127 points)
// and expanded (658 points) with its right edge kept, and the mixer view sits at its
// right, at the bottom. Frames as in HXMainWindowLayout. Any thread.
#pragma once

#include "app/HXMainWindowLayout.h"

class HXAudioPanelLayout {
 public:
  HXAudioPanelLayout() = delete;

  static constexpr double kCollapsedWidth = 127;
  static constexpr double kExpandedWidth = 658;

  // The panel's next frame: expanded unless it is 658 points wide now (rounded to the
  // nearest point), then collapsed. Any other width counts as collapsed.
  static HXLayoutFrame toggle(const HXLayoutFrame& panel);
  static bool isExpanded(double panelWidth);
  // The mixer view's origin x inside a panel of that width: right-aligned.
  static double mixerOriginX(double panelWidth, double mixerWidth) { return panelWidth - mixerWidth; }
};
