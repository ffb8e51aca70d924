/*
 * Tests the managed object context over stores made by OverlayStoreFixture: values bound into
 * statements and rows returned as JSON with their types, statements it refuses without losing its
 * open changes, earlier changes kept when a trigger rolls back the underlying transaction, and a
 * to-one reference cleared when its destination row is deleted.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "OverlayStoreFixture.h"
#include "overlays/ManagedObjectContext.h"
#include "support/LogCapture.h"

using ManagedObjectContextTest = OverlayStoreFixture;

TEST_F(ManagedObjectContextTest, ValuesTravelBoundAndComeBackWithTheirTypes) {
  auto store = makeStore();
  auto context = store->managedObjectContext();
  ASSERT_TRUE(context);
  // Bound as a value, this SQL text must be stored and matched unchanged instead of being run.
  const std::string hostile = "x'); DROP TABLE Overlay; --";
  ASSERT_TRUE(
      context->execute("INSERT INTO Overlay (title, serverId, isNewOpen, downloadProgress, url) "
                       "VALUES (?, ?, ?, ?, ?)",
                       {hostile, 42, true, 37.5, nullptr}));
  EXPECT_EQ(context->lastInsertRowId(), 1);
  auto rows = context->execute(
      "SELECT title, serverId, isNewOpen, downloadProgress, url FROM Overlay WHERE title = ?1",
      {hostile});
  ASSERT_TRUE(rows);
  // Rows come back as JSON objects keyed by column name; the null url is absent from the row, true
  // comes back as the integer 1, and 42 and 37.5 keep integer and real types.
  EXPECT_EQ(
      *rows,
      (std::vector<nlohmann::json>{
          {{"title", hostile}, {"serverId", 42}, {"isNewOpen", 1}, {"downloadProgress", 37.5}}}));
}

TEST_F(ManagedObjectContextTest, RefusesWhatWouldBreakItsTransaction) {
  auto store = makeStore();
  auto context = store->managedObjectContext();
  ASSERT_TRUE(context);
  ASSERT_TRUE(context->execute("INSERT INTO OverlaySync (domain) VALUES ('pending')"));
  struct Case {
    const char* sql;
    ManagedObjectContext::Bindings bindings;
  };
  // Each case must fail with a non-empty error: transaction control in any case or spacing, two
  // statements in one string, one placeholder given zero or two values, an array value, an unknown
  // table, and empty text.
  const Case cases[] = {
      {"COMMIT", {}},
      {"  rollback;", {}},
      {"begin immediate", {}},
      {"SAVEPOINT a", {}},
      {"INSERT INTO OverlaySync (domain) VALUES ('a'); DELETE FROM OverlaySync", {}},
      {"SELECT * FROM OverlaySync WHERE domain = ?", {}},
      {"SELECT * FROM OverlaySync WHERE domain = ?", {"a", "b"}},
      {"SELECT * FROM OverlaySync WHERE domain = ?", {nlohmann::json::array({1})}},
      {"SELECT * FROM NoSuchTable", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(context->execute(c.sql, c.bindings, &error)) << c.sql;
    EXPECT_FALSE(error.empty()) << c.sql;
  }
  // After all the refusals the pending insert is still there, uncommitted and counted once.
  EXPECT_TRUE(context->hasChanges());
  EXPECT_EQ((*context->execute("SELECT count(*) AS n FROM OverlaySync"))[0]["n"], 1);
}

TEST_F(ManagedObjectContextTest, ChangesSurviveAFailureThatRollsBackTheWholeTransaction) {
  makeStore()->managedObjectContext();  // creates the store
  // The trigger is written straight into the store file so that the next store opens with it;
  // RAISE(ROLLBACK) ends the whole SQLite transaction, not just the failing statement.
  rawExec(storeFile(),
          "CREATE TRIGGER refuse BEFORE INSERT ON OverlaySync WHEN NEW.domain = 'boom' "
          "BEGIN SELECT RAISE(ROLLBACK, 'refused'); END;");
  LogCapture log;
  auto store = makeStore();
  auto context = store->managedObjectContext();
  ASSERT_TRUE(context);
  ASSERT_TRUE(context->execute("INSERT INTO OverlaySync (domain) VALUES (?1)", {"first"}));
  ASSERT_TRUE(context->execute("UPDATE OverlaySync SET vornUser = ?1", {"ann"}));
  std::string error;
  // The error carries the trigger's message, yet the earlier insert and update must still be
  // visible, saved without logging anything, and read back by a fresh store.
  EXPECT_FALSE(context->execute("INSERT INTO OverlaySync (domain) VALUES (?1)", {"boom"}, &error));
  EXPECT_EQ(error, "refused");
  EXPECT_TRUE(context->hasChanges());
  auto rows = context->execute("SELECT domain, vornUser FROM OverlaySync");
  EXPECT_EQ(*rows, (std::vector<nlohmann::json>{{{"domain", "first"}, {"vornUser", "ann"}}}));
  EXPECT_TRUE(store->saveObjectContext());
  EXPECT_TRUE(log.messages().empty());

  store = makeStore();
  EXPECT_EQ(*store->managedObjectContext()->execute("SELECT domain FROM OverlaySync"),
            (std::vector<nlohmann::json>{{{"domain", "first"}}}));
}

TEST_F(ManagedObjectContextTest, DeletingADestinationClearsTheRelationship) {
  auto store = makeStore();
  auto context = store->managedObjectContext();
  ASSERT_TRUE(context);
  ASSERT_TRUE(context->execute("INSERT INTO Overlay (id, serverId) VALUES (1, 10)"));
  ASSERT_TRUE(context->execute("INSERT INTO OverlayOpenInstance (uuid, overlay) VALUES ('u', 1)"));
  ASSERT_TRUE(store->saveObjectContext());
  // After the delete the instance row keeps its uuid, and its overlay column is null, so it is
  // absent from the returned row.
  ASSERT_TRUE(context->execute("DELETE FROM Overlay WHERE id = 1"));
  ASSERT_TRUE(store->saveObjectContext());
  EXPECT_EQ(*context->execute("SELECT uuid, overlay FROM OverlayOpenInstance"),
            (std::vector<nlohmann::json>{{{"uuid", "u"}}}));
}
