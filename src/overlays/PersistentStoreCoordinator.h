// Opens the overlay store file for a data model and keeps its connection. A store
// written by an older model gains the missing tables and columns in place; a file that
// is not a database, is damaged, or does not fit the model is refused. Owner thread:
// the main thread (the connection is not shared).
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "foundation/DBHelper.h"
#include "overlays/ManagedObjectModel.h"

class PersistentStoreCoordinator {
 public:
  struct Error {
    int code = 0;  // SQLite's result code; 0 when the store does not fit the model
    std::string description;
    // The file itself cannot serve the model (not a database, damaged, another schema
    // or a newer model version). False for conditions that may pass: busy, locked,
    // unreadable, disk full, input/output errors.
    bool incompatible = false;
  };

  // The coordinator with its store open and migrated, or null with `error` set. The
  // file is created when missing; its folder must exist.
  static std::shared_ptr<PersistentStoreCoordinator> create(
      std::shared_ptr<const ManagedObjectModel> model, const std::filesystem::path& file,
      Error& error);

  PersistentStoreCoordinator(const PersistentStoreCoordinator&) = delete;
  PersistentStoreCoordinator& operator=(const PersistentStoreCoordinator&) = delete;

  const ManagedObjectModel& model() const { return *model_; }
  const std::filesystem::path& file() const { return file_; }
  // The open connection, for the context bound to this coordinator.
  DBHelper& database() { return database_; }

 private:
  PersistentStoreCoordinator(std::shared_ptr<const ManagedObjectModel> model,
                             std::filesystem::path file);
  bool open(Error& error);
  bool migrate(Error& error);
  bool migrateEntity(const ManagedObjectModel::Entity& entity, Error& error);

  std::shared_ptr<const ManagedObjectModel> model_;
  std::filesystem::path file_;
  DBHelper database_;
};
