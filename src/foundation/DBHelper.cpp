/*
 * Wraps one SQLite connection. path() maps a plain file name into the application-support folder,
 * and open and openFile replace any current connection. create, check and initialize open the
 * file, do their work and close it again, so no connection stays open after them.
 */
#include "foundation/DBHelper.h"

#include <sqlite3.h>

#include <filesystem>

#include "foundation/HXUtils.h"
#include "platform/Log.h"

namespace fs = std::filesystem;

DBHelper::~DBHelper() { close(); }

std::string DBHelper::path(const std::string& fileName) {
  // A name holding a separator, "." or "..", or an embedded NUL is refused, which keeps the file
  // inside the folder.
  if (fileName.empty() || fileName == "." || fileName == ".." ||
      fileName.find('/') != std::string::npos || fileName.find('\0') != std::string::npos) {
    HXLogError("DBHelper: invalid database file name [{}]", fileName);
    return {};
  }
  const std::string folder = HXUtils::applicationSupportPath();
  if (folder.empty()) return {};
  return (fs::path(folder) / fileName).string();
}

int DBHelper::open(const std::string& fileName) {
  close();
  const std::string file = path(fileName);
  if (file.empty()) return SQLITE_CANTOPEN;
  return openFile(file);
}

int DBHelper::openFile(const std::string& file) {
  close();
  if (file.empty()) return SQLITE_CANTOPEN;
  // NOMUTEX turns off SQLite's per-connection locking, which holds only while one thread at a time
  // uses the helper.
  const int rc = sqlite3_open_v2(file.c_str(), &db_,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
  // sqlite3_open_v2 can hand back a handle even when it fails; closing it here leaves db_ null.
  if (rc != SQLITE_OK) close();
  return rc;
}

void DBHelper::close() {
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

bool DBHelper::check(const std::string& fileName) {
  const bool ok = open(fileName) == SQLITE_OK;
  close();
  return ok;
}

bool DBHelper::create(const std::string& fileName) {
  // Needs a statement stored by initialize first; without one nothing is opened.
  if (createStatement_.empty()) return false;
  if (open(fileName) != SQLITE_OK) {
    HXLogInfo("DBHelper: create: failed to open database.");
    return false;
  }
  char* error = nullptr;
  const int rc = sqlite3_exec(db_, createStatement_.c_str(), nullptr, nullptr, &error);
  if (rc != SQLITE_OK) HXLogInfo("DBHelper: create: {}", error ? error : sqlite3_errstr(rc));
  sqlite3_free(error);
  close();
  return rc == SQLITE_OK;
}

sqlite3_stmt* DBHelper::prepare(const std::string& statement) {
  sqlite3_stmt* stmt = nullptr;
  const int rc = db_ ? sqlite3_prepare_v2(db_, statement.c_str(), -1, &stmt, nullptr) : SQLITE_MISUSE;
  if (rc != SQLITE_OK) {
    HXLogInfo("sorry: result was {}", rc);
    HXLogInfo("query: {} failed", statement);
    // Finalising a null statement does nothing, so this covers both the missing-connection path
    // and the prepare failure.
    sqlite3_finalize(stmt);
    return nullptr;
  }
  return stmt;
}

bool DBHelper::initialize(const std::string& createStatement, const std::string& dbFilename) {
  createStatement_ = createStatement;
  dbFilename_ = dbFilename;
  const bool ok = create(dbFilename);
  if (ok) HXLogInfo("Database created successfully. filename is {}", dbFilename);
  return ok;
}
