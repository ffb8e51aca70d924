// Owns the connection to one SQLite database file in the application-support folder:
// opens and closes it, creates its table and prepares statements. Not shared: one
// operation at a time on its owner's thread.
#pragma once

#include <string>

struct sqlite3;
struct sqlite3_stmt;

class DBHelper {
 public:
  DBHelper() = default;
  ~DBHelper();
  DBHelper(const DBHelper&) = delete;
  DBHelper& operator=(const DBHelper&) = delete;

  // The file's full path in the application-support folder (created when missing);
  // empty for a name that is not a plain file name.
  static std::string path(const std::string& fileName);
  // Opens (creating when missing) and answers SQLite's result code (0 = success).
  int open(const std::string& fileName);
  // The same for a database at a full path (stores kept in folders of their own).
  int openFile(const std::string& filePath);
  void close();
  // True when the file opens; the probe connection is closed again.
  bool check(const std::string& fileName);
  // Opens the file, runs the creation statement and closes it again.
  bool create(const std::string& fileName);
  // A prepared statement on the open connection, or null (logged). The caller
  // finalises it.
  sqlite3_stmt* prepare(const std::string& statement);
  // Stores both and runs create().
  bool initialize(const std::string& createStatement, const std::string& dbFilename);

  sqlite3* handle() const { return db_; }
  const std::string& createStatement() const { return createStatement_; }
  const std::string& dbFilename() const { return dbFilename_; }

 private:
  std::string createStatement_;
  std::string dbFilename_;
  sqlite3* db_ = nullptr;
};
