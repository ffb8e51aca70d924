// Picture-in-picture: reference-space scaling, box and corner crops (with the degenerate
// inputs that fall back to the whole frame), pictures rendered back and checked by pixel,
// the compositing chain, the source list and the hot keys.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>

#include "capture/DeviceTestSupport.h"
#include "foundation/HXColor.h"
#include "mixer/HXBaseAVObject.h"
#include "mixer/HXMixerControlProtocol.h"
#include "mixer/HXPipManager.h"
#include "mixer/ImageRenderer.h"
#include "mixer/NZImage.h"
#include "platform/Image.h"
#include "platform/PixelBuffer.h"

namespace {

// Used to feed non-finite coordinates into the geometry helpers.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Rgb {
  int r, g, b;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};
constexpr Rgb kRed{255, 0, 0}, kBlue{0, 0, 255}, kWhite{255, 255, 255}, kGreen{0, 255, 0};

// A BGRA picture over (0, 0, w, h) coloured by a function of the working-space pixel centre.
std::shared_ptr<Image> makePicture(int w, int h, const std::function<Rgb(double, double)>& color) {
  auto pixels = PixelBuffer::create(w, h, kPixelFormatBGRA);
  PixelBufferLock lock(pixels.get());
  auto* base = static_cast<uint8_t*>(pixels->baseAddress());
  for (int row = 0; row < h; ++row) {
    for (int x = 0; x < w; ++x) {
      const Rgb c = color(x + 0.5, h - row - 0.5);
      uint8_t* p = base + row * pixels->bytesPerRow() + x * 4;
      // Bytes go in BGRA order, fully opaque.
      p[0] = uint8_t(c.b), p[1] = uint8_t(c.g), p[2] = uint8_t(c.r), p[3] = 255;
    }
  }
  return std::make_shared<Image>(Image{pixels, Rect2D::make(0, 0, w, h)});
}

// The program picture, drawn back into pixels.
struct Rendered {
  std::shared_ptr<PixelBuffer> pixels;
  int height;
  // Reverses makePicture's flip: with height 720, y = 0.5 reads row 719, and fractional
  // coordinates floor to the pixel they fall in.
  Rgb at(double x, double y) const {
    PixelBufferLock lock(pixels.get());
    const auto* p = static_cast<const uint8_t*>(pixels->baseAddress()) +
                    (height - 1 - int(std::floor(y))) * pixels->bytesPerRow() + int(std::floor(x)) * 4;
    return {p[2], p[1], p[0]};
  }
};

Rendered render(const NZImage& image, int w, int h) {
  auto target = PixelBuffer::create(w, h, kPixelFormatBGRA);
  ImageRenderer renderer;
  // A failed render is recorded as a test failure, but the buffer is still returned.
  EXPECT_TRUE(renderer.render(*image.ciImage(), *target));
  return {target, h};
}

bool near(Rgb a, Rgb b) {
  // Allows up to 8 levels per channel so filtered edges and colour conversion still match.
  return std::abs(a.r - b.r) <= 8 && std::abs(a.g - b.g) <= 8 && std::abs(a.b - b.b) <= 8;
}

// A quadrilateral seen in perspective: bottom left, bottom right, top right, top left.
const std::array<Point2D, 4> kQuad = {Point2D{720, 120}, Point2D{1180, 80}, Point2D{1120, 560}, Point2D{780, 620}};

// The corners run counter-clockwise with y up, so the inside lies left of every edge and each
// cross product must be zero or positive; points on an edge count as inside.
bool insideQuad(double x, double y) {
  for (int i = 0; i < 4; ++i) {
    const Point2D a = kQuad[i], b = kQuad[(i + 1) % 4];
    if ((b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x) < 0) return false;
  }
  return true;
}

// Red inside the quadrilateral, blue on the left half, white elsewhere.
Rgb sourcePattern(double x, double y) {
  if (insideQuad(x, y)) return kRed;
  return x < 640 ? kBlue : kWhite;
}

// True when the pattern is one colour within `r` source pixels (no edge to blur).
bool uniformAround(double x, double y, double r) {
  const Rgb c = sourcePattern(x, y);
  for (double dx : {-r, 0.0, r})
    for (double dy : {-r, 0.0, r})
      if (!(sourcePattern(x + dx, y + dy) == c)) return false;
  return true;
}

