// The program image keeps the frames its picture reads alive, and only those.
#include <gtest/gtest.h>

#include "foundation/HXVideoFrame.h"
#include "foundation/HXColor.h"
#include "mixer/NZImage.h"

// A fresh image has no frames, a valid zero time stamp, a zero size and no picture.
TEST(NZImage, StartsEmptyAtTimeZero) {
  NZImage image;
  EXPECT_TRUE(image.bufferRefs().empty());
  EXPECT_EQ(image.frameTimeStamp(), MediaTime::zero());
  EXPECT_TRUE(image.frameTimeStamp().isValid());
  EXPECT_EQ(image.frameWidth(), 0);
  EXPECT_EQ(image.frameHeight(), 0);
  EXPECT_EQ(image.ciImage(), nullptr);
}

TEST(NZImage, TransitionImageHoldsBothSidesUntilReleased) {
  auto incoming = std::make_shared<HXVideoFrame>(), outgoing = std::make_shared<HXVideoFrame>();
  std::weak_ptr<HXVideoFrame> in = incoming, out = outgoing;
  auto target = std::make_shared<NZImage>(), source = std::make_shared<NZImage>();
  // Each image takes a shared reference, so a frame lives while any image holding it lives.
  target->addBufferRef(std::move(incoming));
  source->addBufferRef(std::move(outgoing));
  auto blended = std::make_shared<NZImage>();
  // Copying references in puts the target's frame first; adding nullptr is ignored, leaving two.
  blended->addBufferRefsFrom(*target);
  blended->addBufferRefsFrom(*source);
  blended->addBufferRef(nullptr);  // nothing to hold
  ASSERT_EQ(blended->bufferRefs().size(), 2u);
  EXPECT_EQ(blended->bufferRefs()[0], in.lock());
  target.reset();
  source.reset();
  EXPECT_FALSE(in.expired());
  EXPECT_FALSE(out.expired());
  blended.reset();
  EXPECT_TRUE(in.expired());
  EXPECT_TRUE(out.expired());
}

// An image built from a plain colour holds no frames, and dropping the program image frees its
// frame at once because nothing else holds it.
TEST(NZImage, AdBreakImageCarriesNoFrames) {
  auto frame = std::make_shared<HXVideoFrame>();
  std::weak_ptr<HXVideoFrame> weak = frame;
  auto program = std::make_shared<NZImage>();
  program->addBufferRef(std::move(frame));
  NZImage ad(CompositeImage::withColor(HXColor::black(), Rect2D::make(0, 0, 16, 9)));
  program.reset();  // dropped by the mixer: its frame goes at once
  EXPECT_TRUE(weak.expired());
  EXPECT_TRUE(ad.bufferRefs().empty());
}
