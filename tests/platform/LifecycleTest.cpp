/*
 * Tests Lifecycle over a three-state Door. An illegal step is refused and logged with the owner's
 * name and both state names, and the state stays as it was; moveFrom also needs the current state
 * to match.
 */
#include "platform/Lifecycle.h"

#include <gtest/gtest.h>

#include "support/LogCapture.h"

namespace {

enum class Door { Closed, Open, Locked };

// Closed may go to Open or Locked; Open and Locked may only go back to Closed. Closed to Closed is
// illegal, which the moveFrom test relies on.
constexpr bool isLegalStep(Door from, Door to) {
  switch (from) {
    case Door::Closed: return to == Door::Open || to == Door::Locked;
    case Door::Open: return to == Door::Closed;
    case Door::Locked: return to == Door::Closed;
  }
  // Reached only for a value outside the enumerators.
  return false;
}

const char* stateName(Door d) {
  switch (d) {
    case Door::Closed: return "Closed";
    case Door::Open: return "Open";
    case Door::Locked: return "Locked";
  }
  return "?";
}

TEST(LifecycleTest, IllegalStepIsRefusedLoggedAndKeepsTheState) {
  LogCapture log;
  Lifecycle<Door> door("front", Door::Locked);
  EXPECT_FALSE(door.moveTo(Door::Open));
  EXPECT_TRUE(door.is(Door::Locked));
  EXPECT_TRUE(log.contains("[front] refused lifecycle step Locked -> Open"));

  // Locked reaches Open only by way of Closed.
  EXPECT_TRUE(door.moveTo(Door::Closed));
  EXPECT_TRUE(door.moveTo(Door::Open));
  EXPECT_EQ(door.state(), Door::Open);
}

TEST(LifecycleTest, MoveFromStepsOnlyFromTheNamedState) {
  LogCapture log;
  Lifecycle<Door> door("front", Door::Closed);
  // A legal step from another state: no move, and no complaint (a lost race, not a fault).
  EXPECT_FALSE(door.moveFrom(Door::Open, Door::Closed));
  EXPECT_TRUE(log.messages().empty());
  EXPECT_TRUE(door.is(Door::Closed));
  // An illegal step is refused even when the state matches.
  EXPECT_FALSE(door.moveFrom(Door::Closed, Door::Closed));
  EXPECT_TRUE(log.contains("[front] refused lifecycle step Closed -> Closed"));
  EXPECT_TRUE(door.moveFrom(Door::Closed, Door::Open));
  EXPECT_TRUE(door.is(Door::Open));
}

}  // namespace
