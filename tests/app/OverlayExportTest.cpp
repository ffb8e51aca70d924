// The overlay image export: the next program frame's overlays (none, or a half-transparent
// box) flattened into a transparent PNG of the rendered video size, read back with the
// PNG decoder; the first free number names the file; a folder that cannot be written
// (or none at all) reports the failure instead of a file.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

#include "app/HXOverlayExport.h"
#include "foundation/HXStillPicture.h"
#include "mixer/CompositeImage.h"
#include "mixer/NZImage.h"
#include "overlays/HXOverlayManager.h"
#include "platform/DispatchQueue.h"
#include "platform/Image.h"
#include "platform/Mutex.h"
#include "platform/PixelBuffer.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 36;

// Premultiplied b, g, r, a filling w x h with its lower left corner at (x, y).
CompositeImagePtr box(int w, int h, std::array<uint8_t, 4> bgra, double x, double y) {
  auto pb = PixelBuffer::create(w, h, kPixelFormatBGRA);
  PixelBufferLock lock(pb.get());
  for (int row = 0; row < h; ++row) {
    auto* p = static_cast<uint8_t*>(pb->baseAddress()) + std::size_t(row) * pb->bytesPerRow();
    for (int i = 0; i < w; ++i) std::copy(bgra.begin(), bgra.end(), p + i * 4);
  }
  return CompositeImage::withImage(std::make_shared<Image>(Image{pb, Rect2D::make(x, y, w, h)}));
}

struct Exports {
  Mutex mutex;
  std::vector<HXOverlayExport::Result> results GUARDED_BY(mutex);

  HXOverlayExport::Environment environment(const fs::path& folder) {
    HXOverlayExport::Environment e;
    e.folder = folder.string();
    e.renderedVideoSize = [] { return HXSize(kWidth, kHeight); };
    e.completionQueue = DispatchQueue::main();
    e.done = [this](const HXOverlayExport::Result& r) {
      MutexLock lock(mutex);
      results.push_back(r);
    };
    return e;
  }
  size_t count() {
    MutexLock lock(mutex);
    return results.size();
  }
  HXOverlayExport::Result last() {
    MutexLock lock(mutex);
    return results.back();
  }
  bool waitFor(size_t n) {
    return DispatchQueue::runMainUntil([&] { return count() >= n; }, std::chrono::seconds(60));
  }
};

HXStillPicture readPng(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return HXStillPicture::decode(bytes, true, HXStillPicture::Layout::RGBA);
}

std::array<uint8_t, 4> pixel(const HXStillPicture& picture, int x, int y) {
  const auto* p = picture.pixels.data() + (std::size_t(y) * picture.width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

}  // namespace

TEST(OverlayExport, NextFrameOverlaysBecomeATransparentPngOfTheRenderedSize) {
  TempDir dir;
  Exports exports;
  auto manager = HXOverlayManager::create({});
  const auto background = box(kWidth, kHeight, {0, 0, 0, 255}, 0, 0);

  // No overlay on air: the frame sends no list, and the export is fully transparent.
  auto first = HXOverlayExport::start(manager, exports.environment(dir.path()));
  manager->addOverlayToImage(background, kWidth, kHeight, 1);
  manager->addOverlayToImage(background, kWidth, kHeight, 1);  // one frame, one export
  ASSERT_TRUE(exports.waitFor(1));
  auto result = exports.last();
  ASSERT_TRUE(result.written) << result.error;
  EXPECT_EQ(fs::path(result.path), dir.path() / "overlayExport_0.png");
  auto picture = readPng(result.path);
  ASSERT_EQ(picture.width, kWidth) << picture.error;
  ASSERT_EQ(picture.height, kHeight);
  bool transparent = true;
  for (std::size_t i = 3; i < picture.pixels.size(); i += 4) transparent &= picture.pixels[i] == 0;
  EXPECT_TRUE(transparent);

  // A half-transparent red box over the top-left quarter keeps its colour and alpha.
  auto list = std::make_shared<std::vector<std::shared_ptr<NZImage>>>();
  list->push_back(std::make_shared<NZImage>(box(kWidth / 2, kHeight / 2, {0, 0, 100, 100}, 0, kHeight / 2)));
  auto second = HXOverlayExport::start(manager, exports.environment(dir.path()));
  second->captureOverlayImages(list);
  ASSERT_TRUE(exports.waitFor(2));
  result = exports.last();
  ASSERT_TRUE(result.written) << result.error;
  EXPECT_EQ(fs::path(result.path), dir.path() / "overlayExport_1.png");
  picture = readPng(result.path);
  ASSERT_EQ(picture.width, kWidth) << picture.error;
  const auto red = pixel(picture, 2, 2);
  EXPECT_NEAR(red[0], 255, 3);
  EXPECT_EQ(red[1], 0);
  EXPECT_EQ(red[2], 0);
  EXPECT_EQ(red[3], 100);
  EXPECT_EQ(pixel(picture, kWidth - 2, kHeight - 2)[3], 0);
  EXPECT_EQ(exports.count(), 2u);

  // Once the first is gone, its number is free again.
  fs::remove(dir.path() / "overlayExport_0.png");
  HXOverlayExport::start(manager, exports.environment(dir.path()))->captureOverlayImages(nullptr);
  ASSERT_TRUE(exports.waitFor(3));
  EXPECT_EQ(fs::path(exports.last().path), dir.path() / "overlayExport_0.png");
}

TEST(OverlayExport, FailedWriteIsReportedAsAFailure) {
  TempDir dir;
  Exports exports;
  auto manager = HXOverlayManager::create({});
  struct Case {
    const char* name;
    fs::path folder;
    HXSize size;
  };
  std::ofstream(dir.path() / "plain-file") << "not a folder";
  const Case cases[] = {
      {"folder is a file", dir.path() / "plain-file" / "exports", HXSize(kWidth, kHeight)},
      {"no rendered size yet", dir.path() / "exports", HXSize(0, 0)},
      {"no documents folder: never the working directory", "exports", HXSize(kWidth, kHeight)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto environment = exports.environment(c.folder);
    environment.renderedVideoSize = [size = c.size] { return size; };
    const size_t before = exports.count();
    HXOverlayExport::start(manager, std::move(environment))->captureOverlayImages(nullptr);
    ASSERT_TRUE(exports.waitFor(before + 1));
    const auto result = exports.last();
    EXPECT_FALSE(result.written);
    EXPECT_FALSE(result.error.empty());
    EXPECT_FALSE(fs::exists(result.path));
  }
}
