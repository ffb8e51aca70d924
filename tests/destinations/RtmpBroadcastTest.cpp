// A custom destination's broadcast: protocol from the typed address, the output URL with
// percent-encoded credentials that never reach the log, and its stored record.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "destinations/HXRtmpBroadcast.h"
#include "support/LogCapture.h"

namespace {

nlohmann::json record(const std::string& rtmpUrl, const std::string& streamName, const std::string& username = "",
                      const std::string& password = "") {
  return {{"identifier", "B1"}, {"title", "Game"},          {"rtmpUrl", rtmpUrl},
          {"streamName", streamName}, {"username", username}, {"password", password}};
}

std::vector<std::string> absoluteUrlLines(const LogCapture& log) {
  std::vector<std::string> out;
  for (const auto& m : log.messages())
    if (m.rfind("Absolute URL: [", 0) == 0) out.push_back(m);
  return out;
}

}  // namespace

TEST(RtmpBroadcast, ProtocolFollowsTheCaseSensitiveAddressPrefix) {
  const struct {
    const char* address;
    int32_t protocol;
  } cases[] = {
      {"udp://239.0.0.1:1234", HXBaseBroadcast::kProtocolUDP},
      {"srt://host:9000", HXBaseBroadcast::kProtocolSRT},
      {"rtmp://server/app", HXBaseBroadcast::kProtocolRTMP},
      {"server/app", HXBaseBroadcast::kProtocolRTMP},
      {"UDP://239.0.0.1:1234", HXBaseBroadcast::kProtocolRTMP},
      {"SRT://host:9000", HXBaseBroadcast::kProtocolRTMP},
      {"", HXBaseBroadcast::kProtocolRTMP},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(HXRtmpBroadcast::protocolForAddress(c.address), c.protocol);
    EXPECT_EQ(HXRtmpBroadcast(record(c.address, "key"), "default").protocol(), c.protocol);
  }
}

TEST(RtmpBroadcast, UrlFromServerStreamAndCredentials) {
  const struct {
    const char* server;
    const char* stream;
    const char* user;
    const char* password;
    const char* logged;         // the "Absolute URL" line's address (stream key masked)
    const char* absolute;       // the parsed URL's text; "" when not checked
    const char* host;           // "" when the URL must be absent
    const char* urlUser;        // decoded user in the URL; "" for none
  } cases[] = {
      {"rtmp://server/app/", "/key", "", "", "rtmp://server/app/****", "rtmp://server/app/key", "server", ""},
      {"rtmp://server/app///", "///key", "", "", "rtmp://server/app/****", "rtmp://server/app/key", "server", ""},
      {"server/app", "key", "", "", "rtmp://server/app/****", "rtmp://server/app/key", "server", ""},
      {"rtmps://server/app", "key", "", "", "rtmps://server/app/****", "rtmps://server/app/key", "server", ""},
      {"rtmpt://server/app", "key", "", "", "rtmpt://server/app/****", "rtmpt://server/app/key", "server", ""},
      // Upper case is not a scheme here: "rtmp://" goes in front of the whole text.
      {"RTMP://server/app", "key", "", "", "rtmp://RTMP//****", "", "RTMP", ""},
      {"UDP://239.0.0.1:1234", "", "", "", "rtmp://UDP//****", "", "UDP", ""},
      {"udp://239.0.0.1:1234/", "", "", "", "udp://239.0.0.1:1234", "", "239.0.0.1", ""},
      {"srt://relay:9000", "", "", "", "srt://relay:9000", "", "relay", ""},
      {"srt://relay:9000/", "live", "", "", "srt://relay:9000/live", "srt://relay:9000/live", "relay", ""},
      {"rtmp://server/app", "", "", "", "rtmp://server/app", "rtmp://server/app", "server", ""},
      // Credentials only as a pair.
      {"rtmp://server/app", "key", "user", "", "rtmp://server/app/****", "rtmp://server/app/key", "server", ""},
      {"rtmp://server/app", "key", "", "secret", "rtmp://server/app/****", "rtmp://server/app/key", "server", ""},
      {"rtmp://server/app", "key", "user", "secret", "rtmp://server/app/****", "rtmp://user:secret@server/app/key",
       "server", "user"},
      // Reserved characters are percent-encoded, so the URL stays valid and decodes back.
      {"rtmp://server/app", "key", "us@er:1/ x", "p@ss:/ w%rd#?", "rtmp://server/app/****",
       "rtmp://us%40er%3A1%2F%20x:p%40ss%3A%2F%20w%25rd%23%3F@server/app/key", "server", "us@er:1/ x"},
      {"udp://239.0.0.1:1234", "", "u", "p", "udp://239.0.0.1:1234", "", "239.0.0.1", "u"},
      // A blank does not form a URL: nothing of it is logged.
      {"rtmp://server/my app", "key", "", "", "****", "", "", ""},
      {"rtmp://server/app", "my key", "", "", "****", "", "", ""},
      // User info typed into the address is kept in the URL but not in the log.
      {"rtmp://me:typed@server/app", "key", "", "", "rtmp://server/app/****", "rtmp://me:typed@server/app/key",
       "server", "me"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.server) + " | " + c.stream + " | " + c.user);
    LogCapture log;
    HXRtmpBroadcast b(record(c.server, c.stream, c.user, c.password), "default");
    EXPECT_EQ(absoluteUrlLines(log), std::vector<std::string>{"Absolute URL: [" + std::string(c.logged) + "]"});

    const auto url = b.url();
    if (std::string(c.host).empty()) {
      EXPECT_FALSE(url.has_value());
      continue;
    }
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->host(), c.host);
    if (*c.absolute) {
      EXPECT_EQ(url->absoluteUrlString(), c.absolute);
    }
    if (*c.urlUser) {
      EXPECT_EQ(url->user(), c.urlUser);
    } else {
      EXPECT_FALSE(url->user().has_value());
    }
    if (*c.user && *c.password) {
      EXPECT_EQ(url->password(), c.password);
    }
  }
}

