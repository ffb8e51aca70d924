#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "foundation/DBManager.h"
#include "support/LogCapture.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

class SqliteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/strevio-sqlite-XXXXXX";
    root_ = mkdtemp(tmpl);
    if (const char* v = std::getenv("XDG_DATA_HOME")) saved_ = v;
    setenv("XDG_DATA_HOME", root_.c_str(), 1);
  }
  void TearDown() override {
    if (saved_)
      setenv("XDG_DATA_HOME", saved_->c_str(), 1);
    else
      unsetenv("XDG_DATA_HOME");
    fs::remove_all(root_);
  }
  fs::path file() const { return root_ / "Strevio/auth.sqlite"; }
  // The table's columns as SQLite reports them.
  std::vector<std::string> tableColumns(const std::string& table) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(file().c_str(), &db), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    std::vector<std::string> out;
    if (sqlite3_prepare_v2(db, ("PRAGMA table_info(" + table + ");").c_str(), -1, &stmt, nullptr) ==
        SQLITE_OK) {
      while (sqlite3_step(stmt) == SQLITE_ROW)
        out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)));
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return out;
  }
  fs::path root_;
  std::optional<std::string> saved_;
  const json schema_ = {{"FILENAME", "auth.sqlite"}, {"TABLENAME", "Auth"}, {"username", "TEXT"},
                        {"domain", "TEXT"},          {"stamp", "DATETIME"}, {"ignored", "INTEGER"}};
};

}  // namespace

TEST_F(SqliteTest, StatementsFromTheSchema) {
  EXPECT_EQ(DBManager::columnNameArray(schema_), (std::vector<std::string>{"domain", "stamp", "username"}));
  EXPECT_EQ(DBManager::createSQL(schema_),
            "CREATE TABLE IF NOT EXISTS \"Auth\" (ROW INTEGER PRIMARY KEY, \"domain\" TEXT, \"stamp\" "
            "DATETIME, \"username\" TEXT);");
  EXPECT_EQ(DBManager::insertSQL(schema_),
            "INSERT INTO \"Auth\"(\"domain\", \"stamp\", \"username\") values (?, ?, ?);");
}

TEST_F(SqliteTest, InvalidIdentifiersAreRefused) {
  for (const json& bad : {json{{"FILENAME", "x.sqlite"}, {"TABLENAME", "Auth; DROP TABLE x"}, {"a", "TEXT"}},
                          json{{"FILENAME", "x.sqlite"}, {"TABLENAME", "Auth"}, {"a\" TEXT); --", "TEXT"}},
                          json{{"FILENAME", "../x.sqlite"}, {"TABLENAME", "Auth"}, {"a", "TEXT"}}}) {
    EXPECT_EQ(DBManager::createSQL(bad).empty(), bad["FILENAME"] != "../x.sqlite") << bad.dump();
    DBManager m(bad);
    EXPECT_FALSE(m.addRow({{"a", "v"}}, bad)) << bad.dump();
  }
  EXPECT_FALSE(fs::exists(root_ / "x.sqlite"));
  EXPECT_FALSE(fs::exists(root_ / "Strevio/x.sqlite"));
}

TEST_F(SqliteTest, CreatesOnceAndLeavesAnExistingTable) {
  LogCapture log;
  {
    DBManager m(schema_);
    EXPECT_TRUE(log.contains("normal create"));
    EXPECT_TRUE(log.contains("Database created successfully. filename is auth.sqlite"));
    EXPECT_TRUE(m.addRow({{"username", "ann"}, {"domain", "d"}}, schema_));
  }
  EXPECT_EQ(tableColumns("Auth"), (std::vector<std::string>{"ROW", "domain", "stamp", "username"}));
  log.clear();
  json wider = schema_;
  wider["extra"] = "TEXT";
  DBManager again(wider);
  EXPECT_FALSE(log.contains("normal create"));
  EXPECT_EQ(tableColumns("Auth").size(), 4u);
  EXPECT_EQ(again.getAllRows(schema_).size(), 1u);
}

