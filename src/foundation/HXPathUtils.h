// Whether a path lies in a folder, compared part by part (never as text: "/a/bc" is not in
// "/a/b"). Class operations only; any thread.
#pragma once

#include <filesystem>

class HXPathUtils {
 public:
  HXPathUtils() = delete;

  // True when `path` is `root` or lies below it, both taken as they are given.
  static bool isWithin(const std::filesystem::path& root, const std::filesystem::path& path);
  // True when `path` lies below `root` and is not `root` itself.
  static bool isBelow(const std::filesystem::path& root, const std::filesystem::path& path);
  // True when `path`, with its existing links resolved, is `root` (canonical) or lies below
  // it; false when it cannot be resolved.
  static bool resolvesWithin(const std::filesystem::path& root, const std::filesystem::path& path);
};