class FakeSlot : public HXBaseAVObject {
 public:
  // Carries only an ID, an active flag and an image-device flag.
  FakeSlot(int32_t id, bool active, bool image, Environment env)
      : HXBaseAVObject("slot " + std::to_string(id), id, std::move(env)), image_(image) {
    setIsActiveSource(active);
  }
  bool isImageDevice() const override { return image_; }

 private:
  bool image_;
};

class FakeMixer : public HXMixerControlProtocol {
 public:
  std::shared_ptr<HXBaseAVObject> getObjectForEnum(int32_t id) const override {
    auto it = slots.find(id);
    return it == slots.end() ? nullptr : it->second;
  }
  std::vector<std::shared_ptr<HXBaseAVObject>> cameraSlots() const override {
    // Cameras are slots 1 to 4 in ID order, skipping any not added; IDs such as 9 and 10 are never
    // cameras.
    std::vector<std::shared_ptr<HXBaseAVObject>> cameras;
    for (int32_t id = 1; id <= 4; ++id)
      if (auto s = getObjectForEnum(id)) cameras.push_back(s);
    return cameras;
  }
  std::shared_ptr<HXBaseDevice> selectedDeviceForSource(int32_t id) const override {
    auto it = devices.find(id);
    return it == devices.end() ? nullptr : it->second;
  }
  // The active input is always 1 and every transition is refused.
  int32_t activeInput() const override { return 1; }
  void setActiveInput(int32_t) override {}
  bool allowTransition() const override { return true; }
  bool transitionFromSource(int32_t, int32_t, int32_t) override { return false; }

  std::map<int32_t, std::shared_ptr<HXBaseAVObject>> slots;
  std::map<int32_t, std::shared_ptr<HXBaseDevice>> devices;
};

class PipManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HXPipManager::Environment env;
    env.notificationCenter = &dev.center;
    // Reads programHeight on every call, so a test can change it mid-way, as setting it to 0 does.
    env.renderedHeight = [this] { return programHeight; };
    manager = HXPipManager::create(env);
    manager->setVideoMixer(mixer);
  }

  std::shared_ptr<HXVideoFrame> makeFrame(int32_t sourceID, std::shared_ptr<Image> image) {
    auto frame = std::make_shared<HXVideoFrame>();
    frame->setSourceID(sourceID);
    frame->setCiImage(std::move(image));
    // Each frame starts with PIP on, the default output rectangle and all four crop points at (-1,
    // -1), the unset value these tests use; the crop type is left as built.
    frame->setPipActive(true);
    frame->setPipOutputRect(HXPipManager::kDefaultOutputRect);
    for (int i = 0; i < 4; ++i) setPoint(*frame, i, {-1, -1});
    return frame;
  }
  static void setPoint(HXVideoFrame& f, int i, Point2D p) {
    if (i == 0) f.setPipCropPoint0(p);
    if (i == 1) f.setPipCropPoint1(p);
    if (i == 2) f.setPipCropPoint2(p);
    if (i == 3) f.setPipCropPoint3(p);
  }
  std::shared_ptr<HXBaseDevice> addDevice(int32_t id, bool active = true, bool image = false) {
    // Slot and device share the ID; adding the same ID again replaces both.
    mixer->slots[id] = std::make_shared<FakeSlot>(id, active, image,
                                                  HXBaseAVObject::Environment{dev.clock, &dev.center, nullptr});
    auto device = std::make_shared<HXBaseDevice>(dev.deviceEnvironment());
    device->setPipActive(true);
    mixer->devices[id] = device;
    return device;
  }
  NZImage background(int w, int h) const {
    // A plain green program picture that holds no frames.
    return NZImage(CompositeImage::withColor({0, 1, 0, 1}, Rect2D::make(0, 0, w, h)));
  }

  DeviceTestEnv dev;
  double programHeight = 720;
  std::shared_ptr<FakeMixer> mixer = std::make_shared<FakeMixer>();
  std::shared_ptr<HXPipManager> manager;
};

