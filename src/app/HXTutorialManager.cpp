/*
 * Reads the tutorials file once, parses it as JSON, and keeps every entry with a usable video
 * code. Entries are kept both in file order and in a title-keyed map.
 */
#include "app/HXTutorialManager.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

#include "platform/JsonParse.h"
#include "platform/Log.h"

HXTutorialManager::HXTutorialManager(const std::filesystem::path& resource) {
  std::ifstream in(resource, std::ios::binary);
  // A file that cannot be opened leaves both lists empty without a log line.
  if (!in) return;
  std::ostringstream text;
  text << in.rdbuf();
  const auto parsed = JsonParse::parse(text.str());
  if (!parsed.is_array()) {
    HXLogError("[HXTutorialManager] {} is not a JSON array of tutorials", resource.string());
    return;
  }
  for (const auto& element : parsed) {
    // Elements that are not objects are skipped without a log line.
    if (!element.is_object()) continue;
    for (const auto& [title, code] : element.items()) {
      // The code goes into a web address: video codes are letters, digits, '-' and '_'.
      if (!code.is_string() || code.get<std::string>().empty() ||
          code.get<std::string>().find_first_not_of(
              "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") != std::string::npos) {
        HXLogWarning("[HXTutorialManager] Tutorial \"{}\" has no usable video code", title);
        continue;
      }
      HXYouTubeVideo video(title, code.get<std::string>());
      // The ordered list keeps every entry, duplicates included. The map keeps the last entry of
      // each title.
      ordered_.push_back(video);
      byTitle_.insert_or_assign(title, video);
    }
  }
}

std::optional<HXYouTubeVideo> HXTutorialManager::tutorial(const std::string& title) const {
  const auto it = byTitle_.find(title);
  if (it == byTitle_.end()) return std::nullopt;
  return it->second;
}
