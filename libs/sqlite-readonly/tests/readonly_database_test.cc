// The read-only open against small database files made here with a writable connection: what
// it reads, what it refuses to write, and the schema tricks it refuses to run.
#include "ostrevan/readonly_database.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using ostrevan::Database;
using ostrevan::OpenReadOnlyDatabase;
using ostrevan::PrepareStatement;
using ostrevan::Statement;

// Calls of the function the hostile schemas use; it stands for any function with side effects.
int sideEffectCalls = 0;
void SideEffect(sqlite3_context* context, int, sqlite3_value**) {
  ++sideEffectCalls;
  sqlite3_result_int(context, 1);
}

// Creates `file` (a plain name, never a URI) with the statements of `schema`, on a connection
// that knows side_effect() so that schemas naming it are accepted.
void MakeDatabase(const fs::path& file, const char* schema) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
            SQLITE_OK)
      << file;
  sqlite3_create_function(db, "side_effect", 0, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                          &SideEffect, nullptr, nullptr);
  char* error = nullptr;
  const int rc = sqlite3_exec(db, schema, nullptr, nullptr, &error);
  const std::string text = error != nullptr ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  sideEffectCalls = 0;
  ASSERT_EQ(rc, SQLITE_OK) << text;
}

// Prepares `sql` and steps through all its rows. The outcome: SQLite's error text, or "" when
// it ran to the end, and the first column of the first row.
struct Outcome {
  std::string error;
  std::string firstValue;
};
Outcome RunAll(sqlite3* db, const char* sql) {
  Outcome outcome;
  Statement statement = PrepareStatement(db, sql, &outcome.error);
  if (statement == nullptr) {
    return outcome;
  }
  int rc = sqlite3_step(statement.get());
  if (rc == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(statement.get(), 0);
    outcome.firstValue = text != nullptr ? reinterpret_cast<const char*>(text) : "";
  }
  while (rc == SQLITE_ROW) {
    rc = sqlite3_step(statement.get());
  }
  if (rc != SQLITE_DONE) {
    outcome.error = sqlite3_errmsg(db);
  }
  return outcome;
}

class ReadOnlyDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const char* build = std::getenv("OSTREVAN_BUILD_DIR");
    dir_ = (build != nullptr ? fs::path(build) / "tests" / "fixtures" : fs::temp_directory_path()) /
           "sqlite-readonly" / info->name();
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // "file:" names are relative; they are made and opened in this folder.
    previous_ = fs::current_path();
    fs::current_path(dir_);
    sideEffectCalls = 0;
  }
  void TearDown() override { fs::current_path(previous_); }

  fs::path dir_;
  fs::path previous_;
};

// What the connection reads and what it refuses. `file` is opened as given, relative to the
// test's folder; it is made first (through "./", so never as a URI) with `schema`.
struct ReadCase {
  const char* name;
  const char* file;
  const char* schema;
  const char* statement;
  const char* error;     // a part of SQLite's error text; null: the statement runs
  const char* expected;  // the first value read, when it runs
};
const ReadCase kReadCases[] = {
    {.name = "plain database",
     .file = "plain.db",
     .schema = "CREATE TABLE t(a); INSERT INTO t VALUES ('row');",
     .statement = "SELECT a FROM t",
     .error = nullptr,
     .expected = "row"},
    // As a URI this would name "x.db" through a VFS that does not exist, and fail.
    {.name = "a name starting with file: is a plain file",
     .file = "file:x.db?vfs=none&immutable=1",
     .schema = "CREATE TABLE t(a); INSERT INTO t VALUES ('plain file');",
     .statement = "SELECT a FROM t",
     .error = nullptr,
     .expected = "plain file"},
    {.name = "insert",
     .file = "write.db",
     .schema = "CREATE TABLE t(a);",
     .statement = "INSERT INTO t VALUES (1)",
     .error = "readonly",
     .expected = nullptr},
    {.name = "schema change",
     .file = "schema.db",
     .schema = "CREATE TABLE t(a);",
     .statement = "CREATE TABLE u(b)",
     .error = "readonly",
     .expected = nullptr},
    {.name = "view calling a function with side effects",
     .file = "view.db",
     .schema = "CREATE VIEW v AS SELECT side_effect() AS x;",
     .statement = "SELECT x FROM v",
     .error = "unsafe use of side_effect()",
     .expected = nullptr},
    {.name = "generated column calling it",
     .file = "generated.db",
     .schema = "CREATE TABLE t(a, b AS (side_effect())); INSERT INTO t(a) VALUES (1);",
     .statement = "SELECT b FROM t",
     .error = "unsafe use of side_effect()",
     .expected = nullptr},
    // The write that would fire the trigger does not even prepare: the trigger is refused first.
    {.name = "trigger calling it",
     .file = "trigger.db",
     .schema = "CREATE TABLE t(a); CREATE TRIGGER tr AFTER INSERT ON t BEGIN "
               "SELECT side_effect(); END;",
     .statement = "INSERT INTO t VALUES (1)",
     .error = "unsafe use of side_effect()",
     .expected = nullptr},
};