TEST(PipGeometry, ReferenceSpaceScaling) {
  struct Case {
    double w, h, program;
    float inputScale, inputOffset, outputScale;
  } cases[] = {
      {1920, 1080, 1080, 1.5f, 0, 1.5f},
      {1440, 1080, 1080, 1.5f, 240, 1.5f},  // 4:3: equal bands left and right
      {1280, 720, 720, 1, 0, 1},
      {2560, 720, 0, 1, -640, 0},  // wider than 16:9 loses equal parts; no program height
  };
  // The expected values fit inputScale = h / 720, inputOffset = (1280 × inputScale − w) / 2 and
  // outputScale = program / 720: 1440 x 1080 gives 1.5 and (1920 − 1440) / 2 = 240 of band, while
  // 2560 x 720 gives −640, the part cut off each side.
  for (const Case& c : cases) {
    const auto s = HXPipManager::frameScale(c.w, c.h, c.program);
    EXPECT_NEAR(s.inputScale, c.inputScale, 1e-4) << c.w << "x" << c.h;
    EXPECT_NEAR(s.inputOffset, c.inputOffset, 1e-2) << c.w << "x" << c.h;
    EXPECT_FLOAT_EQ(s.outputScale, c.outputScale) << c.w << "x" << c.h;
  }
  const auto s43 = HXPipManager::frameScale(1440, 1080, 1080);
  // Reference x 160 maps to 160 × 1.5 − 240 = 0 and x 1120 to 1680 − 240 = 1440, the source's
  // right edge; y 720 maps to 1080.
  EXPECT_NEAR(HXPipManager::referenceToSource({160, 0}, s43).x, 0, 1e-2);
  EXPECT_NEAR(HXPipManager::referenceToSource({1120, 720}, s43).x, 1440, 1e-2);
  EXPECT_NEAR(HXPipManager::referenceToSource({1120, 720}, s43).y, 1080, 1e-2);

  // Whole 1080p source on the default rectangle of a 1080p program.
  const Rect2D out = HXPipManager::kDefaultOutputRect;
  // The default rectangle {720, 405, 480, 270} scaled by 1.5 is {1080, 607.5, 720, 405}, so a
  // 1920-wide source shrinks by 720 / 1920 = 0.375 both ways and moves to the rectangle's origin.
  auto t = HXPipManager::placement(Rect2D::make(0, 0, 1920, 1080),
                                   Rect2D::make(out.origin.x * 1.5, out.origin.y * 1.5, out.size.width * 1.5,
                                                out.size.height * 1.5));
  ASSERT_TRUE(t);
  EXPECT_DOUBLE_EQ(t->sx, 0.375);
  EXPECT_DOUBLE_EQ(t->sy, 0.375);
  EXPECT_DOUBLE_EQ(t->tx, 1080);
  EXPECT_DOUBLE_EQ(t->ty, 607.5);
  // A source without width, a target without height or a NaN size give no placement.
  EXPECT_FALSE(HXPipManager::placement(Rect2D::make(0, 0, 0, 1080), out));
  EXPECT_FALSE(HXPipManager::placement(Rect2D::make(0, 0, 1920, 1080), Rect2D::make(0, 0, 480, 0)));
  EXPECT_FALSE(HXPipManager::placement(Rect2D::make(0, 0, kNaN, 1080), out));
}

TEST(PipGeometry, BoxCrops) {
  struct Case {
    Point2D p0, p2;
    std::optional<Rect2D> box;
  } cases[] = {
      {{0, 0}, {640, 360}, Rect2D::make(0, 0, 640, 360)},
      {{100, 50}, {420, 290}, Rect2D::make(100, 50, 320, 240)},
      {{100, 50}, {100, 290}, std::nullopt},  // no width
      {{100, 50}, {420, 50}, std::nullopt},   // no height
      {{420, 290}, {100, 50}, std::nullopt},  // corners swapped
      {{kNaN, 0}, {640, 360}, std::nullopt},
  };
  // The box runs from p0 as bottom left to p2 as top right; zero width or height, swapped corners
  // or NaN give no box.
  for (const Case& c : cases) EXPECT_EQ(HXPipManager::boxCropRect(c.p0, c.p2), c.box) << c.p0.x << "," << c.p0.y;
}

