// Pure rules of the transport: AMF0 bytes, the reconnect schedule, URL masking, archive
// names and the shared stream statistics record.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <regex>

#include "foundation/HXStreamStats.h"
#include "transport/AMFSerializer.h"
#include "transport/ReconnectSchedule.h"
#include "transport/StreamUrlMasker.h"
#include "transport/Streamer.h"

using nlohmann::json;

namespace {
// Narrows each int to a byte, so expected tables can mix hex numbers and character literals such
// as 'a'.
std::vector<uint8_t> bytes(std::initializer_list<int> v) { return std::vector<uint8_t>(v.begin(), v.end()); }
}  // namespace

// Each value is wrapped in a one-element array, so the output is that value's encoding alone.
// Integer 1 and double 1.0 share one expected encoding, so integers are written the same way as
// doubles. A binary value adds no bytes.
TEST(AMFSerializer, WritesEachValueKind) {
  struct Case {
    const char* what;
    json value;
    std::vector<uint8_t> expected;
  };
  const std::vector<Case> cases = {
      {"text", "abc", bytes({0x02, 0x00, 0x03, 0x61, 0x62, 0x63})},
      {"YES", true, bytes({0x01, 0x01})},
      {"NO", false, bytes({0x01, 0x00})},
      {"integer 1", 1, bytes({0x00, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0})},
      {"double 1.0", 1.0, bytes({0x00, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0})},
      {"null", nullptr, bytes({0x05})},
      {"empty dictionary", json::object(), bytes({0x08, 0, 0, 0, 0, 0x00, 0x00, 0x09})},
      {"empty array", json::array(), bytes({0x0A, 0, 0, 0, 0})},
      {"dictionary", json{{"a", 2}}, bytes({0x08, 0, 0, 0, 1, 0x00, 0x01, 'a', 0x00, 0x40, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x09})},
      {"array", json::array({"x", nullptr}), bytes({0x0A, 0, 0, 0, 2, 0x02, 0x00, 0x01, 'x', 0x05})},
      {"binary writes nothing", json::binary({1, 2}), {}},
  };
  for (const auto& c : cases) {
    // `what` names the failing case in the report, because one loop checks every case.
    EXPECT_EQ(AMFSerializer::writeAsAMFToBuffer(json::array({c.value})), c.expected) << c.what;
  }
}

// The outer array is not encoded itself. Its elements follow one another: the name string, then
// the dictionary.
TEST(AMFSerializer, MessageIsStringThenECMAArrayWithoutArrayHeader) {
  const json message = json::array({"onTessaryData", json{{"type", "countdown"}}});
  const auto out = AMFSerializer::writeAsAMFToBuffer(message);
  // 13 is the byte length of "onTessaryData". The dictionary key "type" and the value "countdown"
  // below carry their lengths 4 and 9 in the same two-byte form.
  std::vector<uint8_t> expected = bytes({0x02, 0x00, 13});
  for (char c : std::string("onTessaryData")) expected.push_back(static_cast<uint8_t>(c));
  for (int b : {0x08, 0, 0, 0, 1, 0x00, 0x04}) expected.push_back(static_cast<uint8_t>(b));
  for (char c : std::string("type")) expected.push_back(static_cast<uint8_t>(c));
  for (int b : {0x02, 0x00, 9}) expected.push_back(static_cast<uint8_t>(b));
  for (char c : std::string("countdown")) expected.push_back(static_cast<uint8_t>(c));
  for (int b : {0x00, 0x00, 0x09}) expected.push_back(static_cast<uint8_t>(b));
  EXPECT_EQ(out, expected);
  // Input that is not an array yields an empty buffer rather than a lone encoded value.
  EXPECT_TRUE(AMFSerializer::writeAsAMFToBuffer(json("not an array")).empty());
}

TEST(AMFSerializer, PayloadsBeyondOneKilobyteAndLongStringsAreCarriedWhole) {
  const std::string text(5000, 'q');
  auto out = AMFSerializer::writeAsAMFToBuffer(json::array({"onTessaryData", json{{"data", text}}}));
  // The expected size is 3 + 13 for the name with its marker and length, then 5 for the dictionary
  // marker and count. Then come 2 + 4 for the key "data", then 3 + 5000 for the value, then 3
  // closing bytes. That totals 5033.
  EXPECT_EQ(out.size(), 3u + 13 + 5 + 2 + 4 + 3 + text.size() + 3);
  // The text must end right before the three closing bytes, so no part of it was cut off.
  EXPECT_EQ(std::string(out.end() - 3 - static_cast<long>(text.size()), out.end() - 3), text);

  // 70000 is more than a two-byte length can hold. The string therefore gets another marker and a
  // four-byte big-endian length: 5 + 70000 = 70005 bytes.
  const std::string huge(70000, 'z');
  out = AMFSerializer::writeAsAMFToBuffer(json::array({huge}));
  ASSERT_EQ(out.size(), 5u + huge.size());
  EXPECT_EQ(out[0], 0x0C);
  EXPECT_EQ((out[1] << 24) | (out[2] << 16) | (out[3] << 8) | out[4], 70000);
}

