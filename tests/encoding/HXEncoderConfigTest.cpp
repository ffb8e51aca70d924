/*
 * Tests HXEncoderConfig's handling of JSON presets, and EncoderInfo's profile mapping and copying.
 * Presets are merged into a config key by key, and each value keeps its JSON kind.
 * createEncoderDictionary turns the config back into the same object. The identifier from
 * generateUUID is checked against an HMAC from the openssl command-line tool rather than from
 * project code. The EncoderInfo tests check how a profile maps to a level, including its log line,
 * and which fields createWithInfo carries into a copy.
 */
#include <gtest/gtest.h>

#include "encoding/EncoderInfo.h"
#include "foundation/HXEncoderConfig.h"
#include "platform/Process.h"
#include "support/LogCapture.h"

namespace {

// Nineteen keys, the exact size the dictionary test expects back. is_custom true and uuid "X" let
// the overlay tests see both fields change.
nlohmann::json fullPreset() {
  return {{"short_name", "720p"},     {"description", "HD 720"}, {"width", 1280},
          {"height", 720},            {"max_bitrate", 4000000},  {"min_bitrate", 1000000},
          {"bitrate", 2500000},       {"frame_rate", 30},        {"max_key_frame", 2},
          {"codec", "h264"},          {"codec_profile", "main"}, {"codec_level", "4.1"},
          {"b_frames", 0},            {"audio_codec", "aac"},    {"audio_sample_rate", 48000},
          {"audio_bitrate", 128000},  {"audio_channels", 2},     {"is_custom", true},
          {"uuid", "X"}};
}

// HMAC-SHA256 hex computed by the openssl program, independent of our code.
std::string opensslHmacHex(const std::string& text, const std::string& key) {
  Process::Options options;
  options.executable = "sh";
  // sh receives "sh" as $0, the text as $1 and the key as $2, so the shell parses neither. printf
  // '%s' adds no newline to the hashed text. With -r, openssl prints the digest before the input
  // name, so the first 64 characters are the 32-byte digest in hex.
  options.arguments = {"-c", "printf '%s' \"$1\" | openssl dgst -sha256 -hmac \"$2\" -r", "sh", text, key};
  const auto result = Process::run(options);
  // EXPECT rather than ASSERT, so the helper still returns whatever was printed and the caller's
  // size check reports the failure.
  EXPECT_TRUE(result.succeeded()) << result.standardError;
  return result.standardOutput.substr(0, 64);
}

}  // namespace

TEST(HXEncoderConfigTest, DefaultsAndPresetOverlay) {
  HXEncoderConfig config;
  EXPECT_TRUE(config.shouldMonitorBitrate());
  EXPECT_FALSE(config.isCustom());
  EXPECT_EQ(config.encoderIndex(), 0);
  EXPECT_TRUE(config.name().is_null());

  config.updateWithEncoderPresets(fullPreset());
  EXPECT_EQ(config.name(), "720p");
  EXPECT_EQ(config.recommendedBitrate(), 2500000);
  EXPECT_EQ(config.keyFrameInterval(), 2);
  EXPECT_TRUE(config.isCustom());
  EXPECT_EQ(config.uuid(), "X");

  // Only two keys: the rest stays, is_custom goes back to false.
  config.updateWithEncoderPresets({{"short_name", "x"}, {"bitrate", 900000}});
  EXPECT_EQ(config.name(), "x");
  EXPECT_EQ(config.recommendedBitrate(), 900000);
  EXPECT_EQ(config.width(), 1280);
  EXPECT_FALSE(config.isCustom());

  HXEncoderConfig fresh;
  fresh.updateWithEncoderPresets({{"short_name", "x"}});
  // A fresh config answers a frame rate of 30 even though no overlay set frame_rate.
  EXPECT_FLOAT_EQ(fresh.frameRate().get<float>(), 30.0f);

  // Values keep their JSON kind.
  fresh.updateWithEncoderPresets({{"width", "1920"}});
  EXPECT_TRUE(fresh.width().is_string());
  // integerValue parses the string "1920" into a number, while width() still holds the string.
  EXPECT_EQ(HXEncoderConfig::integerValue(fresh.width()), 1920);
}

