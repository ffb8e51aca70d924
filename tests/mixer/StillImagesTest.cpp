// Still pictures of the mixer: the splash picture (https or the bundled file only,
// scaled once per output size) and the ad-break picture by ad trigger state.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "../support/LogCapture.h"
#include "mixer/HXImageUtils.h"
#include "mixer/HXSplashImage.h"
#include "MixerTestSupport.h"

namespace {

// A 640 x 480 grey JPEG in a temporary file.
std::string writeSplashFile() {
  // The process id in the name keeps test processes running at once from writing the same file.
  const auto path = std::filesystem::temp_directory_path() / ("splash-" + std::to_string(::getpid()) + ".jpg");
  // 640 x 480 pixels at 4 bytes each, every byte 128, so the encoded JPEG is a flat grey picture.
  std::vector<uint8_t> grey(640 * 480 * 4, 128);
  auto jpeg = HXImageUtils::encodeJpeg(grey, 640, 480, 0.7f);
  EXPECT_TRUE(jpeg);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(jpeg->data()), jpeg->size());
  return path.string();
}

// Every test gets its own file. The fetch hook records each address it is asked for and always
// answers with that same file's bytes, so a test can count fetches whatever the address.
struct SplashRig {
  std::string path = writeSplashFile();
  std::vector<std::string> fetched;
  std::shared_ptr<HXSplashImage> splash;
  SplashRig() {
    HXSplashImage::Environment e;
    e.defaultPath = path;
    e.queue = std::make_shared<InlineQueue>();
    // The hook captures `this`, so a rig must stay where it was built; a copied or moved rig would
    // leave the hook writing into the old object.
    e.fetch = [this](const std::string& url) -> std::optional<HXSplashImage::Bytes> {
      fetched.push_back(url);
      std::ifstream file(path, std::ios::binary);
      return HXSplashImage::Bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    };
    splash = HXSplashImage::create(e);
  }
  ~SplashRig() { std::filesystem::remove(path); }
};

// A 640 x 480 picture fitted by height into 1920 x 1080 is scaled by 1080 / 480 = 2.25, giving
// 1440 x 1080. Into 1280 x 720 it is scaled by 1.5, giving 960 x 720.
TEST(SplashImage, FourByThreePictureScaledOncePerOutputSizeAtLowerLeft) {
  SplashRig rig;
  LogCapture log;
  EXPECT_EQ(rig.splash->splashImage(1920, 1080), nullptr);  // starts the default load
  auto first = rig.splash->splashImage(1920, 1080);
  ASSERT_TRUE(first);
  EXPECT_DOUBLE_EQ(first->extent().origin.x, 0);
  EXPECT_DOUBLE_EQ(first->extent().origin.y, 0);
  EXPECT_DOUBLE_EQ(first->width(), 1440);
  EXPECT_DOUBLE_EQ(first->height(), 1080);
  EXPECT_EQ(rig.splash->splashImage(1920, 1080), first);  // not rebuilt every frame
  // Exactly one scale log line, although three calls asked for 1920 x 1080, shows that the scaled
  // picture is cached for each output size.
  EXPECT_EQ(log.count("scaled ad image by 2.250000"), 1);
  auto smaller = rig.splash->splashImage(1280, 720);
  EXPECT_DOUBLE_EQ(smaller->height(), 720);
}

TEST(SplashImage, OnlyWebAddressesAreFetched) {
  struct Case {
    std::string url;
    bool fetched;
  };
  const Case cases[] = {
      {"https://cdn.example.com/splash.jpg", true}, {"http://cdn.example.com/splash.jpg", false},
      {"file:///etc/passwd", false},                 {"/etc/passwd", false},
      {"ftp://example.com/splash.jpg", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // Each address gets a fresh rig, so the fetch count starts at zero.
    SplashRig rig;
    rig.splash->asyncSplashUpdate(c.url);
    EXPECT_EQ(rig.fetched.size(), c.fetched ? 1u : 0u);
    // A refused address leaves no picture loaded.
    EXPECT_EQ(rig.splash->splashImage(1920, 1080) != nullptr, c.fetched);
  }
}

uint32_t pngCrc(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    // `0u - (c & 1u)` is all ones when the low bit is set and zero otherwise, so the polynomial is
    // XORed in without a branch.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

// PNG stores its integers big-endian, so the highest byte is pushed first.
void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}

void pngChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
  put32(out, uint32_t(data.size()));
  // The CRC covers the chunk type and data but not the length, so it starts after the length is
  // written.
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  put32(out, pngCrc(out.data() + start, out.size() - start));
}

