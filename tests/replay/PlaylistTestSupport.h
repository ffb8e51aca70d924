// Playlist tests: a documents folder of their own (so the playlist folder is fresh),
// small clips made by the ffmpeg program, and what ffprobe and unzip say of files.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Process.h"
#include "support/TempDir.h"

namespace playlisttest {

namespace fs = std::filesystem;

// Points XDG_DOCUMENTS_DIR at a fresh folder while it lives.
class ScopedDocuments {
 public:
  ScopedDocuments() {
    if (const char* v = std::getenv("XDG_DOCUMENTS_DIR")) saved_ = v;
    setenv("XDG_DOCUMENTS_DIR", dir_.path().c_str(), 1);
  }
  ~ScopedDocuments() {
    if (saved_)
      setenv("XDG_DOCUMENTS_DIR", saved_->c_str(), 1);
    else
      unsetenv("XDG_DOCUMENTS_DIR");
  }
  ScopedDocuments(const ScopedDocuments&) = delete;
  ScopedDocuments& operator=(const ScopedDocuments&) = delete;
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  std::optional<std::string> saved_;
};

inline Process::Result runTool(const std::string& tool, std::vector<std::string> arguments) {
  Process::Options options;
  options.executable = tool;
  options.arguments = std::move(arguments);
  options.timeout = std::chrono::seconds(120);
  return Process::run(options);
}

// A clip of `seconds` at 10 frames per second, 64 x 36 MPEG-4 part 2 video (so that the
// package must convert it) and, when `audio`, a mono 44.1 kHz tone. `colour` tells
// clips of the same name apart when decoded.
inline void makeClip(const std::string& path, double seconds, bool audio = true,
                     const std::string& colour = "red") {
  fs::create_directories(fs::path(path).parent_path());
  const std::string d = std::to_string(seconds);
  std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                   "color=c=" + colour + ":s=64x36:r=10:d=" + d};
  if (audio) args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:d=" + d});
  args.insert(args.end(), {"-c:v", "mpeg4", "-pix_fmt", "yuv420p"});
  if (audio) args.insert(args.end(), {"-c:a", "aac", "-ac", "1"});
  args.push_back(path);
  const auto r = runTool("ffmpeg", args);
  if (!r.succeeded()) ADD_FAILURE() << "ffmpeg failed: " << r.standardError;
}

inline nlohmann::json probe(const std::string& path) {
  const auto r = runTool("ffprobe", {"-v", "error", "-print_format", "json", "-show_streams", "-show_format", path});
  if (!r.succeeded()) return nlohmann::json::object();
  return nlohmann::json::parse(r.standardOutput, nullptr, false);
}

// The stream of `kind` ("video", "audio") in a probe, or an empty object.
inline nlohmann::json streamOf(const nlohmann::json& probed, const std::string& kind) {
  for (const auto& s : probed.value("streams", nlohmann::json::array()))
    if (s.value("codec_type", "") == kind) return s;
  return nlohmann::json::object();
}

// The mean red of the first decoded frame (0 to 255), to tell clips apart.
inline int firstFrameRed(const std::string& path) {
  const auto r = runTool("ffmpeg", {"-hide_banner", "-loglevel", "error", "-i", path, "-frames:v", "1", "-vf",
                                    "scale=1:1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
  if (!r.succeeded() || r.standardOutput.size() < 3) return -1;
  return static_cast<unsigned char>(r.standardOutput[0]);
}

inline std::vector<std::string> zipEntries(const std::string& archive) {
  const auto r = runTool("/usr/bin/unzip", {"-Z1", archive});
  std::vector<std::string> out;
  std::istringstream lines(r.standardOutput);
  for (std::string line; std::getline(lines, line);) out.push_back(line);
  std::sort(out.begin(), out.end());
  return out;
}

inline std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void writeText(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Every file and folder below `root`, relative, sorted.
inline std::vector<std::string> treeOf(const fs::path& root) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    out.push_back(fs::relative(it->path(), root).string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace playlisttest
