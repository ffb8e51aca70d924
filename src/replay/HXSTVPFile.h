// Playlist packages: a folder "<name>.stvp" in the user playlist folder holding the list
// file playlist.m3u and its own copy of every clip, converted so that all share one
// encoding. Creates, fills, cleans, locates, exports and imports them. Class operations
// only, no state; any thread (completions run on worker threads).
#pragma once

#include <functional>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <vector>

class HXSTVPFile {
 public:
  HXSTVPFile() = delete;

  static constexpr const char* kExtension = "stvp";
  static constexpr const char* kListName = "playlist";
  static constexpr const char* kListFile = "playlist.m3u";

  using Completion = std::function<void(bool ok)>;
  // Percent (0 to 100) of the clip being converted; starts from 0 with each clip.
  using Progress = std::function<void(float percent)>;

  // The package folder of a playlist name: "<playlist folder>/<name>", with ".stvp"
  // appended unless the name already ends in it (any letter case).
  static std::string playlistPath(const std::string& name);
  // The file URL text of playlistPath().
  static std::string playlistURL(const std::string& name);
  static bool playlistExists(const std::string& name);
  // True when `folder` holds an entry named playlist.m3u.
  static bool isPlaylist(const std::string& folder);
  // True when the folder holding `file` is a package.
  static bool isPlaylistVideo(const std::string& file);
  // The clips of the package's first ".m3u" list, read in relative form; nullopt when
  // the folder has no list or cannot be listed.
  static std::optional<std::vector<std::string>> loadStrevioPlaylist(const std::string& folder);

  // Saves `clips` (playlist order, duplicates allowed) as the package `name` on a
  // background thread: prepares the folder, brings in every distinct clip (copied from
  // another package, else converted), removes files no clip needs and writes
  // playlist.m3u. `completion` gets false when any clip could not be brought in or the
  // list could not be written. The answer is ready after the completion has run.
  static std::shared_future<bool> saveStrevioPlaylist(const std::string& name,
                                                      const std::vector<std::string>& clips,
                                                      Completion completion, Progress progress);

  // The package folder of `name`, created when missing, without its old playlist.m3u.
  static std::string initializePlaylist(const std::string& name);

  // What filling a package did: the package file of each distinct clip, and whether
  // every clip is in the package.
  struct FillResult {
    std::map<std::string, std::string> packageFiles;  // clip path -> file in the package
    bool ok = true;
  };
  // Brings each distinct clip into `packagePath`, one at a time. A clip of this package
  // stays as it is; any other clip gets a file of its own: its file name, or "<stem>_N"
  // when that name is taken, so that two clips of the same name never share a file.
  // Clips of other packages are copied, others converted to H.264 Main 4.1 yuv420p
  // with AAC 48 kHz stereo. Blocks until every conversion has ended.
  static FillResult addFiles(const std::vector<std::string>& clips, const std::string& packagePath,
                             const Progress& progress);
  // Removes entries of `packagePath` (other than ".m3u" lists) that none of
  // `packageFiles` names.
  static void cleanup(const std::vector<std::string>& packageFiles, const std::string& packagePath);

  // Zips the package's entries (at the archive root) into `archive` in the background;
  // `completion` tells whether the archive was written. An archive that would lie in
  // the package itself is refused, and so is a package holding a symbolic link. An
  // older archive at that path is replaced only by a complete new one.
  static std::shared_future<bool> exportPlaylist(const std::string& packageFolder,
                                                 const std::string& archive, Completion completion);
  // Unpacks `archive` as the package `packageFolder`, replacing what is there, and
  // answers whether it worked (blocks). Refused, with nothing written and the old
  // package kept: an unreadable archive, one with an entry that would leave the folder
  // (absolute name, "..", link, device), one that holds no playlist.m3u, and a
  // destination that is the archive itself or holds it.
  static bool importPlaylist(const std::string& archive, const std::string& packageFolder,
                             Completion completion = nullptr);
};
