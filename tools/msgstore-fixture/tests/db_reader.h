// Test helpers: a read-only view of a database file and a temporary folder.
#ifndef MSGSTORE_FIXTURE_TESTS_DB_READER_H_
#define MSGSTORE_FIXTURE_TESTS_DB_READER_H_

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace msgstore_fixture::testing {

// A column as text; empty optional for NULL. Blobs and numbers come back as SQLite's text.
using Cell = std::optional<std::string>;
using Row = std::vector<Cell>;

// Opens with SQLITE_OPEN_READONLY, as the exporter does; throws std::runtime_error when the
// file does not open or a query fails.
class DbReader {
 public:
  explicit DbReader(const std::filesystem::path& path);
  ~DbReader();
  DbReader(const DbReader&) = delete;
  DbReader& operator=(const DbReader&) = delete;

  // All rows; `bind` values are bound as 64-bit integers to ?1, ?2, ...
  std::vector<Row> Query(const std::string& sql, const std::vector<std::int64_t>& bind = {}) const;
  // The first column of the first row as an integer; 0 when there is no row or it is NULL.
  std::int64_t Scalar(const std::string& sql, const std::vector<std::int64_t>& bind = {}) const;
  // One column of one row; throws when there is no such row.
  Cell Value(const std::string& sql, const std::vector<std::int64_t>& bind = {}) const;
  // sqlite3_prepare_v2's result code, with the statement finalized again.
  int PrepareCode(const std::string& sql) const;
  bool HasTable(const std::string& name) const;
  // Every table's rows in rowid order, one line per row, tables in name order.
  std::string Dump() const;

  sqlite3* handle() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// A fresh folder below the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace msgstore_fixture::testing

#endif  // MSGSTORE_FIXTURE_TESTS_DB_READER_H_
