/*
 * Reads and writes the extended M3U list of a playlist. Loading splits the file into lines and
 * checks the header. It then walks the remaining lines in pairs of an "#EXTINF" line and a path
 * line, turns each path into a clip path by the relative or the file-URL rule, and keeps only
 * clips that exist. Saving builds an Entry per clip (duration, stem as title, file name or file
 * URL), renders the entries with playlistText and writes the text in one go. No state is kept
 * between calls.
 */
#include "replay/HXM3UFile.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "destinations/HXOfflineRecordingBuilder.h"
#include "foundation/HXUrl.h"
#include "platform/Log.h"
#include "replay/HXAVUtils.h"

namespace fs = std::filesystem;

namespace {

// kHeader and kItem are found anywhere in a line when reading, not only at its start; all three
// are written verbatim by playlistText.
constexpr std::string_view kHeader = "#EXTM3U";
constexpr std::string_view kItem = "#EXTINF";
constexpr std::string_view kTag = "KRN";

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::string fileUrlOf(const std::string& path) { return HXOfflineRecordingBuilder::fileUrlText(path); }

// The file path of a "file" URL text; nullopt for any other text.
std::optional<std::string> pathOfFileUrl(const std::string& text) {
  HXUrl url(text);
  const auto scheme = url.protocol();
  if (!scheme || *scheme != "file") return std::nullopt;
  return url.path();
}

// The error_code overload answers false for a path that cannot be checked instead of throwing.
bool exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

}  // namespace

std::vector<std::string> HXM3UFile::splitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::string current;
  // Every separator closes the current line, so text ending in a separator yields a trailing empty
  // line: "a\nb\n" gives "a", "b" and "". Two adjacent separators give an empty line between them.
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    size_t separator = 0;
    // CR LF is tested before the lone CR so that it counts as one line end, not two with an empty
    // line between them.
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      separator = 2;
    } else if (c == '\n' || c == '\v' || c == '\f' || c == '\r') {
      separator = 1;
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) {
      separator = 2;  // NEL
    } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      separator = 3;  // LS, PS
    }
    if (separator == 0) {
      current.push_back(text[i]);
      ++i;
      continue;
    }
    lines.push_back(std::move(current));
    current.clear();
    i += separator;
  }
  lines.push_back(std::move(current));
  return lines;
}

bool HXM3UFile::isPlainFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::optional<std::vector<std::string>> HXM3UFile::loadPlaylistFile(const std::string& path,
                                                                    bool relativePath) {
  const fs::path file(path);
  // The extension test is exact and case-sensitive: "list.m3u" passes, while "list.M3U" or
  // "list.m3u8" gives nullopt.
  if (file.extension() != std::string(".") + kExtension) return std::nullopt;
  std::vector<std::string> result;
  const std::string urlText = fileUrlOf(fs::absolute(file).string());

  std::string text;
  {
    std::ifstream in(file, std::ios::binary);
    if (in) {
      std::ostringstream buffer;
      buffer << in.rdbuf();
      text = buffer.str();
    }
  }
  // An unreadable file has no lines at all.
  const std::vector<std::string> lines = text.empty() ? std::vector<std::string>{} : splitLines(text);
  HXLogInfo("Loading playlist file [{}] for [{}] lines", urlText, lines.size());
  // An empty or unreadable file yields an empty list, not nullopt; so does a wrong header below.
  if (lines.empty()) return result;
  if (!contains(lines.front(), kHeader)) {
    HXLogError("Invalid playlist header [{}]", lines.front());
    return result;
  }
  const fs::path folder = fs::absolute(file).parent_path();
  for (size_t index = 1; index < lines.size(); index += 2) {
    const std::string& item = lines[index];
    // An empty item line ends the list, which is how the trailing empty line left by a final
    // newline stops the loop; a blank line in the middle ends it too.
    if (item.empty()) break;
    if (!contains(item, kItem)) {
      HXLogError("Invalid playlist item [{}]", item);
      continue;
    }
    if (index + 1 >= lines.size()) {
      HXLogError("loadPlaylistFile failed unexpectedly on [{}] with error [{}]", urlText,
                 "the item has no path line");
      break;
    }
    const std::string& line = lines[index + 1];
    std::string clip;
    if (relativePath) {
      // A list names clips of its own folder only; anything else would reach outside it.
      if (!isPlainFileName(line)) {
        HXLogError("Invalid playlist path [{}]", line);
        continue;
      }
      // folder is absolute, so the clip path is absolute even when `path` was given relative.
      clip = (folder / line).string();
    } else {
      const auto parsed = pathOfFileUrl(line);
      if (!parsed) {
        HXLogError("Invalid playlist path [{}]", line);
        continue;
      }
      clip = *parsed;
    }
    // A missing clip is logged and dropped; the rest of the list still loads.
    if (exists(clip)) {
      result.push_back(clip);
      HXLogInfo("Added [{}]", fileUrlOf(clip));
    } else {
      HXLogError("Playlist file does not exist [{}]", fileUrlOf(clip));
    }
  }
  return result;
}

std::optional<std::vector<std::string>> HXM3UFile::loadPlaylistFile(const std::string& path) {
  return loadPlaylistFile(path, false);
}

std::string HXM3UFile::playlistText(const std::vector<Entry>& entries) {
  std::string text(kHeader);
  text += '\n';
  for (const Entry& e : entries) {
    // Example: Entry{12, "intro", "intro.mp4"} becomes "#EXTINF:12,KRN - intro" followed by
    // "intro.mp4", each line ended by LF.
    text += std::string(kItem) + ":" + std::to_string(e.seconds) + "," + std::string(kTag) + " - " + e.title +
            "\n" + e.path + "\n";
  }
  return text;
}

std::string HXM3UFile::savePlaylistFile(const std::string& folder, const std::string& filename,
                                        const std::vector<std::string>& clips, bool relativePath, bool* ok) {
  // The path is joined as text, so folder "out" and filename "show" give "out/show.m3u".
  const std::string target = folder + "/" + filename + "." + kExtension;
  std::vector<Entry> entries;
  entries.reserve(clips.size());
  for (const std::string& clip : clips) {
    const fs::path p(clip);
    Entry e;
    e.seconds = HXAVUtils::durationSecondsForURL(clip);
    // The title is the file name without its last extension: "clips/intro.mp4" gives "intro".
    e.title = p.stem().string();
    e.path = relativePath ? p.filename().string() : fileUrlOf(fs::absolute(p).string());
    entries.push_back(std::move(e));
  }
  const std::string text = playlistText(entries);
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  // The stream is checked after close, so a failed open, write or final flush all report false.
  const bool written = static_cast<bool>(out);
  if (!written) HXLogError("Cannot write playlist file [{}]", target);
  if (ok) *ok = written;
  return target;
}

std::string HXM3UFile::savePlaylistFile(const std::string& folder, const std::string& filename,
                                        const std::vector<std::string>& clips) {
  return savePlaylistFile(folder, filename, clips, false);
}
