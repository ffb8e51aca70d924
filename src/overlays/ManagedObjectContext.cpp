/*
 * Runs SQL for the overlay store on the coordinator's SQLite connection as one unit of work that
 * save commits. A statement that can write opens a transaction on first use, and each one that
 * changed rows is kept in journal_ with its bindings; a read-only statement never opens one. When
 * a failed statement or commit makes SQLite roll the transaction back by itself, the journal is
 * replayed so the unsaved changes are back in place. The fetch, insert, update and delete helpers
 * check entity and property names against the model, quote them into SQL and pass every value as a
 * bound parameter to execute.
 */
#include "overlays/ManagedObjectContext.h"

#include <sqlite3.h>

#include <cctype>
#include <limits>
#include <nlohmann/json.hpp>

#include "overlays/ManagedObjectModel.h"
#include "overlays/PersistentStoreCoordinator.h"
#include "platform/Log.h"

namespace {

// Transactions belong to the context; a statement must not open or end one.
bool isTransactionStatement(const std::string& sql) {
  size_t i = 0;
  while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i]))) ++i;
  std::string word;
  while (i < sql.size() && std::isalpha(static_cast<unsigned char>(sql[i])))
    word += static_cast<char>(std::toupper(static_cast<unsigned char>(sql[i++])));
  // Only the first word counts, letters only and upper-cased: "  commit;" matches, while
  // "BEGINNING" or "SELECT" does not.
  for (const char* keyword : {"BEGIN", "COMMIT", "END", "ROLLBACK", "SAVEPOINT", "RELEASE"}) {
    if (word == keyword) return true;
  }
  return false;
}

bool bindValue(sqlite3_stmt* stmt, int index, const nlohmann::json& value, std::string& error) {
  int rc = SQLITE_OK;
  if (value.is_null()) {
    rc = sqlite3_bind_null(stmt, index);
  } else if (value.is_boolean()) {
    rc = sqlite3_bind_int(stmt, index, value.get<bool>() ? 1 : 0);
  } else if (value.is_number_unsigned()) {
    const auto number = value.get<uint64_t>();
    if (number > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      error = "parameter " + std::to_string(index) + " is out of range";
      return false;
    }
    rc = sqlite3_bind_int64(stmt, index, static_cast<sqlite3_int64>(number));
  } else if (value.is_number_integer()) {
    rc = sqlite3_bind_int64(stmt, index, value.get<int64_t>());
  } else if (value.is_number_float()) {
    rc = sqlite3_bind_double(stmt, index, value.get<double>());
  } else if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    // SQLITE_TRANSIENT makes SQLite copy the text, so the JSON may go away before the statement
    // runs.
    rc = sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  } else {
    // Arrays, objects and binary values reach this branch.
    error = "parameter " + std::to_string(index) + " is not a single value";
    return false;
  }
  if (rc != SQLITE_OK) error = std::string("binding a parameter: ") + sqlite3_errstr(rc);
  return rc == SQLITE_OK;
}

nlohmann::json columnValue(sqlite3_stmt* stmt, int i) {
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER:
      return static_cast<int64_t>(sqlite3_column_int64(stmt, i));
    case SQLITE_FLOAT:
      return sqlite3_column_double(stmt, i);
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
      // The byte count is used so text with embedded zero bytes is kept whole.
      return std::string(text ? text : "", static_cast<size_t>(sqlite3_column_bytes(stmt, i)));
    }
    case SQLITE_BLOB: {
      const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(stmt, i));
      const auto size = static_cast<size_t>(sqlite3_column_bytes(stmt, i));
      // A zero-length blob may come back as a null pointer, which gives an empty byte array.
      return nlohmann::json::binary(std::vector<uint8_t>(bytes, bytes + (bytes ? size : 0)));
    }
    default:
      return nullptr;
  }
}

}  // namespace

ManagedObjectContext::ManagedObjectContext(std::shared_ptr<PersistentStoreCoordinator> coordinator)
    : coordinator_(std::move(coordinator)) {}

