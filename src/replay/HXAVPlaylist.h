// The playlist model: a playlist package (a folder "<name>.stvp" holding the list file
// "playlist.m3u" and copies of its clips) read as the clip paths it lists, or a new,
// unsaved placeholder. Not shared: one owner (the playlist builder) uses it.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

class HXAVPlaylist {
 public:
  static constexpr const char* kPlaceholderName = "New Playlist";
  static constexpr const char* kPackageExtension = "stvp";
  static constexpr const char* kListExtension = "m3u";

  // initPlaceholder: no items, no URL, "New Playlist".
  static std::shared_ptr<HXAVPlaylist> createPlaceholder();
  // initWithURL: the package's existing clips; null when it has no list file or the
  // list names no existing clip.
  static std::shared_ptr<HXAVPlaylist> create(const std::string& packagePath);

  // The clips of the list file at `listPath`, in order, as paths (read by HXM3UFile: plain
  // file names of the package folder only; missing clips are left out).
  static std::vector<std::string> readList(const std::string& listPath);

  // One asset (clip path) per item, in playing order.
  std::vector<std::string> getAssets() const { return items_; }

  bool placeholder() const { return placeholder_; }
  void setPlaceholder(bool v) { placeholder_ = v; }
  const std::vector<std::string>& items() const { return items_; }
  void setItems(std::vector<std::string> items) { items_ = std::move(items); }
  const std::string& filename() const { return filename_; }
  void setFilename(std::string v) { filename_ = std::move(v); }
  const std::string& file() const { return file_; }
  void setFile(std::string v) { file_ = std::move(v); }
  const std::string& URL() const { return url_; }
  void setURL(std::string v) { url_ = std::move(v); }

 private:
  HXAVPlaylist() = default;

  bool placeholder_ = false;
  std::vector<std::string> items_;
  std::string filename_;
  std::string file_;
  std::string url_;
};
