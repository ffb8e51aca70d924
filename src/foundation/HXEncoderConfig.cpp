/*
 * Turns preset values held as loose JSON into numbers and text, moves presets in and out of the
 * record, and derives its identifier. integerValue and doubleValue coerce any JSON kind to a
 * number. textForm gives the stable text for each field, and computeUUID concatenates those texts
 * and hashes them with OpenSSL's HMAC-SHA256. generateUUID stores the result only when hashing
 * succeeded.
 */
#include "foundation/HXEncoderConfig.h"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cmath>
#include <limits>

namespace {

int64_t truncateToInteger(double d) {
  // NaN and the infinities give 0.
  if (!std::isfinite(d)) return 0;
  // Values beyond the 64-bit range clamp instead of overflowing the conversion.
  if (d >= 9.2e18) return std::numeric_limits<int64_t>::max();
  if (d <= -9.2e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

}  // namespace

int64_t HXEncoderConfig::integerValue(const nlohmann::json& v) {
  // JSON integers are read directly, without passing through a double, so 9007199254740993 stays
  // exact.
  if (v.is_number_integer()) return v.get<int64_t>();
  return truncateToInteger(doubleValue(v));
}

double HXEncoderConfig::doubleValue(const nlohmann::json& v) {
  if (v.is_number()) return v.get<double>();
  if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
  if (v.is_string()) {
    try {
      // stod parses a leading number and ignores the rest: "25.5fps" gives 25.5. Text such as
      // "abc", or text out of range, throws and gives 0.
      return std::stod(v.get<std::string>());
    } catch (...) {
      return 0.0;
    }
  }
  return 0.0;
}

std::string HXEncoderConfig::textForm(const nlohmann::json& v) {
  if (v.is_null()) return {};
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "1" : "0";
  // Unsigned is tested first, because nlohmann also reports unsigned values as integers; this way
  // values above the int64 range print in full.
  if (v.is_number_unsigned()) return fmt::format("{}", v.get<uint64_t>());
  if (v.is_number_integer()) return fmt::format("{}", v.get<int64_t>());
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // Whole floats below 1e15 print without a fraction, so 2500000.0 gives "2500000", the same as
    // the integer 2500000. A preset's identifier therefore does not depend on which kind it used.
    // 1.5 stays "1.5".
    if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e15)
      return fmt::format("{}", static_cast<int64_t>(d));
    return fmt::format("{}", d);
  }
  // Arrays and objects fall back to their compact JSON text.
  return v.dump();
}

void HXEncoderConfig::updateWithEncoderPresets(const nlohmann::json& presets) {
  if (!presets.is_object()) return;
  // A key present with a null value still replaces the field with null.
  const auto take = [&](const char* key, nlohmann::json& field) {
    if (auto it = presets.find(key); it != presets.end()) field = *it;
  };
  take("short_name", name_);
  take("description", descript_);
  take("width", width_);
  take("height", height_);
  take("max_bitrate", maxBitrate_);
  take("min_bitrate", minBitrate_);
  take("bitrate", recommendedBitrate_);
  take("frame_rate", frameRate_);
  take("max_key_frame", keyFrameInterval_);
  take("codec", codec_);
  take("codec_profile", codecProfile_);
  take("codec_level", codecLevel_);
  take("b_frames", bFrames_);
  take("audio_codec", audioCodec_);
  take("audio_sample_rate", audioSampleRate_);
  take("audio_bitrate", audioBitrate_);
  take("audio_channels", audioChannels_);
  take("uuid", uuid_);
  const auto custom = presets.find("is_custom");
  // Only a present key counts. A boolean is taken as it is; anything else goes through
  // integerValue, so "1" or 2 mean custom and "yes" does not.
  isCustom_ = custom != presets.end() &&
              (custom->is_boolean() ? custom->get<bool>() : integerValue(*custom) != 0);
  // This runs after the overlay, so a preset whose frame_rate is null also ends at 30.
  if (frameRate_.is_null()) frameRate_ = 30.0f;
}

nlohmann::json HXEncoderConfig::createEncoderDictionary() const {
  // The keys mirror those read by updateWithEncoderPresets, so the dictionary reads back into the
  // same fields. is_custom is written true whatever isCustom_ holds.
  return {{"short_name", name_},
          {"description", descript_},
          {"width", width_},
          {"height", height_},
          {"max_bitrate", maxBitrate_},
          {"min_bitrate", minBitrate_},
          {"bitrate", recommendedBitrate_},
          {"frame_rate", frameRate_},
          {"max_key_frame", keyFrameInterval_},
          {"codec", codec_},
          {"codec_profile", codecProfile_},
          {"codec_level", codecLevel_},
          {"b_frames", bFrames_},
          {"audio_codec", audioCodec_},
          {"audio_sample_rate", audioSampleRate_},
          {"audio_bitrate", audioBitrate_},
          {"audio_channels", audioChannels_},
          {"is_custom", true},
          {"uuid", uuid_}};
}

std::string HXEncoderConfig::computeUUID() const {
  // The parts are joined without separators, so different splits of the same characters give the
  // same identifier.
  const std::string text = textForm(descript_) + textForm(name_) + textForm(recommendedBitrate_) +
                           textForm(keyFrameInterval_) + textForm(codecLevel_) + textForm(codecProfile_);
  const std::string key = textForm(name_);

  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  // An empty key is valid for HMAC; OpenSSL only needs a non-null pointer.
  static const unsigned char kNoKey = 0;
  const unsigned char* keyBytes =
      key.empty() ? &kNoKey : reinterpret_cast<const unsigned char*>(key.data());
  if (!HMAC(EVP_sha256(), keyBytes, static_cast<int>(key.size()),
            reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest, &digestLength) ||
      digestLength < 8) {
    return {};
  }
  std::string hex;
  for (unsigned int i = 0; i < digestLength; ++i) hex += fmt::format("{:02x}", digest[i]);

  // The UUID's 16 bytes are the character codes of the first 16 hex digits.
  std::string uuid;
  for (int i = 0; i < 16; ++i) {
    // Dashes go before characters 4, 6, 8 and 10, grouping the 16 bytes as 4-2-2-2-6. Each byte is
    // written as two upper-case digits, so the digit 'a' becomes "61" and '0' becomes "30"; the
    // result is 36 characters.
    if (i == 4 || i == 6 || i == 8 || i == 10) uuid += '-';
    uuid += fmt::format("{:02X}", static_cast<unsigned char>(hex[static_cast<size_t>(i)]));
  }
  return uuid;
}

void HXEncoderConfig::generateUUID() {
  std::string uuid = computeUUID();
  // A failed hash leaves the previous uuid_ in place.
  if (!uuid.empty()) uuid_ = std::move(uuid);
}
