// The SQL commands sent by a real page in WebKitGTK, with the program's own access tables: values
// of every kind in and out, transactions over several calls, errors, two databases side by side,
// data that outlives the application, and the names and statements a page may not use.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "shell/plugins/sql/sql_plugin.h"
#include "tests/gui/gui_support.h"
#include "tests/gui/main_page.h"
#include "tests/gui/page_server.h"
#include "tests/support/scoped_env.h"

namespace {

namespace fs = std::filesystem;
using namespace shell;
using namespace shell::testing;
using linux_gtk::GtkWebviewWindow;
using Json = nlohmann::json;

// The page's helpers: `sql(command, args)` is the shared `call` for the SQL plug-in's commands.
const std::string k_helpers = k_page_call + R"(
const sql = (command, args) => call('plugin:sql|' + command, args);
)";

class SqlGui : public ::testing::Test {
 protected:
  // Points XDG_DATA_HOME at a "data" folder inside this test's temporary home before any
  // application is built, so the relative database names resolve into a fresh folder for each
  // test; the variable is set through env_, which lives as long as the fixture.
  void SetUp() override { env_.set("XDG_DATA_HOME", (home_.path / "data").string()); }

  // The folder where the tests expect the plug-in's relative database files to appear, as the
  // fs::exists checks show; it has to match what the program derives from XDG_DATA_HOME, or those
  // checks fail.
  fs::path data_folder() const { return home_.path / "data" / "io.vantreck.pelsor"; }

  // Builds the application with the program's context and the SQL plug-in, opens the main window
  // on the page server, and gives the page's answer to `script` (helpers included).
  Json run_page(const std::string& script) {
    // Each run gets its own page server serving one page at "/"; it lives only for this call, so a
    // second run_page in the same test starts a new server but keeps the same data folder.
    PageServer server(std::map<std::string, std::string>{{"/", "<!doctype html><title>sql</title><p>sql</p>"}});
    Json answer;
    Builder builder;
    // Only the SQL plug-in is added here; every command the page sends goes through the `sql`
    // helper to it.
    builder.plugin(sql::init());
    // The callback runs once the main window shows the page; the answer is copied out because the
    // callback returns nothing.
    run_main_page(std::move(builder), server.url("localhost", "/"), [&](App&, GtkWebviewWindow& main) {
      // The long timeout covers scripts that await many calls in a row or select thousands of
      // rows.
      auto result = call_js(main.web_view(), k_helpers + script, 60s);
      // On failure the ASSERT leaves only the callback, so `answer` stays null JSON and the
      // caller's comparisons fail against null instead.
      ASSERT_TRUE(result) << result.error().message;
      answer = std::move(*result);
    });
    // Null when the script failed, as above.
    return answer;
  }

  // Declared before env_, so it is constructed first and destroyed last by the language's member
  // order.
  TempDir home_{"sql-gui"};
  Env env_;
};

