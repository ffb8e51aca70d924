/*
 * Scans the other titles that start with the title, noting an exact match and the largest purely
 * numeric "-N" suffix, then returns the title with the next number. With neither found, it returns
 * the plain title.
 */
#include "overlays/OverlayTabNaming.h"

#include <algorithm>
#include <climits>
#include <cstdint>

std::string OverlayTabNaming::tabName(const std::string& title, const std::vector<std::string>& otherTabTitles) {
  bool plainUsed = false;
  int64_t largest = 0;
  for (const std::string& other : otherTabTitles) {
    if (other.size() < title.size() || other.compare(0, title.size(), title) != 0) {
      continue;
    }
    const std::string rest = other.substr(title.size());
    if (rest.empty()) {
      plainUsed = true;
      continue;
    }
    // "Score-", "Score-2a" and "Scoreboard" are skipped.
    if (rest.size() < 2 || rest[0] != '-' ||
        !std::all_of(rest.begin() + 1, rest.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    // Numbers past the int range cannot be counted past; they are ignored.
    int64_t number = 0;
    bool fits = true;
    for (size_t i = 1; i < rest.size() && fits; ++i) {
      number = number * 10 + (rest[i] - '0');
      // Accumulation stops once the number reaches INT_MAX, so int64 never overflows.
      fits = number < INT_MAX;
    }
    if (fits) {
      largest = std::max(largest, number);
    }
  }
  // For {"Score"} this gives "Score-1"; for {"Score","Score-2"} it gives "Score-3"; for
  // {"Score-0"} it gives the plain title.
  if (plainUsed || largest != 0) {
    return title + "-" + std::to_string(largest + 1);
  }
  return title;
}
