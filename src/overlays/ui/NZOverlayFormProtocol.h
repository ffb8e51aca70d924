// What a live overlay page needs of the operator form page that drives it: the
// instance's container folder, its instance name and the overlay's title. The form
// tab implements it. Main thread.
#pragma once

#include <string>

class NZOverlayFormProtocol {
 public:
  virtual ~NZOverlayFormProtocol() = default;
  virtual std::string userFilePath() const = 0;
  virtual std::string instanceName() const = 0;
  virtual std::string overlayTitle() const = 0;
};