TEST(RtmpBroadcast, CredentialsNeverReachTheLog) {
  LogCapture log;
  HXRtmpBroadcast b(record("rtmp://server/app", "key", "operator-name", "hunter2-secret"), "default");
  b.configureUrl();
  ASSERT_TRUE(b.url().has_value());
  for (const auto& line : log.messages()) {
    EXPECT_EQ(line.find("hunter2-secret"), std::string::npos) << line;
    EXPECT_EQ(line.find("operator-name"), std::string::npos) << line;
  }
  EXPECT_EQ(log.count("Absolute URL: [rtmp://server/app/****]"), 2);
}

TEST(RtmpBroadcast, PercentEncodingKeepsOnlyUnreservedCharacters) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  const std::string encoded = HXRtmpBroadcast::percentEncodeUserInfo(all);
  std::string decoded;
  for (size_t i = 0; i < encoded.size(); ++i) {
    const char c = encoded[i];
    if (c == '%') {
      ASSERT_LE(i + 2, encoded.size() - 1);
      decoded.push_back(static_cast<char>(std::stoi(encoded.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' || c == '~') << c;
      decoded.push_back(c);
    }
  }
  EXPECT_EQ(decoded, all);
  EXPECT_EQ(HXRtmpBroadcast::percentEncodeUserInfo("a-Z_0.9~"), "a-Z_0.9~");
  EXPECT_EQ(HXRtmpBroadcast::percentEncodeUserInfo("@:/ "), "%40%3A%2F%20");
}

TEST(RtmpBroadcast, UserInfoIsRemovedFromLoggedAddresses) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"rtmp://u:p@host/app/key", "rtmp://host/app/key"},
      {"rtmp://u%40x:p%3A@host:1935/app", "rtmp://host:1935/app"},
      {"rtmp://a@b@host/app", "rtmp://host/app"},
      {"rtmp://host/app/key@x", "rtmp://host/app/key@x"},
      {"srt://u:p@host:9000?streamid=a@b", "srt://host:9000?streamid=a@b"},
      {"udp://u:p@239.0.0.1:1234", "udp://239.0.0.1:1234"},
      {"rtmp://host", "rtmp://host"},
      {"", ""},
      // One and three slashes: the connecting parser still finds user info there.
      {"rtmp:/u:secret@host/app", "rtmp://****@host/app"},
      {"rtmp:///u:secret@host/app", "rtmp://****@host/app"},
  };
  for (const auto& c : cases) EXPECT_EQ(HXRtmpBroadcast::removeUserInfo(c.in), c.out) << c.in;
}

TEST(RtmpBroadcast, LeadingAndTrailingRemoval) {
  using O = std::optional<std::string>;
  const struct {
    O text;
    O match;
    O leading;
    O trailing;
  } cases[] = {
      {"///a//b//", "/", "a//b//", "///a//b"},
      {"abab-ab", "ab", "-ab", "abab-"},
      {"////", "/", "", ""},
      {"", "/", "", ""},
      {"a", "", "a", "a"},  // an empty match removes nothing (and does not loop)
      {std::nullopt, "/", std::nullopt, std::nullopt},
      {"a/", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.value_or("(none)") + " / " + c.match.value_or("(none)"));
    EXPECT_EQ(HXRtmpBroadcast::removeLeadingStringFrom(c.text, c.match), c.leading);
    EXPECT_EQ(HXRtmpBroadcast::removeTrailingStringFrom(c.text, c.match), c.trailing);
  }
}

TEST(RtmpBroadcast, RecordHoldsPresentMembersAndNeverThePassword) {
  const nlohmann::json full = {{"identifier", "ID-1"}, {"title", "Final"},          {"rtmpUrl", "rtmp://s/app"},
                               {"streamName", "k"},     {"username", ""},          {"password", "secret"}};
  HXRtmpBroadcast b(full, "other");
  nlohmann::json expected = full;
  expected.erase("password");
  EXPECT_EQ(b.toDict(), expected);
  EXPECT_EQ(b.identifierString(), "ID-1");
  EXPECT_EQ(b.title(), "Final");
  EXPECT_EQ(b.password(), "secret");
  EXPECT_EQ(b.presetsName(), "other");
  // No preset chosen: no rendition.
  EXPECT_EQ(b.selectedEncoderConfig(), nullptr);
  EXPECT_TRUE(b.profileDictionary().empty());

  // Missing members, members that are not text and records that are not objects leave
  // the fields empty.
  for (const nlohmann::json& sparse : {nlohmann::json::object(), nlohmann::json{{"title", 5}, {"rtmpUrl", nullptr}},
                                       nlohmann::json(42), nlohmann::json::array()}) {
    SCOPED_TRACE(sparse.dump());
    HXRtmpBroadcast s(sparse, "default");
    EXPECT_EQ(s.toDict(), nlohmann::json::object());
    EXPECT_FALSE(s.identifierString().has_value());
    EXPECT_FALSE(s.title().has_value());
    EXPECT_FALSE(s.rtmpUrl().has_value());
    EXPECT_EQ(s.protocol(), HXBaseBroadcast::kProtocolRTMP);
  }
}
