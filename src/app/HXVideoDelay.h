// The video delay of a source as the audio/video settings keep it: whole frames at 60
// frames per second. Pure values.
#pragma once

class HXVideoDelay {
 public:
  static constexpr float kEpsilon = 1.1920929e-7f;  // single-precision epsilon

  // `seconds` rounded to the nearest 1/60 s, halves away from zero.
  static double roundedToFrame(double seconds);
  // True when `next` differs from `stored` by more than kEpsilon (a change to store).
  static bool isChange(double stored, double next);
};
