#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>

#include "foundation/HXAdditions.h"
#include "foundation/HXPlistNode.h"
#include "foundation/HXSharedUtils.h"
#include "foundation/HXUrl.h"
#include "platform/MediaTime.h"

using nlohmann::json;

TEST(SharedUtils, TimeTexts) {
  const struct {
    double seconds;
    bool high;
    const char* text;
  } cases[] = {
      {59, false, "00:59"},      {3599, false, "59:59"},    {3600, false, "01:00:00"},
      {46800, false, "13:00:00"}, {61.25, true, "01:01.2"}, {0, true, "00:00.0"},
      {90000, false, "01:00:00"}, {59.99, false, "00:59"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(HXSharedUtils::formattedTimeStringFromSeconds(c.seconds, c.high), c.text) << c.seconds;
  EXPECT_EQ(HXSharedUtils::intToMMSSString(125), "02:05");
  EXPECT_EQ(HXSharedUtils::formattedTimeStringFromCMTime(MediaTime{90 * 48000, 48000, MediaTime::kValid, 0}),
            "01:30");
  EXPECT_EQ(HXSharedUtils::formattedTimeStringFromCMTime(MediaTime{}), "00:00");

  using namespace std::chrono;
  const auto start = system_clock::time_point(seconds(1700000000));
  EXPECT_EQ(HXSharedUtils::formattedTimeStringFromDate(start, start + seconds(3725)), "01:02:05");
  EXPECT_EQ(HXSharedUtils::formattedTimeString(system_clock::time_point(milliseconds(int64_t{86400000} * 3 + 3723456))),
            "01:02:03.456");
}

TEST(SharedUtils, MinutesSecondsParsing) {
  const struct {
    const char* text;
    int seconds;
  } cases[] = {{"2:05", 125}, {"45", 45}, {"abc", -2}, {"", -2}, {"about 1:30 min", 90}, {"10:00", 600}};
  for (const auto& c : cases) EXPECT_EQ(HXSharedUtils::mmssStringToInt(c.text), c.seconds) << c.text;
}

TEST(SharedUtils, ColourTexts) {
  EXPECT_EQ(HXSharedUtils::colorToString({1, 0, 0, 1}), "0xff0000ff");
  EXPECT_EQ(HXSharedUtils::colorToString({0.5, 0.25, 1, 0}), "0x7f3fff00");
  EXPECT_EQ(HXSharedUtils::stringToColor("ff000080"), (HXColor{1, 0, 0, 128 / 255.0}));
  EXPECT_EQ(HXSharedUtils::stringToColor("0x00ff00"), (HXColor{0, 1, 0, 1}));
  EXPECT_EQ(HXSharedUtils::stringToColor("no colour"), HXColor::black());
  const HXColor c{0.2, 0.4, 0.6, 1};
  const HXColor back = HXSharedUtils::stringToColor(HXSharedUtils::colorToString(c));
  EXPECT_NEAR(back.red, c.red, 1.0 / 255);
  EXPECT_NEAR(back.blue, c.blue, 1.0 / 255);
}

TEST(Url, Components) {
  HXUrl url("rtmp://user:p%40ss@live.example.com:1935/app/stream?Latency=200&x=1");
  ASSERT_TRUE(url.isValid());
  EXPECT_EQ(url.protocol(), "rtmp");
  EXPECT_EQ(url.host(), "live.example.com");
  EXPECT_EQ(url.port(), 1935);
  EXPECT_EQ(url.path(), "/app/stream");
  EXPECT_EQ(url.user(), "user");
  EXPECT_EQ(url.password(), "p@ss");
  EXPECT_EQ(url.query(), "Latency=200&x=1");
  url.setProtocol("rtmps");
  url.setPort(443);
  EXPECT_EQ(url.absoluteUrlString(), "rtmps://user:p%40ss@live.example.com:443/app/stream?Latency=200&x=1");

  HXUrl bad("");
  EXPECT_FALSE(bad.isValid());
  EXPECT_EQ(bad.host(), std::nullopt);
  EXPECT_EQ(bad.absoluteUrlString(), std::nullopt);
  // A NUL byte would hide the rest of the address from the parser.
  EXPECT_FALSE(HXUrl(std::string_view("rtmp://u:p@host/a\0b@x", 22)).isValid());

  EXPECT_EQ(HXUrl("srt", "host:9000", "live").absoluteUrlString(), "srt://host:9000/live");
  EXPECT_EQ(HXUrl("udp://1.2.3.4:5000", "").absoluteUrlString(), "udp://1.2.3.4:5000/");
  EXPECT_EQ(HXUrl("rtmp://h/app", "key").path(), "/app/key");
}

TEST(Url, QueryHelpers) {
  EXPECT_EQ(HXUrl::urlString("https://h/p?a=1", json{{"a", "2"}, {"b", "x y&z"}}),
            "https://h/p?a=1&a=2&b=x+y%26z");
  EXPECT_EQ(HXUrl::urlString("https://h/p", json::object()), "https://h/p");
  EXPECT_EQ(HXUrl::urlStringFindKey("srt://h:1?Latency=120&mode=caller", "latency"), "120");
  EXPECT_EQ(HXUrl::urlStringFindKey("srt://h:1?a=%41b", "A"), "Ab");
  EXPECT_EQ(HXUrl::urlStringFindKey("srt://h:1?a=1", "b"), std::nullopt);
  EXPECT_EQ(HXUrl::urlStringFindKey("", "b"), std::nullopt);
  EXPECT_EQ(HXUrl::appendToUrl("http://h/p", "a=1"), "http://h/p?a=1");
  EXPECT_EQ(HXUrl::appendToUrl("http://h/p?a=1", "b=2"), "http://h/p?a=1&b=2");
  EXPECT_EQ(HXUrl::paramaterKey("k", "v w"), "k=v w");
}

// Every spelling the connecting parser takes with user information: one, two and three
// slashes. No credential survives, and the host stays readable.
TEST(Url, MaskedForLogHidesCredentialsTheParserWouldSend) {
  using M = HXUrl::LogMask;
  struct Case {
    std::string in;
    M mask;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"rtmp://user:s3cret@live.example.com/app/key", M::UserInfo, "rtmp://****@live.example.com/app/key"},
      {"rtmp:/user:s3cret@live.example.com/app/key", M::UserInfo, "rtmp://****@live.example.com/app/key"},
      {"rtmp:///user:s3cret@live.example.com/app/key", M::UserInfo, "rtmp://****@live.example.com/app/key"},
      {"rtmp:///user:s3cret@live.example.com:1935/app/s3cret", M::UserInfoAndKey,
       "rtmp://****@live.example.com:1935/app/****"},
      {"rtsp:/admin:s3cret@10.0.0.8:554/stream", M::UserInfo, "rtsp://****@10.0.0.8:554/stream"},
      {"srt:///u:s3cret@live.example.com:9000?passphrase=s3cret", M::UserInfoAndKey,
       "srt://****@live.example.com:9000?****"},
      {"RTMP://User:s3cret@Live.Example.com/app", M::UserInfo, "rtmp://****@Live.Example.com/app"},
      {"http://user@host/path?a=b@c", M::UserInfo, "http://****@host/path?a=b@c"},
      {"rtmp://host", M::UserInfoAndKey, "rtmp://host"},
      {"rtmp://host/app/", M::UserInfoAndKey, "rtmp://host/app/"},
      // Not parsed: hidden whole, whatever it holds.
      {"rtmp:////user:s3cret@host/app", M::UserInfo, "****"},
      {"rtmp://us er:s3cret@host/app", M::UserInfo, "****"},
      {"user:s3cret@host/app", M::UserInfoAndKey, "****"},
      // No scheme: a local path, unchanged.
      {"/home/me/archive/Game-1.flv", M::UserInfoAndKey, "/home/me/archive/Game-1.flv"},
      {"file:///home/me/archive/Game-1.flv", M::UserInfoAndKey, "file:///home/me/archive/Game-1.flv"},
      {"", M::UserInfo, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    const std::string masked = HXUrl::maskedForLog(c.in, c.mask);
    EXPECT_EQ(masked, c.out);
    EXPECT_EQ(masked.find("s3cret"), std::string::npos);
  }
  EXPECT_EQ(HXUrl::maskUserInfoIn("rtmp:///user:s3cret@host/app failed; user:s3cret refused; s3cret",
                                  "rtmp:///user:s3cret@host/app"),
            "rtmp://****@host/app failed; **** refused; ****");
}

TEST(Additions, Md5) {
  EXPECT_EQ(HXAdditions::md5(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(HXAdditions::md5("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(HXAdditions::md5(std::string_view("abc\0def", 7)), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(HXAdditions::md5(std::vector<uint8_t>{'a', 'b', 'c'}), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Additions, SafeStringAndMove) {
  const json d = {{"a", "text"}, {"n", 5}, {"z", nullptr}};
  EXPECT_EQ(HXAdditions::safeStringForKey(d, "a"), "text");
  EXPECT_EQ(HXAdditions::safeStringForKey(d, "n"), 5);
  EXPECT_EQ(HXAdditions::safeStringForKey(d, "z"), "");
  EXPECT_EQ(HXAdditions::safeStringForKey(d, "missing"), "");

  std::vector<int> v = {1, 2, 3, 4};
  HXAdditions::moveObjectFromIndex(v, 0, 3);
  EXPECT_EQ(v, (std::vector<int>{2, 3, 4, 1}));
  HXAdditions::moveObjectFromIndex(v, 3, 0);
  EXPECT_EQ(v, (std::vector<int>{1, 2, 3, 4}));
  HXAdditions::moveObjectFromIndex(v, 9, 0);
  EXPECT_EQ(v, (std::vector<int>{1, 2, 3, 4}));
  json a = {"x", "y", "z"};
  HXAdditions::moveObjectFromIndex(a, 0, 2);
  EXPECT_EQ(a, (json{"y", "z", "x"}));
}

TEST(PlistNode, Tree) {
  const json data = {{"b", {1, "two"}}, {"A", true}, {"c", nullptr}, {"d", {{"x", 1.5}}}};
  auto root = HXPlistNode::plistNodeFromObject(data, "Root");
  EXPECT_EQ(root->type, "Dictionary");
  EXPECT_TRUE(root->isCollection());
  EXPECT_EQ(root->value, "4 items");
  EXPECT_EQ(root->description(), "Dictionary node with key Root");
  ASSERT_EQ(root->children.size(), 4u);
  EXPECT_EQ(root->children[0]->key, "A");
  EXPECT_EQ(root->children[0]->value, "true");
  EXPECT_EQ(root->children[1]->key, "b");
  EXPECT_EQ(root->children[1]->children[1]->key, "Item 1");
  EXPECT_EQ(root->children[1]->children[1]->type, "String");
  EXPECT_EQ(root->children[2]->type, "Null");
  EXPECT_EQ(root->children[2]->value, "null");
  EXPECT_EQ(root->children[3]->value, "1 item");
  EXPECT_EQ(root->children[3]->children[0]->type, "Number");
  EXPECT_EQ(root->children[3]->children[0]->value, "1.5");
}
