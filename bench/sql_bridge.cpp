// sql_bridge SQLJS_DIR [ROWS]: page script's SQL through the command bridge (the SQL plug-in's own
// code path, from a page on the loopback server) beside sql.js in the same page and SQLite's C API
// in this process, on the same work: ROWS one-row INSERTs inside a transaction (awaited one by one,
// and issued without awaiting, beside the same requests issued to a scheme that answers at once),
// and one SELECT of ROWS rows of 8 columns. Prints each figure and the ratios. SQLJS_DIR holds
// sql.js's sql-wasm.js and sql-wasm.wasm; bench/sql_bridge.sh fetches them and runs this on a
// private Xvfb display.

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "bench/page_driver.h"
#include "shell/core/app/app.h"
#include "shell/core/runtime/file.h"
#include "shell/platform/free_port.h"
#include "shell/platform/linux/gtk_backend.h"
#include "shell/platform/linux/gtk_webview_window.h"
#include "shell/plugins/localhost/asset_server.h"
#include "shell/plugins/sql/sql_plugin.h"
#include "tests/support/memory_assets.h"

namespace {

using pelsor::bench::run_js;
using pelsor::bench::wait_loaded;

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// An id plus seven value columns, so SELECT * gives 8 columns; the same text is embedded in the
// page and used by c_api, so both do the same work.
constexpr const char* k_schema =
    "CREATE TABLE t(id INTEGER PRIMARY KEY, a INTEGER, b REAL, c TEXT, d TEXT, e INTEGER, f REAL, g TEXT)";
// Seven placeholders, matching the seven values row(i) yields in the page and the seven binds in
// c_api.
constexpr const char* k_insert = "INSERT INTO t(a, b, c, d, e, f, g) VALUES (?, ?, ?, ?, ?, ?, ?)";

// The same rows and statements in the page and here.
std::string page() {
  // The page loads sql-wasm.js from its own origin and defines row(i) with the same formulas as
  // c_api, so i = 3 gives [21, 1, 'title number 3', 'author 3', 3000009, 0.75, 'tag3']. SCHEMA and
  // INSERT are spliced in as JSON string literals, so their quotes come out as valid script.
  return std::string(R"(<!doctype html><title>sql bench</title><script src="/sql-wasm.js"></script>
<script>
const row = i => [i * 7, i / 3, 'title number ' + i, 'author ' + (i % 100), i * 1000003, i * 0.25, 'tag' + (i % 10)];
const SCHEMA = )") +
         nlohmann::json(k_schema).dump() + ";\nconst INSERT = " + nlohmann::json(k_insert).dump() + ";\n</script>";
}

// Turns read_file's error into an exception, which main catches and reports before any window
// exists.
std::string read_or_throw(const std::string& path) {
  auto bytes = shell::read_file(path);
  if (!bytes) throw std::runtime_error("cannot read " + path + ": " + bytes.error().message);
  return std::move(*bytes);
}

shell::RuntimeAuthority authority() {
  shell::RuntimeAuthority a;
  const std::vector<std::string> any = {"*"};
  for (const char* command : {"load", "execute", "select", "close"}) {
    a.allowed_commands[std::string("plugin:sql|") + command] = {
        *shell::ResolvedCommand::compile("http://localhost:*", any, {})};
  }
  return a;
}

// Milliseconds as a double, the same unit performance.now gives the page.
double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// SQLITE_DONE and SQLITE_ROW also pass because this check is used on sqlite3_step results as well.
void check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
}

