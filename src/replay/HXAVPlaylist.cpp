#include "replay/HXAVPlaylist.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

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

std::vector<std::string> HXAVPlaylist::listEntries(std::string_view text) {
  std::vector<std::string> entries;
  size_t at = 0;
  // The next line without its end ("\n", "\r\n"); nullopt after the last one.
  auto nextLine = [&]() -> std::optional<std::string_view> {
    if (at >= text.size()) return std::nullopt;
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  };
  const auto first = nextLine();
  if (!first || first->find("#EXTM3U") == std::string_view::npos) return entries;
  while (const auto line = nextLine()) {
    if (line->empty()) break;
    if (line->rfind("#EXTINF", 0) != 0) continue;
    const auto path = nextLine();
    if (!path || path->empty()) break;
    const std::string entry(*path);
    if (entry.find('\0') != std::string::npos || !staysInside(fs::path(entry))) {
      HXLogError("Playlist entry [{}] leaves its package; skipped", entry);
      continue;
    }
    entries.push_back(entry);
  }
  return entries;
}

std::vector<std::string> HXAVPlaylist::readList(const std::string& listPath) {
  std::vector<std::string> items;
  std::ifstream in(listPath, std::ios::binary);
  if (!in) return items;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const fs::path folder = fs::path(listPath).parent_path();
  for (const auto& entry : listEntries(text)) {
    const fs::path clip = folder / entry;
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
