// Finds a helper program: first in the user's helper-programs (extras) folder, then on
// the PATH. Pure apart from reading the file system; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

class HelperProgramLookup {
 public:
  HelperProgramLookup() = delete;

  // The executable `name` in `folders` (in order), else in the PATH's folders.
  static std::optional<std::string> find(const std::string& name, const std::vector<std::string>& folders);
  // find() with the helper-programs folder.
  static std::optional<std::string> find(const std::string& name);
};