ManagedObjectContext::~ManagedObjectContext() {
  // Uncommitted changes are dropped when the context goes away.
  if (inTransaction_)
    sqlite3_exec(coordinator_->database().handle(), "ROLLBACK;", nullptr, nullptr, nullptr);
}

int64_t ManagedObjectContext::lastInsertRowId() const {
  return sqlite3_last_insert_rowid(coordinator_->database().handle());
}

bool ManagedObjectContext::begin(std::string& error) {
  // Already inside a transaction: nothing to open, so every write until save shares one.
  if (inTransaction_) return true;
  sqlite3* db = coordinator_->database().handle();
  if (sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr) != SQLITE_OK) {
    error = std::string("starting a transaction: ") + sqlite3_errmsg(db);
    return false;
  }
  inTransaction_ = true;
  return true;
}

void ManagedObjectContext::endEmptyTransaction() {
  if (!inTransaction_ || !journal_.empty()) return;
  // No row changed; committing keeps a schema statement, if that is what ran.
  sqlite3* db = coordinator_->database().handle();
  // A zero autocommit means the transaction is still open; when SQLite has already ended it, only
  // the flag is cleared.
  if (!sqlite3_get_autocommit(db) &&
      sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr) != SQLITE_OK)
    sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
  inTransaction_ = false;
}

std::optional<std::vector<ManagedObjectContext::Row>> ManagedObjectContext::run(
    const std::string& sql, const Bindings& bindings, bool& wrote, std::string& error) {
  wrote = false;
  // Rejected before preparing, so a statement can never change the transaction that inTransaction_
  // and the journal track.
  if (isTransactionStatement(sql)) {
    error = "transaction statements are the context's own: " + sql;
    return std::nullopt;
  }
  sqlite3* db = coordinator_->database().handle();
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt, &tail);
  if (rc != SQLITE_OK || !stmt) {
    error = rc != SQLITE_OK ? sqlite3_errmsg(db) : "no statement";
    sqlite3_finalize(stmt);
    return std::nullopt;
  }
  std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> guard(stmt, &sqlite3_finalize);
  // Only whitespace or semicolons may follow the statement: "SELECT 1; DELETE FROM x" is refused
  // instead of running just its first half.
  for (const char* c = tail; c && *c; ++c) {
    if (!std::isspace(static_cast<unsigned char>(*c)) && *c != ';') {
      error = "one statement at a time: " + sql;
      return std::nullopt;
    }
  }
  // Every ? must have a value and no value may be spare; bindings fill parameters 1 upward in
  // order.
  if (static_cast<size_t>(sqlite3_bind_parameter_count(stmt)) != bindings.size()) {
    error = "the statement takes " + std::to_string(sqlite3_bind_parameter_count(stmt)) +
            " values, " + std::to_string(bindings.size()) + " given";
    return std::nullopt;
  }
  for (size_t i = 0; i < bindings.size(); ++i) {
    if (!bindValue(stmt, static_cast<int>(i + 1), bindings[i], error)) return std::nullopt;
  }
  // Only a statement that can write opens the transaction, just before it steps.
  const bool changes = !sqlite3_stmt_readonly(stmt);
  if (changes && !begin(error)) return std::nullopt;
  const auto before = sqlite3_total_changes64(db);
  std::vector<Row> rows;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    Row row = Row::object();
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      // NULL columns are left out of the row object, and a later column with the same name
      // overwrites an earlier one.
      if (sqlite3_column_type(stmt, i) != SQLITE_NULL)
        row[sqlite3_column_name(stmt, i)] = columnValue(stmt, i);
    }
    rows.push_back(std::move(row));
  }
  // A failed step returns with wrote still false, so the statement is never journaled; the guard
  // finalizes it.
  if (rc != SQLITE_DONE) {
    error = sqlite3_errmsg(db);
    return std::nullopt;
  }
  // Counting changes keeps a write that touched no rows, such as an UPDATE matching nothing or a
  // schema statement, out of the journal.
  wrote = changes && sqlite3_total_changes64(db) != before;
  return rows;
}

