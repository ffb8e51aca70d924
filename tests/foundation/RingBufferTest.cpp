/*
 * Tests for two ring buffers. RingBuffer is a fixed-unit queue whose capacity must be a power of
 * two; its puts and gets are all-or-nothing, and a failed call leaves the contents as they were.
 * HXRingBuffer is a per-channel float ring that overwrites its oldest samples, caps the unread
 * count at its length, and computes statistics over the whole ring. LogCapture collects log output
 * so that refusal messages can be checked.
 */
#include "foundation/RingBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "foundation/AudioBufferList.h"
#include "foundation/HXRingBuffer.h"
#include "support/LogCapture.h"

namespace {

// Consecutive values starting at first, so that any loss or reordering shows up in an equality
// check.
std::vector<uint32_t> sequence(int count, uint32_t first) {
  std::vector<uint32_t> v(static_cast<size_t>(count));
  std::iota(v.begin(), v.end(), first);
  return v;
}

}  // namespace

TEST(RingBuffer, AcceptsOnlyPowerOfTwoCapacities) {
  struct Case {
    int capacity;
    bool accepted;
  };
  // 48 and 96 are even but not powers of two, and 0 and negative capacities are refused as well,
  // each with the logged message built below.
  const Case cases[] = {{1, true}, {2, true}, {64, true}, {16384, true}, {48, false},
                        {3, false}, {96, false}, {0, false}, {-4, false}};
  for (const auto& c : cases) {
    LogCapture log;
    auto ring = RingBuffer::createWithCapacity(c.capacity, 4);
    EXPECT_EQ(ring != nullptr, c.accepted) << c.capacity;
    const std::string refusal = "Ring buffer not initialized with capacity of 2^x: " + std::to_string(c.capacity);
    EXPECT_EQ(log.contains(refusal), !c.accepted) << c.capacity;
    if (ring) {
      EXPECT_EQ(ring->queuedUnits(), 0);
      EXPECT_NE(ring->bufferHead(), nullptr);
    }
  }
}

TEST(RingBuffer, StorageThatCannotBeHadIsRefused) {
  LogCapture log;
  // A unit size of 0 leaves no storage to allocate, so creation fails with its own message.
  EXPECT_EQ(RingBuffer::createWithCapacity(64, 0), nullptr);
  EXPECT_TRUE(log.contains("Unable to allocate audio ring buffer"));
}

TEST(RingBuffer, FillsToCapacityAndRefusesOverfillWhole) {
  auto ring = RingBuffer::createWithCapacity(64, 4);
  ASSERT_NE(ring, nullptr);
  const auto in = sequence(64, 1);
  EXPECT_TRUE(ring->putData(in.data(), 64));
  EXPECT_EQ(ring->queuedUnits(), 64);
  const uint32_t extra = 999;
  EXPECT_FALSE(ring->putData(&extra, 1));
  EXPECT_EQ(ring->queuedUnits(), 64);

  // An append that only partly fits stores nothing either.
  std::vector<uint32_t> head(2);
  ASSERT_TRUE(ring->getData(head.data(), 2));
  const auto more = sequence(3, 100);
  // With 62 queued, 3 more would make 65, over 64, so none are stored; 2 more make exactly 64 and
  // fit.
  EXPECT_FALSE(ring->putData(more.data(), 3));
  EXPECT_EQ(ring->queuedUnits(), 62);
  EXPECT_TRUE(ring->putData(more.data(), 2));
  std::vector<uint32_t> out(64);
  ASSERT_TRUE(ring->getData(out.data(), 64));
  // Reading drained values 1 and 2, so the ring holds 3..64 followed by the two appended values
  // 100 and 101.
  auto expected = sequence(62, 3);
  expected.push_back(100);
  expected.push_back(101);
  EXPECT_EQ(out, expected);
}