TEST_F(ReadOnlyDatabaseTest, ReadsButNeverWritesNorRunsTheSchemasFunctions) {
  for (const ReadCase& c : kReadCases) {
    SCOPED_TRACE(c.name);
    MakeDatabase(fs::path(".") / c.file, c.schema);
    const uintmax_t sizeBefore = fs::file_size(dir_ / c.file);

    std::string error;
    Database db = OpenReadOnlyDatabase(c.file, &error);
    ASSERT_NE(db, nullptr) << error;
    ASSERT_EQ(
        sqlite3_create_function(db.get(), "side_effect", 0, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                nullptr, &SideEffect, nullptr, nullptr),
        SQLITE_OK);
    const Outcome outcome = RunAll(db.get(), c.statement);
    if (c.error == nullptr) {
      EXPECT_EQ(outcome.error, "");
      EXPECT_EQ(outcome.firstValue, c.expected);
    } else {
      EXPECT_NE(outcome.error.find(c.error), std::string::npos) << outcome.error;
    }
    EXPECT_EQ(sideEffectCalls, 0);
    // The function itself works: only the schema may not call it.
    EXPECT_EQ(RunAll(db.get(), "SELECT side_effect()").firstValue, "1");
    EXPECT_EQ(sideEffectCalls, 1);
    sideEffectCalls = 0;
    db.reset();
    EXPECT_EQ(fs::file_size(dir_ / c.file), sizeBefore);
  }
  // No database was made under the name a URI would have given.
  EXPECT_FALSE(fs::exists(dir_ / "x.db"));
}

TEST_F(ReadOnlyDatabaseTest, AMissingFileIsRefusedWithSQLitesText) {
  for (const char* file : {"missing.db", "file:missing.db", "no/such/folder/x.db"}) {
    SCOPED_TRACE(file);
    std::string error;
    EXPECT_EQ(OpenReadOnlyDatabase(file, &error), nullptr);
    EXPECT_EQ(error, "unable to open database file");
    // Nothing is created for it.
    EXPECT_FALSE(fs::exists(dir_ / file));
  }
  // The error text is optional.
  EXPECT_EQ(OpenReadOnlyDatabase("missing.db", nullptr), nullptr);
}

// Opening is lazy: what is not a database shows when it is first read.
TEST_F(ReadOnlyDatabaseTest, AFileThatIsNoDatabaseFailsAtTheFirstRead) {
  {
    std::ofstream out(dir_ / "text.db", std::ios::binary);
    out << "SQLite format 2? no, just some text that is long enough to be a header of a page";
  }
  std::string error;
  Database db = OpenReadOnlyDatabase("text.db", &error);
  ASSERT_NE(db, nullptr) << error;
  EXPECT_EQ(RunAll(db.get(), "SELECT count(*) FROM sqlite_master").error, "file is not a database");
}

TEST_F(ReadOnlyDatabaseTest, PrepareGivesSQLitesTextWhenAStatementDoesNotPrepare) {
  MakeDatabase("t.db", "CREATE TABLE t(a);");
  Database db = OpenReadOnlyDatabase("t.db", nullptr);
  ASSERT_NE(db, nullptr);
  struct {
    const char* sql;
    const char* error;
  } const cases[] = {
      {.sql = "SELECT b FROM t", .error = "no such column: b"},
      {.sql = "SELECT a FROM u", .error = "no such table: u"},
      {.sql = "-- only a comment", .error = "no statement in the text"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(PrepareStatement(db.get(), c.sql, &error), nullptr) << c.sql;
    EXPECT_EQ(error, c.error) << c.sql;
  }
  std::string error;
  EXPECT_EQ(PrepareStatement(nullptr, "SELECT 1", &error), nullptr);
  EXPECT_EQ(error, "the database is not open");
  // Only the given length is read: the text need not end after the statement.
  const std::string text = "SELECT a FROM t; garbage";
  EXPECT_NE(PrepareStatement(db.get(), std::string_view(text).substr(0, 15), &error), nullptr);
}

}  // namespace
