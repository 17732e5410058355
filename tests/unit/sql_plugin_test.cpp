// The SQL plug-in without a display: which database strings a page may use, how page values are
// bound and rows are written for the page, and what a page connection refuses to touch.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>

#include "shell/core/app/app.h"
#include "shell/core/base/os_error.h"
#include "shell/plugins/sql/connection.h"
#include "shell/plugins/sql/database_name.h"
#include "shell/plugins/sql/sql_plugin.h"
#include "shell/plugins/sql/sql_values.h"
#include "tests/support/page_caller.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_backend.h"
#include "tests/unit/sql_test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace shell;
using namespace shell::sql;
using shell::testing::answer_text;
using shell::testing::MemoryDb;
using shell::testing::on_thread;
using shell::testing::TempDir;
using shell::testing::written_rows;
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

std::string rows_of(sqlite3* db, const std::string& query, const std::vector<Json>& values = {}) {
  sqlite3_stmt* statement = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, query.c_str(), -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  std::string error;
  EXPECT_EQ(bind_values(statement, values, error), SQLITE_OK) << error;
  Bytes text;
  RowWriter writer(statement, text);
  while (sqlite3_step(statement) == SQLITE_ROW) writer.add_row();
  sqlite3_finalize(statement);
  writer.finish();
  return std::string(text.begin(), text.end());
}

TEST(SqlValues, EveryValueKindIsBoundAndReadBackExactlyInColumnOrder) {
  MemoryDb db;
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
            "[{\"bad\":\"\xEF\xBF\xBD"
            "A\",\"b\":2},{\"bad\":\"ok\",\"b\":3}]");

  sqlite3_stmt* statement = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db.db, "SELECT ?, ?", -1, &statement, nullptr), SQLITE_OK);
  std::string error;
  EXPECT_EQ(bind_values(statement, {Json(1)}, error), SQLITE_RANGE);
  EXPECT_EQ(error, "the query has 2 parameters but 1 values were given");
  sqlite3_finalize(statement);
}

// The list stops before a value that does not fit: nothing larger than the room left is copied.
TEST(SqlValues, RowWriterStopsAtItsSize) {
  MemoryDb db;
  auto written = [&](const std::string& query, std::size_t max) { return written_rows(db.db, query, max); };
  const std::string blob = "SELECT x'00ff10' AS b";  // [{"b":[0,255,16]}]: 18 bytes
  EXPECT_EQ(written(blob, 18), R"([{"b":[0,255,16]}])");
  EXPECT_EQ(written(blob, 17), std::nullopt);
  const std::string text = "SELECT 'a\"' AS t";  // [{"t":"a\""}]: 13 bytes
  EXPECT_EQ(written(text, 13), R"([{"t":"a\""}])");
  EXPECT_EQ(written(text, 12), std::nullopt);
  const std::string rows = "SELECT 1 AS n UNION ALL SELECT 2";  // [{"n":1},{"n":2}]: 17 bytes
  EXPECT_EQ(written(rows, 17), R"([{"n":1},{"n":2}])");
  EXPECT_EQ(written(rows, 16), std::nullopt);
  EXPECT_EQ(written("SELECT 1 WHERE 0", 2), "[]");
}

std::string answer_text(const Result<Json>& result) { return result ? result->dump() : result.error().message; }

// A started connection with `name` opened in `folder`, stopped when the test lets go of it.
struct Opened {
  std::shared_ptr<Connection> connection;
  Opened(const std::string& name, const fs::path& folder) {
    auto started = Connection::start(name);
    EXPECT_TRUE(started) << started.error().message;
    connection = std::move(*started);
    auto opened = on_thread(*connection, [&](Connection& c) { return c.open(*parse_database_name(name), folder); });
    EXPECT_TRUE(opened) << opened.error().message;
  }
  ~Opened() { connection->stop(); }
  std::string execute(const std::string& query) {
    return answer_text(on_thread(*connection, [&](Connection& c) { return c.execute(query, {}); }));
  }
  std::string select(const std::string& query) {
    return answer_text(on_thread(*connection, [&](Connection& c) { return c.select(query, {}); }));
  }
};

