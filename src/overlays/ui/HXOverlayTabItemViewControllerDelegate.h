// The overlay library window's side of the contract with its tables and its upload
// view: the window's type, the filters every table shares, the open overlay to
// preselect for saving, and the alerts shown on the window. GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "overlays/HXOverlayTableFilter.h"

class QWidget;

class HXOverlayTabItemViewControllerDelegate {
 public:
  virtual ~HXOverlayTabItemViewControllerDelegate() = default;

  virtual QWidget* alertWindow() = 0;
  virtual const std::string& type() const = 0;
  virtual const HXOverlayTableFilter::Filters& filters() const = 0;
  virtual int64_t pendingIndex() const = 0;
  virtual void setPendingIndex(int64_t index) = 0;
  // A message on the window with "OK" (`confirm` false) or "Confirm" and "Cancel";
  // `done` learns whether the first button ended it.
  virtual void showAlert(const std::string& message, bool confirm, std::function<void(bool)> done) = 0;
};
