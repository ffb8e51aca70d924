// What an overlay page asks of the preview tab that holds it: taking it off air (and,
// when it is being closed, out of the tab). Main thread.
#pragma once

class NZOverlay;

class NZOverlayPreviewTabProtocol {
 public:
  virtual ~NZOverlayPreviewTabProtocol() = default;
  virtual void removeOverlay(NZOverlay* overlay) = 0;
};