TEST(PipGeometry, CornerCropsStraightenToTheFrame) {
  const double w = 1280, h = 720;
  const std::array<Point2D, 4> target = {Point2D{0, 0}, Point2D{w, 0}, Point2D{w, h}, Point2D{0, h}};
  struct Case {
    const char* name;
    std::array<Point2D, 4> p;
    bool valid;
  } cases[] = {
      {"frame corners", target, true},
      {"perspective quad", kQuad, true},
      {"rotated square", {Point2D{640, 60}, Point2D{940, 360}, Point2D{640, 660}, Point2D{340, 360}}, true},
      {"three on a line", {Point2D{0, 0}, Point2D{100, 100}, Point2D{200, 200}, Point2D{0, 300}}, false},
      {"fourth on an edge line", {Point2D{0, 0}, Point2D{400, 0}, Point2D{400, 300}, Point2D{200, 0}}, false},
      {"one point", {Point2D{5, 5}, Point2D{5, 5}, Point2D{5, 5}, Point2D{5, 5}}, false},
      {"not finite", {Point2D{0, 0}, Point2D{kNaN, 0}, Point2D{w, h}, Point2D{0, h}}, false},
  };
  for (const Case& c : cases) {
    // Each valid matrix must send the four points, in order, onto the frame's corners within half
    // a pixel; collinear or coincident points, a NaN or a frame without width or height give none.
    auto m = HXPipManager::perspectiveMatrix(c.p, w, h);
    ASSERT_EQ(m.has_value(), c.valid) << c.name;
    if (!m) continue;
    for (int i = 0; i < 4; ++i) {
      auto d = HXPipManager::applyMatrix(*m, c.p[i]);
      ASSERT_TRUE(d) << c.name;
      EXPECT_NEAR(d->x, target[i].x, 0.5) << c.name << " corner " << i;
      EXPECT_NEAR(d->y, target[i].y, 0.5) << c.name << " corner " << i;
    }
  }
  EXPECT_FALSE(HXPipManager::perspectiveMatrix(kQuad, 0, h));
  EXPECT_FALSE(HXPipManager::perspectiveMatrix(kQuad, w, 0));
}

