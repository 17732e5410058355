// The SQL plug-in without a display: which database strings a page may use, how page values are
// bound and rows are written for the page, and what a page connection refuses to touch.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <future>
#include <string>

#include "shell/core/app/app.h"
#include "shell/plugins/sql/connection.h"
#include "shell/plugins/sql/sql_plugin.h"
#include "shell/plugins/sql/database_name.h"
#include "shell/plugins/sql/sql_values.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_backend.h"

namespace {

namespace fs = std::filesystem;
using namespace shell;
using namespace shell::sql;
using shell::testing::TempDir;
using Json = nlohmann::json;

TEST(SqlDatabaseName, NamesAFileInTheDataFolderOrMemoryAndNeverAPlace) {
  EXPECT_EQ(parse_database_name("sqlite::memory:")->memory, true);
  EXPECT_EQ(parse_database_name("sqlite:books.db")->relative_path, "books.db");
  EXPECT_EQ(parse_database_name("sqlite:db/books.db")->relative_path, "db/books.db");
  EXPECT_EQ(parse_database_name("sqlite:a..b.db")->relative_path, "a..b.db");

  struct Case {
    std::string name;
    std::string reason;
  };
  const Case refused[] = {
      {"books.db", "it must be \"sqlite:<relative path>\" or \"sqlite::memory:\""},
      {"SQLITE:books.db", "it must be \"sqlite:<relative path>\" or \"sqlite::memory:\""},
      {"sqlite:", "the path is empty"},
      {"sqlite:/tmp/x.db", "the path must be relative to the data folder"},
      {"sqlite:../x.db", "the path must not contain \"..\""},
      {"sqlite:db/../../x.db", "the path must not contain \"..\""},
      {"sqlite:db/..", "the path must not contain \"..\""},
      {"sqlite:file:x.db", "SQLite URIs are not accepted"},
      {"sqlite:FILE:/tmp/x.db?vfs=unix", "SQLite URIs are not accepted"},
      {std::string("sqlite:a\0/../../x", 17), "the path contains a NUL character"},
  };
  for (const auto& c : refused) {
    auto parsed = parse_database_name(c.name);
    ASSERT_FALSE(parsed) << c.name;
    EXPECT_EQ(parsed.error().message, "database \"" + c.name + "\" is refused: " + c.reason);
  }
}

struct Db {
  sqlite3* db = nullptr;
  Db() { EXPECT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK); }
  ~Db() { sqlite3_close(db); }
};

std::string rows_of(sqlite3* db, const std::string& query, const std::vector<Json>& values = {}) {
  sqlite3_stmt* statement = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, query.c_str(), -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  std::string error;
  EXPECT_EQ(bind_values(statement, values, error), SQLITE_OK) << error;
  RowWriter writer(statement);
  while (sqlite3_step(statement) == SQLITE_ROW) writer.add_row();
  sqlite3_finalize(statement);
  Bytes text = std::move(writer).finish();
  return std::string(text.begin(), text.end());
}

TEST(SqlValues, EveryValueKindIsBoundAndReadBackExactlyInColumnOrder) {
  Db db;
  const std::vector<Json> values = {nullptr,
                                    true,
                                    false,
                                    Json(9223372036854775807LL),
                                    Json(-9223372036854775807LL - 1),
                                    Json(18446744073709551615ULL),
                                    0.1,
                                    "t\"\\\n\x01é",
                                    Json::array({1, "a"}),
                                    Json::object({{"k", nullptr}})};
  EXPECT_EQ(rows_of(db.db,
                    "SELECT ? AS z, ? AS b1, ? AS b0, ? AS max, ? AS min, ? AS huge, ? AS real, ? AS text, ? AS arr, "
                    "? AS obj, typeof(?6) AS huge_type, x'00ff10' AS blob, x'' AS empty, 1e999 AS inf, 2.0 AS two",
                    values),
            R"([{"z":null,"b1":1,"b0":0,"max":9223372036854775807,"min":-9223372036854775808,)"
            R"("huge":18446744073709551616,"real":0.1,"text":"t\"\\\n\u0001é","arr":"[1,\"a\"]",)"
            R"("obj":"{\"k\":null}","huge_type":"real","blob":[0,255,16],"empty":[],"inf":null,"two":2}])");
  EXPECT_EQ(rows_of(db.db, "SELECT 1 AS \"é\" WHERE 0"), "[]");
  EXPECT_EQ(rows_of(db.db, "SELECT CAST(x'ff41' AS TEXT) AS bad, 2 AS b UNION ALL SELECT 'ok', 3"),
            "[{\"bad\":\"\xEF\xBF\xBD" "A\",\"b\":2},{\"bad\":\"ok\",\"b\":3}]");

  sqlite3_stmt* statement = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db.db, "SELECT ?, ?", -1, &statement, nullptr), SQLITE_OK);
  std::string error;
  EXPECT_EQ(bind_values(statement, {Json(1)}, error), SQLITE_RANGE);
  EXPECT_EQ(error, "the query has 2 parameters but 1 values were given");
  sqlite3_finalize(statement);
}