// Every entry of `folder`, for messages.
std::string listing(const fs::path& folder) {
  std::string names;
  for (const auto& entry : fs::directory_iterator(folder)) names += entry.path().filename().string() + " ";
  return names;
}

TEST(SqlConnection, StatementsStayInsideTheDataFolder) {
  TempDir home("sql-connection");
  const fs::path data = home.path / "data" / "app";
  const fs::path outside = home.path / "outside.db";
  Opened connection("sqlite:main.db", data);
  EXPECT_TRUE(fs::exists(data / "main.db"));

  auto run = [&](const std::string& query) { return connection.execute(query); };
  const std::string denied = "database \"sqlite:main.db\": not authorized (extended code 23)";
  EXPECT_EQ(run("ATTACH '" + outside.string() + "' AS x"), denied);
  EXPECT_EQ(run("ATTACH 'file:" + outside.string() + "?vfs=unix' AS x"), denied);
  EXPECT_EQ(run("ATTACH 'sqlite:../outside.db' AS x"), denied);
  EXPECT_EQ(run("ATTACH 'sqlite:' || 'other.db' AS x"), denied);
  EXPECT_EQ(run("ATTACH 'sqlite::memory:' AS x"), denied);
  // VACUUM INTO meets the refusal only while it runs: the text is the same.
  EXPECT_EQ(run("VACUUM INTO '" + outside.string() + "'"), denied);
  EXPECT_EQ(run("VACUUM INTO 'file:" + outside.string() + "?vfs=unix'"), denied);
  EXPECT_EQ(run("PRAGMA temp_store_directory = '" + home.path.string() + "'"), denied);
  // Settings that hold for the whole process are not a page's to change; reading them is harmless.
  EXPECT_EQ(run("PRAGMA hard_heap_limit = 1000000"), denied);
  EXPECT_EQ(run("PRAGMA main.soft_heap_limit(1000000)"), denied);
  EXPECT_EQ(sqlite3_hard_heap_limit64(-1), 0);
  EXPECT_EQ(sqlite3_soft_heap_limit64(-1), 0);
  EXPECT_EQ(connection.select("PRAGMA soft_heap_limit"), R"([{"soft_heap_limit":0}])");
  EXPECT_EQ(run("SELECT load_extension('libm.so.6')"),
            "database \"sqlite:main.db\": not authorized to use function: load_extension (extended code 1)");
  EXPECT_FALSE(fs::exists(outside));

  EXPECT_EQ(run("ATTACH 'sqlite:other.db' AS other; CREATE TABLE other.t(a); VACUUM INTO 'sqlite:copy.db'"), "[0,0]");
  EXPECT_TRUE(fs::exists(data / "other.db"));
  EXPECT_TRUE(fs::exists(data / "copy.db"));
  EXPECT_EQ(run("VACUUM"), "[0,0]");

  // A symbolic link anywhere on the way is refused, even one that leads back into the data folder.
  fs::create_directory(data / "real");
  fs::create_symlink(home.path, data / "link");
  fs::create_symlink(data / "real", data / "alias");
  fs::create_symlink(data / "main.db", data / "main-link.db");
  for (const std::string name : {"link/outside.db", "alias/inside.db", "main-link.db"}) {
    EXPECT_EQ(run("ATTACH 'sqlite:" + name + "' AS x"),
              "database \"sqlite:main.db\": unable to open database: sqlite:" + name + " (extended code 14)");
  }
  EXPECT_FALSE(fs::exists(outside));
  EXPECT_TRUE(fs::is_empty(data / "real"));
}

