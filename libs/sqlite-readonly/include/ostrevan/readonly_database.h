// Opening an SQLite database that came from outside (a phone's message database) so that reading
// it can neither change the file nor run anything its schema asks for.
//
// The connection is read-only (SQLITE_OPEN_READONLY), trusts no schema
// (SQLITE_DBCONFIG_TRUSTED_SCHEMA off: views, triggers, generated columns and indexes of the file
// cannot call functions with side effects) and is defensive (SQLITE_DBCONFIG_DEFENSIVE: no way to
// corrupt the file through the connection). The path is always a plain file name: a name that
// begins with "file:" is never read as an SQLite URI, whose parameters would change how the file
// is opened.
//
// Opening is lazy, as in SQLite itself: a file that is not a database opens, and the first
// statement that reads it fails with SQLITE_NOTADB ("file is not a database"). A missing file is
// refused at once.
//
// Ownership: Database and Statement own their handle and close or finalize it when they go;
// finalize every Statement of a Database before the Database goes (SQLite otherwise keeps the
// connection open as a "zombie" until the last statement is finalized). A connection is opened
// with SQLITE_OPEN_NOMUTEX: use it and its statements from one thread at a time; separate
// connections are independent. Texts are UTF-8. The functions never throw apart from
// std::bad_alloc.
#ifndef OSTREVAN_READONLY_DATABASE_H_
#define OSTREVAN_READONLY_DATABASE_H_

#include <memory>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace ostrevan {

struct DatabaseCloser {
  void operator()(sqlite3* handle) const noexcept;
};
struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const noexcept;
};

// An open connection; null when it did not open.
using Database = std::unique_ptr<sqlite3, DatabaseCloser>;
// A prepared statement; null when it did not prepare.
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// Opens the database file `path` read-only and defensive (see above). Returns null when it does
// not open, with SQLite's error text in *error (when `error` is not null; left alone on success).
Database OpenReadOnlyDatabase(const std::string& path, std::string* error);

// Prepares the first statement of `sql` on `db`. Returns null when it does not prepare (or `db`
// is null), with SQLite's error text in *error (when `error` is not null).
Statement PrepareStatement(sqlite3* db, std::string_view sql, std::string* error);

}  // namespace ostrevan

#endif  // OSTREVAN_READONLY_DATABASE_H_
