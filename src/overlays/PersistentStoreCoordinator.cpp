/*
 * Opens the SQLite store for a model and brings its tables up to the model. create runs open,
 * which sets foreign keys on and runs quick_check. It then runs migrate, which in one IMMEDIATE
 * transaction compares user_version and each entity's table, creating missing tables and adding
 * missing columns. Only after that does it switch to WAL. Each Error carries the SQLite code, a
 * message and a flag telling whether the file itself is unusable: not a database, damaged, or
 * shaped unlike the model.
 */
#include "overlays/PersistentStoreCoordinator.h"

#include <sqlite3.h>
#include <strings.h>

#include <vector>

namespace {

// Waits up to two seconds on a lock held by another connection before reporting busy.
constexpr int kBusyTimeoutMs = 2000;

std::string quoted(const std::string& identifier) { return "\"" + identifier + "\""; }

// Not a database or damaged: nothing will make this file open.
bool fileIsUnusable(int rc) {
  // Extended codes keep the primary code in the low byte, so damage variants such as
  // SQLITE_CORRUPT_INDEX count too.
  const int primary = rc & 0xff;
  return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

PersistentStoreCoordinator::Error sqliteError(sqlite3* db, int rc, const std::string& what) {
  // Without a handle, as after a failed open, the generic text for the code is used.
  const std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return {rc, what + ": " + message, fileIsUnusable(rc)};
}

PersistentStoreCoordinator::Error mismatch(const std::string& description) {
  // Code 0 with the unusable flag set marks a store that opens but has the wrong shape.
  return {0, description, true};
}

bool exec(sqlite3* db, const std::string& sql, const std::string& what,
          PersistentStoreCoordinator::Error& error) {
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) return true;
  error = sqliteError(db, rc, what);
  return false;
}

struct Column {
  std::string name;
  std::string type;
  bool primaryKey = false;
};

// The columns of `table` as the store declares them; empty when there is no such table.
bool tableColumns(sqlite3* db, const std::string& table, std::vector<Column>& columns,
                  PersistentStoreCoordinator::Error& error) {
  sqlite3_stmt* stmt = nullptr;
  // The table name is bound, not spliced in. A nonzero pk marks a key column.
  int rc = sqlite3_prepare_v2(db, "SELECT name, type, pk FROM pragma_table_info(?1);", -1, &stmt,
                              nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_bind_text(stmt, 1, table.c_str(), -1, SQLITE_TRANSIENT);
  while (rc == SQLITE_OK && (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    const auto* name = sqlite3_column_text(stmt, 0);
    const auto* type = sqlite3_column_text(stmt, 1);
    columns.push_back({name ? reinterpret_cast<const char*>(name) : "",
                       type ? reinterpret_cast<const char*>(type) : "",
                       sqlite3_column_int(stmt, 2) != 0});
    // rc is reset so the loop goes on. It ends with SQLITE_DONE on success, and any other code is
    // a failure.
    rc = SQLITE_OK;
  }
  sqlite3_finalize(stmt);
  // An absent table yields no rows, so this returns true with an empty list.
  if (rc == SQLITE_DONE) return true;
  error = sqliteError(db, rc, "reading the columns of " + table);
  return false;
}

bool sameType(const std::string& a, const std::string& b) {
  // Declared types compare case-insensitively, so "integer" matches "INTEGER".
  return strcasecmp(a.c_str(), b.c_str()) == 0;
}

// Declaration of a to-one relationship column: the destination's key, cleared when the
// destination goes, checked at save time so that related records may come in any order.
std::string toOneDeclaration(const ManagedObjectModel::Relationship& r) {
  return quoted(r.name) + " " + ManagedObjectModel::sqlTypeOfToOne() + " REFERENCES " +
         quoted(r.destination) + "(" + quoted(ManagedObjectModel::kPrimaryKey) +
         ") ON DELETE SET NULL DEFERRABLE INITIALLY DEFERRED";
}

struct Wanted {
  std::string name;
  std::string type;
  std::string declaration;
};

// To-many relationships get no column here.
std::vector<Wanted> wantedColumns(const ManagedObjectModel::Entity& entity) {
  std::vector<Wanted> wanted;
  for (const auto& a : entity.attributes) {
    const std::string type = ManagedObjectModel::sqlType(a.type);
    wanted.push_back({a.name, type, quoted(a.name) + " " + type});
  }
  for (const auto& r : entity.relationships) {
    if (!r.toMany)
      wanted.push_back({r.name, ManagedObjectModel::sqlTypeOfToOne(), toOneDeclaration(r)});
  }
  return wanted;
}

}  // namespace

PersistentStoreCoordinator::PersistentStoreCoordinator(
    std::shared_ptr<const ManagedObjectModel> model, std::filesystem::path file)
    : model_(std::move(model)), file_(std::move(file)) {}

std::shared_ptr<PersistentStoreCoordinator> PersistentStoreCoordinator::create(
    std::shared_ptr<const ManagedObjectModel> model, const std::filesystem::path& file,
    Error& error) {
  if (!model) {
    error = {0, "no managed object model", false};
    return nullptr;
  }
  std::shared_ptr<PersistentStoreCoordinator> coordinator(
      new PersistentStoreCoordinator(std::move(model), file));
  // Order: open and check, then migrate, then WAL. Any failure returns null with error filled.
  if (!coordinator->open(error) || !coordinator->migrate(error)) return nullptr;
  // Write-ahead logging only once the file is known to fit: a refused store is set
  // aside exactly as it was found.
  if (!exec(coordinator->database_.handle(), "PRAGMA journal_mode = WAL;", "opening the store",
            error))
    return nullptr;
  return coordinator;
}

bool PersistentStoreCoordinator::open(Error& error) {
  const int rc = database_.openFile(file_.string());
  if (rc != SQLITE_OK) {
    error = sqliteError(nullptr, rc, "opening " + file_.string());
    return false;
  }
  sqlite3* db = database_.handle();
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  // SQLite enforces foreign keys per connection only when asked, and the ON DELETE SET NULL
  // clauses need it.
  if (!exec(db, "PRAGMA foreign_keys = ON;", "enabling foreign keys", error)) return false;
  // Reading the whole file tells a foreign or damaged one before anything is written.
  sqlite3_stmt* stmt = nullptr;
  int rc2 = sqlite3_prepare_v2(db, "PRAGMA quick_check;", -1, &stmt, nullptr);
  std::string verdict;
  // Only the first row is read. A sound file yields a single "ok" row; otherwise that row names
  // the first problem.
  if (rc2 == SQLITE_OK && (rc2 = sqlite3_step(stmt)) == SQLITE_ROW) {
    const auto* text = sqlite3_column_text(stmt, 0);
    verdict = text ? reinterpret_cast<const char*>(text) : "";
    rc2 = SQLITE_OK;
  }
  sqlite3_finalize(stmt);
  if (rc2 != SQLITE_OK) {
    error = sqliteError(db, rc2, "checking the store");
    return false;
  }
  if (verdict != "ok") {
    error = {SQLITE_CORRUPT, "the store is damaged: " + verdict, true};
    return false;
  }
  return true;
}

bool PersistentStoreCoordinator::migrate(Error& error) {
  sqlite3* db = database_.handle();
  // IMMEDIATE takes the write lock at once, so no other writer can change the schema between
  // reading it and altering it.
  if (!exec(db, "BEGIN IMMEDIATE;", "starting the migration", error)) return false;
  bool ok = true;
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, "PRAGMA user_version;", -1, &stmt, nullptr);
  // -1 marks a version that could not be read.
  const int64_t storeVersion =
      (rc == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) ? sqlite3_column_int64(stmt, 0) : -1;
  sqlite3_finalize(stmt);
  if (storeVersion < 0) {
    error = sqliteError(db, rc == SQLITE_OK ? SQLITE_ERROR : rc, "reading the store version");
    ok = false;
  } else if (storeVersion > model_->version()) {
    error = mismatch("the store was written by model version " + std::to_string(storeVersion) +
                     ", newer than version " + std::to_string(model_->version()));
    ok = false;
  }
  for (size_t i = 0; ok && i < model_->entities().size(); ++i)
    ok = migrateEntity(model_->entities()[i], error);
  // The version is written even when unchanged, inside the same transaction.
  ok = ok && exec(db, "PRAGMA user_version = " + std::to_string(model_->version()) + ";",
                  "recording the store version", error);
  ok = ok && exec(db, "COMMIT;", "committing the migration", error);
  // Any failed step rolls back everything, including tables created for earlier entities.
  if (!ok) sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
  return ok;
}

bool PersistentStoreCoordinator::migrateEntity(const ManagedObjectModel::Entity& entity,
                                               Error& error) {
  sqlite3* db = database_.handle();
  std::vector<Column> existing;
  if (!tableColumns(db, entity.name, existing, error)) return false;
  const auto wanted = wantedColumns(entity);
  const std::string key = ManagedObjectModel::kPrimaryKey;
  // An empty column list means there is no table, so one is created with the integer key and every
  // wanted column.
  if (existing.empty()) {
    std::string sql =
        "CREATE TABLE " + quoted(entity.name) + " (" + quoted(key) + " INTEGER PRIMARY KEY";
    for (const auto& w : wanted) sql += ", " + w.declaration;
    return exec(db, sql + ");", "creating table " + entity.name, error);
  }
  auto find = [&](const std::string& name) -> const Column* {
    for (const auto& c : existing) {
      if (strcasecmp(c.name.c_str(), name.c_str()) == 0) return &c;
    }
    return nullptr;
  };
  const Column* keyColumn = find(key);
  // The key must exist, be the primary key and be declared INTEGER.
  if (!keyColumn || !keyColumn->primaryKey || !sameType(keyColumn->type, "INTEGER")) {
    error = mismatch("table " + entity.name + " has no integer key column " + key);
    return false;
  }
  for (const auto& w : wanted) {
    if (const Column* c = find(w.name)) {
      // A present column with another type is a mismatch. Table columns the model does not name
      // are left alone.
      if (!sameType(c->type, w.type)) {
        error = mismatch("column " + entity.name + "." + w.name + " is " + c->type +
                         ", the model wants " + w.type);
        return false;
      }
      continue;
    }
    // Missing columns are added one at a time. Rows that already exist get NULL in them.
    if (!exec(db, "ALTER TABLE " + quoted(entity.name) + " ADD COLUMN " + w.declaration + ";",
              "adding column " + entity.name + "." + w.name, error))
      return false;
  }
  return true;
}
