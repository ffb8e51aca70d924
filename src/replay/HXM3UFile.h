// Reads and writes the extended M3U list file of a playlist ("#EXTM3U", then one
// "#EXTINF:<seconds>,KRN - <title>" line and one path line per clip). Class operations
// only, no state; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class HXM3UFile {
 public:
  HXM3UFile() = delete;

  static constexpr const char* kExtension = "m3u";

  // The clip paths of the list at `path`, in file order, leaving out clips that do not
  // exist; nullopt when the path's extension is not exactly "m3u". Relative form: each
  // path line must be a plain file name, read from the list's own folder (a line that
  // names another folder, "..", or an absolute path is skipped and logged). Absolute
  // form: each path line is a file URL. Line ends may be LF or CR LF.
  static std::optional<std::vector<std::string>> loadPlaylistFile(const std::string& path,
                                                                  bool relativePath);
  static std::optional<std::vector<std::string>> loadPlaylistFile(const std::string& path);

  // Writes `folder`/`filename`.m3u for `clips` (in order, duplicates kept) and answers
  // that path. Relative form writes each clip's file name, absolute form its file URL.
  // `ok` (when given) tells whether the file was written.
  static std::string savePlaylistFile(const std::string& folder, const std::string& filename,
                                      const std::vector<std::string>& clips, bool relativePath,
                                      bool* ok = nullptr);
  static std::string savePlaylistFile(const std::string& folder, const std::string& filename,
                                      const std::vector<std::string>& clips);

  // The list text itself: one entry per clip with its duration in whole seconds.
  struct Entry {
    int seconds = 0;
    std::string title;
    std::string path;
  };
  static std::string playlistText(const std::vector<Entry>& entries);

  // The lines of `text`, split at LF, VT, FF, CR, NEL, LS and PS, with CR LF as one end.
  static std::vector<std::string> splitLines(std::string_view text);
  // True for a name that stays in its folder: not empty, no "/", no NUL, not "." or "..".
  static bool isPlainFileName(std::string_view name);
};