// A folder on the way is swapped for a link to elsewhere while the database is open: the journal
// that the next write makes, named from the database's path, must not be made through the link.
TEST(SqlConnection, AFolderSwappedForALinkLeadsNoFileOutside) {
  TempDir home("sql-swap");
  const fs::path data = home.path / "data";
  const fs::path outside = home.path / "outside";
  fs::create_directories(data / "sub");
  fs::create_directories(outside);
  Opened connection("sqlite:sub/x.db", data);
  // A journal that stays once written, so that one made outside would still be seen there.
  EXPECT_EQ(connection.select("PRAGMA journal_mode = PERSIST"), R"([{"journal_mode":"persist"}])");
  EXPECT_EQ(connection.execute("CREATE TABLE t(a)"), "[0,0]");

  // The database is still found at its path through the link (SQLite would refuse to write one
  // that moved): the folder outside holds a second name of the same file.
  fs::create_hard_link(data / "sub" / "x.db", outside / "x.db");
  fs::rename(data / "sub", data / "sub-moved");
  fs::create_symlink(outside, data / "sub");
  EXPECT_EQ(connection.execute("INSERT INTO t VALUES (1)"),
            "database \"sqlite:sub/x.db\": unable to open database file (extended code 14)");
  EXPECT_FALSE(fs::exists(outside / "x.db-journal")) << listing(outside);
  fs::remove(outside / "x.db");

  // Loading through the link is refused as well, and makes nothing there.
  auto started = Connection::start("sqlite:sub/y.db");
  ASSERT_TRUE(started);
  auto opened =
      on_thread(**started, [&](Connection& c) { return c.open(*parse_database_name("sqlite:sub/y.db"), data); });
  (*started)->stop();
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message, "database \"sqlite:sub/y.db\": unable to open database file (extended code 14)");
  EXPECT_TRUE(fs::is_empty(outside)) << listing(outside);
}

// WAL mode keeps a shared-memory file beside the database, which SQLite's layer names after the
// database for as long as it is open: two connections of the process share it, and it outlives
// the first to close.
TEST(SqlConnection, WalDatabasesWorkAcrossConnectionsThatComeAndGo) {
  TempDir home("sql-wal");
  Opened first("sqlite:w.db", home.path);
  EXPECT_EQ(first.select("PRAGMA journal_mode = WAL"), R"([{"journal_mode":"wal"}])");
  EXPECT_EQ(first.execute("CREATE TABLE t(a); INSERT INTO t VALUES (1)"), "[1,1]");
  EXPECT_TRUE(fs::exists(home.path / "w.db-wal"));
  EXPECT_TRUE(fs::exists(home.path / "w.db-shm"));
  {
    Opened second("sqlite:w.db", home.path);
    EXPECT_EQ(second.execute("INSERT INTO t VALUES (2)"), "[1,2]");
    std::promise<void> closed;
    first.connection->stop([&] { closed.set_value(); });
    closed.get_future().wait();
    EXPECT_EQ(second.execute("INSERT INTO t VALUES (3)"), "[1,3]");
    EXPECT_EQ(second.select("SELECT count(*) AS n FROM t"), R"([{"n":3}])");
  }
  Opened third("sqlite:w.db", home.path);
  EXPECT_EQ(third.select("SELECT sum(a) AS s FROM t"), R"([{"s":6}])");
}

