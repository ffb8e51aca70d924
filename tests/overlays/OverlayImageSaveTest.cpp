// Overlay pictures saved into the containers folder, and the overlay area's colours.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "foundation/HXStillPicture.h"
#include "overlays/NZOverlayInputUtilities.h"
#include "support/ScopedDataHome.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// Pictures are saved by names relative to Containers; outside_ must stay empty.
class OverlayImageSave : public ::testing::Test {
 protected:
  fs::path containers() const { return home_.dir().path() / "Strevio" / "Ambrel" / "Containers"; }

  ScopedDataHome home_;
  TempDir outside_;
};

// The whole file as bytes; empty when the file cannot be opened.
std::vector<uint8_t> fileBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// 3 x 2 pixels of straight-alpha BGRA: each pixel different, one half transparent.
std::vector<uint8_t> picture() {
  // 3 × 2 × 4 = 24 bytes, the size every save in the tests is measured against.
  return {255, 0,   0,   255, 0,  255, 0,   255, 0,  0,  255, 255,
          10,  20,  30,  128, 40, 50,  60,  255, 70, 80, 90,  0};
}

}  // namespace

TEST_F(OverlayImageSave, WritesAPngThatDecodesToThePicture) {
  // The target folder must already exist; saves into a missing folder are refused.
  ASSERT_TRUE(fs::create_directories(containers() / "ABC"));
  ASSERT_TRUE(NZOverlayInputUtilities::saveOverlayImage(picture(), 3, 2, "ABC/thumb.png"));
  const auto bytes = fileBytes(containers() / "ABC" / "thumb.png");
  const HXStillPicture decoded = HXStillPicture::decode(bytes, true, HXStillPicture::Layout::BGRA);
  ASSERT_EQ(decoded.error, "");
  EXPECT_EQ(decoded.width, 3);
  EXPECT_EQ(decoded.height, 2);
  const auto expected = picture();
  // The fully transparent pixel keeps no colour that matters; the others are exact.
  EXPECT_EQ(std::vector<uint8_t>(decoded.pixels.begin(), decoded.pixels.begin() + 20),
            std::vector<uint8_t>(expected.begin(), expected.begin() + 20));
  // Byte 23 is the fourth byte of the sixth pixel (5 × 4 + 3), its alpha in BGRA.
  EXPECT_EQ(decoded.pixels[23], 0);

  // A second save replaces the file whole.
  ASSERT_TRUE(NZOverlayInputUtilities::saveOverlayImage(std::vector<uint8_t>(4, 255), 1, 1, "ABC/thumb.png"));
  // Width 1 shows the 1 × 1 picture replaced the 3 × 2 one.
  EXPECT_EQ(HXStillPicture::decode(fileBytes(containers() / "ABC" / "thumb.png"), true,
                                   HXStillPicture::Layout::BGRA).width, 1);
}

TEST_F(OverlayImageSave, RefusesNamesAndPicturesThatDoNotFit) {
  ASSERT_TRUE(fs::create_directories(containers()));
  fs::create_directory_symlink(outside_.path(), containers() / "out");
  struct Case {
    std::string name;
    int width;
    int height;
    size_t bytes;
  };
  // ABC/../../escape.png resolves to the folder above Containers, which the check after the loop
  // looks at; 23 bytes is one short of 3 × 2 × 4.
  const Case cases[] = {
      {"", 3, 2, 24},
      {(outside_.path() / "abs.png").string(), 3, 2, 24},
      {"../escape.png", 3, 2, 24},
      {"ABC/../../escape.png", 3, 2, 24},
      {"out/linked.png", 3, 2, 24},   // a link in the folder leading out
      {"out", 3, 2, 24},              // the link itself
      {"missing/x.png", 3, 2, 24},    // no such folder: nothing is made for it
      {"small.png", 3, 2, 23},        // fewer bytes than the picture needs
      {"empty.png", 0, 2, 0},
      {"negative.png", -3, 2, 24},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every buffer is filled with 200s, so only the name and the size decide the refusal.
    EXPECT_FALSE(NZOverlayInputUtilities::saveOverlayImage(std::vector<uint8_t>(c.bytes, 200), c.width, c.height,
                                                           c.name));
  }
  // No refused save leaves a file, a created folder or a replaced link behind.
  EXPECT_TRUE(fs::is_empty(outside_.path()));
  EXPECT_FALSE(fs::exists(containers().parent_path() / "escape.png"));
  EXPECT_FALSE(fs::exists(containers() / "missing"));
  for (const char* name : {"small.png", "empty.png", "negative.png"}) EXPECT_FALSE(fs::exists(containers() / name));
  EXPECT_TRUE(fs::is_symlink(containers() / "out"));
}

TEST(OverlayAreaColours, AreTheGreysOfTheOverlayArea) {
  const struct {
    HXColor colour;
    double grey;
  } cases[] = {
      {NZOverlayInputUtilities::customFormViewContainerColor(), 67 / 255.0},
      {NZOverlayInputUtilities::customPreviewContainerColor(), 67 / 255.0},
      {NZOverlayInputUtilities::customTabBarColor(), 16 / 255.0},
  };
  // Exact comparison, so each component must equal n / 255.0 bit for bit: 67 / 255 ≈ 0.263 for the
  // form and preview areas, 16 / 255 ≈ 0.063 for the tab bar, all opaque.
  for (const auto& c : cases) EXPECT_EQ(c.colour, (HXColor{c.grey, c.grey, c.grey, 1}));
}
