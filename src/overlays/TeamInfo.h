// The keys of one team in a scoreboard form and in a team file. A form names team N's
// elements with the prefix "teamN-" ("saved_" keys carry it right after "saved_"); a team
// file keeps them without it, so it loads into either team. Pure functions; any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

class TeamInfo {
 public:
  TeamInfo() = delete;

  // "team%@-" with the team number as the page passed it (text, or a number).
  static std::string prefix(const nlohmann::json& team);
  // The team's elements of `formData` under their keys without the prefix (its first
  // occurrence removed). Keys without the prefix, and the counts "score", "timeouts",
  // "hits", "errors" and "set-score", are left out. Elements are kept unchanged.
  static nlohmann::json fromFormData(const nlohmann::json& formData, std::string_view prefix);
  // Form data keys for a team file's elements: "saved_" keys get the prefix after
  // "saved_", others in front.
  static nlohmann::json toFormData(const nlohmann::json& teamInfo, std::string_view prefix);
  // The file names that image elements (type "imageSelectorHidden", non-empty "value")
  // name, in key order; only picture names (the types the image picker takes: png, tiff,
  // jpg, gif, jpeg, bmp) of files inside the folder (relative, no "." or ".." component,
  // no empty component). `skipped` receives the other values.
  static std::vector<std::string> imageFiles(const nlohmann::json& elements,
                                             std::vector<std::string>* skipped = nullptr);
  static bool isSafeRelativeName(std::string_view name);
  static bool isPictureName(std::string_view name);
};
