/*
 * Tests lookup tables and small value types of the capture layer without devices or threads. It
 * covers source-ID kinds and names including out-of-range IDs, frame-rate codes, interlace
 * detection from format names, how Apple device formats build names per media type, HXSize
 * truncation and JSON archiving, and the mapping between session presets and indexes. Each test
 * builds its values directly and compares results against literal expectations.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "capture/AVScreenShackPresetTransformer.h"
#include "capture/HXAppleDeviceFormat.h"
#include "capture/HXCameraConstants.h"
#include "foundation/HXSize.h"
#include "support/LogCapture.h"

TEST(HXCameraConstants, KindsNamesAndValidityOverTheWholeTable) {
  // One row holds an ID, its expected name and the expected answer of each kind predicate.
  struct Row {
    int32_t id;
    const char* name;
    bool camera, audio, video, ad, valid;
  };
  // Rows sit at the edges of each range: 1 and 8 for cameras, 13 and 16 for audio, 19 and 20 for
  // ads, then 22, 25 and 26 past the last named source, plus -1 and the smallest int32.
  const Row rows[] = {
      {0, "<NONE>", false, false, false, false, true},
      {1, "Camera 1", true, false, false, false, true},
      {8, "Camera 8", true, false, false, false, true},
      {9, "PIP Camera", true, false, false, false, true},
      {10, "OCR Camera", true, false, false, false, true},
      {11, "Background Source", true, false, false, false, true},
      {12, "Main Audio", false, true, false, false, true},
      {13, "Audio 1", false, true, false, false, true},
      {16, "Audio 4", false, true, false, false, true},
      {17, "Video Clip", false, false, true, false, true},
      {18, "Replay Clip", false, false, true, false, true},
      {19, "Local Ad", false, false, true, true, true},
      {20, "Local Ad B", false, false, true, true, true},
      {21, "Live View", false, false, false, false, true},
      {22, "Invalid Source Enum", false, false, false, false, false},
      {25, "Invalid Source Enum", false, false, false, false, false},
      {26, "Invalid Source Enum", false, false, false, false, false},
      {-1, "Invalid Source Enum", false, false, false, false, false},
      {INT32_MIN, "Invalid Source Enum", false, false, false, false, false},
  };
  for (const Row& r : rows) {
    // Tags any failure with the row's ID, since one loop covers every row.
    SCOPED_TRACE(r.id);
    EXPECT_EQ(HXCameraConstants::SourceString(r.id), r.name);
    EXPECT_EQ(HXCameraConstants::SourceIsTypeOfCamera(r.id), r.camera);
    EXPECT_EQ(HXCameraConstants::SourceIsTypeOfAudio(r.id), r.audio);
    EXPECT_EQ(HXCameraConstants::SourceIsTypeOfVideo(r.id), r.video);
    EXPECT_EQ(HXCameraConstants::SourceIsTypeOfVideoAd(r.id), r.ad);
    EXPECT_EQ(HXCameraConstants::SourceIsValidType(r.id), r.valid);
  }
  // The output and overlay slots take their names from the table directly.
  EXPECT_EQ(HXCameraConstants::SourceTableName(22), "Program Output 1");
  // SourceTableName names slots that SourceString reports as invalid: 22 gives "Program Output 1"
  // here but "Invalid Source Enum" above.
  EXPECT_EQ(HXCameraConstants::SourceTableName(25), "Overlay Output");
  EXPECT_EQ(HXCameraConstants::SourceTableName(26), "Invalid Source Enum");
}

TEST(HXCameraConstants, FrameRateCodes) {
  // An unknown code gives 0; known codes are hundredths of a frame per second, 5994 giving 59.94.
  EXPECT_EQ(HXCameraConstants::FrameRateFloat(9999), 0.0f);
  EXPECT_FLOAT_EQ(HXCameraConstants::FrameRateFloat(5994), 59.94f);
  EXPECT_FLOAT_EQ(HXCameraConstants::FrameRateFloat(2997), 29.97f);
  // A negative code is read as unsigned, so -1 becomes 4294967295 and then divides by 100.
  EXPECT_FLOAT_EQ(HXCameraConstants::FrameRateFloat(-1), 4294967295.0f / 100.0f);
}

TEST(HXBaseDeviceFormat, InterlaceFollowsEveryRenaming) {
  HXBaseDeviceFormat format;
  EXPECT_FALSE(format.isInterlaced());
  // Detection is case-sensitive: "1080i59.94" and "HD 1080i50" count as interlaced, "1080I59.94",
  // "1080p" and the empty name do not.
  for (const auto& [name, interlaced] : {std::pair{"1080i59.94", true}, std::pair{"1080p", false},
                                         std::pair{"1080I59.94", false}, std::pair{"HD 1080i50", true},
                                         std::pair{"", false}}) {
    format.setName(name);
    EXPECT_EQ(format.isInterlaced(), interlaced) << name;
  }
  // Setting the type flips the kind predicates, so a Blackmagic format no longer reports itself as
  // Apple.
  format.setType(HXBaseDeviceFormat::kTypeBlackMagic);
  EXPECT_TRUE(format.isBlackMagic());
  EXPECT_FALSE(format.isApple());
}

TEST(HXAppleDeviceFormat, NamesAndFieldsByMediaType) {
  auto video = std::make_shared<HXCaptureDeviceFormat>();
  video->mediaType = HXCaptureDeviceFormat::MediaType::Video;
  video->formatNameExtension = "YUYV 4:2:2";
  video->width = 1280;
  video->height = 720;
  HXAppleDeviceFormat v(video, 3);
  // A video format's name is its extension followed by "width x height", and its sample rate stays
  // 0.
  EXPECT_EQ(v.name(), "YUYV 4:2:2, 1280 x 720");
  EXPECT_TRUE(v.isApple());
  EXPECT_EQ(v.index(), 3);
  EXPECT_EQ(v.width(), 1280);
  EXPECT_EQ(v.height(), 720);
  EXPECT_EQ(v.sampleRate(), 0.0f);

  AudioStreamBasicDescription pcm;
  pcm.sampleRate = 44100.0;
  pcm.formatID = HXAudioDescription::kAudioFormatLinearPCM;
  pcm.formatFlags = HXAudioDescription::kAudioFormatFlagIsSignedInteger;
  pcm.bitsPerChannel = 16;
  pcm.channelsPerFrame = 2;
  auto audio = std::make_shared<HXCaptureDeviceFormat>();
  audio->mediaType = HXCaptureDeviceFormat::MediaType::Audio;
  audio->streamDescription = pcm;
  audio->channelLayoutName = "Stereo";
  HXAppleDeviceFormat a(audio, 0);
  // The layout names the channels, so the format name leaves the count out.
  EXPECT_EQ(a.name(), "16-bit Integer, 44100 Hz, Stereo");
  EXPECT_EQ(a.sampleRate(), 44100.0f);
  EXPECT_EQ(a.bitDepth(), 16);
  EXPECT_EQ(a.width(), 0);

  audio->channelLayoutName = "";
  // Without a layout name, the channel count appears between the bit depth and the rate.
  EXPECT_EQ(HXAppleDeviceFormat::nameForFormat(audio.get()), "16-bit Integer, 2 channels, 44100 Hz");
  audio->streamDescription->formatID = 0x61616320;  // not linear PCM: the extension names it
  audio->formatNameExtension = "AAC";
  EXPECT_EQ(HXAppleDeviceFormat::nameForFormat(audio.get()), "AAC");
  audio->formatNameExtension.clear();
  // A format that is neither linear PCM nor named by an extension has no name, and neither does
  // one without a stream description.
  EXPECT_EQ(HXAppleDeviceFormat::nameForFormat(audio.get()), std::nullopt);
  audio->streamDescription.reset();
  EXPECT_EQ(HXAppleDeviceFormat::nameForFormat(audio.get()), std::nullopt);

  auto muxed = std::make_shared<HXCaptureDeviceFormat>();
  muxed->mediaType = HXCaptureDeviceFormat::MediaType::Muxed;
  // Muxed formats are named by subtype, and a code outside the list gives "Unknown".
  for (const auto& [subtype, name] :
       {std::pair{hxFourCC("dvc "), "DV"}, std::pair{hxFourCC("mp1s"), "MPEG-1 System"},
        std::pair{hxFourCC("mp2p"), "MPEG-2 Program"}, std::pair{hxFourCC("mp2t"), "MPEG-2 Transport"},
        std::pair{hxFourCC("abcd"), "Unknown"}}) {
    muxed->mediaSubtype = subtype;
    EXPECT_EQ(HXAppleDeviceFormat::nameForFormat(muxed.get()), name);
  }
  muxed->width = 720;
  muxed->height = 480;
  // Records log output while the muxed format is built, which logs "Muxed Device".
  LogCapture log;
  HXAppleDeviceFormat m(muxed, 1);
  EXPECT_TRUE(log.contains("Muxed Device"));
  EXPECT_EQ(m.width(), 720);

  // A null capture format still keeps its index; its name is empty and its type is 1.
  HXAppleDeviceFormat none(nullptr, 5);
  EXPECT_EQ(none.type(), 1);
  EXPECT_EQ(none.index(), 5);
  EXPECT_EQ(none.name(), "");
  EXPECT_EQ(video->localizedName(), std::nullopt);
}

TEST(HXSize, TruncatesFormatsAndArchives) {
  // Fractions are truncated, not rounded: 1279.9 becomes 1279 and 719.5 becomes 719.
  HXSize size = HXSize::initWithSize(1279.9, 719.5);
  EXPECT_EQ(size.width(), 1279);
  EXPECT_EQ(size.height(), 719);
  EXPECT_EQ(size.stringValue(), "1279 x 719");
  EXPECT_EQ(HXSize(1280, 720).stringValue(), "1280 x 720");
  EXPECT_EQ(size.size(), (Size2D{1279.0, 719.0}));

  const nlohmann::json archived = HXSize(1280, 720).archive<nlohmann::json>();
  // Archiving writes height and width as numbers; the round trip goes through text so parsing is
  // exercised too.
  EXPECT_EQ(archived, (nlohmann::json{{"height", 720}, {"width", 1280}}));
  auto back = HXSize::unarchive(nlohmann::json::parse(archived.dump()));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, HXSize(1280, 720));
  // A string height or a non-object input makes unarchive return nothing.
  EXPECT_FALSE(HXSize::unarchive(nlohmann::json{{"height", "720"}, {"width", 1280}}));
  EXPECT_FALSE(HXSize::unarchive(nlohmann::json::array()));
}

TEST(AVScreenShackPresetTransformer, PresetsAndIndexes) {
  AVScreenShackPresetTransformer t;
  EXPECT_TRUE(AVScreenShackPresetTransformer::allowsReverseTransformation());
  EXPECT_EQ(t.transformedValue("AVCaptureSessionPreset1280x720"), 7);
  EXPECT_EQ(t.transformedValue("AVCaptureSessionPresetLow"), 0);
  EXPECT_EQ(t.transformedValue("AVCaptureSessionPresetPhoto"), 8);
  // Only full preset names are mapped, so the bare size has no index.
  EXPECT_EQ(t.transformedValue("1280x720"), std::nullopt);
  EXPECT_EQ(t.reverseTransformedValue(9), std::nullopt);
  EXPECT_EQ(t.reverseTransformedValue(-1), std::nullopt);
  // Indexes 0 through 8 round-trip through a preset name, while 9 and -1 have none.
  for (int i = 0; i <= 8; ++i) EXPECT_EQ(t.transformedValue(*t.reverseTransformedValue(i)), i);
}
