/*
 * Builds and moves playlist packages: folders under the user playlist path that hold a list file
 * and their own copies of the clips. A save runs on the global dispatch queue. It prepares the
 * folder, copies or transcodes each distinct clip under a free name and deletes files no longer
 * needed. It then writes the M3U list in the caller's order, reporting through both the completion
 * and the returned future. Export zips a package into a ".partial" file and renames it into place;
 * import checks the archive's entries, unpacks beside the target and swaps the folder in only when
 * it holds the list file.
 */
#include "replay/HXSTVPFile.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <set>

#include "destinations/HXOfflineRecordingBuilder.h"
#include "foundation/HXPathUtils.h"
#include "foundation/HXUtils.h"
#include "foundation/HXZipUtils.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"
#include "replay/HXM3UFile.h"
#include "encoding/HXFFmpegUtils.h"
#include "platform/Process.h"

namespace fs = std::filesystem;

namespace {

std::string lower(std::string text) {
  // Each byte goes through unsigned char because passing a negative char to std::tolower is
  // undefined.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

bool existsAt(const fs::path& path) {
  // symlink_status does not follow links, so a dangling link still counts as present; a failed
  // lookup counts as absent.
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

fs::path canonicalOf(const fs::path& path) {
  std::error_code ec;
  // weakly_canonical resolves links in the part of the path that exists. On error the lexical form
  // is used instead, so paths that cannot be resolved still compare.
  fs::path out = fs::weakly_canonical(fs::absolute(path, ec), ec);
  return ec ? fs::absolute(path).lexically_normal() : out;
}

// True when `inner` is `outer` or lies below it.
bool isWithin(const fs::path& inner, const fs::path& outer) {
  // The shared helper takes the outer path first, the reverse of this function's order.
  return HXPathUtils::isWithin(canonicalOf(outer), canonicalOf(inner));
}

// A name for a new file of `packagePath`: `fileName` when nothing there has it and no
// other clip of this save took it, else "<stem>_1<ext>", "<stem>_2<ext>", ...
std::string freeName(const fs::path& packagePath, const std::string& fileName, const std::set<std::string>& taken) {
  // A name is refused if a clip earlier in this save reserved it, even before its file exists.
  // Example: with "goal.mov" taken, the loop tries "goal_1.mov", then "goal_2.mov", and so on
  // without limit.
  auto isFree = [&](const std::string& name) { return !taken.count(name) && !existsAt(packagePath / name); };
  if (isFree(fileName)) return fileName;
  const fs::path p(fileName);
  const std::string stem = p.stem().string();
  const std::string ext = p.extension().string();
  for (int n = 1;; ++n) {
    const std::string candidate = stem + "_" + std::to_string(n) + ext;
    if (isFree(candidate)) return candidate;
  }
}

// Converts `source` into `target` with the FFmpeg tool and waits for it; true when the
// tool ended well and the file is there (a failed run leaves no file).
bool convertClip(const std::string& source, const std::string& target, const HXSTVPFile::Progress& progress) {
  // Atomic because the transcode completion may run on another thread.
  std::atomic<bool> converted{false};
  // The program may report a little past the end; callers get 0 to 100.
  HXSTVPFile::Progress clamped;
  // Example: a reported 101.4 reaches the caller as 100.
  if (progress) clamped = [progress](float percent) { progress(std::clamp(percent, 0.0f, 100.0f)); };
  const auto job = HXFFmpegUtils::sharedManager().transcode(
      source, target, nullptr, [&converted](bool ok) { converted.store(ok); }, clamped);
  // Without a job the completion has already run.
  if (job) job->waitUntilExit();
  return converted.load();
}

}  // namespace

std::string HXSTVPFile::playlistPath(const std::string& name) {
  const std::string suffix = std::string(".") + kExtension;
  std::string folderName = name;
  // The name's extension is lowered before comparing, so a name that already carries the extension
  // is not given it twice.
  if (lower(fs::path(name).extension().string()) != suffix) folderName += suffix;
  return (fs::path(HXUtils::userPlaylistPath()) / folderName).string();
}

std::string HXSTVPFile::playlistURL(const std::string& name) {
  return HXOfflineRecordingBuilder::fileUrlText(playlistPath(name));
}

bool HXSTVPFile::playlistExists(const std::string& name) { return existsAt(playlistPath(name)); }

bool HXSTVPFile::isPlaylist(const std::string& folder) {
  // An empty folder is refused outright so that a relative list path in the working directory is
  // never checked.
  return !folder.empty() && existsAt(fs::path(folder) / kListFile);
}

bool HXSTVPFile::isPlaylistVideo(const std::string& file) {
  // A clip counts as a playlist video when its folder is itself a package.
  return !file.empty() && isPlaylist(fs::path(file).parent_path().string());
}

std::optional<std::vector<std::string>> HXSTVPFile::loadStrevioPlaylist(const std::string& folder) {
  // The first file with the M3U extension that the helper returns is loaded; there is no result
  // when the lookup fails or finds none.
  const auto lists = HXUtils::findFilesInDirWithExtension(folder, HXM3UFile::kExtension);
  if (!lists || lists->empty()) return std::nullopt;
  return HXM3UFile::loadPlaylistFile(lists->front(), true);
}

std::string HXSTVPFile::initializePlaylist(const std::string& name) {
  const fs::path path = playlistPath(name);
  std::error_code ec;
  if (!existsAt(path)) {
    fs::create_directories(path, ec);
  } else if (existsAt(path / kListFile)) {
    // The old list is removed so that a save that fails before writing leaves a folder that
    // isPlaylist rejects.
    fs::remove(path / kListFile, ec);
  }
  if (ec) HXLogError("Cannot prepare playlist [{}]: {}", path.string(), ec.message());
  // The path is returned even when preparing it failed; the error is only logged.
  return path.string();
}

HXSTVPFile::FillResult HXSTVPFile::addFiles(const std::vector<std::string>& clips, const std::string& packagePath,
                                            const Progress& progress) {
  FillResult result;
  const fs::path package(packagePath);
  const fs::path packageCanonical = canonicalOf(package);
  std::set<std::string> taken;
  // Clips already in this package keep their files; reserve those names first.
  for (const std::string& clip : clips) {
    if (canonicalOf(fs::path(clip).parent_path()) == packageCanonical) {
      const std::string name = fs::path(clip).filename().string();
      taken.insert(name);
      result.packageFiles[clip] = (package / name).string();
    }
  }
  for (const std::string& clip : clips) {
    if (result.packageFiles.count(clip)) {
      // A kept clip whose file is gone marks the save as failed, but its entry stays.
      if (!existsAt(result.packageFiles[clip])) {
        HXLogError("Playlist video is missing [{}]", clip);
        result.ok = false;
      }
      continue;
    }
    const std::string name = freeName(package, fs::path(clip).filename().string(), taken);
    taken.insert(name);
    const fs::path target = package / name;
    result.packageFiles[clip] = target.string();
    bool ok = false;
    // Videos from another package are copied as they are; any other clip is transcoded. freeName
    // ensures copy_file never meets an existing target.
    if (isPlaylistVideo(clip)) {
      HXLogInfo("Copying existing playlist video [{}]", fs::path(clip).stem().string());
      std::error_code ec;
      ok = fs::copy_file(clip, target, ec);
      if (!ok) HXLogError("Cannot copy [{}] into the playlist: {}", clip, ec.message());
    } else {
      HXLogInfo("Running transcode");
      ok = convertClip(clip, target.string(), progress);
    }
    if (!ok) {
      // A half-written file would pass for the clip at the next save.
      std::error_code ec;
      fs::remove(target, ec);
      result.ok = false;
    }
  }
  return result;
}

void HXSTVPFile::cleanup(const std::vector<std::string>& packageFiles, const std::string& packagePath) {
  // Lists the package's files except ".m3u" ones. When their names are exactly the needed set,
  // nothing is deleted; otherwise each file not in the set is removed.
  const auto entries = HXUtils::findFilesInDirWithoutExtension(packagePath, ".m3u");
  if (!entries) return;
  std::set<std::string> needed;
  for (const std::string& f : packageFiles) needed.insert(fs::path(f).filename().string());
  if (entries->size() == needed.size()) {
    bool same = true;
    for (const std::string& e : *entries) same = same && needed.count(fs::path(e).filename().string());
    if (same) return;
  }
  for (const std::string& e : *entries) {
    if (needed.count(fs::path(e).filename().string())) continue;
    HXLogInfo("Deleting unneeded playlist video [{}]", e);
    std::error_code ec;
    fs::remove_all(e, ec);
  }
}

std::shared_future<bool> HXSTVPFile::saveStrevioPlaylist(const std::string& name,
                                                         const std::vector<std::string>& clips,
                                                         Completion completion, Progress progress) {
  auto promise = std::make_shared<std::promise<bool>>();
  std::shared_future<bool> future = promise->get_future().share();
  DispatchQueue::global()->async([name, clips, completion = std::move(completion), progress = std::move(progress),
                                  promise] {
    const std::string package = initializePlaylist(name);
    std::vector<std::string> distinct;
    std::set<std::string> seen;
    for (const std::string& c : clips)
      if (seen.insert(c).second) distinct.push_back(c);
    const FillResult fill = addFiles(distinct, package, progress);
    std::vector<std::string> files;
    for (const auto& [clip, file] : fill.packageFiles) files.push_back(file);
    cleanup(files, package);
    std::vector<std::string> listed;
    listed.reserve(clips.size());
    // The list uses the original clip order, duplicates included, so a clip listed twice points at
    // one file twice.
    for (const std::string& c : clips) listed.push_back(fill.packageFiles.at(c));
    bool written = false;
    HXM3UFile::savePlaylistFile(package, kListName, listed, true, &written);
    // A save succeeds only when every clip arrived and the list file was written.
    const bool ok = fill.ok && written;
    if (!ok) HXLogError("Saving playlist [{}] failed", name);
    if (completion) completion(ok);
    // The completion runs before the future is fulfilled, so a waiter on the future sees it
    // already returned.
    promise->set_value(ok);
  });
  return future;
}

std::shared_future<bool> HXSTVPFile::exportPlaylist(const std::string& packageFolder, const std::string& archive,
                                                    Completion completion) {
  // The completion is called at once, on the caller's thread, and an already-finished future
  // holding false is returned.
  auto fail = [&](const std::string& why) {
    HXLogError("Cannot export playlist [{}] to [{}]: {}", packageFolder, archive, why);
    if (completion) completion(false);
    std::promise<bool> p;
    p.set_value(false);
    return p.get_future().share();
  };
  if (packageFolder.empty() || archive.empty()) return fail("no package or archive");
  if (!isPlaylist(packageFolder)) return fail("not a playlist");
  // An archive inside the package would be swept into its own zip.
  if (isWithin(archive, packageFolder)) return fail("the archive would lie in the playlist itself");
  std::error_code ec;
  if (fs::is_directory(archive, ec)) return fail("a folder has that name");
  // The zip program packs what a link points at: a link in the package could carry a
  // file from elsewhere into an archive meant for another computer.
  for (fs::recursive_directory_iterator it(packageFolder, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_symlink(ec)) return fail("it holds the link [" + it->path().filename().string() + "]");
  // Zip into a fresh file beside the target so that a failure leaves any old archive.
  const std::string partial = archive + ".partial";
  // A leftover partial file from an earlier run is cleared before zipping.
  fs::remove(partial, ec);
  return HXZipUtils::zipFrom(packageFolder, partial, [archive, partial, completion](bool zipped) {
    std::error_code ec;
    bool ok = zipped;
    if (ok) {
      // The rename replaces any old archive only after zipping succeeded.
      fs::rename(partial, archive, ec);
      ok = !ec;
      if (!ok) HXLogError("Cannot move the exported playlist to [{}]: {}", archive, ec.message());
    }
    if (!ok) fs::remove(partial, ec);
    if (completion) completion(ok);
  });
}

// Runs on the caller's thread; the completion receives the same value that is returned.
bool HXSTVPFile::importPlaylist(const std::string& archive, const std::string& packageFolder, Completion completion) {
  auto finish = [&](bool ok) {
    if (completion) completion(ok);
    return ok;
  };
  if (archive.empty() || packageFolder.empty()) return finish(false);
  // An archive inside the target folder would be deleted when the old playlist is removed.
  if (isWithin(archive, packageFolder)) {
    HXLogError("Cannot import [{}] over itself", archive);
    return finish(false);
  }
  std::string error;
  const auto hostile = HXZipUtils::unsafeEntries(archive, error);
  if (!error.empty() || !hostile.empty()) {
    HXLogError("Refusing to import playlist [{}]: {}", archive,
               error.empty() ? "unsafe entry [" + hostile.front() + "]" : error);
    return finish(false);
  }
  // Unpack beside the target and swap only a complete playlist in.
  const fs::path target = fs::absolute(packageFolder).lexically_normal();
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  std::string pattern = (target.parent_path() / ".import-XXXXXX").string();
  // mkdtemp fills in the Xs in place. The staging folder lies beside the target so that the final
  // rename stays on one file system.
  if (!::mkdtemp(pattern.data())) {
    HXLogError("Cannot import playlist [{}]: no temporary folder in [{}]", archive, target.parent_path().string());
    return finish(false);
  }
  const fs::path staging(pattern);
  bool ok = HXZipUtils::extractNow(archive, staging.string());
  if (ok && !isPlaylist(staging.string())) {
    HXLogError("Refusing to import [{}]: it holds no {}", archive, kListFile);
    ok = false;
  }
  if (ok) {
    // The old playlist is removed first because renaming onto a non-empty folder fails.
    fs::remove_all(target, ec);
    fs::rename(staging, target, ec);
    ok = !ec;
    if (!ok) HXLogError("Cannot import playlist to [{}]: {}", target.string(), ec.message());
  }
  // After a successful rename the staging path no longer exists, so this only clears a failed
  // import.
  fs::remove_all(staging, ec);
  if (ok) HXLogInfo("Imported playlist [{}] to [{}]", archive, target.string());
  return finish(ok);
}