std::optional<std::vector<ManagedObjectContext::Row>> ManagedObjectContext::execute(
    const std::string& sql, const Bindings& bindings, std::string* error) {
  bool wrote = false;
  std::string why;
  auto rows = run(sql, bindings, wrote, why);
  // Only statements that changed rows are journaled, so a replay repeats just those.
  if (wrote) journal_.push_back({sql, bindings});
  if (!rows) {
    // A failure may have made SQLite roll back the whole transaction; the journaled changes are
    // then replayed.
    restoreChangesIfRolledBack();
    if (error) *error = why;
  }
  // Closes a transaction holding no journaled change, e.g. one opened by an UPDATE that matched no
  // rows, so it does not stay open until save.
  endEmptyTransaction();
  return rows;
}

void ManagedObjectContext::restoreChangesIfRolledBack() {
  sqlite3* db = coordinator_->database().handle();
  // Acts only when the context thinks a transaction is open but SQLite is back in autocommit,
  // meaning SQLite rolled it back.
  if (!inTransaction_ || !sqlite3_get_autocommit(db)) return;
  inTransaction_ = false;
  if (journal_.empty()) return;
  // The journal is taken out first because each replayed write that changes rows is journaled
  // again below; run reopens the transaction through begin.
  const auto changes = std::move(journal_);
  journal_.clear();
  std::string error;
  for (const auto& change : changes) {
    bool wrote = false;
    if (!run(change.sql, change.bindings, wrote, error)) {
      // One failed replay ends the attempt: whatever was replayed is rolled back and the whole
      // journal dropped, so nothing half-restored stays pending.
      HXLogError("Unsaved overlay store changes were lost: {}", error);
      if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
      inTransaction_ = false;
      journal_.clear();
      return;
    }
    if (wrote) journal_.push_back(change);
  }
}

bool ManagedObjectContext::isColumn(const std::string& entity, const std::string& name) const {
  const auto* e = coordinator_->model().entity(entity);
  if (!e) return false;
  // The primary key counts for every known entity; of the relationships, only to-one ones count as
  // columns here.
  if (name == ManagedObjectModel::kPrimaryKey) return true;
  for (const auto& a : e->attributes) {
    if (a.name == name) return true;
  }
  for (const auto& r : e->relationships) {
    if (r.name == name && !r.toMany) return true;
  }
  return false;
}

namespace {

// Double quotes make the name an SQL identifier, so entity and property names that are SQL
// keywords still work.
std::string quotedName(const std::string& name) { return "\"" + name + "\""; }

bool fail(std::string* error, std::string text) {
  if (error) *error = std::move(text);
  return false;
}

}  // namespace

std::optional<std::vector<ManagedObjectContext::Row>> ManagedObjectContext::executeFetchRequest(
    const FetchRequest& request, std::string* error) {
  if (!coordinator_->model().entity(request.entity)) {
    fail(error, "no entity " + request.entity);
    return std::nullopt;
  }
  std::string sql = "SELECT * FROM " + quotedName(request.entity);
  // The predicate is pasted in as written; its ? placeholders take request.bindings.
  if (!request.predicate.empty()) sql += " WHERE " + request.predicate;
  std::string order;
  for (const auto& sort : request.sortDescriptors) {
    if (!isColumn(request.entity, sort.key)) {
      fail(error, "no property " + request.entity + "." + sort.key);
      return std::nullopt;
    }
    order += (order.empty() ? " ORDER BY " : ", ") + quotedName(sort.key) +
             (sort.ascending ? " ASC" : " DESC");
  }
  // Equal keys keep store order.
  if (!order.empty()) order += ", " + quotedName(ManagedObjectModel::kPrimaryKey) + " ASC";
  sql += order;
  // A limit of 0 or less adds no LIMIT. Example: a sort on name ascending with limit 5 gives
  // SELECT * FROM "<entity>" ORDER BY "name" ASC, then the primary key ASC, then LIMIT 5.
  if (request.fetchLimit > 0) sql += " LIMIT " + std::to_string(request.fetchLimit);
  return execute(sql, request.bindings, error);
}