// The C API on the same work: best of `rounds` for the inserts and for the select, which reads
// every row into values the program keeps, as a page gets them.
std::pair<double, double> c_api(int rows, int rounds) {
  // Starting at 1e9 lets the first round's time win the first std::min.
  double best_insert = 1e9, best_select = 1e9;
  for (int round = 0; round < rounds; ++round) {
    sqlite3* db = nullptr;
    // A fresh in-memory database each round, so every round inserts into an empty table; creating
    // the schema stays outside the timing.
    check(sqlite3_open(":memory:", &db), db);
    check(sqlite3_exec(db, k_schema, nullptr, nullptr, nullptr), db);
    auto start = Clock::now();
    // The insert time covers BEGIN, preparing, every row, finalizing and COMMIT.
    check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
    sqlite3_stmt* insert = nullptr;
    check(sqlite3_prepare_v2(db, k_insert, -1, &insert, nullptr), db);
    for (int i = 0; i < rows; ++i) {
      // Built per row exactly as row(i) builds them in the page; SQLITE_TRANSIENT makes SQLite
      // copy them, so they may die at the end of the iteration.
      std::string c = "title number " + std::to_string(i), d = "author " + std::to_string(i % 100),
                  g = "tag" + std::to_string(i % 10);
      // The LL literals keep the products in 64 bits: with 10000 rows, i * 1000003 reaches 9999 *
      // 1000003 = 9999029997, past the range of int.
      sqlite3_bind_int64(insert, 1, i * 7LL);
      sqlite3_bind_double(insert, 2, i / 3.0);
      sqlite3_bind_text(insert, 3, c.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 4, d.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(insert, 5, i * 1000003LL);
      sqlite3_bind_double(insert, 6, i * 0.25);
      sqlite3_bind_text(insert, 7, g.c_str(), -1, SQLITE_TRANSIENT);
      check(sqlite3_step(insert), db);
      // Reset lets the one prepared statement serve the next row; all seven parameters are bound
      // again each time.
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    best_insert = std::min(best_insert, ms_since(start));

    // The select time includes preparing and copying every value into storage the program owns, as
    // the page receives row objects.
    start = Clock::now();
    using Value = std::variant<std::nullptr_t, std::int64_t, double, std::string>;
    std::vector<std::vector<Value>> result;
    sqlite3_stmt* select = nullptr;
    check(sqlite3_prepare_v2(db, "SELECT * FROM t", -1, &select, nullptr), db);
    const int columns = sqlite3_column_count(select);
    while (sqlite3_step(select) == SQLITE_ROW) {
      auto& row = result.emplace_back();
      row.reserve(columns);
      for (int c = 0; c < columns; ++c) {
        switch (sqlite3_column_type(select, c)) {
          case SQLITE_INTEGER: row.emplace_back(sqlite3_column_int64(select, c)); break;
          case SQLITE_FLOAT: row.emplace_back(sqlite3_column_double(select, c)); break;
          case SQLITE_TEXT:
            // The text pointer is valid only until the next step, so it is copied with the length
            // from sqlite3_column_bytes.
            row.emplace_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(select, c)),
                                         sqlite3_column_bytes(select, c)));
            break;
          default: row.emplace_back(nullptr); break;
        }
      }
    }
    sqlite3_finalize(select);
    best_select = std::min(best_select, ms_since(start));
    // A wrong row count throws, so a short read cannot pass as a fast one.
    if (static_cast<int>(result.size()) != rows) throw std::runtime_error("the C API read a wrong count");
    sqlite3_close(db);
  }
  // Insert ms then select ms, each the best across rounds on its own, so the two may come from
  // different rounds.
  return {best_insert, best_select};
}