// Each crop rendered over a green 1280 x 720 program: the output rectangle {720, 405,
// 480, 270} shows the expected part of the source, with green around it.
TEST_F(PipManagerTest, CropsRenderedOntoTheOutputRectangle) {
  using Expect = std::function<Rgb(double u, double v, bool& check)>;
  // Where the whole frame is expected: the pattern at the matching source point.
  const Expect whole = [](double u, double v, bool& check) {
    // Output point (u, v) in the rectangle should show source point (u × 1280, v × 720), checked
    // only where the pattern is uniform within 6 pixels.
    check = uniformAround(u * 1280, v * 720, 6);
    return sourcePattern(u * 1280, v * 720);
  };
  // Crop type 0 is a box from points 0 and 2, type 1 a four-corner crop; a degenerate crop or the
  // unknown type 7 falls back to the whole frame.
  struct Case {
    const char* name;
    int32_t cropType;
    std::array<Point2D, 4> points;
    Expect expect;
  } cases[] = {
      {"no crop", 0, {Point2D{-1, -1}, Point2D{-1, -1}, Point2D{-1, -1}, Point2D{-1, -1}}, whole},
      {"box crop, bottom left quarter", 0, {Point2D{0, 0}, Point2D{-1, -1}, Point2D{640, 360}, Point2D{0, 360}},
       [](double u, double v, bool& check) {
         // The bottom left quarter is stretched over the whole rectangle, so (u, v) maps to (u ×
         // 640, v × 360).
         check = uniformAround(u * 640, v * 360, 4);
         return sourcePattern(u * 640, v * 360);
       }},
      {"corner crop of the quadrilateral", 1, kQuad, [](double, double, bool& check) {
         // Straightening the quadrilateral fills the rectangle with its red inside, so every
         // sample is checked.
         check = true;
         return kRed;
       }},
      {"corner crop, collinear corners", 1, {Point2D{0, 0}, Point2D{100, 100}, Point2D{200, 200}, Point2D{0, 300}},
       whole},
      {"box crop without area", 0, {Point2D{300, 300}, Point2D{-1, -1}, Point2D{300, 500}, Point2D{0, 0}}, whole},
      {"unknown crop type", 7, kQuad, whole},
  };
  const Rect2D out = HXPipManager::kDefaultOutputRect;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto frame = makeFrame(3, makePicture(1280, 720, sourcePattern));
    frame->setPipCropType(c.cropType);
    for (int i = 0; i < 4; ++i) setPoint(*frame, i, c.points[i]);
    // Re-adding source 3 each round replaces the slot and device from the round before.
    addDevice(3);
    manager->createPipImageFromVideoFrame(frame);
    ASSERT_EQ(manager->pipImages().size(), 1u);

    NZImage program = background(1280, 720);
    manager->applyPipToBackground(program);
    ASSERT_EQ(program.bufferRefs().size(), 1u);
    // The program now holds the PIP frame, and only that one.
    EXPECT_EQ(program.bufferRefs()[0], frame);
    const Rendered r = render(program, 1280, 720);

    int checked = 0;
    // 25 × 25 = 625 samples from 0.02 in steps of 0.04; requiring over 300 checked keeps the
    // comparison from passing with few samples.
    for (double u = 0.02; u < 1; u += 0.04) {
      for (double v = 0.02; v < 1; v += 0.04) {
        bool check = false;
        const Rgb expected = c.expect(u, v, check);
        if (!check) continue;
        ++checked;
        const Rgb got = r.at(out.origin.x + u * out.size.width, out.origin.y + v * out.size.height);
        ASSERT_TRUE(near(got, expected)) << "u " << u << " v " << v << ": " << got.r << "," << got.g << "," << got.b;
      }
    }
    EXPECT_GT(checked, 300);
    // The picture ends at the rectangle's edges, within a pixel.
    const double midX = out.origin.x + out.size.width / 2, midY = out.origin.y + out.size.height / 2;
    const double left = out.origin.x, right = left + out.size.width;
    const double bottom = out.origin.y, top = bottom + out.size.height;
    // at floors its coordinates, so with left = 720 and right = 1200 the outside points read
    // columns 718 and 1200 and the inside points 721 and 1197, leaving one pixel of edge blur
    // unchecked.
    for (auto [x, y] : {std::pair{left - 1.5, midY}, {right + 0.5, midY}, {midX, bottom - 1.5}, {midX, top + 0.5}})
      EXPECT_TRUE(near(r.at(x, y), kGreen)) << x << "," << y;
    for (auto [x, y] : {std::pair{left + 1.5, midY}, {right - 2.5, midY}, {midX, bottom + 1.5}, {midX, top - 2.5}})
      EXPECT_FALSE(near(r.at(x, y), kGreen)) << x << "," << y;
    // Removed so the next case starts with no picture.
    manager->removePipImageForSourceID(3);
  }
}

TEST_F(PipManagerTest, FramesThatGivePictureNothing) {
  addDevice(3);
  auto good = makeFrame(3, makePicture(64, 36, sourcePattern));
  manager->createPipImageFromVideoFrame(good);
  ASSERT_EQ(manager->pipImages().size(), 1u);
  const float scale = manager->inputScale();
  // A 36-pixel-high source against the 720 reference gives 36 / 720 = 0.05.
  EXPECT_FLOAT_EQ(scale, 36.0f / 720);

  // No image, an image without height, an output rectangle without area, no program
  // height: the earlier picture and the scale factors stay.
  auto noImage = makeFrame(3, nullptr);
  auto flat = makeFrame(3, std::make_shared<Image>(Image{nullptr, Rect2D::make(0, 0, 64, 0)}));
  auto noOutput = makeFrame(3, makePicture(64, 36, sourcePattern));
  noOutput->setPipOutputRect(Rect2D::make(720, 405, 0, 270));
  for (const auto& f : {noImage, flat, noOutput}) {
    manager->createPipImageFromVideoFrame(f);
    ASSERT_EQ(manager->pipImages().size(), 1u);
    // The picture built from the good frame is kept untouched by each bad frame.
    EXPECT_EQ(manager->pipImages().at(3)->bufferRefs()[0], good);
  }
  EXPECT_FLOAT_EQ(manager->inputScale(), scale);
  programHeight = 0;
  manager->createPipImageFromVideoFrame(makeFrame(3, makePicture(64, 36, sourcePattern)));
  // With no program height a valid frame is refused too.
  EXPECT_EQ(manager->pipImages().at(3)->bufferRefs()[0], good);

  // The OCR cache without an image keeps no input scale.
  manager->createVideoFrameCache(noImage);
  // Building the OCR cache from a frame without an image clears the source image and zeroes both
  // scale values.
  EXPECT_EQ(manager->sourceImage(), nullptr);
  EXPECT_EQ(manager->inputScale(), 0);
  EXPECT_EQ(manager->inputOffset(), 0);
}