TEST(ReconnectSchedule, AttemptsComeOnTheDocumentedTimesAndStopAfterFiveMinutes) {
  // Attempts that fail at once: the next is due `nextDelay` after each.
  std::vector<int> attempts;
  std::chrono::seconds t = ReconnectSchedule::kFirstAttemptDelay;
  bool gaveUp = false;
  // The 1000-second bound ends the loop even if shouldGiveUp never becomes true.
  while (!gaveUp && t < std::chrono::seconds(1000)) {
    attempts.push_back(static_cast<int>(t.count()));
    gaveUp = ReconnectSchedule::shouldGiveUp(t);
    t += ReconnectSchedule::nextDelay(t);
  }
  // The gaps are 5, 5, 10 and 10 seconds, then 30 seconds from 35 up to 305. The loop records 305
  // and then stops, because shouldGiveUp(305) is true.
  std::vector<int> expected = {5, 10, 15, 25, 35};
  for (int s = 65; s <= 305; s += 30) expected.push_back(s);
  EXPECT_EQ(attempts, expected);
  // 300 seconds still retries and 301 gives up, so the limit is inclusive.
  EXPECT_FALSE(ReconnectSchedule::shouldGiveUp(std::chrono::seconds(300)));
  EXPECT_TRUE(ReconnectSchedule::shouldGiveUp(std::chrono::seconds(301)));
}

// Text after the app segment collapses to a single mask, even across several segments. A bare app
// or a trailing slash stays as it is, and a plain file path is never altered. A space in the user
// part masks the whole URL.
TEST(StreamUrlMasker, HidesUserInfoStreamKeyAndQuery) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"rtmp://a.example.com/live/sk-123", "rtmp://a.example.com/live/****"},
      {"rtmp://user:pw@a.example.com:1935/live/sk?token=x", "rtmp://****@a.example.com:1935/live/****?****"},
      {"rtmps://host/app", "rtmps://host/app"},
      {"rtmp://host/app/", "rtmp://host/app/"},
      {"rtmp://host/app/a/b", "rtmp://host/app/****"},
      {"/home/me/archive/Game-1.flv", "/home/me/archive/Game-1.flv"},
      // One and three slashes connect with the credentials too.
      {"rtmp:/user:pw@a.example.com/live/sk", "rtmp://****@a.example.com/live/****"},
      {"rtmp:///user:pw@a.example.com/live/sk", "rtmp://****@a.example.com/live/****"},
      {"rtmp://us er:pw@a.example.com/live/sk", "****"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(StreamUrlMasker::maskedUrl(in), out) << in;
}

TEST(Streamer, ArchiveFileNameReplacesSlashesAndAddsOneFlvExtension) {
  // Each name must carry a date and time stamp in this form before its extension.
  const std::string stamp = R"(-\d{4}-\d{2}-\d{2}-\d{2}:\d{2}:\d{2})";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Game 1/2", "Game 1_2" + stamp + R"(\.flv)"},
      {"Final.flv", "Final" + stamp + R"(\.flv)"},
      // Outside text names one file inside the archive folder, never a path.
      {"../../etc/x", R"([^/]*\.flv)"},
  };
  for (const auto& [title, pattern] : cases) {
    const std::string name = Streamer::archiveFileName(title);
    EXPECT_TRUE(std::regex_match(name, std::regex(pattern))) << title << " -> " << name;
    // Every case, the escaping title included, must produce a name with no slash.
    EXPECT_EQ(name.find('/'), std::string::npos);
  }
}

// A fresh record reads as zero, false or empty. Each setter's value is then read back unchanged.
TEST(HXStreamStats, StartsEmptyAndKeepsWhatWritersStore) {
  HXStreamStats stats;
  EXPECT_FALSE(stats.foundAudio());
  EXPECT_EQ(stats.detectedNetworkUploadSpeed(), 0);
  EXPECT_EQ(stats.streamStartOffset(), 0.0);
  EXPECT_EQ(stats.streamGoLiveTime(), 0.0);
  EXPECT_EQ(stats.detectedNetworkProtocol(), "");
  EXPECT_EQ(stats.detectedNetworkPort(), 0);
  stats.setDetectedNetworkUploadSpeed(12000000);
  stats.setDetectedNetworkProtocol("rtmp");
  stats.setDetectedNetworkPort(1935);
  stats.setStreamStartOffset(42.5);
  EXPECT_EQ(stats.detectedNetworkUploadSpeed(), 12000000);
  EXPECT_EQ(stats.detectedNetworkProtocol(), "rtmp");
  EXPECT_EQ(stats.detectedNetworkPort(), 1935);
  EXPECT_EQ(stats.streamStartOffset(), 42.5);
}
