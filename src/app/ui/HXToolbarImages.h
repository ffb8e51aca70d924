// The preferences toolbar's images, drawn by the application itself: one simple line
// drawing per image name the panes give. GUI thread only.
#pragma once

#include <QIcon>

#include <string>

class HXToolbarImages {
 public:
  // The drawing for `name`; a null icon for a name without one.
  static QIcon imageNamed(const std::string& name);
};
