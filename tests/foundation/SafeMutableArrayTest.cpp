/*
 * Tests for SafeMutableArray, a list of shared pointers that answers out-of-range reads with null,
 * refuses null elements and can be given a bound. The bound's overflow rule either drops the
 * oldest elements or refuses the new one, and droppedCount counts both. The decision itself lives
 * in decideQueueOverflow, which a table checks directly. A final test makes element destructors
 * call back into the list to show that elements are released outside its lock.
 */
#include "foundation/SafeMutableArray.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

struct Item {
  int id;
};
using Items = SafeMutableArray<Item>;

std::shared_ptr<Item> item(int id) { return std::make_shared<Item>(Item{id}); }

// Reads the ids in index order through the public accessors, so list order can be compared as a
// vector.
std::vector<int> ids(const Items& list) {
  std::vector<int> out;
  for (std::size_t i = 0; i < list.count(); ++i) out.push_back(list.safeObjectAtIndex(i)->id);
  return out;
}

}  // namespace

TEST(SafeMutableArray, TakeAndRemoveOnEmptyAndSingleElementLists) {
  Items list;
  // Index 0 on an empty list answers null and changes nothing.
  EXPECT_EQ(list.safeObjectAtIndexAndRemove(0, true), nullptr);
  EXPECT_EQ(list.count(), 0u);
  EXPECT_EQ(list.safeFirstObject(), nullptr);
  EXPECT_EQ(list.safeLastObject(), nullptr);

  ASSERT_TRUE(list.safeAddObject(item(7)));
  EXPECT_EQ(list.safeObjectAtIndexAndRemove(1, true), nullptr);
  // With remove set to false the element is only read, so the count stays at 1.
  EXPECT_EQ(list.safeObjectAtIndexAndRemove(0, false)->id, 7);
  EXPECT_EQ(list.count(), 1u);
  const auto taken = list.safeObjectAtIndexAndRemove(0, true);
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(taken->id, 7);
  EXPECT_EQ(list.count(), 0u);
}

