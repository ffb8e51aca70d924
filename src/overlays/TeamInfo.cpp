/*
 * Maps a form's fields to and from one team's saved information by removing or adding a team
 * prefix, and picks out the picture file names that may be copied. For keys starting with
 * "saved_", fromFormData and toFormData undo each other, keeping that marker in front of the
 * prefix.
 */
#include "overlays/TeamInfo.h"

#include <array>
#include <cctype>

#include <fmt/format.h>

namespace {

constexpr std::string_view kSaved = "saved_";
// Fields whose stripped name is exactly one of these counts are never saved, so loading a team
// file leaves the form's scores and tallies alone.
constexpr std::array<std::string_view, 5> kCounts = {"score", "timeouts", "hits", "errors", "set-score"};
// Extensions accepted as pictures, compared in lower case.
constexpr std::array<std::string_view, 6> kPictureTypes = {"png", "tiff", "jpg", "gif", "jpeg", "bmp"};

}  // namespace

// For example, "1" or 1 gives "team1-", 2.0 gives "team2-", 2.5 gives "team2.5-", true gives
// "team1-", and null or any other type gives "team(null)-".
std::string TeamInfo::prefix(const nlohmann::json& team) {
  if (team.is_string()) return fmt::format("team{}-", team.get<std::string>());
  if (team.is_number_integer() || team.is_number_unsigned()) return fmt::format("team{}-", team.dump());
  // A whole number sent as a float (script numbers are doubles) reads like an integer.
  if (team.is_number_float()) {
    const double value = team.get<double>();
    if (value == static_cast<double>(static_cast<long long>(value))) {
      return fmt::format("team{}-", static_cast<long long>(value));
    }
    return fmt::format("team{}-", value);
  }
  if (team.is_boolean()) return fmt::format("team{}-", team.get<bool>() ? 1 : 0);
  return "team(null)-";
}

nlohmann::json TeamInfo::fromFormData(const nlohmann::json& formData, std::string_view prefix) {
  nlohmann::json out = nlohmann::json::object();
  // An empty prefix would match every key, so it returns an empty object instead.
  if (!formData.is_object() || prefix.empty()) return out;
  for (const auto& [key, element] : formData.items()) {
    // The prefix may appear anywhere in the key, and only its first occurrence is removed:
    // "saved_team1-logo" becomes "saved_logo".
    const size_t at = key.find(prefix);
    if (at == std::string::npos) continue;
    std::string stripped = key;
    stripped.erase(at, prefix.size());
    bool isCount = false;
    for (std::string_view count : kCounts) isCount = isCount || stripped == count;
    if (isCount) continue;
    out[stripped] = element;
  }
  return out;
}

nlohmann::json TeamInfo::toFormData(const nlohmann::json& teamInfo, std::string_view prefix) {
  nlohmann::json out = nlohmann::json::object();
  if (!teamInfo.is_object()) return out;
  for (const auto& [key, element] : teamInfo.items()) {
    // rfind at position 0 tests whether the key starts with "saved_", and the prefix goes after
    // that marker: "saved_logo" with "team2-" becomes "saved_team2-logo".
    if (key.rfind(kSaved, 0) == 0) {
      out[std::string(kSaved) + std::string(prefix) + key.substr(kSaved.size())] = element;
    } else {
      out[std::string(prefix) + key] = element;
    }
  }
  return out;
}

bool TeamInfo::isSafeRelativeName(std::string_view name) {
  // Refuses an empty name, an absolute name, or one containing a NUL byte.
  if (name.empty() || name.front() == '/' || name.find('\0') != std::string_view::npos) return false;
  size_t start = 0;
  // Splits on '/' and rejects any empty, "." or ".." part, so "a//b.png", "b/" and "../b.png" fail
  // while "logos/b.png" passes.
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

bool TeamInfo::isPictureName(std::string_view name) {
  // The extension follows the last dot and must not contain '/', so "v1.2/logo" fails. Case is
  // ignored, so "A.PNG" passes.
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || name.find('/', dot) != std::string_view::npos) return false;
  std::string extension(name.substr(dot + 1));
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (std::string_view type : kPictureTypes) {
    if (extension == type) return true;
  }
  return false;
}

std::vector<std::string> TeamInfo::imageFiles(const nlohmann::json& elements, std::vector<std::string>* skipped) {
  std::vector<std::string> files;
  if (!elements.is_object()) return files;
  for (const auto& [key, element] : elements.items()) {
    if (!element.is_object()) continue;
    const auto type = element.find("type");
    const auto value = element.find("value");
    // Only elements of type "imageSelectorHidden" with a string value name a picture; all other
    // elements are passed over without being reported.
    if (type == element.end() || *type != "imageSelectorHidden" || value == element.end() || !value->is_string()) {
      continue;
    }
    const std::string name = value->get<std::string>();
    // An empty value means no picture is set, so it is neither listed nor reported as skipped.
    if (name.empty()) continue;
    if (isSafeRelativeName(name) && isPictureName(name)) {
      files.push_back(name);
    } else if (skipped) {
      skipped->push_back(name);
    }
  }
  return files;
}