TEST(RingBuffer, UnderrunAnswersFalseAndLeavesRingUnchanged) {
  auto ring = RingBuffer::createWithCapacity(16, 4);
  ASSERT_NE(ring, nullptr);
  const auto in = sequence(5, 10);
  ASSERT_TRUE(ring->putData(in.data(), 5));
  std::vector<uint32_t> out(6, 0xdeadbeef);
  // Only 5 are queued, so a get of 6 fails without writing into out or consuming anything.
  EXPECT_FALSE(ring->getData(out.data(), 6));
  EXPECT_EQ(out, std::vector<uint32_t>(6, 0xdeadbeef));
  EXPECT_EQ(ring->queuedUnits(), 5);
  out.resize(5);
  EXPECT_TRUE(ring->getData(out.data(), 5));
  EXPECT_EQ(out, in);
}

TEST(RingBuffer, KeepsOrderAcrossWrap) {
  auto ring = RingBuffer::createWithCapacity(8, 4);
  ASSERT_NE(ring, nullptr);
  uint32_t next = 0;
  uint32_t expected = 0;
  // Uneven put/get sizes walk head and tail across the end many times.
  for (int round = 0; round < 50; ++round) {
    // Put sizes cycle 1..5 and get sizes 1..3, which do not line up with the capacity of 8, so
    // head and tail wrap at varying offsets; a put happens only when it fits, so it must succeed.
    const int putCount = 1 + round % 5;
    if (ring->queuedUnits() + putCount <= 8) {
      const auto in = sequence(putCount, next);
      ASSERT_TRUE(ring->putData(in.data(), putCount));
      next += static_cast<uint32_t>(putCount);
    }
    // The get is capped by what is queued, so a failed get here would mean the count and the
    // contents disagree.
    const int getCount = std::min(ring->queuedUnits(), 1 + round % 3);
    std::vector<uint32_t> out(static_cast<size_t>(getCount));
    ASSERT_TRUE(ring->getData(out.data(), getCount));
    for (uint32_t v : out) EXPECT_EQ(v, expected++);
  }
  // Everything put but not yet got must still be queued.
  EXPECT_EQ(static_cast<uint32_t>(ring->queuedUnits()), next - expected);
}

TEST(RingBuffer, FlushEmptiesTheRing) {
  auto ring = RingBuffer::createWithCapacity(4, 4);
  ASSERT_NE(ring, nullptr);
  const auto in = sequence(3, 1);
  ASSERT_TRUE(ring->putData(in.data(), 3));
  ring->flush();
  EXPECT_EQ(ring->queuedUnits(), 0);
  uint32_t out = 0;
  EXPECT_FALSE(ring->getData(&out, 1));
  const auto full = sequence(4, 7);
  // After the flush the full capacity of 4 is free again.
  EXPECT_TRUE(ring->putData(full.data(), 4));
}

TEST(RingBuffer, TransfersOnlyFourByteUnitsAndValidCounts) {
  auto wide = RingBuffer::createWithCapacity(8, 8);
  ASSERT_NE(wide, nullptr);
  uint64_t unit = 1;
  // The 8-byte-unit ring refuses a put, and a get of zero units is refused too.
  EXPECT_FALSE(wide->putData(&unit, 1));
  EXPECT_FALSE(wide->getData(&unit, 0));

  auto ring = RingBuffer::createWithCapacity(8, 4);
  ASSERT_NE(ring, nullptr);
  uint32_t value = 5;
  EXPECT_FALSE(ring->putData(&value, -1));
  EXPECT_FALSE(ring->getData(&value, -1));
  EXPECT_FALSE(ring->putData(nullptr, 1));
  EXPECT_EQ(ring->queuedUnits(), 0);
}

TEST(HXRingBuffer, ClampsChannelCount) {
  struct Case {
    int requested;
    int made;
  };
  // Requests above 2 are clamped to 2 and requests below 1 to 1.
  for (const Case c : {Case{3, 2}, Case{0, 1}, Case{-1, 1}, Case{1, 1}, Case{2, 2}}) {
    EXPECT_EQ(HXRingBuffer(8, c.requested).numChannels(), c.made) << c.requested;
  }
}