TEST(SqlConnection, ExecuteRunsScriptsOnlyWithoutValuesAndSelectRunsOneStatement) {
  TempDir home("sql-execute");
  Opened opened("sqlite::memory:", home.path);
  Connection& connection = *opened.connection;
  auto execute = [&](const std::string& query, std::vector<Json> values = {}) {
    return answer_text(on_thread(connection, [&](Connection& c) { return c.execute(query, values); }));
  };
  auto select = [&](const std::string& query, std::vector<Json> values = {}) {
    return answer_text(on_thread(connection, [&](Connection& c) { return c.select(query, values); }));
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

// One answer is at most 128 MiB of JSON text, and one value at most 128 MiB: a page cannot make
// the program gather more on its word.
TEST(SqlConnection, AnswersAndValuesAreCapped) {
  TempDir home("sql-caps");
  Opened connection("sqlite::memory:", home.path);
  EXPECT_EQ(connection.select("SELECT zeroblob(999999999) AS b"),
            "database \"sqlite::memory:\": string or blob too big (extended code 18)");
  EXPECT_EQ(connection.execute("SELECT zeroblob(134217729)"),
            "database \"sqlite::memory:\": string or blob too big (extended code 18)");
  // Three texts of 50 MB: the third does not fit.
  const std::string large = connection.select(
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 3) "
      "SELECT hex(zeroblob(25000000)) AS t FROM c");
  EXPECT_EQ(large.size() < 1000 ? large : "an answer of " + std::to_string(large.size()) + " bytes",
            "database \"sqlite::memory:\": the answer is larger than 134217728 bytes");
  EXPECT_EQ(connection.select("SELECT length(hex(zeroblob(25000000))) AS n"), R"([{"n":50000000}])");
}

// A large answer goes on in a memory file sealed against any change (the page's side maps it), a
// small one in memory; the buffer the rows were written in serves the next select from scratch.
TEST(SqlConnection, ALargeAnswerIsHeldInASealedMemoryFile) {
  TempDir home("sql-sealed");
  Opened connection("sqlite::memory:", home.path);
  const std::string query =
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < ?) SELECT x, 'h\u00e9' AS t FROM c";
  auto select = [&](int rows) {
    return on_thread(*connection.connection, [&](Connection& c) { return c.select(query, {Json(rows)}); });
  };
  const auto large = select(5000);  // 5,000 rows of about 20 bytes
  ASSERT_TRUE(large) << large.error().message;
  const auto* held = std::get_if<JsonTextFile>(&*large);
  ASSERT_NE(held, nullptr);
  const int fd = held->file.file().get();
  const int seals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;
  EXPECT_EQ(::fcntl(fd, F_GET_SEALS) & seals, seals);
  EXPECT_EQ(::ftruncate(fd, 1), -1);
  const Json rows = Json::parse(answer_text(large));
  ASSERT_EQ(rows.size(), 5000u);
  EXPECT_EQ(rows[4999], Json({{"x", 5000}, {"t", "h\u00e9"}}));

  const auto small = select(2);
  ASSERT_TRUE(small) << small.error().message;
  EXPECT_TRUE(std::holds_alternative<JsonText>(*small));
  EXPECT_EQ(answer_text(small), "[{\"x\":1,\"t\":\"h\u00e9\"},{\"x\":2,\"t\":\"h\u00e9\"}]");
}

// A thread that cannot be started is an answer, not the end of the program.
TEST(SqlConnection, AThreadThatCannotStartIsAnError) {
  pthread_attr_t defaults;
  ASSERT_EQ(pthread_getattr_default_np(&defaults), 0);
  pthread_attr_t huge;
  ASSERT_EQ(pthread_getattr_default_np(&huge), 0);
  // No system maps a stack this large.
  ASSERT_EQ(pthread_attr_setstacksize(&huge, std::size_t{1} << 60), 0);
  ASSERT_EQ(pthread_setattr_default_np(&huge), 0);
  auto started = Connection::start("sqlite:t.db");
  ASSERT_EQ(pthread_setattr_default_np(&defaults), 0);
  pthread_attr_destroy(&huge);
  pthread_attr_destroy(&defaults);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message,
            "database \"sqlite:t.db\" cannot be loaded: no thread could be started for it: " + os_error_text(EAGAIN));
}

// A statement that never ends is interrupted when its connection stops, and what waits behind it
// ends at once: nobody waits for the thread.
TEST(SqlConnection, StopInterruptsAnEndlessStatementAndWhatWaitsBehindIt) {
  TempDir home("sql-stop");
  Opened connection("sqlite:s.db", home.path);
  EXPECT_EQ(connection.execute("CREATE TABLE t(a); BEGIN; INSERT INTO t VALUES (1)"), "[1,1]");
  const std::string endless = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c";
  std::promise<std::string> first, second;
  std::promise<void> started;
  connection.connection->post([&](Connection& c) {
    started.set_value();
    first.set_value(answer_text(c.select(endless, {})));
  });
  connection.connection->post([&](Connection& c) { second.set_value(answer_text(c.execute(endless, {}))); });
  started.get_future().wait();
  std::promise<void> closed;
  connection.connection->stop([&] { closed.set_value(); });
  EXPECT_FALSE(connection.connection->post([](Connection&) {}));
  const std::string was_closed = "database \"sqlite:s.db\" was closed";
  EXPECT_EQ(first.get_future().get(), was_closed);
  EXPECT_EQ(second.get_future().get(), was_closed);
  closed.get_future().wait();
  // The transaction left open was rolled back when the database closed.
  Opened again("sqlite:s.db", home.path);
  EXPECT_EQ(again.select("SELECT count(*) AS n FROM t"), R"([{"n":0}])");
  // At exit every connection is stopped, and the wait is bounded.
  std::promise<std::string> third;
  again.connection->post([&](Connection& c) { third.set_value(answer_text(c.select(endless, {}))); });
  EXPECT_TRUE(Connection::stop_all(std::chrono::seconds(5)));
  EXPECT_EQ(third.get_future().get(), "database \"sqlite:s.db\" was closed");
}

