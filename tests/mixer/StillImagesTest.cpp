// Still pictures of the mixer: the splash picture (http(s) or the bundled file only,
// scaled once per output size) and the ad-break picture by ad trigger state.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../support/LogCapture.h"
#include "mixer/HXImageUtils.h"
#include "mixer/HXSplashImage.h"
#include "MixerTestSupport.h"

namespace {

// A 640 x 480 grey JPEG in a temporary file.
std::string writeSplashFile() {
  const auto path = std::filesystem::temp_directory_path() / ("splash-" + std::to_string(::getpid()) + ".jpg");
  std::vector<uint8_t> grey(640 * 480 * 4, 128);
  auto jpeg = HXImageUtils::encodeJpeg(grey, 640, 480, 0.7f);
  EXPECT_TRUE(jpeg);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(jpeg->data()), jpeg->size());
  return path.string();
}

struct SplashRig {
  std::string path = writeSplashFile();
  std::vector<std::string> fetched;
  std::shared_ptr<HXSplashImage> splash;
  SplashRig() {
    HXSplashImage::Environment e;
    e.defaultPath = path;
    e.queue = std::make_shared<InlineQueue>();
    e.fetch = [this](const std::string& url) -> std::optional<HXSplashImage::Bytes> {
      fetched.push_back(url);
      std::ifstream file(path, std::ios::binary);
      return HXSplashImage::Bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    };
    splash = HXSplashImage::create(e);
  }
  ~SplashRig() { std::filesystem::remove(path); }
};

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
      {"https://cdn.example.com/splash.jpg", true}, {"http://cdn.example.com/splash.jpg", true},
      {"file:///etc/passwd", false},                 {"/etc/passwd", false},
      {"ftp://example.com/splash.jpg", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    SplashRig rig;
    rig.splash->asyncSplashUpdate(c.url);
    EXPECT_EQ(rig.fetched.size(), c.fetched ? 1u : 0u);
    // A refused address leaves no picture loaded.
    EXPECT_EQ(rig.splash->splashImage(1920, 1080) != nullptr, c.fetched);
  }
}

TEST(SplashImage, SameAddressAgainOnlyLogs) {
  SplashRig rig;
  rig.splash->asyncSplashUpdate("https://cdn.example.com/a.jpg");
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
    const std::string got = !image ? "none" : image == mixer->blackImage() ? "black" : "splash";
    EXPECT_EQ(got, c.expected);
  }
}

}  // namespace