// The body of the async function run_js runs in the page: N and ROUNDS are spliced in as literals,
// and it relies on row, SCHEMA, INSERT and initSqlJs from page(), which is why main waits for
// window.initSqlJs. It answers an object of best times in ms.
std::string page_work(int rows, int rounds) {
  const std::string n = std::to_string(rows), r = std::to_string(rounds);
  // Each round loads an in-memory database, times inserts awaited one by one, empties the table,
  // times the same inserts issued at once and awaited together, sends the same bodies to the bare
  // scheme, times a select checked by count and by the last row's c, and then repeats the inserts
  // and select with sql.js.
  return R"(
    const N = )" +
         n + R"(, ROUNDS = )" + r + R"(;
    const invoke = window.__PELSOR_IPC__.invoke;
    const out = {bridge: {awaited: 1e9, issued: 1e9, floor: 1e9, select: 1e9}, sqljs: {insert: 1e9, select: 1e9}};
    for (let round = 0; round < ROUNDS; round++) {
      const db = 'sqlite::memory:';
      await invoke('plugin:sql|load', {db});
      const ex = (query, values) => invoke('plugin:sql|execute', {db, query, values});
      await ex('DROP TABLE IF EXISTS t');
      await ex(SCHEMA);
      await ex('BEGIN');
      let t0 = performance.now();
      for (let i = 0; i < N; i++) await ex(INSERT, row(i));
      await ex('COMMIT');
      out.bridge.awaited = Math.min(out.bridge.awaited, performance.now() - t0);
      await ex('DELETE FROM t');
      t0 = performance.now();
      const pending = [ex('BEGIN')];
      for (let i = 0; i < N; i++) pending.push(ex(INSERT, row(i)));
      pending.push(ex('COMMIT'));
      await Promise.all(pending);
      out.bridge.issued = Math.min(out.bridge.issued, performance.now() - t0);
      // The same requests on a scheme that answers at once: what the engine alone costs.
      const bare = (body) => fetch('bare://localhost/plugin%3Asql%7Cexecute', {
        method: 'POST', headers: {'X-Pelsor-Bridge': 'x'}, body: JSON.stringify(body)})
        .then(r => r.text()).then(JSON.parse);
      t0 = performance.now();
      const floor = [bare({db, query: 'BEGIN'})];
      for (let i = 0; i < N; i++) floor.push(bare({db, query: INSERT, values: row(i)}));
      floor.push(bare({db, query: 'COMMIT'}));
      await Promise.all(floor);
      out.bridge.floor = Math.min(out.bridge.floor, performance.now() - t0);
      t0 = performance.now();
      const rows = await invoke('plugin:sql|select', {db, query: 'SELECT * FROM t'});
      out.bridge.select = Math.min(out.bridge.select, performance.now() - t0);
      if (rows.length !== N || rows[N - 1].c !== 'title number ' + (N - 1)) throw new Error('bridge rows are wrong');
      await invoke('plugin:sql|close', {db});

      const SQL = await initSqlJs({locateFile: file => '/' + file});
      const sdb = new SQL.Database();
      sdb.run(SCHEMA);
      t0 = performance.now();
      sdb.run('BEGIN');
      const insert = sdb.prepare(INSERT);
      for (let i = 0; i < N; i++) insert.run(row(i));
      insert.free();
      sdb.run('COMMIT');
      out.sqljs.insert = Math.min(out.sqljs.insert, performance.now() - t0);
      t0 = performance.now();
      const select = sdb.prepare('SELECT * FROM t');
      const got = [];
      while (select.step()) got.push(select.getAsObject());
      select.free();
      out.sqljs.select = Math.min(out.sqljs.select, performance.now() - t0);
      if (got.length !== N) throw new Error('sql.js rows are wrong');
      sdb.close();
    }
    return out;
  )";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: sql_bridge SQLJS_DIR [ROWS] [ROUNDS]\n");
    return 2;
  }
  const std::string sqljs = argv[1];
  // Defaults are 10000 rows and 5 rounds; atoi gives 0 for text that is not a number.
  const int rows = argc > 2 ? std::atoi(argv[2]) : 10000;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
  std::map<std::string, std::string> files;
  try {
    // The page plus both sql.js files; if either file cannot be read, the program stops with
    // status 1.
    files = {{"/index.html", page()},
             {"/sql-wasm.js", read_or_throw(sqljs + "/sql-wasm.js")},
             {"/sql-wasm.wasm", read_or_throw(sqljs + "/sql-wasm.wasm")}};
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  pelsor::testing::MemoryAssets assets(files, 5);
  auto port = shell::platform::find_free_port();
  if (!port) return std::fprintf(stderr, "no free port\n"), 1;
  auto server = shell::localhost::AssetServer::start(assets, *port);
  if (!server) return std::fprintf(stderr, "%s\n", server.error().message.c_str()), 1;
  auto backend = shell::linux_gtk::GtkBackend::create({.assets = &assets});
  if (!backend) return std::fprintf(stderr, "%s\n", backend.error().message.c_str()), 1;
  // Registered on the backend's web context here, before setup creates the first web view, as the
  // bare scheme requires.
  pelsor::bench::register_bare_scheme((*backend)->web_context());

  shell::Context context;
  context.config.identifier = "io.example.sql-bench";
  // Without this authority table the page at localhost would have no SQL commands granted.
  context.runtime_authority = authority();
  shell::Builder builder;
  builder.plugin(shell::sql::init());
  int status = 0;
  const std::string url = "http://localhost:" + std::to_string(*port) + "/";
  // The whole benchmark runs inside setup; any exception becomes status 1, and app.exit(status)
  // then ends the run loop.
  builder.setup([&](shell::App& app) -> shell::Result<void> {
    auto window = app.create_webview_window({.label = "main", .url = *shell::Url::parse(url)});
    if (!window) return std::unexpected(window.error());
    WebKitWebView* view = dynamic_cast<shell::linux_gtk::GtkWebviewWindow*>(window->get())->web_view();
    try {
      wait_loaded(view, url, "window.initSqlJs");
      // The page figures come first and the C API figures after, in this process, on a separate
      // in-memory database.
      Json page = run_js(view, page_work(rows, rounds));
      auto [c_insert, c_select] = c_api(rows, rounds);
      const double bridge_select = page["bridge"]["select"], sqljs_select = page["sqljs"]["select"];
      const double awaited = page["bridge"]["awaited"], issued = page["bridge"]["issued"];
      std::printf("%d rows of 8 columns, best of %d rounds (ms)\n", rows, rounds);
      std::printf("INSERT, one row a call, in a transaction:\n");
      // Rows per second is rows / ms * 1000: 10000 rows in 250 ms gives 40000 rows/s.
      std::printf("  bridge, awaited one by one     %9.1f ms  %9.0f rows/s\n", awaited, rows / awaited * 1000);
      std::printf("  bridge, issued without awaiting%9.1f ms  %9.0f rows/s\n", issued, rows / issued * 1000);
      const double floor = page["bridge"]["floor"];
      // The last figure is the issued bridge time over the bare scheme time: 300 ms against 100 ms
      // prints 3.00, three times what the engine alone costs.
      std::printf(
          "  bare scheme, same requests     %9.1f ms  %9.0f rows/s  "
          "(the engine alone; bridge time / this %.2f)\n",
          floor, rows / floor * 1000, issued / floor);
      std::printf("  sql.js (same page)             %9.1f ms  %9.0f rows/s\n", double(page["sqljs"]["insert"]),
                  rows / double(page["sqljs"]["insert"]) * 1000);
      std::printf("  C API                          %9.1f ms  %9.0f rows/s\n", c_insert, rows / c_insert * 1000);
      std::printf("SELECT of every row, as row objects in the page (C API: values kept in the program):\n");
      std::printf("  bridge                         %9.1f ms\n", bridge_select);
      std::printf("  sql.js (same page)             %9.1f ms\n", sqljs_select);
      std::printf("  C API                          %9.1f ms\n", c_select);
      // A ratio above 1 means the bridge's SELECT took longer than the other.
      std::printf("ratios: bridge SELECT / sql.js %.2f, bridge SELECT / C API %.2f\n", bridge_select / sqljs_select,
                  bridge_select / c_select);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "bench failed: %s\n", error.what());
      status = 1;
    }
    app.exit(status);
    // Setup still answers success after a failed bench, so the failure reaches the process only
    // through status.
    return {};
  });
  auto app = std::move(builder).build(std::move(context), std::move(*backend));
  if (!app) return std::fprintf(stderr, "%s\n", app.error().message.c_str()), 1;
  return (*app)->run_return(nullptr);
}