// The application with the SQL plug-in, whose commands the windows "main" and "second" may call,
// and its data folder.
struct SqlApp {
  TempDir home{"sql-app"};
  shell::testing::Env env;
  Result<std::unique_ptr<App>> app = std::unexpected(Error{});
  shell::testing::TestBackend* backend = nullptr;
  shell::testing::PageCaller page;

  explicit SqlApp(Json entry = nullptr) {
    env.set("XDG_DATA_HOME", home.path.string());
    RuntimeAuthority authority;
    const std::vector<std::string> windows = {"main", "second"};
    for (const char* command : {"load", "execute", "select", "close"}) {
      authority.allowed_commands[std::string("plugin:sql|") + command] = {
          *ResolvedCommand::compile(std::nullopt, windows, {}, 1)};
    }
    PluginConfig plugins;
    if (!entry.is_null()) plugins.emplace("sql", std::move(entry));
    auto test_backend = std::make_unique<shell::testing::TestBackend>();
    backend = test_backend.get();
    page.call_through(*backend, "plugin:sql|");
    Builder builder;
    builder.plugin(init());
    app = std::move(builder).build(shell::testing::test_context(std::move(plugins), std::move(authority)),
                                   std::move(test_backend));
    if (!app) return;
    for (const auto& label : windows) {
      EXPECT_TRUE((*app)->create_webview_window({.label = label, .url = *shell::Url::parse("pelsor://localhost/")}));
    }
  }
  fs::path data() const { return home.path / "io.example.shell-test"; }

  int send(const std::string& webview, const std::string& command, Json args) {
    return page.send(command, std::move(args), webview);
  }
  // The answer of command `number` as text: the value's JSON as it was written (rows keep their
  // columns' order), or "error: " and the error's text.
  std::string text_of(int number) {
    const shell::testing::ReceivedAnswer answer = page.received(number);
    std::string value;
    if (const auto* json = std::get_if<Json>(&answer.body)) {
      value = answer.ok ? json->dump() : json->get<std::string>();
    } else if (const auto* text = std::get_if<JsonText>(&answer.body)) {
      value.assign(text->text.begin(), text->text.end());
    }
    return answer.ok ? value : "error: " + value;
  }
  std::string call(const std::string& webview, const std::string& command, Json args) {
    return text_of(send(webview, command, std::move(args)));
  }
};

// The configuration's "preload" loads its databases at start: every page finds them loaded.
TEST(SqlPlugin, PreloadsTheDatabasesOfItsConfigurationEntry) {
  SqlApp sql(Json::parse(R"({"preload": ["sqlite:pre.db"], "all": true})"));
  ASSERT_TRUE(sql.app) << sql.app.error().message;
  EXPECT_EQ(sql.call("main", "execute", {{"db", "sqlite:pre.db"}, {"query", "CREATE TABLE t(a)"}}), "[0,0]");
  EXPECT_TRUE(fs::exists(sql.data() / "pre.db")) << sql.home.path;
  // Another page uses it too, through its own connection.
  EXPECT_EQ(sql.call("second", "execute", {{"db", "sqlite:pre.db"}, {"query", "INSERT INTO t VALUES (1)"}}), "[1,1]");

  SqlApp refused(Json::parse(R"({"preload": ["/tmp/x.db"]})"));
  ASSERT_FALSE(refused.app);
  EXPECT_EQ(refused.app.error().message,
            "plugin sql failed to start: invalid configuration `plugins.sql`: database \"/tmp/x.db\" is refused: it "
            "must be \"sqlite:<relative path>\" or \"sqlite::memory:\"");
}

