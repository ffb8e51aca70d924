/*
 * Checks and performs an export of a recording to MP4. validateOutputFile vets the chosen path and
 * moves it off an existing file. run then closes an unended HLS playlist through repairPlaylist,
 * has the ffmpeg helper remux input into output and waits for it. resultAcceptable accepts the
 * result only when the output reaches kMinimumShare of the input: by duration for a playlist, by
 * byte size otherwise.
 */
#include "replay/HXMP4Remux.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "encoding/HXFFmpegUtils.h"
#include "foundation/HXUtils.h"
#include "platform/DurableFile.h"
#include "platform/Log.h"
#include "platform/Process.h"

namespace fs = std::filesystem;

namespace {

// Any path containing "m3u8" anywhere counts as an HLS playlist.
bool isPlaylist(const std::string& path) { return path.find("m3u8") != std::string::npos; }

// The lead byte of each sequence sets its length (one to four bytes), and every following byte
// must have the continuation pattern; a sequence cut off at the end of the text fails.
bool validUtf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    const int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    if (extra < 0 || i + static_cast<size_t>(extra) >= s.size()) return false;
    for (int k = 1; k <= extra; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    i += static_cast<size_t>(extra) + 1;
  }
  return true;
}

}  // namespace

std::optional<std::string> HXMP4Remux::validateOutputFile(std::string& outputPath) const {
  std::error_code ec;
  const fs::path path(outputPath);
  if (!fs::is_directory(path.parent_path(), ec)) return std::string(kInvalidOutputPath);
  // The extension only has to contain "mp4": ".mp4" passes, while ".mov" gives kInvalidFileName.
  if (path.extension().string().find("mp4") == std::string::npos) return std::string(kInvalidFileName);
  if (fs::is_directory(path, ec)) return std::string(kOutputIsFolder);
  // symlink_status also counts a link whose target is gone as existing, so such a link gets a new
  // name too.
  if (fs::exists(fs::symlink_status(path, ec))) {
    HXLogInfo("File already exists.  Append unique ID");
    const std::string free = HXUtils::recursiveFileNamer(1, outputPath);
    // When no free name comes back, the original path stays.
    if (!free.empty()) outputPath = free;
  }
  return std::nullopt;
}

std::optional<std::string> HXMP4Remux::repairPlaylist(const std::string& inputPath) {
  std::ifstream in(inputPath, std::ios::binary);
  if (!in) return inputPath;
  std::ostringstream text;
  text << in.rdbuf();
  std::string playlist = text.str();
  // Text that is not valid UTF-8, or that already carries the end tag, is left alone and the
  // original path is returned.
  if (!validUtf8(playlist) || playlist.find("#EXT-X-ENDLIST") != std::string::npos) return inputPath;
  HXLogInfo("{}: Adding #EXT-X-ENDLIST to [{}]", __func__, inputPath);
  playlist += "\n#EXT-X-ENDLIST";
  const fs::path repaired = fs::path(inputPath).parent_path() / kRepairedPlaylistName;
  std::string error;
  if (!DurableFile::write(repaired, playlist, error)) {
    HXLogError("Could not write {}: {}", repaired.string(), error);
    return std::nullopt;
  }
  return repaired.string();
}

bool HXMP4Remux::resultAcceptable(const std::string& inputPath, const std::string& outputPath) const {
  std::error_code ec;
  if (!fs::is_regular_file(outputPath, ec)) return false;
  if (isPlaylist(inputPath)) {
    // The playlist's text is tiny: what counts is how much of its media arrived.
    const auto in = ffmpeg_.durationSeconds(inputPath);
    const auto out = ffmpeg_.durationSeconds(outputPath);
    if (!out) return false;
    if (!in) return *out > 0.0;
    // Example: an input of 60 s needs at least 54 s of output, and 53 s fails. An unknown input
    // duration accepts any positive output.
    return !(*in * kMinimumShare > *out);
  }
  const auto inSize = fs::file_size(inputPath, ec);
  if (ec) return false;
  const auto outSize = fs::file_size(outputPath, ec);
  if (ec) return false;
  // The same 0.9 rule on bytes: 100 000 000 bytes in needs at least 90 000 000 out.
  return !(static_cast<double>(inSize) * kMinimumShare > static_cast<double>(outSize));
}

std::optional<std::string> HXMP4Remux::run(std::string& inputPath, const std::string& outputPath,
                                           std::function<void(float percent)> progress) const {
  if (isPlaylist(inputPath)) {
    const auto repaired = repairPlaylist(inputPath);
    if (!repaired) return std::string(kPlaylistWriteFailed);
    // Later checks measure the repaired copy, which is the file actually remuxed.
    inputPath = *repaired;
  }
  auto job = ffmpeg_.remux(inputPath, outputPath, nullptr, std::move(progress));
  // A job that could not be launched is not waited on; the output check alone then decides.
  if (job) job->waitUntilExit();
  if (!resultAcceptable(inputPath, outputPath)) return std::string(kRemuxFailed);
  return std::nullopt;
}
