#include "app/HXAudioPanelLayout.h"

#include <cmath>

bool HXAudioPanelLayout::isExpanded(double panelWidth) {
  return std::lround(static_cast<float>(panelWidth)) == static_cast<long>(kExpandedWidth);
}

HXLayoutFrame HXAudioPanelLayout::toggle(const HXLayoutFrame& panel) {
  // 658 - 127 = 531: a collapsed panel grows to the left and shrinks back to the right.
  constexpr double kStep = kExpandedWidth - kCollapsedWidth;
  if (!isExpanded(panel.width)) return {panel.x - kStep, panel.y, kExpandedWidth, panel.height};
  return {panel.x + kStep, panel.y, kCollapsedWidth, panel.height};
}