// Runs one job on the connection's thread and waits for what it gives.
template <class F>
auto on_thread(Connection& connection, F work) {
  std::promise<decltype(work(connection))> result;
  auto future = result.get_future();
  connection.post([&](Connection& c) { result.set_value(work(c)); });
  return future.get();
}

std::string error_of(const Result<Json>& result) { return result ? result->dump() : result.error().message; }
std::string error_of(const Result<Bytes>& result) {
  return result ? std::string(result->begin(), result->end()) : result.error().message;
}

TEST(SqlConnection, StatementsStayInsideTheDataFolder) {
  TempDir home("sql-connection");
  const fs::path data = home.path / "data" / "app";
  const fs::path outside = home.path / "outside.db";
  Connection connection("sqlite:main.db");
  ASSERT_TRUE(on_thread(connection, [&](Connection& c) { return c.open(*parse_database_name("sqlite:main.db"), data); }));
  EXPECT_TRUE(fs::exists(data / "main.db"));

  auto run = [&](const std::string& query) {
    return error_of(on_thread(connection, [&](Connection& c) { return c.execute(query, {}); }));
  };
  const std::string denied = "database \"sqlite:main.db\": not authorized (extended code 23)";
  EXPECT_EQ(run("ATTACH '" + outside.string() + "' AS x"), denied);
  EXPECT_EQ(run("ATTACH 'file:" + outside.string() + "?vfs=unix' AS x"), denied);
  EXPECT_EQ(run("ATTACH 'sqlite:../outside.db' AS x"), denied);
  EXPECT_EQ(run("ATTACH 'sqlite:' || 'other.db' AS x"), denied);
  EXPECT_EQ(run("ATTACH 'sqlite::memory:' AS x"), denied);
  const std::string vacuum_denied = "database \"sqlite:main.db\": authorization denied (extended code 23)";
  EXPECT_EQ(run("VACUUM INTO '" + outside.string() + "'"), vacuum_denied);
  EXPECT_EQ(run("VACUUM INTO 'file:" + outside.string() + "?vfs=unix'"), vacuum_denied);
  EXPECT_EQ(run("PRAGMA temp_store_directory = '" + home.path.string() + "'"), denied);
  EXPECT_EQ(run("SELECT load_extension('libm.so.6')"),
            "database \"sqlite:main.db\": not authorized to use function: load_extension (extended code 1)");
  EXPECT_FALSE(fs::exists(outside));

  EXPECT_EQ(run("ATTACH 'sqlite:other.db' AS other; CREATE TABLE other.t(a); VACUUM INTO 'sqlite:copy.db'"), "[0,0]");
  EXPECT_TRUE(fs::exists(data / "other.db"));
  EXPECT_TRUE(fs::exists(data / "copy.db"));
  EXPECT_EQ(run("VACUUM"), "[0,0]");

  // A symbolic link in the data folder does not lead SQLite out of it.
  fs::create_symlink(home.path, data / "link");
  EXPECT_EQ(run("ATTACH 'sqlite:link/outside.db' AS x"),
            "database \"sqlite:main.db\": unable to open database: sqlite:link/outside.db (extended code 14)");
  EXPECT_FALSE(fs::exists(outside));
}