// One table with a column per value kind, written once with bound values and read back in several
// ways.
TEST_F(SqlGui, APageStoresEveryValueKindAndReadsItBackInColumnOrder) {
  // The first database is loaded twice on purpose, to show that a repeated load is accepted.
  Json answer = run_page(R"js(
    const db = 'sqlite:books.db';
    const out = {};
    out.load = [await sql('load', {db}), await sql('load', {db})];
    out.create = await sql('execute', {db, query:
        'CREATE TABLE kinds(id INTEGER PRIMARY KEY, z, yes, no, small, safe, real, text, arr, obj, big, raw)'});
    out.insert = await sql('execute', {db, query:
        'INSERT INTO kinds(z, yes, no, small, safe, real, text, arr, obj, big, raw) ' +
        'VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, CAST(? AS INTEGER), x\'00ff7f\')',
        values: [null, true, false, -42, 9007199254740991, 0.1, 'héllo "ü"\n', [1, 'a'], {k: null},
                 '9223372036854775807']});
    const rows = await sql('select', {db, query: 'SELECT * FROM kinds'});
    out.rows = rows;
    out.keys = Object.keys(rows.value[0]);
    out.big = {exact: rows.value[0].big === 2 ** 63, type: typeof rows.value[0].big};
    out.bigText = await sql('select', {db, query: 'SELECT CAST(big AS TEXT) AS big, typeof(big) AS type FROM kinds'});
    out.reversed = Object.keys((await sql('select', {db, query: 'SELECT raw, z, id AS zz, 1 AS a FROM kinds'})).value[0]);
    out.version = await sql('select', {db, query: 'SELECT sqlite_version() AS version'});
    return out;
  )js");
  // A second load of an already loaded name answers ok with the same name, not an error.
  EXPECT_EQ(answer["load"], Json::array({ok("sqlite:books.db"), ok("sqlite:books.db")}));
  // `execute` answers [rows affected, last insert id]: a CREATE touches no rows and inserts
  // nothing, so [0, 0].
  EXPECT_EQ(answer["create"], ok(Json::array({0, 0})));
  EXPECT_EQ(answer["insert"], ok(Json::array({1, 1})));
  // How each bound value comes back: true and false as 1 and 0, the array and object as their JSON
  // text, the blob x'00ff7f' as the bytes [0, 255, 127], and the CAST text 9223372036854775807 as
  // the nearest double, 2^63.
  EXPECT_EQ(answer["rows"], ok(Json::array({Json::object({{"id", 1},
                                                          {"z", nullptr},
                                                          {"yes", 1},
                                                          {"no", 0},
                                                          {"small", -42},
                                                          {"safe", 9007199254740991LL},
                                                          {"real", 0.1},
                                                          {"text", "héllo \"ü\"\n"},
                                                          {"arr", "[1,\"a\"]"},
                                                          {"obj", "{\"k\":null}"},
                                                          {"big", 9223372036854775808.0},
                                                          {"raw", Json::array({0, 255, 127})}})})));
  // Keys follow the table's column order, which the page sees because its objects keep insertion
  // order for string keys.
  EXPECT_EQ(answer["keys"],
            Json::array({"id", "z", "yes", "no", "small", "safe", "real", "text", "arr", "obj", "big", "raw"}));
  // Past 2^53 the page's JSON reading rounds to the nearest double; the text form is exact.
  EXPECT_EQ(answer["big"], Json::object({{"exact", true}, {"type", "number"}}));
  // Cast back to text inside SQLite, the value keeps all its digits and typeof reports an integer,
  // so rounding only happens when the page reads the number.
  EXPECT_EQ(answer["bigText"], ok(Json::array({{{"big", "9223372036854775807"}, {"type", "integer"}}})));
  // Column order follows the SELECT list, not the table: raw comes first although it was declared
  // last, and the alias zz and the computed column a keep their places.
  EXPECT_EQ(answer["reversed"], Json::array({"raw", "z", "zz", "a"}));
  // Pins the exact SQLite library version the page sees; a different library changes this
  // expectation.
  EXPECT_EQ(answer["version"], ok(Json::array({{{"version", "3.46.0"}}})));
  // The relative name "books.db" became a file in the data folder.
  EXPECT_TRUE(fs::exists(data_folder() / "books.db"));
}

// Rows too many for the response reach the page beside it, alone or as the calls of a batch, with
// every character intact.
TEST_F(SqlGui, LargeAnswersArriveWholeAloneAndInABatch) {
  // Uses the raw `invoke` instead of the `sql` helper, so each promise resolves with the rows
  // array itself; every row carries non-ASCII letters, quotes and a surrogate pair, and the
  // 6000-row answer is checked against its expected text.
  Json answer = run_page(R"js(
    const db = 'sqlite::memory:';
    const invoke = window.__PELSOR_IPC__.invoke;
    await invoke('plugin:sql|load', {db});
    const query = (n) => 'WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < ' + n +
        ') SELECT x, \'h\u00e9llo "\u00fc" \ud834\udd1e\' AS t FROM c';
    const whole = (n) => (rows) => rows.length === n &&
        rows.every((row, i) => row.x === i + 1 && row.t === 'h\u00e9llo "\u00fc" \ud834\udd1e');
    const alone = await invoke('plugin:sql|select', {db, query: query(6000)});
    const together = await Promise.all(
        [invoke('plugin:sql|select', {db, query: query(6000)}), invoke('plugin:sql|select', {db, query: query(3)})]);
    return {alone: whole(6000)(alone), together: [whole(6000)(together[0]), whole(3)(together[1])]};
  )js");
  // In the batch, each answer must be whole and matched to its own request: the 3-row answer must
  // not pick up rows of the 6000-row one.
  EXPECT_EQ(answer, Json({{"alone", true}, {"together", {true, true}}}));
}

