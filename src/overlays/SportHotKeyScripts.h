// The sport hot keys of the scoreboard form pages: each notification that a sport hot
// key posts, with the fixed script every open form page runs for it to press the
// matching control of its score panel (team 1 is the away team, team 2 the home team).
// Pages without the named controls are not affected. Immutable table: any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class SportHotKeyScripts {
 public:
  struct Entry {
    const char* notification;  // posted by the hot key manager, no object, no user info
    const char* script;        // evaluated in every open form page
  };

  SportHotKeyScripts() = delete;

  // The 25 sport notifications in catalogue order.
  static const std::vector<Entry>& table();
  // The script for a sport notification; none for any other name.
  static std::optional<std::string> scriptFor(std::string_view notification);
};
