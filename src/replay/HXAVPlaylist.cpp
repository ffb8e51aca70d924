/*
 * Builds playlist models: a placeholder with only its name and flag set, or one read from a
 * package folder by finding its list file and loading the clip paths it names.
 */
#include "replay/HXAVPlaylist.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "platform/Log.h"
#include "replay/HXM3UFile.h"

namespace fs = std::filesystem;

std::shared_ptr<HXAVPlaylist> HXAVPlaylist::createPlaceholder() {
  std::shared_ptr<HXAVPlaylist> playlist(new HXAVPlaylist());
  playlist->filename_ = kPlaceholderName;
  playlist->placeholder_ = true;
  return playlist;
}

std::vector<std::string> HXAVPlaylist::readList(const std::string& listPath) {
  return HXM3UFile::loadPlaylistFile(listPath, true).value_or(std::vector<std::string>{});
}

std::shared_ptr<HXAVPlaylist> HXAVPlaylist::create(const std::string& packagePath) {
  std::error_code ec;
  std::vector<fs::path> lists;
  // Any error opening or advancing the directory ends the scan quietly; only regular files whose
  // extension is exactly ".m3u" are collected.
  for (fs::directory_iterator it(packagePath, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == std::string(".") + kListExtension && it->is_regular_file(ec))
      lists.push_back(it->path());
  if (lists.empty()) return nullptr;
  std::sort(lists.begin(), lists.end());
  auto items = readList(lists.front().string());
  if (items.empty()) return nullptr;
  std::shared_ptr<HXAVPlaylist> playlist(new HXAVPlaylist());
  fs::path url(packagePath);
  // A path ending in a separator has no file name, so "/clips/Show.stvp/" becomes
  // "/clips/Show.stvp", giving file "Show.stvp" and filename "Show".
  if (!url.has_filename()) url = url.parent_path();
  playlist->items_ = std::move(items);
  playlist->url_ = url.string();
  playlist->file_ = url.filename().string();
  playlist->filename_ = url.stem().string();
  playlist->placeholder_ = false;
  return playlist;
}