TEST(HXEncoderConfigTest, IsCustomAndNonObjects) {
  HXEncoderConfig config;
  config.updateWithEncoderPresets({{"is_custom", true}});
  EXPECT_TRUE(config.isCustom());
  config.updateWithEncoderPresets({{"is_custom", false}});
  EXPECT_FALSE(config.isCustom());
  config.setIsCustom(true);
  // An array, a string and JSON null are each ignored as a whole. The isCustom set by setIsCustom
  // stays true, and no name appears.
  for (const nlohmann::json& notObject : {nlohmann::json::array({1, 2}), nlohmann::json("text"), nlohmann::json()}) {
    config.updateWithEncoderPresets(notObject);
    EXPECT_TRUE(config.isCustom());
    EXPECT_TRUE(config.name().is_null());
  }
}

TEST(HXEncoderConfigTest, DictionaryFormAlwaysCustom) {
  HXEncoderConfig config;
  config.updateWithEncoderPresets(fullPreset());
  config.setIsCustom(false);
  config.setShouldMonitorBitrate(false);
  // Neither setter shows in the form. is_custom is written as true, the monitor flag and
  // encoderIndex are left out, and the form holds exactly the 19 preset keys.
  const nlohmann::json form = config.createEncoderDictionary();
  EXPECT_EQ(form["is_custom"], true);
  EXPECT_EQ(form.size(), 19u);
  EXPECT_FALSE(form.contains("encoderIndex"));
  nlohmann::json expected = fullPreset();
  EXPECT_EQ(form, expected);
  // Round trip.
  HXEncoderConfig back;
  back.updateWithEncoderPresets(form);
  EXPECT_EQ(back.createEncoderDictionary(), form);
}

TEST(HXEncoderConfigTest, IdentifierRecomputedIndependently) {
  HXEncoderConfig config;
  config.updateWithEncoderPresets(fullPreset());
  config.generateUUID();
  const std::string uuid = config.uuid().get<std::string>();

  // The hashed text joins, without separators, description "HD 720", short_name "720p", bitrate
  // "2500000", max_key_frame "2", codec_level "4.1" and codec_profile "main". The key is
  // short_name.
  const std::string hex = opensslHmacHex("HD 720720p250000024.1main", "720p");
  ASSERT_EQ(hex.size(), 64u);
  std::string expected;
  // Each of the first 16 hex characters becomes two upper-case hex digits of its character code,
  // with a dash before characters 4, 6, 8 and 10. That gives 8-4-4-4-12 groups: 32 digits plus 4
  // dashes, 36 characters. A leading 'a', for example, gives "61".
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) expected += '-';
    expected += fmt::format("{:02X}", static_cast<unsigned char>(hex[i]));
  }
  EXPECT_EQ(uuid, expected);
  ASSERT_EQ(uuid.size(), 36u);
  // Every byte is the code of a lower-case hex digit.
  for (size_t i = 0; i + 1 < uuid.size(); i += 2) {
    // Steps over a dash, so that each pair read is one byte of the identifier.
    if (uuid[i] == '-') ++i;
    const int byte = std::stoi(uuid.substr(i, 2), nullptr, 16);
    EXPECT_TRUE((byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'f')) << uuid;
  }
}

TEST(HXEncoderConfigTest, IdentifierDependsOnlyOnItsSixFields) {
  HXEncoderConfig a, b;
  a.updateWithEncoderPresets(fullPreset());
  auto other = fullPreset();
  // Width, height, audio bitrate and frame rate are outside the six hashed fields, so the
  // identifiers still match. A bitrate one unit higher changes the hashed text and with it the
  // identifier.
  other["width"] = 640;
  other["height"] = 360;
  other["audio_bitrate"] = 64000;
  other["frame_rate"] = 60;
  b.updateWithEncoderPresets(other);
  a.generateUUID();
  b.generateUUID();
  EXPECT_EQ(a.uuid(), b.uuid());
  b.setRecommendedBitrate(2500001);
  b.generateUUID();
  EXPECT_NE(a.uuid(), b.uuid());
}

