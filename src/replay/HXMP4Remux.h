// The work behind the "Export to MP4" window: checks the chosen output, closes an HLS
// playlist that was never ended (in a copy "modified.m3u8" beside it), has the ffmpeg
// program copy the recording's streams into the MP4 and judges the result: sizes for a
// file, durations (read by the prober) for a playlist, whose text size says nothing.
// Not shared: the window runs one export at a time on a background queue.
#pragma once

#include <functional>
#include <optional>
#include <string>

class HXFFmpegUtils;

class HXMP4Remux {
 public:
  static constexpr const char* kInvalidOutputPath = "Invalid output file path";
  static constexpr const char* kInvalidFileName = "Invalid file name.  MP4 file type required";
  static constexpr const char* kOutputIsFolder = "Cannot specify directory for output";
  static constexpr const char* kPlaylistWriteFailed = "Unable to generate proper m3u8 file";
  static constexpr const char* kRemuxFailed = "Remux failed, source may be damaged.";
  static constexpr const char* kRepairedPlaylistName = "modified.m3u8";
  static constexpr double kMinimumShare = 0.9;

  explicit HXMP4Remux(HXFFmpegUtils& ffmpeg) : ffmpeg_(ffmpeg) {}

  // Null when `outputPath` may be written (an existing file is replaced by the next free
  // "_N" name in `outputPath`); else the message.
  std::optional<std::string> validateOutputFile(std::string& outputPath) const;

  // Repair, remux and check; blocks until the program has ended. `inputPath` becomes the
  // repaired playlist when one was written. Null on success; else the message.
  std::optional<std::string> run(std::string& inputPath, const std::string& outputPath,
                                 std::function<void(float percent)> progress) const;

  // The repaired playlist's path for a playlist without an end tag; `inputPath` itself
  // for one that has it or cannot be read; nullopt when the copy could not be written.
  static std::optional<std::string> repairPlaylist(const std::string& inputPath);

 private:
  bool resultAcceptable(const std::string& inputPath, const std::string& outputPath) const;

  HXFFmpegUtils& ffmpeg_;
};
