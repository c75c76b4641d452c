#include "ostrevan/readonly_database.h"

#include <sqlite3.h>

#include <climits>

namespace ostrevan {
namespace {

void SetError(std::string* error, const char* text) {
  if (error != nullptr)
    error->assign(text != nullptr ? text : "out of memory");
}

}  // namespace

void DatabaseCloser::operator()(sqlite3* handle) const noexcept {
  sqlite3_close(handle);
}

void StatementFinalizer::operator()(sqlite3_stmt* statement) const noexcept {
  sqlite3_finalize(statement);
}

Database OpenReadOnlyDatabase(const std::string& path, std::string* error) {
  // SQLite may read a name that starts with "file:" as a URI (when it was built or configured
  // to), and URI parameters could pick another VFS, turn off locking or declare the file
  // immutable. "./file:..." names the same file with no URI meaning.
  const std::string name = path.starts_with("file:") ? "./" + path : path;
  sqlite3* handle = nullptr;
  // A plain read-only open, not an immutable one: a database in write-ahead-log mode is still
  // read with its log.
  const int opened =
      sqlite3_open_v2(name.c_str(), &handle, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  // SQLite hands out a handle even when the open fails; it carries the error text.
  Database database(handle);
  if (opened != SQLITE_OK) {
    SetError(error, handle != nullptr ? sqlite3_errmsg(handle) : nullptr);
    return Database();
  }
  // The schema comes with the file, so it must not make us run functions with side effects.
  // An SQLite too old to know either setting fails here rather than open unguarded.
  int trusted = 1;
  int defensive = 0;
  if (sqlite3_db_config(handle, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, &trusted) != SQLITE_OK ||
      trusted != 0 ||
      sqlite3_db_config(handle, SQLITE_DBCONFIG_DEFENSIVE, 1, &defensive) != SQLITE_OK ||
      defensive != 1) {
    SetError(error, "this SQLite cannot distrust a database's schema");
    return Database();
  }
  return database;
}

Statement PrepareStatement(sqlite3* db, std::string_view sql, std::string* error) {
  if (db == nullptr) {
    SetError(error, "the database is not open");
    return Statement();
  }
  if (sql.size() > static_cast<size_t>(INT_MAX)) {
    SetError(error, "statement too long");
    return Statement();
  }
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &statement, nullptr) !=
      SQLITE_OK) {
    SetError(error, sqlite3_errmsg(db));
    sqlite3_finalize(statement);
    return Statement();
  }
  // Empty text or a comment alone prepares to no statement at all.
  if (statement == nullptr) {
    SetError(error, "no statement in the text");
    return Statement();
  }
  return Statement(statement);
}

}  // namespace ostrevan
