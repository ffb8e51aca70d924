// What the clip transition bar asks of the clip panel that holds it: the clip source
// whose transitions it runs. GUI thread only.
#pragma once

#include <cstdint>

class HXClipTransitionViewControllerDelegate {
 public:
  virtual ~HXClipTransitionViewControllerDelegate() = default;
  // The panel's clip source (17 video clip, 18 replay clip).
  virtual int32_t sourceID() const = 0;
};
