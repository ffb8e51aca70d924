// The name of a new form tab from its overlay's title: the title itself, or "title-N"
// past the highest number already taken by other tabs ("Score", "Score-2" → "Score-3").
// Titles are compared as plain text, never read as a pattern. Pure; any thread.
#pragma once

#include <string>
#include <vector>

class OverlayTabNaming {
 public:
  OverlayTabNaming() = delete;

  static std::string tabName(const std::string& title, const std::vector<std::string>& otherTabTitles);
};