TEST_F(PipManagerTest, CompositingChainAndSwitchingOff) {
  auto camera3 = addDevice(3);
  addDevice(9);
  // Both fill the default rectangle: blue from 3, red from the PIP camera.
  manager->createPipImageFromVideoFrame(makeFrame(9, makePicture(64, 36, [](double, double) { return kRed; })));
  manager->createPipImageFromVideoFrame(makeFrame(3, makePicture(64, 36, [](double, double) { return kBlue; })));

  NZImage program = background(1280, 720);
  manager->applyPipToBackground(program);
  EXPECT_EQ(program.bufferRefs().size(), 2u);
  EXPECT_EQ(manager->pipCompositeImages().size(), 2u);
  // The point (960, 540) lies inside the rectangle spanning 720 to 1200 and 405 to 675, so it
  // shows whichever picture is on top.
  EXPECT_TRUE(near(render(program, 1280, 720).at(960, 540), kRed));  // the higher ID on top

  // Switched off: shown once more, then gone.
  manager->removePipImageForSourceID(9);
  camera3->setPipActive(false);
  NZImage second = background(1280, 720);
  // The picture of a source switched off is still drawn once, and that pass empties the picture
  // list.
  manager->applyPipToBackground(second);
  EXPECT_TRUE(near(render(second, 1280, 720).at(960, 540), kBlue));
  EXPECT_TRUE(manager->pipImages().empty());
  NZImage third = background(1280, 720);
  manager->applyPipToBackground(third);
  EXPECT_TRUE(near(render(third, 1280, 720).at(960, 540), kGreen));
  // The third pass shows only the green background and holds no frames.
  EXPECT_TRUE(third.bufferRefs().empty());
}

TEST_F(PipManagerTest, SourceListAndHotKeys) {
  auto camera1 = addDevice(1);
  addDevice(2, false);        // inactive
  addDevice(3, true, true);   // a still image
  auto camera4 = addDevice(4);
  auto pip = addDevice(9);
  auto ocr = addDevice(10);
  ocr->setDeviceFrameRate(29.97f);
  int notified = 0;
  manager->propertyObservers().add("pipSources", [&] { ++notified; });

  manager->updatePipSources();
  // The inactive slot 2 and the still image at 3 are left out; 9 and 10 are listed after the
  // cameras though they are not among slots 1 to 4.
  EXPECT_EQ(manager->pipSources(), (std::vector<std::shared_ptr<HXBaseDevice>>{camera1, camera4, pip, ocr}));
  // With 29.97 fps set on device 10 the expected frequency is 29, not 30.
  EXPECT_EQ(manager->inferenceFrequency(), 29);
  manager->updatePipSources();
  // Observers are told on each update, even when the list stays the same.
  EXPECT_EQ(notified, 2);

  // The remove key turns PIP off on every listed source; the add key below turns it on only where
  // the preview is enabled.
  dev.center.post("HotKeyPIPRemove");
  for (const auto& d : manager->pipSources()) EXPECT_FALSE(d->pipActive());
  pip->setPipPreviewEnabled(true);
  ocr->setPipPreviewEnabled(true);
  dev.center.post("HotKeyPIPAdd");
  EXPECT_FALSE(camera1->pipActive());
  EXPECT_FALSE(camera4->pipActive());
  EXPECT_TRUE(pip->pipActive());
  EXPECT_TRUE(ocr->pipActive());
}

}  // namespace