// A database belongs to the webview that loaded it: another one cannot reach its transaction, and
// closing closes only the caller's own.
TEST(SqlPlugin, EachWebviewHasItsOwnConnections) {
  SqlApp sql;
  ASSERT_TRUE(sql.app) << sql.app.error().message;
  const Json db = {{"db", "sqlite:shared.db"}};
  auto with = [&](const char* query) {
    Json args = db;
    args["query"] = query;
    return args;
  };
  EXPECT_EQ(sql.call("main", "load", db), "\"sqlite:shared.db\"");
  EXPECT_EQ(sql.call("main", "execute", with("CREATE TABLE t(a); BEGIN; INSERT INTO t VALUES (1)")), "[1,1]");
  EXPECT_EQ(sql.call("second", "execute", with("ROLLBACK")), "error: database \"sqlite:shared.db\" is not loaded");
  EXPECT_EQ(sql.call("second", "load", db), "\"sqlite:shared.db\"");
  EXPECT_EQ(sql.call("second", "execute", with("ROLLBACK")),
            "error: database \"sqlite:shared.db\": cannot rollback - no transaction is active (extended code 1)");
  EXPECT_EQ(sql.call("second", "close", Json::object()), "true");
  EXPECT_EQ(sql.call("second", "select", with("SELECT 1")), "error: database \"sqlite:shared.db\" is not loaded");
  EXPECT_EQ(sql.call("main", "execute", with("COMMIT")), "[0,1]");
  EXPECT_EQ(sql.call("main", "select", with("SELECT a FROM t")), R"([{"a":1}])");
  EXPECT_EQ(sql.call("second", "close", db), "error: database \"sqlite:shared.db\" is not loaded");
  EXPECT_EQ(sql.call("main", "close", db), "true");
}

// Every load costs a thread: one webview holds at most 32 databases.
TEST(SqlPlugin, AWebviewLoadsAtMostItsShareOfDatabases) {
  SqlApp sql;
  ASSERT_TRUE(sql.app) << sql.app.error().message;
  for (std::size_t i = 0; i < k_max_databases_per_webview; ++i) {
    const std::string name = "sqlite:d" + std::to_string(i) + ".db";
    ASSERT_EQ(sql.call("main", "load", {{"db", name}}), "\"" + name + "\"");
  }
  EXPECT_EQ(sql.call("main", "load", {{"db", "sqlite:d0.db"}}), "\"sqlite:d0.db\"");
  EXPECT_EQ(sql.call("main", "load", {{"db", "sqlite:more.db"}}),
            "error: database \"sqlite:more.db\" cannot be loaded: the page has 32 databases loaded already");
  EXPECT_EQ(sql.call("second", "load", {{"db", "sqlite:more.db"}}), "\"sqlite:more.db\"");
  EXPECT_EQ(sql.call("main", "close", {{"db", "sqlite:d0.db"}}), "true");
  EXPECT_EQ(sql.call("main", "load", {{"db", "sqlite:more.db"}}), "\"sqlite:more.db\"");
}

// A statement that never ends holds nothing up: closing the database, the page going (its
// resources are dropped) and the window going each interrupt it, and the close answers.
TEST(SqlPlugin, AnEndlessStatementEndsWhenItsDatabaseOrPageGoes) {
  SqlApp sql;
  ASSERT_TRUE(sql.app) << sql.app.error().message;
  const std::string endless = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c";
  const Json db = {{"db", "sqlite::memory:"}};
  Json query = db;
  query["query"] = endless;
  const std::string closed = "error: database \"sqlite::memory:\" was closed";

  EXPECT_EQ(sql.call("main", "load", db), "\"sqlite::memory:\"");
  int running = sql.send("main", "select", query);
  int waiting = sql.send("main", "execute", query);
  EXPECT_EQ(sql.call("main", "close", db), "true");
  EXPECT_EQ(sql.text_of(running), closed);
  EXPECT_EQ(sql.text_of(waiting), closed);

  // The page's resources go (as when its page changes).
  EXPECT_EQ(sql.call("main", "load", db), "\"sqlite::memory:\"");
  running = sql.send("main", "select", query);
  (*sql.app)->resources("main")->clear();
  EXPECT_EQ(sql.text_of(running), closed);
  EXPECT_EQ(sql.call("main", "select", query), "error: database \"sqlite::memory:\" is not loaded");

  // The window goes.
  EXPECT_EQ(sql.call("second", "load", db), "\"sqlite::memory:\"");
  running = sql.send("second", "select", query);
  sql.backend->close_window("second");
  EXPECT_EQ(sql.text_of(running), closed);
}

}  // namespace
