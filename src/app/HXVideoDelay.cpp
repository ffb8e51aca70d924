/*
 * Rounds a delay to whole 60 fps frames in single precision, and tells whether a new delay differs
 * from a stored one.
 */
#include "app/HXVideoDelay.h"

#include <cmath>

double HXVideoDelay::roundedToFrame(double seconds) {
  const float frames = static_cast<float>(seconds) / (1.0f / 60.0f);
  return static_cast<double>(std::round(frames)) * (1.0 / 60.0);
}

bool HXVideoDelay::isChange(double stored, double next) { return std::fabs(next - stored) > kEpsilon; }