// Everything runs in one page session, then a second run on the same data folder shows which rows
// survived.
TEST_F(SqlGui, TransactionsSpanCallsErrorsAreClearAndDataOutlivesTheApplication) {
  Json answer = run_page(R"js(
    const db = 'sqlite:shelf.db';
    const out = {};
    await sql('load', {db});
    out.create = await sql('execute', {db, query: 'CREATE TABLE shelf(title TEXT UNIQUE NOT NULL)'});
    out.committed = [await sql('execute', {db, query: 'BEGIN'}),
                     await sql('execute', {db, query: 'INSERT INTO shelf VALUES (?)', values: ['kept 1']}),
                     await sql('execute', {db, query: 'INSERT INTO shelf VALUES (?)', values: ['kept 2']}),
                     await sql('execute', {db, query: 'COMMIT'})];
    out.rolledBack = [await sql('execute', {db, query: 'BEGIN'}),
                      await sql('execute', {db, query: 'INSERT INTO shelf VALUES (?)', values: ['dropped']}),
                      await sql('execute', {db, query: 'ROLLBACK'})];
    out.duplicate = await sql('execute', {db, query: 'INSERT INTO shelf VALUES (?)', values: ['kept 1']});
    out.notNull = await sql('execute', {db, query: 'INSERT INTO shelf VALUES (NULL)'});
    out.rows = await sql('select', {db, query: 'SELECT title FROM shelf ORDER BY title'});
    out.unloaded = await sql('select', {db: 'sqlite:nothing.db', query: 'SELECT 1'});
    out.missing = await sql('execute', {db});
    out.wrongValues = await sql('execute', {db, query: 'SELECT ?', values: 'x'});
    out.close = [await sql('close', {db}), await sql('close', {db}),
                 await sql('execute', {db, query: 'SELECT 1'})];
    out.closeAll = [await sql('load', {db: 'sqlite::memory:'}), await sql('close', {})];
    // A transaction the page left open when the application ends is not kept.
    await sql('load', {db});
    await sql('execute', {db, query: 'BEGIN'});
    out.pending = await sql('execute', {db, query: 'INSERT INTO shelf VALUES (?)', values: ['never committed']});
    return out;
  )js");
  EXPECT_EQ(answer["create"], ok(Json::array({0, 0})));
  // Worked numbers: BEGIN affects nothing and inherits last id 0, the two inserts get rowids 1 and
  // 2, and COMMIT reports the last id 2 again.
  EXPECT_EQ(answer["committed"], Json::array({ok(Json::array({0, 0})), ok(Json::array({1, 1})), ok(Json::array({1, 2})),
                                              ok(Json::array({0, 2}))}));
  // After the commit the last id is 2; the dropped row gets rowid 3, and ROLLBACK still reports 3
  // because the reported last insert id is not undone.
  EXPECT_EQ(answer["rolledBack"],
            Json::array({ok(Json::array({0, 2})), ok(Json::array({1, 3})), ok(Json::array({0, 3}))}));
  // Constraint failures come back as error answers naming the database, with SQLite's message and
  // its extended code.
  EXPECT_EQ(answer["duplicate"],
            error("database \"sqlite:shelf.db\": UNIQUE constraint failed: shelf.title (extended code 2067)"));
  EXPECT_EQ(answer["notNull"],
            error("database \"sqlite:shelf.db\": NOT NULL constraint failed: shelf.title (extended code 1299)"));
  EXPECT_EQ(answer["rows"], ok(Json::array({{{"title", "kept 1"}}, {{"title", "kept 2"}}})));
  // A name never loaded is refused rather than opened on demand.
  EXPECT_EQ(answer["unloaded"], error("database \"sqlite:nothing.db\" is not loaded"));
  // A missing required key is rejected while the arguments are read, before SQLite sees anything.
  EXPECT_EQ(answer["missing"],
            error("invalid args `query` for command `execute`: command execute missing required key query"));
  // `values` must be an array; only the start of the message is pinned, since the rest of its
  // wording is not fixed here.
  EXPECT_EQ(answer["wrongValues"]["ok"], false);
  EXPECT_TRUE(
      answer["wrongValues"]["error"].get<std::string>().starts_with("invalid args `values` for command `execute`"))
      << answer["wrongValues"];
  // The first close answers true; a second close and any use after closing both report the
  // database as not loaded.
  EXPECT_EQ(answer["close"], Json::array({ok(true), error("database \"sqlite:shelf.db\" is not loaded"),
                                          error("database \"sqlite:shelf.db\" is not loaded")}));
  // `close` without a name closes every loaded database and answers true.
  EXPECT_EQ(answer["closeAll"], Json::array({ok("sqlite::memory:"), ok(true)}));
  // The pending insert gets rowid 3 again: the rolled-back row and the two failed inserts left the
  // table with rowids 1 and 2 only.
  EXPECT_EQ(answer["pending"], ok(Json::array({1, 3})));

  // The application is built again on the same data folder.
  Json again = run_page(R"js(
    const db = 'sqlite:shelf.db';
    await sql('load', {db});
    return await sql('select', {db, query: 'SELECT title FROM shelf ORDER BY title'});
  )js");
  // Only the two committed rows remain: the rolled-back row and the one left in an open
  // transaction when the application ended are both gone.
  EXPECT_EQ(again, ok(Json::array({{{"title", "kept 1"}}, {{"title", "kept 2"}}})));
}

