/*
 * Derives a composition's total length from its last segment's end, and whether any segment
 * carries audio.
 */
#include "replay/HXAssetComp.h"

MediaTime HXAssetComp::duration() const {
  if (comp_.empty()) return MediaTime::zero();
  return comp_.back().insertAt + comp_.back().duration;
}

bool HXAssetComp::hasAudio() const {
  for (const auto& s : comp_)
    if (s.hasAudio) return true;
  return false;
}
