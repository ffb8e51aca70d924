/*
 * Checks the overlay store, which opens an SQLite-backed object context built from a JSON model
 * file supplied by the fixture. The store creates the database or upgrades it to the model, and
 * moves a file it judges incompatible aside under a suffixed name, with its side files, before
 * starting empty on the next call. A locked store or a missing model leaves the file in place for
 * a later call to retry. A guard flag in user defaults is on disk during the model load and
 * cleared after it, and a failed save is logged and keeps its changes.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "OverlayStoreFixture.h"
#include "overlays/HXOverlayStore.h"
#include "overlays/ManagedObjectContext.h"
#include "overlays/ManagedObjectModel.h"
#include "overlays/PersistentStoreCoordinator.h"
#include "support/LogCapture.h"

namespace fs = std::filesystem;

namespace {

// Returns -1 instead of a count when the query fails or gives other than one row, so a missing
// table shows as a mismatch; the name sits in double quotes, SQLite's identifier quoting.
int64_t count(ManagedObjectContext& context, const std::string& table) {
  auto rows = context.execute("SELECT count(*) AS n FROM \"" + table + "\"");
  return rows && rows->size() == 1 ? (*rows)[0]["n"].get<int64_t>() : -1;
}

std::set<std::string> columnsOf(ManagedObjectContext& context, const std::string& table) {
  std::set<std::string> names;
  const auto rows = context.execute("SELECT name FROM pragma_table_info(?1)", {table});
  for (const auto& row : rows.value()) names.insert(row["name"].get<std::string>());
  return names;
}

// user_version matches the model's version: 1 for a fresh store, 2 after the upgrade to
// smallModel(2).
int64_t userVersion(ManagedObjectContext& context) {
  return (*context.execute("PRAGMA user_version"))[0]["user_version"].get<int64_t>();
}

std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

bool containsPrefix(const LogCapture& log, const std::string& prefix) {
  for (const auto& m : log.messages())
    if (m.rfind(prefix, 0) == 0) return true;
  return false;
}

// Builds a model of named entities with attribute-to-type maps. Version 2 adds a vornUser string
// to OverlaySync and a whole OverlayOwner entity, so moving from 1 to 2 needs both a new column
// and a new table.
nlohmann::json smallModel(int version) {
  nlohmann::json model = {
      {"name", "Overlay"},
      {"version", version},
      {"entities",
       {{{"name", "OverlaySync"}, {"attributes", {{"domain", "string"}, {"date", "date"}}}}}}};
  if (version >= 2) {
    model["entities"][0]["attributes"]["vornUser"] = "string";
    model["entities"].push_back(
        {{"name", "OverlayOwner"}, {"attributes", {{"serverId", "integer"}, {"title", "string"}}}});
  }
  return model;
}

}  // namespace

using HXOverlayStoreTest = OverlayStoreFixture;

TEST_F(HXOverlayStoreTest, FirstLaunchCreatesTheFolderAndAnEmptyStore) {
  ASSERT_FALSE(fs::exists(support()));
  LogCapture log;
  auto store = makeStore();
  auto context = store->managedObjectContext();
  ASSERT_TRUE(context);
  EXPECT_TRUE(fs::is_regular_file(storeFile()));
  for (const char* entity :
       {"Overlay", "OverlaySection", "OverlayOwner", "OverlayOpenInstance", "OverlaySync"})
    EXPECT_EQ(count(*context, entity), 0) << entity;
  EXPECT_TRUE(columnsOf(*context, "Overlay").count("downloadSection"));
  // A fresh store is at version 1, and creating its tables does not count as unsaved changes.
  EXPECT_EQ(userVersion(*context), 1);
  EXPECT_FALSE(context->hasChanges());
  // Kept for the process.
  EXPECT_EQ(store->managedObjectContext(), context);
  EXPECT_EQ(store->persistentStoreCoordinator(), context->persistentStoreCoordinator());
  EXPECT_FALSE(store->setStoreAside());  // never while open
  EXPECT_TRUE(fs::exists(storeFile()));
  EXPECT_TRUE(log.messages().empty());
}

TEST_F(HXOverlayStoreTest, AStoreOfAnOlderModelGainsTheNewColumnsAndTables) {
  writeModel(smallModel(1));
  {
    auto store = makeStore();
    auto context = store->managedObjectContext();
    ASSERT_TRUE(context);
    ASSERT_TRUE(context->execute("INSERT INTO OverlaySync (domain, date) VALUES (?1, ?2)",
                                 {"a.example", 12.5}));
    ASSERT_TRUE(store->saveObjectContext());
  }
  writeModel(smallModel(2));
  auto store = makeStore();
  auto context = store->managedObjectContext();
  ASSERT_TRUE(context);
  EXPECT_EQ(columnsOf(*context, "OverlaySync"),
            (std::set<std::string>{"id", "domain", "date", "vornUser"}));
  EXPECT_EQ(columnsOf(*context, "OverlayOwner"),
            (std::set<std::string>{"id", "serverId", "title"}));
  auto rows = context->execute("SELECT domain, date FROM OverlaySync");
  ASSERT_TRUE(rows && rows->size() == 1);
  EXPECT_EQ((*rows)[0], (nlohmann::json{{"domain", "a.example"}, {"date", 12.5}}));
  EXPECT_EQ(userVersion(*context), 2);
}

TEST_F(HXOverlayStoreTest, AForeignStoreKeepsItsDataAndGainsTheModelsTables) {
  fs::create_directories(storeFile().parent_path());
  rawExec(
      storeFile(),
      "CREATE TABLE Overlay (id INTEGER PRIMARY KEY, serverId INTEGER, title TEXT, legacy TEXT);"
      "INSERT INTO Overlay (serverId, title, legacy) VALUES (7, 'Score bug', 'kept');");
  auto store = makeStore();
  auto context = store->managedObjectContext();
  ASSERT_TRUE(context);
  // The foreign table keeps its legacy column and row; isNewOpen, a model column the old table
  // lacked, can be selected but has no value in the expected row.
  auto rows = context->execute("SELECT serverId, title, legacy, isNewOpen FROM Overlay");
  ASSERT_TRUE(rows && rows->size() == 1);
  EXPECT_EQ((*rows)[0],
            (nlohmann::json{{"serverId", 7}, {"title", "Score bug"}, {"legacy", "kept"}}));
  EXPECT_EQ(count(*context, "OverlayOpenInstance"), 0);
}

struct DamagedCase {
  const char* name;
  const char* sql;  // written into a fresh database; none: the file is garbage bytes
};

class DamagedStoreTest : public OverlayStoreFixture,
                         public ::testing::WithParamInterface<DamagedCase> {};

TEST_P(DamagedStoreTest, IsMovedAsideWithATimeStampAndTheNextAttemptStartsEmpty) {
  fs::create_directories(storeFile().parent_path());
  std::string original;
  if (GetParam().sql) {
    rawExec(storeFile(), GetParam().sql);
  } else {
    // 4096 copies of one byte, which SQLite cannot open as a database.
    writeFile(storeFile(), std::string(4096, '\x5a'));
  }
  original = readFile(storeFile());
  LogCapture log;
  auto store = makeStore();
  EXPECT_FALSE(store->managedObjectContext());
  EXPECT_TRUE(log.contains("Current managedObjectModel is not compatible with persistent store."));
  EXPECT_TRUE(containsPrefix(log, "persistent store error: "));
  const fs::path aside = storeFile().string() + kAsideSuffix;
  EXPECT_TRUE(log.contains("Incompatible persistent store moved aside to " + aside.string()));
  EXPECT_TRUE(readFile(aside) == original) << "the store set aside is not the original file";
  EXPECT_FALSE(fs::exists(storeFile()));
  // Moving a damaged store aside is not a model-load failure, so the guard flag stays clear.
  EXPECT_FALSE(defaults_->boolForKey(HXOverlayStore::kCoreDataFailureKey));

  // A second call starts over with an empty store at the original path and leaves the aside copy
  // untouched.
  auto context = store->managedObjectContext();
  ASSERT_TRUE(context);
  EXPECT_EQ(count(*context, "Overlay"), 0);
  EXPECT_TRUE(readFile(aside) == original);
}

// Each case reaches incompatibility another way: bytes that are no database, a column of the wrong
// type, a table keyed by text, and a user_version above the model's; the lambda names each
// instance.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedStoreTest,
    ::testing::Values(DamagedCase{"GarbageBytes", nullptr},
                      DamagedCase{"ColumnOfAnotherType",
                                  "CREATE TABLE Overlay (id INTEGER PRIMARY KEY, serverId TEXT);"},
                      DamagedCase{"TableWithoutIntegerKey",
                                  "CREATE TABLE OverlaySync (id TEXT, domain TEXT);"},
                      DamagedCase{"NewerModelVersion", "PRAGMA user_version = 99;"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HXOverlayStoreTest, TheSideFilesGoAsideWithTheStore) {
  fs::create_directories(storeFile().parent_path());
  writeFile(storeFile(), "store");
  writeFile(storeFile().string() + "-wal", "wal");
  writeFile(storeFile().string() + "-shm", "shm");
  const fs::path aside = storeFile().string() + kAsideSuffix;
  // setStoreAside returns the path it moved the store to, and the -wal and -shm files take the
  // same suffix, so no journal is left beside the store path.
  EXPECT_EQ(makeStore()->setStoreAside(), aside);
  for (const auto& [suffix, bytes] : {std::pair{"", "store"}, {"-wal", "wal"}, {"-shm", "shm"}}) {
    EXPECT_EQ(readFile(aside.string() + suffix), bytes) << suffix;
    EXPECT_FALSE(fs::exists(storeFile().string() + suffix)) << suffix;
  }
}

TEST_F(HXOverlayStoreTest, ASecondDamagedStoreInTheSameSecondGetsItsOwnName) {
  fs::create_directories(storeFile().parent_path());
  writeFile(storeFile(), "first");
  // The plain aside name is already taken, so the store adds -2 rather than overwrite the earlier
  // file.
  writeFile(storeFile().string() + kAsideSuffix, "earlier");
  auto store = makeStore();
  EXPECT_FALSE(store->persistentStoreCoordinator());
  EXPECT_EQ(readFile(storeFile().string() + kAsideSuffix), "earlier");
  EXPECT_EQ(readFile(storeFile().string() + kAsideSuffix + "-2"), "first");
}

TEST_F(HXOverlayStoreTest, AStoreThatIsOnlyBusyStaysInPlace) {
  {
    auto store = makeStore();
    auto context = store->managedObjectContext();
    ASSERT_TRUE(context && context->execute("INSERT INTO OverlaySync (domain) VALUES ('kept')"));
    ASSERT_TRUE(store->saveObjectContext());
  }
  // Another process holds the store locked.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(storeFile().c_str(), &other), SQLITE_OK);
  // In DELETE journal mode an exclusive transaction keeps other connections from reading the file,
  // so the store's open fails as busy rather than as damaged.
  ASSERT_EQ(sqlite3_exec(other, "PRAGMA journal_mode = DELETE; BEGIN EXCLUSIVE;", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  LogCapture log;
  auto store = makeStore();
  EXPECT_FALSE(store->managedObjectContext());
  EXPECT_TRUE(containsPrefix(log, "persistent store error: "));
  EXPECT_FALSE(log.contains("Current managedObjectModel is not compatible with persistent store."));
  EXPECT_TRUE(fs::exists(storeFile()));
  EXPECT_FALSE(fs::exists(storeFile().string() + kAsideSuffix));
  ASSERT_EQ(sqlite3_exec(other, "COMMIT;", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);

  // Once the lock is gone the same store object opens the file on this call: a busy failure is
  // retried, not remembered.
  auto context = store->managedObjectContext();
  ASSERT_TRUE(context);
  EXPECT_EQ(count(*context, "OverlaySync"), 1);
}

TEST_F(HXOverlayStoreTest, WithoutAModelTheStoreIsLeftAloneAndALaterCallTriesAgain) {
  fs::create_directories(storeFile().parent_path());
  writeFile(storeFile(), "not judged without a model");
  // Without the model the store cannot judge the file, so the file's bytes must stay as written.
  fs::remove(resources() / HXOverlayStore::kModelFileName);
  LogCapture log;
  auto store = makeStore();
  EXPECT_FALSE(store->managedObjectModel());
  EXPECT_FALSE(defaults_->boolForKey(HXOverlayStore::kCoreDataFailureKey));
  // The guard key is present but false, the same end state as after a normal load.
  EXPECT_TRUE(defaults_->hasKey(HXOverlayStore::kCoreDataFailureKey));
  EXPECT_FALSE(store->managedObjectContext());
  EXPECT_TRUE(log.contains("Failed to create managedObjectModel for persistent store"));
  EXPECT_FALSE(log.contains("Current managedObjectModel is not compatible with persistent store."));
  EXPECT_EQ(readFile(storeFile()), "not judged without a model");

  // After the file is removed and a model written, the same store object loads the model and opens
  // a context, so the missing model was not cached.
  fs::remove(storeFile());
  writeModel(smallModel(1));
  EXPECT_TRUE(store->managedObjectModel());
  EXPECT_TRUE(store->managedObjectContext());
}

TEST_F(HXOverlayStoreTest, TheGuardFlagIsClearAfterANormalLoad) {
  bool setDuringLoad = false;
  auto env = environment();
  // The hook runs inside the model load; a fresh UserDefaults reads the file, so it sees what is
  // on disk, not a value held in memory.
  env.onModelLoad = [&](const fs::path& file) {
    setDuringLoad =
        UserDefaults(defaults_->filePath()).boolForKey(HXOverlayStore::kCoreDataFailureKey);
    EXPECT_EQ(file, resources() / HXOverlayStore::kModelFileName);
  };
  HXOverlayStore store(env);
  ASSERT_TRUE(store.managedObjectModel());
  EXPECT_TRUE(setDuringLoad);  // on disk while loading
  EXPECT_FALSE(UserDefaults(defaults_->filePath()).boolForKey(HXOverlayStore::kCoreDataFailureKey));
  EXPECT_TRUE(defaults_->hasKey(HXOverlayStore::kCoreDataFailureKey));
}

TEST_F(HXOverlayStoreTest, AProcessDyingInsideTheLoadLeavesTheGuardFlagSet) {
  GTEST_FLAG_SET(death_test_style, "fast");
  auto env = environment();
  env.onModelLoad = [](const fs::path&) { std::abort(); };
  EXPECT_DEATH(HXOverlayStore(env).managedObjectModel(), "");
  // The parent reads the file the aborted child left: the flag was written before the load began
  // and never cleared.
  EXPECT_TRUE(UserDefaults(defaults_->filePath()).boolForKey(HXOverlayStore::kCoreDataFailureKey));
}

TEST_F(HXOverlayStoreTest, SavingWithoutChangesDoesNothingAndLogsNothing) {
  LogCapture log;
  auto store = makeStore();
  EXPECT_TRUE(store->saveObjectContext());  // no context yet
  auto context = store->managedObjectContext();
  ASSERT_TRUE(context);
  EXPECT_TRUE(context->execute("SELECT * FROM Overlay"));
  // A SELECT and an UPDATE that matches no row leave the context unchanged.
  EXPECT_TRUE(context->execute("UPDATE Overlay SET title = 'x' WHERE serverId = 1"));  // no row
  EXPECT_FALSE(context->hasChanges());
  EXPECT_TRUE(store->saveObjectContext());
  EXPECT_TRUE(log.messages().empty());
}

TEST_F(HXOverlayStoreTest, AFailingSaveIsLoggedAndKeepsTheChanges) {
  auto store = makeStore();
  auto context = store->managedObjectContext();
  ASSERT_TRUE(context);
  // An overlay whose owner is not in the store yet: the save is refused.
  ASSERT_TRUE(context->execute("INSERT INTO Overlay (serverId, owner) VALUES (?1, ?2)", {5, 999}));
  LogCapture log;
  EXPECT_FALSE(store->saveObjectContext());
  ASSERT_EQ(log.lines().size(), 1u);
  const auto line = log.lines()[0];
  EXPECT_EQ(line.level, LogLevel::Error);
  EXPECT_EQ(line.message.rfind("Error saving Managed Object Context [", 0), 0u);
  EXPECT_NE(line.message.find("]: FOREIGN KEY constraint failed"), std::string::npos);
  EXPECT_GT(line.message.find("]: "),
            std::string("Error saving Managed Object Context [").size());  // a call stack
  // The failed save keeps the pending insert, so adding the owner and saving again commits both.
  EXPECT_TRUE(context->hasChanges());
  EXPECT_EQ(count(*context, "Overlay"), 1);

  ASSERT_TRUE(
      context->execute("INSERT INTO OverlayOwner (id, serverId, title) VALUES (999, 3, 'Owner')"));
  EXPECT_TRUE(store->saveObjectContext());
  EXPECT_FALSE(context->hasChanges());

  // Both handles are released before reopening, so the join reads what the save wrote to the file.
  store.reset();
  context.reset();
  auto reopened = makeStore();
  auto rows = reopened->managedObjectContext()->execute(
      "SELECT o.serverId AS overlay, w.title AS owner FROM Overlay o JOIN OverlayOwner w ON "
      "o.owner = w.id");
  ASSERT_TRUE(rows);
  EXPECT_EQ(*rows, (std::vector<nlohmann::json>{{{"overlay", 5}, {"owner", "Owner"}}}));
}