TEST_F(SqlGui, TwoDatabasesRunSideBySide) {
  // "sqlite:s.db" and "sqlite:./s.db" are two connections to one file. The second waits for the
  // first's write lock on its own thread while a third database answers at once; calls sent
  // without awaiting run in the order they were sent. Once the first commits, the second goes on.
  // The answers to the commit and to the waiting insert are two requests in flight together, so
  // the page may hear them in either order: what counts is that the insert had not finished
  // before the commit was sent.
  Json answer = run_page(R"js(
    const first = 'sqlite:s.db', second = 'sqlite:./s.db', other = 'sqlite:b.db';
    for (const db of [first, second, other]) await sql('load', {db});
    await sql('execute', {db: first, query: 'CREATE TABLE t(n)'});
    await sql('execute', {db: other, query: 'CREATE TABLE t(n)'});
    const finished = [];
    await sql('execute', {db: first, query: 'BEGIN IMMEDIATE'});
    await sql('execute', {db: first, query: 'INSERT INTO t VALUES (1)'});
    const waiting = sql('execute', {db: second, query: 'INSERT INTO t VALUES (2)'})
        .then(r => { finished.push('second'); return r; });
    const inserts = [];
    for (let i = 0; i < 100; i++) inserts.push(sql('execute', {db: other, query: 'INSERT INTO t VALUES (?)', values: [i]}));
    const others = await Promise.all(inserts);
    const list = await sql('select', {db: other, query: 'SELECT group_concat(n) AS s FROM t'});
    finished.push('other');
    await new Promise(resolve => setTimeout(resolve, 300));
    const beforeCommit = [...finished];
    const commit = await sql('execute', {db: first, query: 'COMMIT'});
    const second_answer = await waiting;
    const rows = await sql('select', {db: first, query: 'SELECT n FROM t ORDER BY n'});
    return {beforeCommit, commit, second: second_answer, rows, list, lastInsert: others[99]};
  )js");
  // Only "other" finished during the 300 ms wait: the 100 inserts on b.db completed while the
  // second connection's insert was still blocked by the first's BEGIN IMMEDIATE.
  EXPECT_EQ(answer["beforeCommit"], Json::array({"other"}));
  // The commit reports the first connection's last insert id, 1.
  EXPECT_EQ(answer["commit"], ok(Json::array({0, 1})));
  // The blocked insert succeeds once the lock is gone, with rowid 2, instead of failing as busy.
  EXPECT_EQ(answer["second"], ok(Json::array({1, 2})));
  EXPECT_EQ(answer["rows"], ok(Json::array({{{"n", 1}}, {{"n", 2}}})));
  // The expected text is "0,1,...,99": group_concat in that order shows the unawaited inserts ran
  // in the order they were sent.
  std::string expected;
  for (int i = 0; i < 100; ++i) expected += (i ? "," : "") + std::to_string(i);
  EXPECT_EQ(answer["list"], ok(Json::array({{{"s", expected}}})));
  // The last of the 100 inserts touched one row and got rowid 100.
  EXPECT_EQ(answer["lastInsert"], ok(Json::array({1, 100})));
}

