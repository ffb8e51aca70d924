// Overlays and watermarks on the recorded program: a page snapshot fed through the
// overlay manager the engine gives the video mixer, the pre-broadcast notice rendered
// once by the watermark manager and the debug watermark's panel, all found again by
// decoding the recording.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <vector>

#include "app/HXEngine.h"
#include "foundation/HXAdvancedSettings.h"
#include "foundation/HXSettings.h"
#include "audio/HXAudioMixer.h"
#include "audio/HXAudioObject.h"
#include "mixer/HXVideoMixer.h"
#include "mixer/NZImage.h"
#include "overlays/HXDebugWatermark.h"
#include "overlays/HXOverlayManager.h"
#include "overlays/HXWatermarkManager.h"
#include "platform/Image.h"
#include "platform/Keychain.h"
#include "platform/NotificationCenter.h"
#include "platform/PixelBuffer.h"
#include "platform/UserDefaults.h"
#include "support/ProgramRecording.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using namespace program_recording;

namespace {

// Premultiplied b, g, r, a filling w x h at (x, y) of the program.
std::shared_ptr<Image> box(int w, int h, std::array<uint8_t, 4> bgra, double x = 0, double y = 0) {
  auto pb = PixelBuffer::create(w, h, kPixelFormatBGRA);
  PixelBufferLock lock(pb.get());
  for (int row = 0; row < h; ++row) {
    auto* p = static_cast<uint8_t*>(pb->baseAddress()) + std::size_t(row) * pb->bytesPerRow();
    for (int i = 0; i < w; ++i) std::copy(bgra.begin(), bgra.end(), p + i * 4);
  }
  return std::make_shared<Image>(Image{pb, Rect2D::make(x, y, w, h)});
}

// One output page on air: an opaque green banner over the top-right quarter of the program
// (the debug watermark's panel takes the top left).
class GreenBannerPage : public HXOverlayViewControllerProtocol {
 public:
  explicit GreenBannerPage(HXSettings& settings) : settings_(settings) {}
  OverlayList getRenderedOverlays() override {
    const auto size = settings_.renderedVideoSize();
    const int w = size.width() / 2, h = size.height() / 2;
    if (w <= 0 || h <= 0 || taken_.exchange(true)) return nullptr;  // one snapshot, composited on every frame
    auto list = std::make_shared<std::vector<std::shared_ptr<NZImage>>>();
    list->push_back(std::make_shared<NZImage>(CompositeImage::withImage(box(w, h, {0, 200, 0, 255}, w, h))));
    return list;
  }
  bool addSelectedOverlaysToActive() override { return true; }
  void clearActiveOverlays() override {}

