// What a live overlay page needs of the operator form page that drives it: the
// instance's container folder, its instance name, the overlay's title and the id the
// form posts its notifications under. The form tab implements it. Main thread.
#pragma once

#include <cstdint>
#include <string>

class NZOverlayFormProtocol {
 public:
  virtual ~NZOverlayFormProtocol() = default;
  virtual std::string userFilePath() const = 0;
  virtual std::string instanceName() const = 0;
  virtual std::string overlayTitle() const = 0;
  // The "form" of the form's notifications; 0 for a form that posts none.
  virtual uint64_t formId() const { return 0; }
};
