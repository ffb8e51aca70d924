// General utilities every subsystem calls: the application's folders (created on
// demand), file naming and listing, log zipping, dictionary masking for logs, brand
// colours, host addresses and live-time texts. Class operations only; any thread.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/HXColor.h"

struct MediaTime;

class HXUtils {
 public:
  HXUtils() = delete;

  // The application's name: the last component of every application folder.
  static const char* applicationName();

  // Folders. Each answers its path after creating it (and any missing parent); an
  // empty text when it could not be created.
  // $XDG_DATA_HOME/Strevio (~/.local/share/Strevio when unset).
  static std::string applicationSupportPath();
  static std::string applicationStoresPath();  // "stores" below applicationSupportPath
  static std::string applicationTempPath();    // "tmp" below applicationSupportPath
  // $XDG_DOCUMENTS_DIR (environment, then user-dirs.dirs, else ~/Documents) + /Strevio.
  static std::string userDocumentsPath();
  static std::string userArchivePath();
  static std::string userOfflineStreamPath();
  static std::string userOverlaysPath();
  static std::string userVideoClipsPath();
  static std::string userReplayClipsRootPath();
  static std::string userLocalAdsPath();
  static std::string userRollsPath();
  static std::string userLogPath();
  static std::string userImagesPath();
  static std::string userTransitionsPath();
  static std::string userCustomEncoderPath();
  static std::string userPlaylistPath();
  static std::string defaultReplayServerRootPath();
  static std::string defaultReplayServerHLSPath();
  static std::string defaultReplayServerRecordPath();
  static std::string userExtrasPath();
  static std::string userTempPath();
  // The replay folder of the current broadcast: `configuredReplayPath` (the replay
  // manager's folder) joined with the selected broadcast's title when there is one.
  static std::string streamReplayClipsPath(const std::string& configuredReplayPath,
                                           const std::optional<std::string>& broadcastTitle);

  // Creates the folder (with parents) when nothing exists at `path`; answers `path`,
  // or an empty text after logging and alerting the operator when it failed.
  static std::string safeCreatePath(const std::string& path);
  // The folder holding the running executable.
  static std::string bundlePath();
  // Asks the operator for a folder (through the installed alert presenter); `done`
  // gets the folder, or nullopt when cancelled or when there is no user interface.
  static void getDirectoryFromUser(std::function<void(std::optional<std::string>)> done);

  // Files and logs.
  // Zips the log folder (or only its newest log file) into
  // "<logs>/halvex-logs-<UTC yyyy-MM-dd_HH-mm>.zip" and waits for it. Older zips are
  // removed first; logs themselves are kept. Answers the zip's path, or an empty text
  // when zipping failed.
  static std::string compressLogs(bool newestOnly);
  // The log files of the log folder (no zips), most recently written first.
  static std::vector<std::string> logFilesNewestFirst();
  // The crash report's log text: the newest log, then "\n\nLOG FILE 2 BEGIN\n\n" and the
  // second newest when both read as UTF-8; the newest alone when there is no readable
  // second; nullopt when the newest cannot be read.
  static std::optional<std::string> applicationLogForCrashManager();
  // The first free name "<base>_n<.ext>", n counting up from `n`; an existing
  // "_digits" suffix of the file name (not of its folders) is replaced.
  static std::string recursiveFileNamer(int n, const std::string& fullPath);
  // "name-yyyy-MM-dd-HH:mm:ss.ext" (local time).
  static std::string dateStringAppender(const std::string& fileName);
  // "name-HH-mm-ss.ext" (local time).
  static std::string timeStringAppender(const std::string& fileName);
  // Replaces `dest` by a copy of `source`: the copy is made beside `dest` first and
  // swapped in only when complete, so a failed copy leaves `dest` as it was.
  static bool copySourceDir(const std::string& source, const std::string& dest);
  static std::vector<std::string> pathsToURLs(const std::vector<std::string>& paths);
  // Entries of `dir` (not recursive) whose path ends with "." + extension
  // (case-sensitive; a leading dot in `extension` is not doubled). nullopt when the
  // folder cannot be listed.
  static std::optional<std::vector<std::string>> findFilesInDirWithExtension(
      const std::string& dir, std::string_view extension);
  static std::optional<std::vector<std::string>> findFilesInDirWithoutExtension(
      const std::string& dir, std::string_view extension);
  static std::optional<std::vector<std::string>> findFilesInDir(
      const std::string& dir, const std::function<bool(const std::string& path)>& predicate);

  // Dictionaries and strings.
  // A copy for logging in which every value under a key containing (any case)
  // "password", "secret", "token", "key", "auth", "credential" or "cookie" is
  // "*******", through nested objects and arrays.
  static nlohmann::json filterDictionary(const nlohmann::json& dictionary);
  static bool isSecretKey(std::string_view key);
  // True when `part` occurs in `text`, ignoring (ASCII) case.
  static bool stringContains(std::string_view text, std::string_view part);

  // Colours.
  static HXColor brandColor();
  static HXColor brandColorDark();
  // "#RRGGBB" (every '#' removed); black when the text does not read as hexadecimal.
  static HXColor colorFromHex(std::string_view text);

  // Geometry: (-1, -1) marks an unset crop point, (-1, -1, -1, -1) an unset rectangle.
  static bool isPointDefined(double x, double y);
  static bool isRectDefined(double x, double y, double width, double height);

  // Network.
  // The first address of the host that contains neither "127.0.0." nor "::", else
  // "Not found".
  static std::string getIPAddress();
  static std::string getLocalHostIP();
  // The address choice of getIPAddress over a given list (tests, other callers).
  static std::string firstExternalAddress(const std::vector<std::string>& addresses);
  static std::vector<std::string> hostAddresses();

  // The master clock's time since go-live as "HH:mm:ss" ("00:00:00" before go-live).
  static std::string formattedTimeStringForCurrentLiveVideoTime();
  // Live time: `sinceGoLive` (negative counts as 0) as "HH:mm:ss" (UTC).
  static std::string formattedTimeStringForLiveVideoTime(const MediaTime& sinceGoLive);
  // The same plus the stream's start offset in seconds, never below 0.
  static std::string formattedTimeStringForTotalLiveVideoTime(const MediaTime& sinceGoLive,
                                                              double streamStartOffsetSec);

  // Environment: `domain` equals `stagingHost` or contains `cloudHost` (both
  // configuration values; an empty host never matches).
  static bool isBriscaCloudEnv(std::string_view domain, std::string_view stagingHost,
                               std::string_view cloudHost);

  static int getMaxNumberOfReplayCameras() { return 1; }
};