 private:
  HXSettings& settings_;
  std::atomic<bool> taken_{false};
};

// The notice view as the manager sees it: a white 560 x 100 point box, one pixel a point.
class WhiteNotice : public HXWatermarkNoticeViewsProtocol {
 public:
  void setViewHidden(int32_t, bool) override {}
  void setCountdownText(const std::string&) override {}
  Rendering renderView(int32_t kind) override {
    if (kind != HXWatermarkManager::kHXWatermarkTypePrebroadcast) return {};
    return {box(560, 100, {255, 255, 255, 255}), 560};
  }
};

TEST(EngineOverlay, OverlayAndWatermarkReachTheRecording) {
  if (HXEngine::shared()) GTEST_SKIP() << "needs an engine of its own: ctest runs each suite in its own process";
  ToneSource tone("strevio_overlay");
  ASSERT_TRUE(tone.started());
  TempDir home;
  setenv("HOME", home.path().c_str(), 1);
  setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
  setenv("XDG_DOCUMENTS_DIR", (home.path() / "Documents").c_str(), 1);
  UserDefaults defaults(home.path() / "defaults.json");
  Keychain keychain(home.path() / "keychain");

  HXEngine::Options options;
  options.resourcesDir = fs::path(STREVIO_SOURCE_DIR) / "resources";
  options.defaults = &defaults;
  options.keychain = &keychain;
  options.videoOptions.x264Preset = "ultrafast";
  options.videoOptions.allowHardware = false;
  options.archiveFolder = (home.path() / "archive").string();
  options.makeWatermarkNoticeViews = [] { return std::make_shared<WhiteNotice>(); };
  fs::create_directories(options.archiveFolder);
  const auto engine = HXEngine::create(options);
  ASSERT_NE(engine, nullptr);
  ASSERT_TRUE(engine->overlayManager());
  auto& advanced = engine->settings().advanced();
  advanced.setEnableAutomaticEncodingSettings(false);
  advanced.setSelectedVideoSize(HXSize{640, 360});
  advanced.setSelectedFrameRate(30);

  ASSERT_TRUE(eventually([&] { return engine->videoMixer()->processingThreadStarted(); }));
  ASSERT_TRUE(eventually([&] { return colourOnCamera1(*engine, HXColor{1, 0, 0, 1}); }));
  engine->videoMixer()->setActiveInput(1);

  // The operator puts the page on air; the pre-broadcast test shows its notice.
  auto page = std::make_shared<GreenBannerPage>(engine->settings());
  engine->overlayManager()->setOverlayVC(page);
  NotificationCenter::defaultCenter().post("OverlayAdd");
  EXPECT_EQ(engine->overlayManager()->currentOverlayStatus(), 1);
  ASSERT_TRUE(engine->watermarkManager()->addWatermark(HXWatermarkManager::kHXWatermarkTypePrebroadcast));
  ASSERT_TRUE(eventually([&] {
    return engine->watermarkManager()->hasRenderedWatermark(HXWatermarkManager::kHXWatermarkTypePrebroadcast);
  }));
  // The Debug menu's watermark: its panel of the station's eight lines (no text drawing
  // here) in the top left corner, about half the width and height of the program.
  engine->watermarkManager()->setDebugWatermarkActive(true);
  ASSERT_TRUE(eventually([&] {
    auto debug = engine->watermarkManager()->debugWatermark();
    return debug && debug->base()->pixels->width() > 1;
  }));
  {
    // The station's lines: the live time from the status model and the memory in use
    // are known; no temperature reading exists.
    const std::string text = engine->watermarkManager()->debugWatermark()->string();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 8) << text;
    EXPECT_NE(text.find(" \n 00:00:00 \n "), std::string::npos) << text;
    EXPECT_NE(text.find("MB "), std::string::npos) << text;
  }

  std::shared_ptr<HXBaseDevice> microphone;
  ASSERT_TRUE(eventually([&] { return (microphone = tone.microphone(*engine)) != nullptr; }));
  auto audio1 = std::dynamic_pointer_cast<HXAudioObject>(engine->audioMixer()->getObjectForEnum(13));
  ASSERT_NE(audio1, nullptr);
  audio1->setSelectedDevice(microphone);

  engine->settings().setCurrentSessionIsOffline(true);
  engine->serviceManager().initializeServices(true);
  const fs::path recording = recordProgram(*engine, home.path() / "Recordings");
  ASSERT_FALSE(recording.empty());

  struct Region {
    const char* crop;
    std::array<int, 3> rgb;  // expected red, green, blue
  };
  const std::vector<Region> regions = {
      {"crop=iw/8:ih/8:iw*5/8:ih/8", {0, 200, 0}},              // the banner, top right
      {"crop=iw/16:ih/32:iw/32:ih/32", {64, 0, 0}},               // the debug panel over the program
      {"crop=iw/8:ih/16:iw*5/8:ih*15/32", {255, 255, 255}},      // the notice, right of centre
      {"crop=iw/4:ih/8:0:ih*7/8", {255, 0, 0}},                   // the program, bottom left
  };
  for (const auto& r : regions) {
    SCOPED_TRACE(r.crop);
    const auto rgb = frameColour(recording, 9, r.crop);
    ASSERT_EQ(rgb.size(), 3u);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(rgb[k], r.rgb[k], 40) << k;
  }
}

}  // namespace
