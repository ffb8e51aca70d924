// What the go-live benchmarks share: the three renditions both sides encode, their
// profiles, and the CPU time and peak memory of a process or its children.
#pragma once

#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "foundation/HXEncoderConfig.h"
#include "platform/Process.h"

namespace bench {

constexpr int kFps = 30;

struct RenditionSpec {
  const char* name;
  int width;
  int height;
  int64_t bitrate;
};
constexpr RenditionSpec kRenditions[] = {
    {"p1080", 1920, 1080, 6000000}, {"p720", 1280, 720, 3000000}, {"p480", 854, 480, 1500000}};

// The live encoders' profile for a rendition: H.264 Main without B-frames, 2 s key
// frames, AAC 48 kHz stereo.
inline std::shared_ptr<HXEncoderConfig> renditionConfig(const RenditionSpec& r, int index) {
  auto c = std::make_shared<HXEncoderConfig>();
  c->setName(r.name);
  c->setWidth(r.width);
  c->setHeight(r.height);
  c->setRecommendedBitrate(r.bitrate);
  c->setMaxBitrate(r.bitrate);
  c->setFrameRate(kFps);
  c->setKeyFrameInterval(2.0);
  c->setCodec("h264");
  c->setCodecProfile("main");
  c->setBFrames(0);
  c->setAudioCodec("aac");
  c->setAudioSampleRate(48000);
  c->setAudioBitrate(128000);
  c->setAudioChannels(2);
  c->setEncoderIndex(index);
  return c;
}

// The ffmpeg program's output options for rendition `r` from the filter output
// `videoLabel` and the audio stream `audioMap`, with the live encoders' x264 and AAC
// settings; the caller adds the length and the output file.
inline std::vector<std::string> ffmpegRenditionOptions(const RenditionSpec& r, const std::string& videoLabel,
                                                      const std::string& audioMap) {
  const std::string rate = std::to_string(r.bitrate);
  return {"-map", videoLabel, "-map", audioMap, "-c:v", "libx264", "-preset", "veryfast", "-tune", "zerolatency",
          "-profile:v", "main", "-b:v", rate, "-maxrate", rate, "-bufsize", rate, "-g", "60", "-bf", "0",
          "-c:a", "aac", "-b:a", "128k", "-ac", "2"};
}

// Runs the ffmpeg program with `arguments` under GNU time, whose report is the only
// honest peak (a child spawned straight from this process inherits our high-water mark
// in its own ru_maxrss). Answers ffmpeg's peak resident memory in MiB, or a negative
// value on failure; `report` is where time writes it.
inline double runFfmpegMeasuringPeakMb(const std::vector<std::string>& arguments, const std::filesystem::path& report) {
  Process::Options o;
  o.executable = "/usr/bin/time";
  o.arguments = {"-f", "%M", "-o", report.string(), "ffmpeg"};
  o.arguments.insert(o.arguments.end(), arguments.begin(), arguments.end());
  o.timeout = std::chrono::minutes(30);
  if (!Process::run(o).succeeded()) return -1;
  std::ifstream in(report);
  double kb = -1;
  in >> kb;
  return kb / 1024.0;
}

// User plus system seconds of RUSAGE_SELF or RUSAGE_CHILDREN.
inline double cpuSeconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
// Peak resident megabytes of RUSAGE_SELF or the largest child.
inline double peakMb(int who) {
  rusage u{};
  getrusage(who, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

}  // namespace bench
