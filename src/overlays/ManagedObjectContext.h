// The overlay library's unit of work on the store. Statements run through it join one
// open transaction, begun by the first change after a save, and saving commits it; a
// failed save keeps the changes for the next one. Owner thread: the main queue.
#pragma once

#include <cstdint>
#include <memory>
// The whole of json: clang instantiates the bindings' destructor for the default argument.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

class PersistentStoreCoordinator;

class ManagedObjectContext {
 public:
  // Values bound to the statement's parameters in order: null, booleans (stored as 0
  // or 1), integers, doubles and texts. Values never travel inside the statement text.
  using Bindings = std::vector<nlohmann::json>;
  // One result row: column name to value (integer, double, text or binary); NULL
  // columns are left out.
  using Row = nlohmann::json;

  explicit ManagedObjectContext(std::shared_ptr<PersistentStoreCoordinator> coordinator);
  // Unsaved changes are discarded.
  ~ManagedObjectContext();
  ManagedObjectContext(const ManagedObjectContext&) = delete;
  ManagedObjectContext& operator=(const ManagedObjectContext&) = delete;

  // Runs one statement (a query, insert, update or delete) and answers its rows; a
  // change joins the context's transaction. Nullopt, with `error` set, when the
  // statement fails or is a transaction statement of its own (BEGIN, COMMIT, ...);
  // the changes made before it stay.
  std::optional<std::vector<Row>> execute(const std::string& sql, const Bindings& bindings = {},
                                          std::string* error = nullptr);
  // The key of the row the last insert created.
  int64_t lastInsertRowId() const;

  // Record operations by entity and property names, which must be the model's (checked,
  // never taken into the statement otherwise); values are always bound.
  struct SortDescriptor {
    std::string key;
    bool ascending = true;
  };
  struct FetchRequest {
    std::string entity;
    // A condition written by the caller with "?" placeholders for `bindings`; empty: all.
    std::string predicate;
    Bindings bindings;
    std::vector<SortDescriptor> sortDescriptors;  // empty: store order
    int64_t fetchLimit = 0;                       // 0: no limit
  };
  // Every row of the request, each with its key under "id"; nullopt on failure.
  std::optional<std::vector<Row>> executeFetchRequest(const FetchRequest& request,
                                                      std::string* error = nullptr);
  // Inserts a record with the values given (property name to value) and answers its key.
  std::optional<int64_t> insertObject(const std::string& entity, const Row& values,
                                      std::string* error = nullptr);
  // Sets the given properties of one record; null clears one.
  bool updateObject(const std::string& entity, int64_t key, const Row& values,
                    std::string* error = nullptr);
  bool deleteObject(const std::string& entity, int64_t key, std::string* error = nullptr);

  bool hasChanges() const { return !journal_.empty(); }
  // Commits the changes. False with `error` set when that fails; the changes then stay
  // in the context. Nothing happens without changes.
  bool save(std::string& error);

  const std::shared_ptr<PersistentStoreCoordinator>& persistentStoreCoordinator() const {
    return coordinator_;
  }

 private:
  struct Change {
    std::string sql;
    Bindings bindings;
  };
  // Runs the statement; `wrote` says whether it changed rows.
  std::optional<std::vector<Row>> run(const std::string& sql, const Bindings& bindings, bool& wrote,
                                      std::string& error);
  bool begin(std::string& error);
  // Whether `name` is a column of `entity` in the model (an attribute or to-one relation).
  bool isColumn(const std::string& entity, const std::string& name) const;
  void endEmptyTransaction();
  // SQLite ended the transaction by itself (some failures roll it back whole): redo
  // the unsaved changes in a new one.
  void restoreChangesIfRolledBack();

  std::shared_ptr<PersistentStoreCoordinator> coordinator_;
  bool inTransaction_ = false;
  std::vector<Change> journal_;  // changes since the last save, in order
};
