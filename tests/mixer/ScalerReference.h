// Reference pictures for the scaling tests: a fine pattern that aliases when shrunk
// carelessly, and the same picture scaled by the ffmpeg program's Lanczos scaler.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/Process.h"
#include "support/TempDir.h"

namespace scalertest {

// Opaque BGRA rows (w * 4 bytes each): fine stripes of rising frequency over seeded noise.
inline std::vector<uint8_t> finePattern(int w, int h) {
  std::vector<uint8_t> px(std::size_t(w) * h * 4);
  uint32_t seed = 12345;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const double stripes = std::sin(0.5 * x * (1.0 + 2.0 * x / w)) * std::cos(0.7 * y);
      uint8_t* p = &px[(std::size_t(y) * w + x) * 4];
      for (int c = 0; c < 3; ++c) {
        const double noise = double((seed >> (8 * c)) & 0x3f) - 32.0;
        p[c] = static_cast<uint8_t>(std::lround(std::clamp(128.0 + 90.0 * stripes + noise, 0.0, 255.0)));
      }
      p[3] = 255;
    }
  return px;
}

// The picture (`pixels` in ffmpeg's pixel format `format`) scaled to ow x oh BGRA by
// ffmpeg's scale filter with flags=lanczos; empty (with a failure) when the program fails.
inline std::vector<uint8_t> ffmpegLanczos(const std::vector<uint8_t>& pixels, int w, int h, int ow, int oh,
                                          const std::string& format = "bgra") {
  TempDir folder;
  const std::string in = folder.file("in.raw");
  const std::string out = folder.file("out.bgra");
  std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(pixels.data()),
                                            static_cast<std::streamsize>(pixels.size()));
  Process::Options options;
  options.executable = "ffmpeg";
  options.arguments = {"-hide_banner", "-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt", format, "-s",
                       std::to_string(w) + "x" + std::to_string(h), "-i", in, "-vf",
                       "scale=" + std::to_string(ow) + ":" + std::to_string(oh) + ":flags=lanczos", "-f", "rawvideo",
                       "-pix_fmt", "bgra", out};
  options.timeout = std::chrono::seconds(60);
  const auto result = Process::run(options);
  EXPECT_TRUE(result.succeeded()) << result.standardError;
  std::ifstream file(out, std::ios::binary);
  std::vector<uint8_t> scaled((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(scaled.size(), std::size_t(ow) * oh * 4);
  return scaled;
}

// UYVY (2vuy) rows (w * 2 bytes each, w even): the same kind of pattern in video range.
inline std::vector<uint8_t> fineVideoPattern(int w, int h) {
  const auto bgra = finePattern(w, h);
  std::vector<uint8_t> px(std::size_t(w) * h * 2);
  for (std::size_t i = 0; i < px.size(); i += 2) {
    const uint8_t g = bgra[i * 2 + 1];
    px[i] = uint8_t(64 + (bgra[i * 2] >> 1));       // U or V
    px[i + 1] = uint8_t(16 + (g * 219 + 127) / 255);  // Y
  }
  return px;
}

// Mean absolute difference of the colour channels of two equal-sized BGRA pictures.
inline double meanColourDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 1e9;
  double sum = 0;
  std::size_t n = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (i % 4 == 3) continue;
    sum += std::abs(int(a[i]) - int(b[i]));
    ++n;
  }
  return sum / double(n);
}

}  // namespace scalertest
