// The tutorials: read once from the application's resource "tutorials.json" (an array
// of objects, each mapping titles to video codes), in file order for the menu and by
// title for lookup. Without the resource there are none. Any thread after creation.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/HXYouTubeVideo.h"

class HXTutorialManager {
 public:
  // The tutorials of `resource`; a missing or unreadable file gives none.
  explicit HXTutorialManager(const std::filesystem::path& resource);

  const std::vector<HXYouTubeVideo>& tutorialsOrdered() const { return ordered_; }
  // The tutorial of that title (a later one of the same title wins), else none.
  std::optional<HXYouTubeVideo> tutorial(const std::string& title) const;

 private:
  std::vector<HXYouTubeVideo> ordered_;
  std::map<std::string, HXYouTubeVideo> byTitle_;
};