// Every way of naming a file outside the data folder, or reaching one from SQL, must be refused
// and must leave that file uncreated.
TEST_F(SqlGui, APageChoosesANameNeverAPlace) {
  // Lies inside the temporary home but outside the data folder.
  const fs::path outside = home_.path / "outside.db";
  // The path is spliced into the script as a single-quoted JavaScript string, which holds as long
  // as the temporary path has no quote in it.
  Json answer = run_page(R"js(
    const outside = ')js" +
                         outside.string() + R"js(';
    const out = {};
    out.absolute = await sql('load', {db: outside});
    out.absoluteSqlite = await sql('load', {db: 'sqlite:' + outside});
    out.parent = await sql('load', {db: 'sqlite:../outside.db'});
    out.uri = await sql('load', {db: 'sqlite:file:' + outside + '?vfs=unix'});
    out.notText = await sql('load', {db: 7});
    const db = 'sqlite:safe.db';
    await sql('load', {db});
    out.attach = await sql('execute', {db, query: "ATTACH '" + outside + "' AS other"});
    out.attachUri = await sql('execute', {db, query: "ATTACH 'file:" + outside + "?vfs=unix' AS other"});
    out.vacuumInto = await sql('execute', {db, query: "VACUUM INTO '" + outside + "'"});
    out.extension = await sql('select', {db, query: "SELECT load_extension('libm.so.6')"});
    out.attachInside = await sql('execute', {db, query: "ATTACH 'sqlite:notes.db' AS notes"});
    return out;
  )js");
  // Common start of the refusals for names of the form "sqlite:" plus an absolute path.
  const std::string refused = "database \"sqlite:" + outside.string() + "\" is refused: ";
  // A name without the "sqlite:" form is refused with the accepted forms spelled out.
  EXPECT_EQ(answer["absolute"], error("database \"" + outside.string() +
                                      "\" is refused: it must be \"sqlite:<relative path>\" or \"sqlite::memory:\""));
  EXPECT_EQ(answer["absoluteSqlite"], error(refused + "the path must be relative to the data folder"));
  EXPECT_EQ(answer["parent"], error("database \"sqlite:../outside.db\" is refused: the path must not contain \"..\""));
  EXPECT_EQ(answer["uri"], error("database \"sqlite:file:" + outside.string() +
                                 "?vfs=unix\" is refused: SQLite URIs are not accepted"));
  // A name that is not text fails while the arguments are read.
  EXPECT_EQ(answer["notText"], error("invalid args `db` for command `load`: type must be string, but is number"));
  // ATTACH, ATTACH with a URI and VACUUM INTO all stop at the same "not authorized" error, so a
  // statement cannot write to the outside file either.
  const Json denied = error("database \"sqlite:safe.db\": not authorized (extended code 23)");
  EXPECT_EQ(answer["attach"], denied);
  EXPECT_EQ(answer["attachUri"], denied);
  EXPECT_EQ(answer["vacuumInto"], denied);
  // Loading an extension is refused at the function, with its own message.
  EXPECT_EQ(answer["extension"],
            error("database \"sqlite:safe.db\": not authorized to use function: load_extension (extended code 1)"));
  // Attaching a name of the accepted form is allowed, and the file it names is created in the data
  // folder, as checked below.
  EXPECT_EQ(answer["attachInside"], ok(Json::array({0, 0})));
  // None of the refused forms created the outside file.
  EXPECT_FALSE(fs::exists(outside));
  EXPECT_TRUE(fs::exists(data_folder() / "notes.db"));
}

}  // namespace
