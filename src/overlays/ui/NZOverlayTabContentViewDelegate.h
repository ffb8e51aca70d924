// What a tab's content asks of the container that holds it: the tabs in their order.
// Main thread.
#pragma once

#include <vector>

class NZOverlayTabContentView;

class NZOverlayTabContentViewDelegate {
 public:
  virtual ~NZOverlayTabContentViewDelegate() = default;
  virtual const std::vector<NZOverlayTabContentView*>& tabs() const = 0;
};
