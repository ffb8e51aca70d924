/*
 * Turns a schema object into SQL text and runs it against the database file the schema names.
 * Table and column names are checked and double-quoted before they enter SQL text, and row values
 * go in only as bound text. Each operation opens the file through the one DBHelper inside
 * withConnection, runs its statement and closes again. The constructor creates the file and table
 * only when the file is missing.
 */
#include "foundation/DBManager.h"

#include <sqlite3.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <optional>
#include <filesystem>

#include "platform/Log.h"

namespace fs = std::filesystem;

namespace {

// These are the reserved schema keys; every other key names a column.
constexpr const char* kFileName = "FILENAME";
constexpr const char* kTableName = "TABLENAME";

// Names reach this only after isValidIdentifier, so they never contain a quote character.
std::string quoted(const std::string& identifier) { return "\"" + identifier + "\""; }

// A missing entry, a non-string entry or a non-object schema gives an empty string, which later
// fails as a file or table name.
std::string stringEntry(const nlohmann::json& schema, const char* key) {
  if (!schema.is_object()) return {};
  auto it = schema.find(key);
  return (it != schema.end() && it->is_string()) ? it->get<std::string>() : std::string();
}

// Example: {"a", "b"} joined with ", " gives "a, b"; no parts give an empty string.
std::string join(const std::vector<std::string>& parts, const std::string& separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? separator : "") + parts[i];
  return out;
}

// The table name, quoted, or empty (logged) when the schema is not usable.
std::string tableOf(const nlohmann::json& schema) {
  const std::string table = stringEntry(schema, kTableName);
  if (!DBManager::isValidIdentifier(table)) {
    HXLogError("DBManager: invalid table name [{}]", table);
    return {};
  }
  return quoted(table);
}

// Text of a row value for binding; nullopt binds NULL.
std::optional<std::string> valueText(const nlohmann::json& row, const std::string& column) {
  if (!row.is_object()) return std::nullopt;
  auto it = row.find(column);
  if (it == row.end() || it->is_null()) return std::nullopt;
  // Non-string values bind as their JSON text: 42 becomes "42" and true becomes "true".
  return it->is_string() ? it->get<std::string>() : it->dump();
}

bool bindText(sqlite3_stmt* stmt, int index, const std::optional<std::string>& text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, which matters because the text is a temporary
  // that ends after this call.
  const int rc = text ? sqlite3_bind_text(stmt, index, text->data(), static_cast<int>(text->size()),
                                          SQLITE_TRANSIENT)
                      : sqlite3_bind_null(stmt, index);
  return rc == SQLITE_OK;
}

// Reads every row of a prepared select into objects; NULL columns are left out.
std::vector<nlohmann::json> readRows(sqlite3_stmt* stmt, const std::vector<std::string>& columns) {
  std::vector<nlohmann::json> rows;
  // Any result other than a row, an error included, ends the read with the rows gathered so far.
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    nlohmann::json row = nlohmann::json::object();
    for (size_t i = 0; i < columns.size(); ++i) {
      // Result column i is columns[i] because the select lists exactly these columns in this
      // order. The text is fetched before its byte count, so the count matches the converted text.
      const auto* text = sqlite3_column_text(stmt, static_cast<int>(i));
      if (!text) continue;
      const int bytes = sqlite3_column_bytes(stmt, static_cast<int>(i));
      row[columns[i]] = std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(bytes));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Runs `work` on an open connection and closes it again.
template <typename Work>
auto withConnection(DBHelper& helper, const nlohmann::json& schema, Work work) -> decltype(work()) {
  // open closes any earlier connection first; an empty or invalid FILENAME yields SQLITE_CANTOPEN
  // here.
  const int rc = helper.open(stringEntry(schema, kFileName));
  if (rc != SQLITE_OK) {
    HXLogInfo("DBManager: failed to open database [{}]: {}", stringEntry(schema, kFileName),
              sqlite3_errstr(rc));
    // A failed open answers the work's default value: false for a bool, an empty vector for rows.
    return decltype(work()){};
  }
  auto result = work();
  helper.close();
  return result;
}

}  // namespace

