#include "db_reader.h"

#include <stdlib.h>

#include <stdexcept>

namespace msgstore_fixture::testing {
namespace {

class Stmt {
 public:
  Stmt(sqlite3* db, const std::string& sql, const std::vector<std::int64_t>& bind) : db_(db) {
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr) != SQLITE_OK) {
      throw std::runtime_error("prepare \"" + sql + "\": " + sqlite3_errmsg(db));
    }
    for (std::size_t i = 0; i < bind.size(); ++i) {
      sqlite3_bind_int64(stmt_, static_cast<int>(i + 1), bind[i]);
    }
  }
  ~Stmt() { sqlite3_finalize(stmt_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  bool Step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
      return true;
    if (rc == SQLITE_DONE)
      return false;
    throw std::runtime_error(std::string("step: ") + sqlite3_errmsg(db_));
  }
  Row CurrentRow() const {
    Row row;
    for (int i = 0; i < sqlite3_column_count(stmt_); ++i) {
      if (sqlite3_column_type(stmt_, i) == SQLITE_NULL) {
        row.emplace_back();
      } else {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
        row.emplace_back(
            std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i))));
      }
    }
    return row;
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace

DbReader::DbReader(const std::filesystem::path& path) {
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    throw std::runtime_error("open " + path.string() + ": " + message);
  }
}

DbReader::~DbReader() {
  sqlite3_close(db_);
}

std::vector<Row> DbReader::Query(const std::string& sql,
                                 const std::vector<std::int64_t>& bind) const {
  Stmt stmt(db_, sql, bind);
  std::vector<Row> rows;
  while (stmt.Step())
    rows.push_back(stmt.CurrentRow());
  return rows;
}

std::int64_t DbReader::Scalar(const std::string& sql, const std::vector<std::int64_t>& bind) const {
  const auto rows = Query(sql, bind);
  if (rows.empty() || rows[0].empty() || !rows[0][0])
    return 0;
  return std::stoll(*rows[0][0]);
}

Cell DbReader::Value(const std::string& sql, const std::vector<std::int64_t>& bind) const {
  const auto rows = Query(sql, bind);
  if (rows.empty() || rows[0].empty())
    throw std::runtime_error("no row for \"" + sql + "\"");
  return rows[0][0];
}

int DbReader::PrepareCode(const std::string& sql) const {
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr);
  sqlite3_finalize(stmt);
  return rc;
}

bool DbReader::HasTable(const std::string& name) const {
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db_, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1", -1,
                     &stmt, nullptr);
  sqlite3_bind_text(stmt, 1, name.c_str(), -1, SQLITE_TRANSIENT);
  const bool found = sqlite3_step(stmt) == SQLITE_ROW;
  sqlite3_finalize(stmt);
  return found;
}

std::string DbReader::Dump() const {
  std::string out;
  for (const Row& table : Query("SELECT name FROM sqlite_master WHERE type = 'table' "
                                "AND name NOT LIKE 'sqlite_%' ORDER BY name")) {
    out += "== " + *table[0] + "\n";
    for (const Row& row : Query("SELECT * FROM \"" + *table[0] + "\" ORDER BY rowid")) {
      for (const Cell& cell : row)
        out += (cell ? "'" + *cell + "'" : "NULL") + "|";
      out += "\n";
    }
  }
  return out;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "msgstore-fixture-XXXXXX");
  if (mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace msgstore_fixture::testing
