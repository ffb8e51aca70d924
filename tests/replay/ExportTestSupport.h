// Media for the export tests, made by the ffmpeg program, and ffprobe's view of a file.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <vector>

#include "platform/Process.h"

namespace exporttest {

inline bool makeMedia(const std::vector<std::string>& arguments) {
  Process::Options options;
  options.executable = "ffmpeg";
  options.arguments = {"-hide_banner", "-loglevel", "error", "-y"};
  options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
  options.timeout = std::chrono::seconds(180);
  const auto result = Process::run(options);
  if (!result.succeeded()) ADD_FAILURE() << "ffmpeg failed: " << result.standardError;
  return result.succeeded();
}

// A clip of `seconds` at width x height, 30 fps H.264, with a 44.1 kHz stereo tone
// unless `audio` is false.
inline bool makeClip(const std::string& path, int width, int height, double seconds, bool audio = true) {
  const std::string d = std::to_string(seconds);
  std::vector<std::string> a = {"-f", "lavfi", "-i",
                                "testsrc=s=" + std::to_string(width) + "x" + std::to_string(height) + ":r=30:d=" + d};
  if (audio) a.insert(a.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:d=" + d});
  a.insert(a.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "30"});
  if (audio) a.insert(a.end(), {"-c:a", "aac", "-ac", "2", "-shortest"});
  a.push_back(path);
  return makeMedia(a);
}

// ffprobe's streams and format of `path`; null when it cannot read it.
inline nlohmann::json probe(const std::string& path) {
  Process::Options options;
  options.executable = "ffprobe";
  options.arguments = {"-v", "error", "-print_format", "json", "-show_streams", "-show_format", path};
  options.timeout = std::chrono::seconds(60);
  const auto result = Process::run(options);
  if (!result.succeeded()) return nullptr;
  return nlohmann::json::parse(result.standardOutput, nullptr, false);
}

inline nlohmann::json stream(const nlohmann::json& probed, const std::string& type) {
  if (!probed.is_object()) return nullptr;
  for (const auto& s : probed.value("streams", nlohmann::json::array()))
    if (s.value("codec_type", "") == type) return s;
  return nullptr;
}

inline double durationOf(const nlohmann::json& probed) {
  if (!probed.is_object()) return 0.0;
  return std::stod(probed.value("format", nlohmann::json::object()).value("duration", "0"));
}

}  // namespace exporttest
