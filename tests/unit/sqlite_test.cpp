#include <sqlite3.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// Holds one connection per test; sqlite3_close accepts a null handle, so the destructor is
// harmless even if open failed.
struct Db {
  sqlite3* handle = nullptr;
  Db() { EXPECT_EQ(sqlite3_open(":memory:", &handle), SQLITE_OK); }
  ~Db() { sqlite3_close(handle); }

  // Runs a whole script of semicolon-separated statements in order and returns SQLite's result
  // code, which is SQLITE_OK only if every statement succeeded.
  int exec(const std::string& sql) { return sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, nullptr); }

  // Collects column 0 of each row as text; a NULL value is stored as an empty string, so NULL and
  // '' look the same to callers. A failed prepare is recorded as a test failure rather than
  // thrown.
  std::vector<std::string> column(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    std::vector<std::string> out;
    EXPECT_EQ(sqlite3_prepare_v2(handle, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      auto* text = sqlite3_column_text(stmt, 0);
      out.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
    }
    sqlite3_finalize(stmt);
    return out;
  }
};

TEST(Sqlite, IsThePinnedVersionWithTheRequiredOptions) {
  EXPECT_STREQ(sqlite3_libversion(), "3.46.0");
  EXPECT_EQ(sqlite3_threadsafe(), 1);

  Db db;
  // compile_options gives one option per row without its SQLITE_ prefix, which is why the names
  // below carry none.
  auto list = db.column("PRAGMA compile_options");
  std::set<std::string> options(list.begin(), list.end());
  for (const char* required : {"ENABLE_FTS3", "ENABLE_FTS3_PARENTHESIS", "ENABLE_FTS5", "ENABLE_RTREE",
                               "ENABLE_COLUMN_METADATA", "ENABLE_STAT4", "ENABLE_DBSTAT_VTAB", "ENABLE_UNLOCK_NOTIFY",
                               "USE_URI", "DEFAULT_FOREIGN_KEYS", "THREADSAFE=1"}) {
    EXPECT_TRUE(options.contains(required)) << required;
  }
  // These two must be absent: the extension-loading and JSON checks in the next test depend on
  // them not being omitted.
  for (const char* absent : {"OMIT_LOAD_EXTENSION", "OMIT_JSON"}) {
    EXPECT_FALSE(options.contains(absent)) << absent;
  }
}

TEST(Sqlite, TheCompiledInFeaturesWork) {
  Db db;
  EXPECT_EQ(db.column("SELECT json_extract('{\"a\":[1,2]}', '$.a[1]')"), std::vector<std::string>{"2"});
  ASSERT_EQ(db.exec("CREATE VIRTUAL TABLE notes USING fts5(body);"
                    "INSERT INTO notes VALUES ('reading lamp'), ('margin notes');"),
            SQLITE_OK);
  EXPECT_EQ(db.column("SELECT body FROM notes WHERE notes MATCH 'lamp'"), std::vector<std::string>{"reading lamp"});
  // FTS3 with the parenthesis syntax understands AND/NOT and grouping.
  ASSERT_EQ(db.exec("CREATE VIRTUAL TABLE old USING fts3(body);"
                    "INSERT INTO old VALUES ('alpha beta'), ('alpha gamma'), ('delta');"),
            SQLITE_OK);
  // With the parenthesis syntax NOT applies to the group, so 'alpha gamma' is dropped and 'delta'
  // comes in through OR; ORDER BY fixes the order of the two rows.
  EXPECT_EQ(db.column("SELECT body FROM old WHERE body MATCH '(alpha NOT gamma) OR delta' ORDER BY body"),
            (std::vector<std::string>{"alpha beta", "delta"}));
  EXPECT_EQ(db.exec("CREATE VIRTUAL TABLE boxes USING rtree(id, x0, x1)"), SQLITE_OK);
  // dbstat has a row per page of each stored table, and the tables above guarantee at least one
  // row.
  EXPECT_FALSE(db.column("SELECT name FROM dbstat LIMIT 1").empty());
  EXPECT_EQ(sqlite3_enable_load_extension(db.handle, 1), SQLITE_OK);
}

TEST(Sqlite, ForeignKeysAreEnforcedOnAFreshConnection) {
  Db db;
  EXPECT_EQ(db.column("PRAGMA foreign_keys"), std::vector<std::string>{"1"});
  ASSERT_EQ(db.exec("CREATE TABLE book(id INTEGER PRIMARY KEY);"
                    "CREATE TABLE note(id INTEGER PRIMARY KEY, book INTEGER NOT NULL REFERENCES book(id));"
                    "INSERT INTO book VALUES (1);"
                    "INSERT INTO note VALUES (1, 1);"),
            SQLITE_OK);
  // Both an orphan insert and deleting a referenced parent are refused; the count of 1 below shows
  // the refused insert left no row behind.
  EXPECT_EQ(db.exec("INSERT INTO note VALUES (2, 99)"), SQLITE_CONSTRAINT);
  EXPECT_EQ(db.exec("DELETE FROM book WHERE id = 1"), SQLITE_CONSTRAINT);
  EXPECT_EQ(db.column("SELECT count(*) FROM note"), std::vector<std::string>{"1"});
}

}  // namespace