TEST(SqlConnection, ExecuteRunsScriptsOnlyWithoutValuesAndSelectRunsOneStatement) {
  TempDir home("sql-execute");
  Connection connection("sqlite::memory:");
  ASSERT_TRUE(on_thread(connection, [&](Connection& c) {
    return c.open(*parse_database_name("sqlite::memory:"), home.path);
  }));
  auto execute = [&](const std::string& query, std::vector<Json> values = {}) {
    return error_of(on_thread(connection, [&](Connection& c) { return c.execute(query, values); }));
  };
  auto select = [&](const std::string& query, std::vector<Json> values = {}) {
    return error_of(on_thread(connection, [&](Connection& c) { return c.select(query, values); }));
  };
  EXPECT_EQ(execute("CREATE TABLE t(a UNIQUE); INSERT INTO t VALUES (1), (2); -- done\n;"), "[2,2]");
  EXPECT_EQ(execute("INSERT INTO t VALUES (?); INSERT INTO t VALUES (4)", {3}),
            "database \"sqlite::memory:\": a query of several statements takes no values");
  EXPECT_EQ(execute("INSERT INTO t VALUES (?) /* one */ ;", {3}), "[1,3]");
  EXPECT_EQ(execute("INSERT INTO t VALUES (?)"),
            "database \"sqlite::memory:\": the query has 1 parameters but 0 values were given");
  EXPECT_EQ(execute("INSERT INTO t VALUES (1)"),
            "database \"sqlite::memory:\": UNIQUE constraint failed: t.a (extended code 2067)");
  EXPECT_EQ(select("SELECT a FROM t ORDER BY a"), R"([{"a":1},{"a":2},{"a":3}])");
  EXPECT_EQ(select("SELECT 1; SELECT 2"), "database \"sqlite::memory:\": a select runs one statement");
  EXPECT_EQ(select("SELEC 1"), "database \"sqlite::memory:\": near \"SELEC\": syntax error (extended code 1)");
  EXPECT_EQ(select("SELECT sqlite_version() AS v"), R"([{"v":"3.46.0"}])");
}

// The configuration's "preload" loads its databases at start: the page finds them loaded.
TEST(SqlPlugin, PreloadsTheDatabasesOfItsConfigurationEntry) {
  TempDir home("sql-preload");
  shell::testing::Env env;
  env.set("XDG_DATA_HOME", home.path.string());
  auto build = [&](Json entry) {
    RuntimeAuthority authority;
    const std::vector<std::string> windows = {"main"};
    authority.allowed_commands["plugin:sql|execute"] = {*ResolvedCommand::compile(std::nullopt, windows, {}, 1)};
    PluginConfig plugins;
    plugins.emplace("sql", std::move(entry));
    auto backend = std::make_unique<shell::testing::TestBackend>();
    auto* raw = backend.get();
    Builder builder;
    builder.plugin(init());
    auto app = std::move(builder).build(shell::testing::test_context(std::move(plugins), std::move(authority)), std::move(backend));
    return std::make_pair(std::move(app), raw);
  };

  auto [app, backend] = build(Json::parse(R"({"preload": ["sqlite:pre.db"], "all": true})"));
  ASSERT_TRUE(app) << app.error().message;
  int number = backend->send_command("plugin:sql|execute", "main", "main", Origin::local(),
                                     Json{{"db", "sqlite:pre.db"}, {"query", "CREATE TABLE t(a)"}});
  auto answer = backend->wait_answer(number);
  ASSERT_TRUE(answer);
  EXPECT_EQ(std::get<Json>(answer->body), Json::array({0, 0}));
  EXPECT_TRUE(fs::exists(home.path / "io.example.shell-test" / "pre.db")) << home.path;

  auto [refused, unused] = build(Json::parse(R"({"preload": ["/tmp/x.db"]})"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "plugin sql failed to start: invalid configuration `plugins.sql`: database \"/tmp/x.db\" is refused: it "
            "must be \"sqlite:<relative path>\" or \"sqlite::memory:\"");
}

}  // namespace
