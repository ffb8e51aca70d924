// What a library table row tells its table: its select box or delete button was
// pressed. GUI thread only.
#pragma once

#include <cstdint>

class HXOverlayCellViewDelegate {
 public:
  virtual ~HXOverlayCellViewDelegate() = default;
  virtual void overlaySelectedAtRow(int64_t row) = 0;
  virtual void deleteButtonPressedAtRow(int64_t row) = 0;
};
