// Table operations on a single-table SQLite database described by a schema object:
// "FILENAME" (the file in the application-support folder), "TABLENAME", and one entry
// per column whose value is "TEXT" or "DATETIME". Rows are objects from column name to
// text. Values always travel as bound parameters; table and column names must be
// plain identifiers ([A-Za-z_][A-Za-z0-9_]*) and are quoted. Not shared: operations
// must not overlap (they share one connection handle).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <string>
#include <vector>

#include "foundation/DBHelper.h"

class DBManager {
 public:
  // Creates the file and its table when the file does not exist yet.
  explicit DBManager(const nlohmann::json& schema);

  // The column names in the schema's order; empty when the schema is not valid.
  static std::vector<std::string> columnNameArray(const nlohmann::json& schema);
  static bool isValidIdentifier(const std::string& name);
  // "CREATE TABLE IF NOT EXISTS <table> (ROW INTEGER PRIMARY KEY, <col> <type>, ...);"
  // Empty for an invalid schema.
  static std::string createSQL(const nlohmann::json& schema);
  // "INSERT INTO <table>(<cols>) values (?, ...);". Empty for an invalid schema.
  static std::string insertSQL(const nlohmann::json& schema);

  bool addRow(const nlohmann::json& row, const nlohmann::json& schema);
  std::vector<nlohmann::json> getAllRows(const nlohmann::json& schema);
  // Every row whose `key` column equals `value` (possibly several).
  std::vector<nlohmann::json> getFilteredRows(const nlohmann::json& schema, const std::string& key,
                                              const std::string& value);
  std::vector<nlohmann::json> getSingleRowByKeyValue(const nlohmann::json& schema,
                                                     const std::string& key,
                                                     const std::string& value);
  // Every row in which each key column equals the value at the same position.
  std::vector<nlohmann::json> getSingleRowByMultipleKeysValues(const nlohmann::json& schema,
                                                               const std::vector<std::string>& keys,
                                                               const std::vector<std::string>& values);
  // Deletes the matching rows; false (and nothing run) when none matches.
  bool deleteRowByKeyValue(const nlohmann::json& schema, const std::string& key,
                           const std::string& value);
  bool deleteRowByMultipleKeysValues(const nlohmann::json& schema,
                                     const std::vector<std::string>& keys,
                                     const std::vector<std::string>& values);
  bool emptyTable(const nlohmann::json& schema);
  static bool dbExists(const nlohmann::json& schema);
  // Deletes the database file.
  static bool dropTable(const nlohmann::json& schema);
  // {"statement":[{"column":"<name>","value":"<text>"},...]} of the current row.
  static std::string sqlite3StmtToString(sqlite3_stmt* statement);

  DBHelper& dbHelper() { return *dbHelper_; }

 private:
  // The WHERE clause for `keys` (all in the schema's columns), or nullopt-like false.
  bool whereClause(const std::vector<std::string>& columns, const std::vector<std::string>& keys,
                   const std::vector<std::string>& values, std::string& clause) const;

  std::unique_ptr<DBHelper> dbHelper_;
};