TEST_F(SqliteTest, HostileValuesAreStoredVerbatimAndTheTableSurvives) {
  DBManager m(schema_);
  const std::vector<std::string> values = {
      "o'brien", "'; DROP TABLE Auth; --", "\" OR 1=1 --", "x' OR '1'='1", "Ünïcødé 🎥", "%_*", ""};
  for (const auto& v : values) EXPECT_TRUE(m.addRow({{"username", v}, {"domain", "d"}}, schema_)) << v;
  EXPECT_EQ(m.getAllRows(schema_).size(), values.size());
  for (const auto& v : values) {
    const auto rows = m.getSingleRowByKeyValue(schema_, "username", v);
    ASSERT_EQ(rows.size(), 1u) << v;
    EXPECT_EQ(rows[0]["username"], v);
  }
  EXPECT_TRUE(m.deleteRowByKeyValue(schema_, "username", "x' OR '1'='1"));
  EXPECT_EQ(m.getAllRows(schema_).size(), values.size() - 1);
  EXPECT_TRUE(m.deleteRowByKeyValue(schema_, "username", "o'brien"));
  EXPECT_EQ(m.getAllRows(schema_).size(), values.size() - 2);
  EXPECT_EQ(tableColumns("Auth").size(), 4u);
}

TEST_F(SqliteTest, QueriesByOneOrSeveralKeys) {
  DBManager m(schema_);
  ASSERT_TRUE(m.addRow({{"username", "ann"}, {"domain", "a"}, {"stamp", "2024-01-01"}}, schema_));
  ASSERT_TRUE(m.addRow({{"username", "ann"}, {"domain", "b"}}, schema_));
  ASSERT_TRUE(m.addRow({{"username", "bob"}, {"domain", "a"}}, schema_));

  EXPECT_EQ(m.getSingleRowByKeyValue(schema_, "username", "ann").size(), 2u);
  EXPECT_EQ(m.getFilteredRows(schema_, "domain", "a").size(), 2u);
  const auto one = m.getSingleRowByMultipleKeysValues(schema_, {"username", "domain"}, {"ann", "a"});
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0], (json{{"username", "ann"}, {"domain", "a"}, {"stamp", "2024-01-01"}}));
  // A column without a value reads back as an absent entry.
  EXPECT_EQ(m.getSingleRowByMultipleKeysValues(schema_, {"username", "domain"}, {"ann", "b"})[0],
            (json{{"username", "ann"}, {"domain", "b"}}));

  // Names outside the schema match nothing and delete nothing.
  EXPECT_TRUE(m.getFilteredRows(schema_, "ROW", "1").empty());
  EXPECT_TRUE(m.getFilteredRows(schema_, "username = username --", "x").empty());
  EXPECT_FALSE(m.deleteRowByKeyValue(schema_, "1=1 OR username", "x"));
  EXPECT_TRUE(m.getSingleRowByMultipleKeysValues(schema_, {"username"}, {}).empty());

  EXPECT_FALSE(m.deleteRowByKeyValue(schema_, "username", "nobody"));
  EXPECT_TRUE(m.deleteRowByMultipleKeysValues(schema_, {"username", "domain"}, {"ann", "a"}));
  EXPECT_EQ(m.getAllRows(schema_).size(), 2u);
}

TEST_F(SqliteTest, EmptyExistsAndDrop) {
  DBManager m(schema_);
  LogCapture log;
  EXPECT_TRUE(m.emptyTable(schema_));
  EXPECT_TRUE(log.contains("emptied data"));
  ASSERT_TRUE(m.addRow({{"username", "ann"}}, schema_));
  EXPECT_TRUE(m.emptyTable(schema_));
  EXPECT_TRUE(m.getAllRows(schema_).empty());
  EXPECT_TRUE(DBManager::dbExists(schema_));
  EXPECT_TRUE(DBManager::dropTable(schema_));
  EXPECT_FALSE(DBManager::dbExists(schema_));
  EXPECT_FALSE(DBManager::dropTable(schema_));
}

TEST_F(SqliteTest, FailedPreparationIsLoggedAndAnswersNothing) {
  DBHelper helper;
  ASSERT_EQ(helper.open("auth.sqlite"), SQLITE_OK);
  LogCapture log;
  EXPECT_EQ(helper.prepare("SELECT nope FROM nowhere;"), nullptr);
  EXPECT_TRUE(log.contains("sorry: result was 1"));
  EXPECT_TRUE(log.contains("query: SELECT nope FROM nowhere; failed"));
  helper.close();
  EXPECT_TRUE(helper.check("auth.sqlite"));
  EXPECT_FALSE(helper.check("../escape.sqlite"));
}

TEST_F(SqliteTest, StatementDebugText) {
  DBHelper helper;
  ASSERT_EQ(helper.open("auth.sqlite"), SQLITE_OK);
  sqlite3_stmt* stmt = helper.prepare("SELECT 'a\"b' AS one, 'x' AS two;");
  ASSERT_NE(stmt, nullptr);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_EQ(DBManager::sqlite3StmtToString(stmt),
            "{\"statement\":[{\"column\":\"one\",\"value\":\"a\\\"b\"},{\"column\":\"two\",\"value\":\"x\"}]}");
  sqlite3_finalize(stmt);
}
