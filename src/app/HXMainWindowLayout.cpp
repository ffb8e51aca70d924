/*
 * Fits a subview into its container. With the aspect enforced, it takes the largest whole 16:9
 * multiple that fits; otherwise it takes the container's own size. The result is centred across
 * the container and sits against its top, where y grows up.
 */
#include "app/HXMainWindowLayout.h"

#include <algorithm>
#include <cmath>

#include "platform/Log.h"

HXMainWindowLayout::Result HXMainWindowLayout::layout(double cw, double ch, double sw, double sh,
                                                      bool enforceAspect) {
  Result r;
  double w = sw;
  double h = sh;
  if (enforceAspect) {
    // Grow only by whole steps; shrink at once when the view no longer fits.
    if ((cw - 16 > sw && ch - 9 > sh) || sw > cw || sh > ch) {
      const double n = std::min(std::trunc(cw * 0.0625), std::trunc(ch / 9));
      w = 16 * n;
      h = 9 * n;
      r.resized = true;
      HXLogInfo("New Live View Size: {:f} x {:f}", w, h);
    }
  } else if (std::fabs(cw - sw) > 1.1920928955078125e-07 || std::fabs(ch - sh) > 1.1920928955078125e-07) {
    HXLogInfo("New View Size: {:f} x {:f}", cw, ch);
    w = cw;
    h = ch;
    r.resized = true;
  }
  r.frame = {std::trunc((cw - w) * 0.5), std::trunc(ch - h), w, h};
  return r;
}
