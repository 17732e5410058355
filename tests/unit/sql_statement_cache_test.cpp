// The prepared statements a connection keeps for SQL text sent again: handed to one call at a
// time, given back clean, capped in number and text, and gone before their database.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <future>
#include <string>
#include <vector>

#include "shell/plugins/sql/connection.h"
#include "shell/plugins/sql/statement_cache.h"
#include "tests/unit/sql_test_support.h"

namespace {

using namespace shell;
using namespace shell::sql;
using Json = nlohmann::json;
using shell::testing::on_thread;

struct Db {
  sqlite3* db = nullptr;
  Db() { EXPECT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK); }
  ~Db() { EXPECT_EQ(sqlite3_close(db), SQLITE_OK) << "a statement outlived the test's cache"; }
};

Statement prepared(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* statement = nullptr;
  EXPECT_EQ(sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db);
  return Statement(statement);
}

TEST(SqlStatementCache, HandsAStatementToOneCallAtATimeAndTakesItBackClean) {
  Db db;
  StatementCache cache;
  EXPECT_EQ(cache.take("SELECT ?"), nullptr);

  // A statement given back in the middle of its rows, with a value still bound.
  Statement first = prepared(db.db, "SELECT ? UNION ALL SELECT 2");
  sqlite3_stmt* raw = first.get();
  ASSERT_EQ(sqlite3_bind_int(raw, 1, 7), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(raw), SQLITE_ROW);
  cache.give_back("SELECT ? UNION ALL SELECT 2", std::move(first));
  EXPECT_EQ(sqlite3_stmt_busy(raw), 0) << "the statement still holds a read of the database";
  EXPECT_EQ(cache.size(), 1u);

  Statement again = cache.take("SELECT ? UNION ALL SELECT 2");
  EXPECT_EQ(again.get(), raw);
  // Taken: nobody else gets it until it comes back.
  EXPECT_EQ(cache.take("SELECT ? UNION ALL SELECT 2"), nullptr);
  EXPECT_EQ(cache.size(), 0u);
  ASSERT_EQ(sqlite3_step(raw), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_type(raw, 0), SQLITE_NULL) << "the page's value stayed bound";

  // A second copy prepared meanwhile for the same text is not kept beside the first.
  cache.give_back("SELECT ? UNION ALL SELECT 2", std::move(again));
  cache.give_back("SELECT ? UNION ALL SELECT 2", prepared(db.db, "SELECT ? UNION ALL SELECT 2"));
  EXPECT_EQ(cache.size(), 1u);

  cache.clear();
  EXPECT_EQ(sqlite3_next_stmt(db.db, nullptr), nullptr);
}

TEST(SqlStatementCache, KeepsAtMostItsCountAndTextTheOldestGoingFirst) {
  Db db;
  StatementCache cache;
  auto text = [](std::size_t i, std::size_t padding = 0) {
    return "SELECT " + std::to_string(i) + " /*" + std::string(padding, 'x') + "*/";
  };
  for (std::size_t i = 0; i < k_max_cached_statements + 10; ++i) cache.give_back(text(i), prepared(db.db, text(i)));
  EXPECT_EQ(cache.size(), k_max_cached_statements);
  EXPECT_EQ(cache.take(text(9)), nullptr);
  EXPECT_NE(cache.take(text(10)), nullptr);
  EXPECT_NE(cache.take(text(k_max_cached_statements + 9)), nullptr);

  // Long texts: the cache keeps what its text allowance holds, and a text larger than all of it
  // never.
  cache.clear();
  const std::size_t padding = k_max_cached_sql_bytes / 5;
  for (std::size_t i = 0; i < 8; ++i) cache.give_back(text(i, padding), prepared(db.db, text(i, padding)));
  EXPECT_LE(cache.sql_bytes(), k_max_cached_sql_bytes);
  EXPECT_EQ(cache.size(), 4u);
  EXPECT_NE(cache.take(text(7, padding)), nullptr);
  EXPECT_EQ(cache.take(text(3, padding)), nullptr);
  const std::string huge = text(0, k_max_cached_sql_bytes);
  cache.give_back(huge, prepared(db.db, huge));
  EXPECT_EQ(cache.take(huge), nullptr);
  cache.clear();
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_EQ(cache.sql_bytes(), 0u);
}

// A connection prepares a text that is one whole statement once, whatever became of the calls
// that used it; texts of several statements are prepared anew each time.
TEST(SqlStatementCache, AConnectionReusesWholeStatementsAcrossCalls) {
  auto started = Connection::start("sqlite::memory:");
  ASSERT_TRUE(started);
  Connection& connection = **started;
  auto run = [&](auto work) { return on_thread(connection, work); };
  ASSERT_TRUE(
      run([](Connection& c) { return c.open(*parse_database_name("sqlite::memory:"), std::filesystem::path()); }));
  auto execute = [&](const std::string& query, std::vector<Json> values = {}) {
    auto done = run([&](Connection& c) { return c.execute(query, values); });
    return done ? done->dump() : done.error().message;
  };
  auto select = [&](const std::string& query, std::vector<Json> values = {}) {
    return shell::testing::answer_text(run([&](Connection& c) { return c.select(query, values); }));
  };
  auto cached = [&] { return run([](Connection& c) { return c.statements().size(); }); };

  EXPECT_EQ(execute("CREATE TABLE t(a UNIQUE, b); INSERT INTO t VALUES (0, 'zero')"), "[1,1]");
  EXPECT_EQ(cached(), 0u);
  const std::string insert = "INSERT INTO t VALUES (?, ?)";
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(execute(insert, {i, "row"}), "[1," + std::to_string(i + 1) + "]");
  EXPECT_EQ(cached(), 1u);
  // A cached statement that failed, or met too few values, works again at the next call.
  EXPECT_EQ(execute(insert, {1, "again"}),
            "database \"sqlite::memory:\": UNIQUE constraint failed: t.a (extended code 2067)");
  EXPECT_EQ(execute(insert, {4}), "database \"sqlite::memory:\": the query has 2 parameters but 1 values were given");
  EXPECT_EQ(execute(insert, {5, nullptr}), "[1,5]");

  const std::string query = "SELECT * FROM t WHERE a > ? ORDER BY a";
  EXPECT_EQ(select(query, {2}), R"([{"a":3,"b":"row"},{"a":5,"b":null}])");
  EXPECT_EQ(select(query, {4}), R"([{"a":5,"b":null}])");
  EXPECT_EQ(cached(), 2u);
  // The schema changes under a kept statement: SQLite prepares it again as it steps, and the
  // answer names the columns it has then.
  EXPECT_EQ(execute("ALTER TABLE t ADD COLUMN c DEFAULT 'c'"), "[0,5]");
  EXPECT_EQ(select(query, {4}), R"([{"a":5,"b":null,"c":"c"}])");
  // A kept select stopped mid-way holds no read: the table can still be dropped.
  EXPECT_EQ(select("SELECT a FROM t WHERE a > ? LIMIT 1", {0}), R"([{"a":1}])");
  EXPECT_EQ(execute("DROP TABLE t"), "[0,5]");
  EXPECT_EQ(select(query, {4}), "database \"sqlite::memory:\": no such table: t (extended code 1)");
  // Each single statement is kept (the insert, the selects, the ALTER and the DROP); a text of
  // several never.
  EXPECT_EQ(execute("SELECT 1; SELECT 2"), "[0,5]");
  EXPECT_EQ(cached(), 5u);

  std::promise<void> closed;
  connection.stop([&] { closed.set_value(); });
  closed.get_future().wait();
}

}  // namespace
