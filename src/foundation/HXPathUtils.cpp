/*
 * Decides whether a path lies in a folder by comparing path elements one by one from the front; no
 * file system access except in resolvesWithin.
 */
#include "foundation/HXPathUtils.h"

#include <iterator>

namespace fs = std::filesystem;

bool HXPathUtils::isWithin(const fs::path& root, const fs::path& path) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p)
    if (p == path.end() || *r != *p) return false;
  return true;
}

bool HXPathUtils::isBelow(const fs::path& root, const fs::path& path) {
  return isWithin(root, path) && std::distance(path.begin(), path.end()) > std::distance(root.begin(), root.end());
}

bool HXPathUtils::resolvesWithin(const fs::path& root, const fs::path& path) {
  std::error_code ec;
  // Only the resolved path is made canonical; `root` is compared as passed, so a root that is not
  // already canonical may never match.
  const fs::path resolved = fs::weakly_canonical(path, ec);
  return !ec && isWithin(root, resolved);
}