bool DBManager::isValidIdentifier(const std::string& name) {
  // Example: "_a1" passes, while "1a", "a-b" and names longer than 64 characters fail. The
  // unsigned char casts keep isalpha and isalnum defined for bytes above 127.
  if (name.empty() || name.size() > 64) return false;
  if (!(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_')) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  });
}

std::vector<std::string> DBManager::columnNameArray(const nlohmann::json& schema) {
  std::vector<std::string> columns;
  if (!schema.is_object()) return columns;
  // nlohmann::json objects iterate in sorted key order, so columns come out alphabetically rather
  // than in the order they were written.
  for (auto it = schema.begin(); it != schema.end(); ++it) {
    if (it.key() == kFileName || it.key() == kTableName || !it->is_string()) continue;
    const std::string type = it->get<std::string>();
    // Only TEXT and DATETIME entries become columns; any other type, such as "INTEGER", is skipped
    // without a log.
    if (type != "TEXT" && type != "DATETIME") continue;
    if (!isValidIdentifier(it.key())) {
      HXLogError("DBManager: invalid column name [{}]", it.key());
      // One bad column name empties the whole list, so every operation that needs columns refuses
      // this schema.
      return {};
    }
    columns.push_back(it.key());
  }
  return columns;
}

std::string DBManager::createSQL(const nlohmann::json& schema) {
  const std::string table = tableOf(schema);
  const auto columns = columnNameArray(schema);
  if (table.empty() || columns.empty()) return {};
  // The opening parenthesis rides on the first part. Example: table t with name TEXT gives CREATE
  // TABLE IF NOT EXISTS "t" (ROW INTEGER PRIMARY KEY, "name" TEXT);
  std::vector<std::string> parts = {"(ROW INTEGER PRIMARY KEY"};
  for (const auto& c : columns) parts.push_back(quoted(c) + " " + schema[c].get<std::string>());
  return "CREATE TABLE IF NOT EXISTS " + table + " " + join(parts, ", ") + ");";
}

std::string DBManager::insertSQL(const nlohmann::json& schema) {
  const std::string table = tableOf(schema);
  const auto columns = columnNameArray(schema);
  if (table.empty() || columns.empty()) return {};
  std::vector<std::string> names, marks;
  for (const auto& c : columns) {
    names.push_back(quoted(c));
    marks.push_back("?");
  }
  // Placeholders follow columnNameArray's order, which addRow repeats when binding, so value i
  // lands at index i + 1.
  return "INSERT INTO " + table + "(" + join(names, ", ") + ") values (" + join(marks, ", ") + ");";
}

DBManager::DBManager(const nlohmann::json& schema) : dbHelper_(std::make_unique<DBHelper>()) {
  // An existing file is left alone, even when its table is missing or differs from the schema.
  if (!dbExists(schema)) {
    HXLogInfo("normal create");
    const std::string create = createSQL(schema);
    if (create.empty()) {
      HXLogError("DBManager: schema not usable, no database created");
      return;
    }
    dbHelper_->initialize(create, stringEntry(schema, kFileName));
  }
}

bool DBManager::addRow(const nlohmann::json& row, const nlohmann::json& schema) {
  const std::string sql = insertSQL(schema);
  const auto columns = columnNameArray(schema);
  if (sql.empty()) return false;
  return withConnection(*dbHelper_, schema, [&] {
    sqlite3_stmt* stmt = dbHelper_->prepare(sql);
    if (!stmt) return false;
    bool ok = true;
    // Binding stops at the first failure, and the statement is then not stepped.
    for (size_t i = 0; i < columns.size() && ok; ++i)
      ok = bindText(stmt, static_cast<int>(i + 1), valueText(row, columns[i]));
    ok = ok && sqlite3_step(stmt) == SQLITE_DONE;
    if (ok) sqlite3_reset(stmt);
    sqlite3_finalize(stmt);
    return ok;
  });
}

bool DBManager::whereClause(const std::vector<std::string>& columns,
                            const std::vector<std::string>& keys,
                            const std::vector<std::string>& values, std::string& clause) const {
  // Empty keys, or a key count that differs from the value count, give no clause; callers then
  // refuse rather than act on every row.
  if (keys.empty() || keys.size() != values.size()) return false;
  std::vector<std::string> conditions;
  for (const auto& k : keys) {
    // A key is accepted only when it is a schema column, so it has already passed
    // isValidIdentifier. Example: keys a and b give WHERE "a" = ? and "b" = ?.
    if (std::find(columns.begin(), columns.end(), k) == columns.end()) return false;
    conditions.push_back(quoted(k) + " = ?");
  }
  clause = " WHERE " + join(conditions, " and ");
  return true;
}

std::vector<nlohmann::json> DBManager::getAllRows(const nlohmann::json& schema) {
  // Empty keys and values skip the WHERE clause, which selects every row.
  return getSingleRowByMultipleKeysValues(schema, {}, {});
}

std::vector<nlohmann::json> DBManager::getFilteredRows(const nlohmann::json& schema,
                                                       const std::string& key,
                                                       const std::string& value) {
  return getSingleRowByMultipleKeysValues(schema, {key}, {value});
}

std::vector<nlohmann::json> DBManager::getSingleRowByKeyValue(const nlohmann::json& schema,
                                                              const std::string& key,
                                                              const std::string& value) {
  // This is the same as getFilteredRows: every matching row comes back, not only one.
  return getFilteredRows(schema, key, value);
}

std::vector<nlohmann::json> DBManager::getSingleRowByMultipleKeysValues(
    const nlohmann::json& schema, const std::vector<std::string>& keys,
    const std::vector<std::string>& values) {
  const std::string table = tableOf(schema);
  const auto columns = columnNameArray(schema);
  if (table.empty() || columns.empty()) return {};
  std::string where;
  // When only one of keys and values is empty, whereClause still runs and the call answers no
  // rows.
  if (!keys.empty() || !values.empty()) {
    if (!whereClause(columns, keys, values, where)) return {};
  }
  std::vector<std::string> names;
  for (const auto& c : columns) names.push_back(quoted(c));
  // ROW is not selected, so the returned objects hold only the schema's columns.
  const std::string sql = "SELECT " + join(names, ", ") + " FROM " + table + where + ";";
  return withConnection(*dbHelper_, schema, [&] {
    std::vector<nlohmann::json> rows;
    sqlite3_stmt* stmt = dbHelper_->prepare(sql);
    if (!stmt) return rows;
    // Values bind in key order, matching the conditions' placeholders 1 to n.
    for (size_t i = 0; i < values.size(); ++i)
      bindText(stmt, static_cast<int>(i + 1), values[i]);
    rows = readRows(stmt, columns);
    sqlite3_finalize(stmt);
    return rows;
  });
}

bool DBManager::deleteRowByKeyValue(const nlohmann::json& schema, const std::string& key,
                                    const std::string& value) {
  return deleteRowByMultipleKeysValues(schema, {key}, {value});
}

bool DBManager::deleteRowByMultipleKeysValues(const nlohmann::json& schema,
                                              const std::vector<std::string>& keys,
                                              const std::vector<std::string>& values) {
  // The pre-check runs on a connection of its own, and with no match nothing is deleted. With
  // empty keys it matches every row, but whereClause then refuses, so no unconditional delete is
  // run.
  if (getSingleRowByMultipleKeysValues(schema, keys, values).empty()) return false;
  std::string where;
  if (!whereClause(columnNameArray(schema), keys, values, where)) return false;
  const std::string sql = "DELETE FROM " + tableOf(schema) + where + ";";
  return withConnection(*dbHelper_, schema, [&] {
    sqlite3_stmt* stmt = dbHelper_->prepare(sql);
    if (!stmt) return false;
    for (size_t i = 0; i < values.size(); ++i)
      bindText(stmt, static_cast<int>(i + 1), values[i]);
    const bool ok = sqlite3_step(stmt) == SQLITE_DONE;
    sqlite3_finalize(stmt);
    return ok;
  });
}

bool DBManager::emptyTable(const nlohmann::json& schema) {
  const std::string table = tableOf(schema);
  if (table.empty()) return false;
  return withConnection(*dbHelper_, schema, [&] {
    // Removes every row but keeps the table; only the table name is needed.
    sqlite3_stmt* stmt = dbHelper_->prepare("DELETE FROM " + table + ";");
    if (!stmt) return false;
    const bool ok = sqlite3_step(stmt) == SQLITE_DONE;
    sqlite3_finalize(stmt);
    if (ok) HXLogInfo("emptied data");
    return ok;
  });
}

bool DBManager::dbExists(const nlohmann::json& schema) {
  const std::string file = DBHelper::path(stringEntry(schema, kFileName));
  std::error_code ec;
  // The error_code overload turns a filesystem error into false instead of an exception.
  return !file.empty() && fs::exists(file, ec);
}

bool DBManager::dropTable(const nlohmann::json& schema) {
  const std::string file = DBHelper::path(stringEntry(schema, kFileName));
  std::error_code ec;
  // Only the file is removed, and the table name plays no part. A missing file answers false.
  return !file.empty() && fs::remove(file, ec) && !ec;
}

std::string DBManager::sqlite3StmtToString(sqlite3_stmt* statement) {
  // Built as JSON so that quotes in names or values cannot break the text.
  nlohmann::json entries = nlohmann::json::array();
  // A null statement gives {"statement":[]}, and a NULL column value becomes "".
  const int count = statement ? sqlite3_column_count(statement) : 0;
  for (int i = 0; i < count; ++i) {
    const char* name = sqlite3_column_name(statement, i);
    const auto* text = sqlite3_column_text(statement, i);
    entries.push_back({{"column", name ? name : ""},
                       {"value", text ? reinterpret_cast<const char*>(text) : ""}});
  }
  // Keep "column" before "value" as in the documented text.
  std::string out = "{\"statement\":[";
  for (size_t i = 0; i < entries.size(); ++i) {
    out += (i ? "," : "");
    // dump() escapes quotes and control characters. Example:
    // {"statement":[{"column":"name","value":"x"}]}.
    out += "{\"column\":" + entries[i]["column"].dump() + ",\"value\":" + entries[i]["value"].dump() + "}";
  }
  return out + "]}";
}