TEST(SafeMutableArray, RemovalsOutOfRangeChangeNothingAndAnswerYes) {
  Items list;
  EXPECT_TRUE(list.safeRemoveLastObject());
  for (int i = 1; i <= 3; ++i) list.safeAddObject(item(i));
  // Index == count is out of range; the call still answers true and changes nothing.
  EXPECT_TRUE(list.safeRemoveObjectAtIndex(list.count()));
  EXPECT_EQ(ids(list), (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(list.safeRemoveObjectAtIndex(1));
  EXPECT_EQ(ids(list), (std::vector<int>{1, 3}));
  EXPECT_TRUE(list.safeRemoveLastObject());
  EXPECT_EQ(ids(list), (std::vector<int>{1}));
  list.safeRemoveAllObjects();
  EXPECT_EQ(list.count(), 0u);
}

TEST(SafeMutableArray, InsertsWithinTheCountAndRefusesBeyondIt) {
  Items list;
  list.safeAddObject(item(2));
  EXPECT_TRUE(list.safeInsertObjectAtIndex(item(1), 0));  // put back in front
  // Inserting at index == count appends; a larger index is refused.
  EXPECT_TRUE(list.safeInsertObjectAtIndex(item(3), 2));  // index == count appends
  EXPECT_FALSE(list.safeInsertObjectAtIndex(item(9), 4));
  EXPECT_EQ(ids(list), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(list.safeFirstObject()->id, 1);
  EXPECT_EQ(list.safeLastObject()->id, 3);
}

TEST(SafeMutableArray, RefusesNullSoThatNothingStaysDistinct) {
  Items list;
  EXPECT_FALSE(list.safeAddObject(nullptr));
  EXPECT_FALSE(list.safeInsertObjectAtIndex(nullptr, 0));
  EXPECT_EQ(list.count(), 0u);
}

TEST(SafeMutableArray, OverflowDecisionTable) {
  const struct {
    QueueOverflowRule rule;
    std::size_t count, maxCount;
    bool accept;
    std::size_t drop;
  } cases[] = {
      {QueueOverflowRule::DropOldest, 5, 0, true, 0},   // unbounded
      {QueueOverflowRule::Refuse, 500, 0, true, 0},     // unbounded
      {QueueOverflowRule::DropOldest, 9, 10, true, 0},  // room left
      {QueueOverflowRule::DropOldest, 10, 10, true, 1},
      {QueueOverflowRule::DropOldest, 12, 10, true, 3},  // bound lowered under a fuller list
      {QueueOverflowRule::Refuse, 9, 10, true, 0},
      {QueueOverflowRule::Refuse, 10, 10, false, 0},
  };
  for (const auto& c : cases) {
    // maxCount 0 means unbounded; for DropOldest, drop = count - maxCount + 1 once the list is
    // full, so 10/10 drops 1 and 12/10 drops 3; Refuse rejects at count == maxCount.
    const auto d = decideQueueOverflow(c.rule, c.count, c.maxCount);
    EXPECT_EQ(d.accept, c.accept) << c.count << "/" << c.maxCount;
    EXPECT_EQ(d.dropOldest, c.drop) << c.count << "/" << c.maxCount;
  }
}

TEST(SafeMutableArray, BoundedListDropsOldestAndCounts) {
  Items slot(10, QueueOverflowRule::DropOldest);
  // Every add is accepted: adds 11 through 15 each push out one oldest element, leaving 6..15 and
  // a drop count of 5.
  for (int i = 1; i <= 15; ++i) EXPECT_TRUE(slot.safeAddObject(item(i)));
  EXPECT_EQ(slot.count(), 10u);
  EXPECT_EQ(slot.safeFirstObject()->id, 6);
  EXPECT_EQ(slot.safeLastObject()->id, 15);
  EXPECT_EQ(slot.droppedCount(), 5u);

  // A frame put back at the front of a full list stays first; the oldest behind it goes.
  EXPECT_TRUE(slot.safeInsertObjectAtIndex(item(100), 0));
  EXPECT_EQ(slot.count(), 10u);
  EXPECT_EQ(slot.safeFirstObject()->id, 100);
  // The new front element is kept, and the oldest behind it, 6, is dropped instead, so 7 moves to
  // index 1 and the drop count reaches 6.
  EXPECT_EQ(slot.safeObjectAtIndex(1)->id, 7);
  EXPECT_EQ(slot.droppedCount(), 6u);
}

TEST(SafeMutableArray, BoundedListRefusesWhenFullAndCounts) {
  Items list(2, QueueOverflowRule::Refuse);
  EXPECT_TRUE(list.safeAddObject(item(1)));
  EXPECT_TRUE(list.safeAddObject(item(2)));
  EXPECT_FALSE(list.safeAddObject(item(3)));
  EXPECT_FALSE(list.safeInsertObjectAtIndex(item(4), 0));
  EXPECT_EQ(ids(list), (std::vector<int>{1, 2}));
  // Refused adds and inserts both count as drops: 3 and 4 make 2.
  EXPECT_EQ(list.droppedCount(), 2u);
}

// Elements often give memory back to their owner when released; that must not happen
// under the list's lock, or an owner that looks at the list would deadlock.
TEST(SafeMutableArray, ReleasesElementsOutsideTheLock) {
  struct CallsBack {
    SafeMutableArray<CallsBack>* list;
    int* seen;
    // The destructor calls count(), which takes the list's lock; if an element were released while
    // the lock was held, this call would deadlock.
    ~CallsBack() { *seen += static_cast<int>(list->count()) + 1; }
  };
  SafeMutableArray<CallsBack> list(2, QueueOverflowRule::DropOldest);
  int seen = 0;
  auto add = [&] { list.safeAddObject(std::make_shared<CallsBack>(CallsBack{&list, &seen})); };
  add();
  add();
  add();  // drops the oldest
  list.safeRemoveLastObject();
  list.safeRemoveObjectAtIndex(0);
  add();
  add();
  list.safeRemoveAllObjects();
  // Each destructor adds count + 1, so seen > 0 shows that destructors ran and none of them hung.
  EXPECT_GT(seen, 0);
  EXPECT_EQ(list.count(), 0u);
}
