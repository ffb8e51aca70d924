// The ffprobe check of a program that reached a file (a recording, or what the test
// server received): H.264 video, AAC audio and a positive duration.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "encoding/EncoderTestSupport.h"

inline void expectH264AndAac(const std::filesystem::path& file) {
  SCOPED_TRACE(file.string());
  const nlohmann::json probe = enctest::ffprobe(file.string(), {"-show_streams", "-show_format"});
  ASSERT_TRUE(probe.is_object());
  std::set<std::string> codecs;
  for (const auto& s : probe.value("streams", nlohmann::json::array())) codecs.insert(s.value("codec_name", ""));
  EXPECT_TRUE(codecs.count("h264")) << probe.dump();
  EXPECT_TRUE(codecs.count("aac")) << probe.dump();
  const std::string duration = probe.value("format", nlohmann::json::object()).value("duration", "");
  EXPECT_GT(std::strtod(duration.c_str(), nullptr), 0.0) << probe.dump();
}