// A PNG of a few dozen bytes whose header declares `width` x `height` RGBA pixels.
std::vector<uint8_t> tinyPngDeclaring(uint32_t width, uint32_t height) {
  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> ihdr;
  put32(ihdr, width);
  put32(ihdr, height);
  // Bit depth 8, colour type 6 (RGBA), then compression, filter and interlace all 0.
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  pngChunk(out, "IHDR", ihdr);
  // This data is far too short for any large declared size, so only a check of the header can
  // refuse the picture without a full decode.
  pngChunk(out, "IDAT", {0x78, 0x9C, 0x63, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01});
  pngChunk(out, "IEND", {});
  return out;
}

// A JPEG start whose frame header declares `width` x `height`.
std::vector<uint8_t> tinyJpegDeclaring(uint16_t width, uint16_t height) {
  // Height comes before width in this frame header, each as two big-endian bytes.
  return {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, uint8_t(height >> 8), uint8_t(height), uint8_t(width >> 8),
          uint8_t(width), 0x03, 0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01, 0xFF, 0xD9};
}

long peakKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // ru_maxrss is a high-water mark that never falls, so a later difference shows how far the peak
  // grew.
  return usage.ru_maxrss;
}

TEST(SplashImage, PictureLargerThanTheLargestOutputIsRefusedBeforeDecoding) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* error;
  };
  // The 3841 x 10 case has a tiny area, which shows each side is checked on its own. With
  // 4000000000 x 1, the byte count at 4 bytes a pixel exceeds 32 bits.
  const Case cases[] = {
      {"png 16000 x 16000", tinyPngDeclaring(16000, 16000), "picture is 16000 x 16000, larger than the largest"},
      {"png 3841 x 10", tinyPngDeclaring(3841, 10), "picture is 3841 x 10, larger than the largest"},
      {"png 4000000000 x 1", tinyPngDeclaring(4000000000u, 1), "picture is 4000000000 x 1, larger"},
      {"jpeg 65000 x 65000", tinyJpegDeclaring(65000, 65000), "picture is 65000 x 65000, larger than the largest"},
  };
  const long before = peakKilobytes();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Inputs this small keep any growth in the peak down to the decoder, not the test data.
    EXPECT_LT(c.bytes.size(), 100u);
    LogCapture log;
    EXPECT_EQ(HXSplashImage::decodePicture(c.bytes), nullptr);
    const auto messages = log.messages();
    const std::string expected = std::string("Splash image refused: ") + c.error;
    // `rfind(expected, 0) == 0` is a prefix test, so a log line may go on past the quoted text, as
    // the shortened third case needs.
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(),
                            [&](const std::string& m) { return m.rfind(expected, 0) == 0; }))
        << (messages.empty() ? std::string("no log line") : messages.back());
  }
  // The 16000 x 16000 picture would have taken 1 GB.
  EXPECT_LT(peakKilobytes() - before, 64 * 1024);
}

TEST(SplashImage, SameAddressAgainOnlyLogs) {
  SplashRig rig;
  rig.splash->asyncSplashUpdate("https://cdn.example.com/a.jpg");
  // The capture starts after the first request, so only the repeat's log lines are checked.
  LogCapture log;
  rig.splash->asyncSplashUpdate("https://cdn.example.com/a.jpg");
  EXPECT_EQ(rig.fetched.size(), 1u);
  EXPECT_TRUE(log.contains("No need to update splash image"));
}

TEST(AdBreakImage, ByAdTriggerState) {
  struct Case {
    int32_t state;
    int32_t serviceType;
    int32_t liveInput;
    bool audioOnly;
    const char* expected;  // "none", "black", "splash"
  };
  const Case cases[] = {
      {0, 2, 1, false, "none"},   {1, 2, 1, false, "splash"}, {1, 1, 1, false, "black"},
      {2, 2, 1, false, "black"},  {3, 2, 1, false, "black"},  {3, 2, 19, false, "none"},
      {3, 2, 1, true, "none"},    {7, 2, 1, false, "none"},
  };
  // One rig serves every case; each case builds its own mixer.
  SplashRig rig;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    MixerTestEnv env;
    auto e = env.mixerEnvironment();
    e.adVideoState = [&] { return c.state; };
    e.streamingServiceType = [&] { return c.serviceType; };
    e.isAudioOnlyBroadcast = [&] { return c.audioOnly; };
    e.splashImage = rig.splash;
    auto mixer = HXVideoMixer::create(e);
    mixer->setActiveInput(c.liveInput);
    auto image = mixer->getAdBreakImage();
    // A black picture is recognised by pointer identity with the mixer's own black image; any
    // other non-null picture counts as the splash.
    const std::string got = !image ? "none" : image == mixer->blackImage() ? "black" : "splash";
    EXPECT_EQ(got, c.expected);
  }
}

}  // namespace