TEST(HXEncoderConfigTest, TextForms) {
  // textForm prints a whole double without a fraction, passes strings through and gives "" for
  // null. integerValue truncates 2.9, answers 0 for a non-numeric string and saturates 1e300 to
  // INT64_MAX.
  EXPECT_EQ(HXEncoderConfig::textForm(2500000), "2500000");
  EXPECT_EQ(HXEncoderConfig::textForm(2.0), "2");
  EXPECT_EQ(HXEncoderConfig::textForm(1.5), "1.5");
  EXPECT_EQ(HXEncoderConfig::textForm("4.1"), "4.1");
  EXPECT_EQ(HXEncoderConfig::textForm(nullptr), "");
  EXPECT_EQ(HXEncoderConfig::integerValue(2.9), 2);
  EXPECT_EQ(HXEncoderConfig::integerValue("abc"), 0);
  EXPECT_EQ(HXEncoderConfig::integerValue(1e300), INT64_MAX);
}

TEST(EncoderInfoTest, ProfileLevelMapping) {
  struct Case {
    nlohmann::json profile;
    EncoderInfo::VideoProfileLevel expected;
    bool logged;
  };
  using P = EncoderInfo::VideoProfileLevel;
  // "Baseline" and "main-high" map to Main without a log, and null maps to Main silently. Only the
  // empty string and "extended" produce the unsupported-profile line.
  const Case cases[] = {
      {"High", P::H264HighAutoLevel, false},        {"Main", P::H264MainAutoLevel, false},
      {"Baseline", P::H264MainAutoLevel, false},    {"Constrained High", P::H264HighAutoLevel, false},
      {"main-high", P::H264MainAutoLevel, false},   {nullptr, P::H264MainAutoLevel, false},
      {"", P::H264MainAutoLevel, true},             {"extended", P::H264MainAutoLevel, true},
  };
  for (const auto& c : cases) {
    LogCapture log;
    HXEncoderConfig config;
    config.setCodecProfile(c.profile);
    config.setCodecLevel("4.1");
    EXPECT_EQ(EncoderInfo::appleVideoProfileLevel(&config), c.expected) << c.profile;
    // For null the line is built with empty brackets, and the case expects that line to be absent.
    const std::string line = fmt::format("Unsupported video profile settings: [{}] : [4.1]",
                                         c.profile.is_string() ? c.profile.get<std::string>() : "");
    EXPECT_EQ(log.contains(line), c.logged) << c.profile;
  }
}

TEST(EncoderInfoTest, NamesCopiesAndText) {
  EncoderInfo empty;
  // A default-constructed EncoderInfo answers "Undefined" as its stream name; one built on a named
  // config answers the config's name.
  EXPECT_EQ(empty.streamName(), "Undefined");

  auto config = std::make_shared<HXEncoderConfig>();
  config->setName("720p");
  config->setCodec("h264");
  config->setRecommendedBitrate(2500000);
  config->setWidth(1280);
  config->setHeight(720);
  EncoderInfo info(config);
  info.setType(EncoderInfo::kTypeHardwareH264);
  info.setBufferCount(7);
  info.setVideoTimescale(60000);
  info.setMaxSegmentDuration(5.0f);
  info.setVideoPosition(99);
  info.setAudioOnly(true);
  info.setEncodedFilePath("/tmp/x.mp4");
  EXPECT_EQ(info.streamName(), "720p");
  EXPECT_EQ(info.ToString(), "Encoder Info: codec = h264 \nbitrate = 2500000 \n width = 1280 \n height = 720");

  // createWithInfo shares the same config pointer. It carries over type, buffer count, timescale,
  // position, the audio-only flag and segment duration, but leaves the encoded file path empty.
  auto copy = EncoderInfo::createWithInfo(info);
  EXPECT_EQ(copy->encoderConfig(), config);
  EXPECT_EQ(copy->type(), 2);
  EXPECT_EQ(copy->bufferCount(), 7);
  EXPECT_EQ(copy->videoTimescale(), 60000);
  EXPECT_EQ(copy->videoPosition(), 99);
  EXPECT_TRUE(copy->audioOnly());
  EXPECT_FLOAT_EQ(copy->maxSegmentDuration(), 5.0f);
  EXPECT_TRUE(copy->encodedFilePath().empty());
}
