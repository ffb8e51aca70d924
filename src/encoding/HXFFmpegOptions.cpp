/*
 * Turns the optional frame rate, pixel format and bitrate into ffmpeg argument pairs appended to a
 * list.
 */
#include "encoding/HXFFmpegOptions.h"

std::vector<std::string>& HXFFmpegOptions::appendTo(std::vector<std::string>& arguments) const {
  if (fps_) arguments.insert(arguments.end(), {"-r", std::to_string(*fps_)});
  if (pixFmt_) arguments.insert(arguments.end(), {"-pix_fmt", *pixFmt_});
  if (videoBitrate_) arguments.insert(arguments.end(), {"-b:v", std::to_string(*videoBitrate_)});
  return arguments;
}