std::optional<int64_t> ManagedObjectContext::insertObject(const std::string& entity,
                                                          const Row& values, std::string* error) {
  if (!coordinator_->model().entity(entity) || !values.is_object()) {
    fail(error, "no entity " + entity);
    return std::nullopt;
  }
  std::string names;
  std::string marks;
  Bindings bindings;
  for (auto it = values.begin(); it != values.end(); ++it) {
    // The key is assigned by the store, so setting it is refused; names, marks and bindings are
    // built in the same loop so they line up.
    if (it.key() == ManagedObjectModel::kPrimaryKey || !isColumn(entity, it.key())) {
      fail(error, "no property " + entity + "." + it.key());
      return std::nullopt;
    }
    names += (names.empty() ? "" : ", ") + quotedName(it.key());
    marks += marks.empty() ? "?" : ", ?";
    bindings.push_back(*it);
  }
  // An empty object still inserts a row, with every column at its default.
  const std::string sql = names.empty()
                              ? "INSERT INTO " + quotedName(entity) + " DEFAULT VALUES"
                              : "INSERT INTO " + quotedName(entity) + " (" + names +
                                    ") VALUES (" + marks + ")";
  if (!execute(sql, bindings, error)) return std::nullopt;
  // Read right after this insert on the same connection, so it is the new row's key.
  return lastInsertRowId();
}

bool ManagedObjectContext::updateObject(const std::string& entity, int64_t key, const Row& values,
                                        std::string* error) {
  if (!coordinator_->model().entity(entity) || !values.is_object())
    return fail(error, "no entity " + entity);
  std::string sets;
  Bindings bindings;
  for (auto it = values.begin(); it != values.end(); ++it) {
    if (it.key() == ManagedObjectModel::kPrimaryKey || !isColumn(entity, it.key()))
      return fail(error, "no property " + entity + "." + it.key());
    sets += (sets.empty() ? "" : ", ") + quotedName(it.key()) + " = ?";
    bindings.push_back(*it);
  }
  // Nothing to set: success without a statement.
  if (sets.empty()) return true;
  // The key is bound last to match the WHERE placeholder after the SET ones; an UPDATE matching no
  // row still succeeds.
  bindings.push_back(key);
  return execute("UPDATE " + quotedName(entity) + " SET " + sets + " WHERE " +
                     quotedName(ManagedObjectModel::kPrimaryKey) + " = ?",
                 bindings, error)
      .has_value();
}

bool ManagedObjectContext::deleteObject(const std::string& entity, int64_t key,
                                        std::string* error) {
  if (!coordinator_->model().entity(entity)) return fail(error, "no entity " + entity);
  // Deleting a key that has no row succeeds too.
  return execute("DELETE FROM " + quotedName(entity) + " WHERE " +
                     quotedName(ManagedObjectModel::kPrimaryKey) + " = ?",
                 {key}, error)
      .has_value();
}

bool ManagedObjectContext::save(std::string& error) {
  // With no pending changes an open, empty transaction is simply closed.
  if (!hasChanges()) {
    endEmptyTransaction();
    return true;
  }
  sqlite3* db = coordinator_->database().handle();
  if (sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr) == SQLITE_OK) {
    inTransaction_ = false;
    // Committed, so the journal is no longer needed.
    journal_.clear();
    return true;
  }
  error = sqlite3_errmsg(db);
  // If the failed COMMIT left the transaction open, the changes stay as they are for another save;
  // if SQLite rolled it back, the journal is replayed to bring them back.
  restoreChangesIfRolledBack();
  return false;
}
