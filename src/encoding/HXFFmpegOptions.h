// Optional arguments of a transcode job: output frame rate, pixel format and video
// bitrate, each left out unless set. Not shared.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class HXFFmpegOptions {
 public:
  const std::optional<int32_t>& fps() const { return fps_; }
  void setFps(int32_t fps) { fps_ = fps; }
  const std::optional<std::string>& pix_fmt() const { return pixFmt_; }
  void setPix_fmt(std::string pixFmt) { pixFmt_ = std::move(pixFmt); }
  const std::optional<int64_t>& video_bitrate() const { return videoBitrate_; }
  void setVideo_bitrate(int64_t bitsPerSecond) { videoBitrate_ = bitsPerSecond; }

  // Appends "-r", "-pix_fmt" and "-b:v" with their values (those that are set, in that
  // order) and answers `arguments`.
  std::vector<std::string>& appendTo(std::vector<std::string>& arguments) const;

 private:
  std::optional<int32_t> fps_;
  std::optional<std::string> pixFmt_;
  std::optional<int64_t> videoBitrate_;
};