TEST(HXRingBuffer, WrapsAndCountsUnreadUpToItsLength) {
  HXRingBuffer ring(4, 1);
  const float first[] = {1, 2, 3};
  ring.addNewFloatData(first, 3, 0);
  EXPECT_EQ(ring.unreadFrames(0), 3);
  // The returned pointer exposes four floats: the two read, then zeros after them.
  const float* out = ring.fetchFloatDataForNumFrames(2, 0);
  EXPECT_EQ((std::vector<float>(out, out + 4)), (std::vector<float>{1, 2, 0, 0}));
  EXPECT_EQ(ring.unreadFrames(0), 1);

  // Five more overwrite the oldest; unread stops at the length.
  const float second[] = {4, 5, 6, 7, 8};
  // Writing resumes at index 3: 4 lands there, then 5, 6, 7, 8 wrap to indices 0..3, so 4 is
  // overwritten, and 8 written frames report only 4 unread.
  ring.addNewFloatData(second, 5, 0);
  EXPECT_EQ(ring.unreadFrames(0), 4);
  // The ring now holds 5, 6, 7, 8 (index 0..3); the read position is 2.
  out = ring.fetchFloatDataForNumFrames(4, 0);
  EXPECT_EQ((std::vector<float>(out, out + 4)), (std::vector<float>{7, 8, 5, 6}));
  EXPECT_EQ(ring.unreadFrames(0), 0);
  // Fetching more than is unread still reads; unread stays at 0. More than the length
  // reads the length.
  out = ring.fetchFloatDataForNumFrames(9, 0);
  EXPECT_EQ((std::vector<float>(out, out + 4)), (std::vector<float>{7, 8, 5, 6}));
  EXPECT_EQ(ring.unreadFrames(0), 0);
}

TEST(HXRingBuffer, StatisticsOverTheWholeRing) {
  HXRingBuffer ring(4, 2);
  const float samples[] = {-0.5f, 1.0f};
  ring.addNewFloatData(samples, 2, 1);
  // The whole ring of 4 is averaged, including its two zero slots: (-0.5 + 1.0 + 0 + 0) / 4 =
  // 0.125.
  EXPECT_FLOAT_EQ(ring.getMeanFromChannel(1), 0.125f);
  EXPECT_FLOAT_EQ(ring.getMaxFromChannel(1), 1.0f);
  EXPECT_FLOAT_EQ(ring.getMinFromChannel(1), -0.5f);
  EXPECT_FLOAT_EQ(ring.getMaxFromChannel(0), 0.0f);
  // Channel 7 does not exist and reports 0 instead of failing.
  EXPECT_FLOAT_EQ(ring.getMeanFromChannel(7), 0.0f);

  ring.clearBuffer();
  EXPECT_FLOAT_EQ(ring.getMinFromChannel(1), 0.0f);
  // clearBuffer zeroes the samples but leaves the unread count of 2 as it was.
  EXPECT_EQ(ring.unreadFrames(1), 2);
}

TEST(HXRingBuffer, TakesAudioBufferLists) {
  HXRingBuffer ring(8, 2);
  float left[] = {0.1f, 0.2f};
  float right[] = {0.3f, 0.4f, 0.5f};
  AudioBufferList* list = allocateAudioBufferListHeader(2);
  // The frame count comes from dataByteSize over sizeof(float): 8 bytes give 2 frames on the left
  // and 12 give 3 on the right.
  list->buffers[0] = {1, sizeof left, left};
  list->buffers[1] = {1, sizeof right, right};
  ring.addNewFloatAudioBufferList(*list);
  EXPECT_EQ(ring.unreadFrames(0), 2);
  EXPECT_EQ(ring.unreadFrames(1), 3);
  const float* out = ring.fetchFloatDataForNumFrames(3, 1);
  EXPECT_EQ((std::vector<float>(out, out + 3)), (std::vector<float>{0.3f, 0.4f, 0.5f}));

  // A second buffer without data is skipped.
  list->buffers[1].data = nullptr;
  // Only the left channel receives data again, so its unread count rises to 2 + 2 = 4, while the
  // right stays at 0 after the earlier fetch of 3.
  ring.addNewFloatAudioBufferList(*list);
  EXPECT_EQ(ring.unreadFrames(0), 4);
  EXPECT_EQ(ring.unreadFrames(1), 0);
  // The samples here are stack arrays, unlike the malloc'd lists freed with true elsewhere in
  // these tests.
  freeAudioBufferList(list, false);
}
