#include "replay/HXAVPlaylist.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "platform/Log.h"

namespace fs = std::filesystem;

namespace {

// A list entry names a file inside the package: relative, and no ".." step.
bool staysInside(const fs::path& relative) {
  if (relative.empty() || relative.is_absolute() || relative.has_root_name()) return false;
  for (const auto& part : relative)
    if (part == "..") return false;
  return true;
}

}  // namespace

std::shared_ptr<HXAVPlaylist> HXAVPlaylist::createPlaceholder() {
  std::shared_ptr<HXAVPlaylist> playlist(new HXAVPlaylist());
  playlist->filename_ = kPlaceholderName;
  playlist->placeholder_ = true;
  return playlist;
}

std::vector<std::string> HXAVPlaylist::readList(const std::string& listPath) {
  std::vector<std::string> items;
  std::ifstream in(listPath, std::ios::binary);
  std::string line;
  if (!in || !std::getline(in, line) || line.find("#EXTM3U") == std::string::npos) return items;
  const fs::path folder = fs::path(listPath).parent_path();
  auto trimmed = [](std::string s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.pop_back();
    return s;
  };
  while (std::getline(in, line)) {
    line = trimmed(line);
    if (line.empty()) break;
    if (line.rfind("#EXTINF", 0) != 0) continue;
    if (!std::getline(in, line)) break;
    line = trimmed(line);
    if (line.empty()) break;
    const fs::path relative(line);
    if (!staysInside(relative)) {
      HXLogError("Playlist entry [{}] leaves its package; skipped", line);
      continue;
    }
    const fs::path clip = folder / relative;
    std::error_code ec;
    if (fs::is_regular_file(clip, ec)) items.push_back(clip.string());
  }
  return items;
}

std::shared_ptr<HXAVPlaylist> HXAVPlaylist::create(const std::string& packagePath) {
  std::error_code ec;
  std::vector<fs::path> lists;
  for (fs::directory_iterator it(packagePath, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == std::string(".") + kListExtension && it->is_regular_file(ec))
      lists.push_back(it->path());
  if (lists.empty()) return nullptr;
  std::sort(lists.begin(), lists.end());
  auto items = readList(lists.front().string());
  if (items.empty()) return nullptr;
  std::shared_ptr<HXAVPlaylist> playlist(new HXAVPlaylist());
  fs::path url(packagePath);
  if (!url.has_filename()) url = url.parent_path();
  playlist->items_ = std::move(items);
  playlist->url_ = url.string();
  playlist->file_ = url.filename().string();
  playlist->filename_ = url.stem().string();
  playlist->placeholder_ = false;
  return playlist;
}
