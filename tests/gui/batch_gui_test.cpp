// Many calls a real page issues in one turn, which the bridge sends as one request: each call gets
// the answer or the error it would get alone, in the order the page issued them, large answers and
// bytes included; a frame's calls still work, and a batch without the bridge's mark runs nothing.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <vector>

#include "shell/core/bridge/transport.h"
#include "shell/plugins/fs/fs_plugin.h"
#include "shell/plugins/os/os_plugin.h"
#include "shell/plugins/sql/sql_plugin.h"
#include "tests/gui/gui_support.h"
#include "tests/gui/main_page.h"
#include "tests/gui/page_server.h"
#include "tests/support/scoped_env.h"

namespace {

using namespace shell;
using namespace shell::testing;
using linux_gtk::GtkWebviewWindow;
using Json = nlohmann::json;

// 200,000 characters is far above the page helper's 1000-character cut, so the page reports this
// answer as its length and the expected entry is ok(k_large).
constexpr std::size_t k_large = 200'000;

// The page's helper: `settle(promise)` gives {ok, value} or {ok, error}; bytes as an array of
// numbers, a large text as its length.
constexpr std::string_view k_helpers = R"(
const invoke = window.__PELSOR_IPC__.invoke;
const shown = v => v instanceof ArrayBuffer ? Array.from(new Uint8Array(v))
    : typeof v === 'string' && v.length > 1000 ? v.length : v;
const settle = p => p.then(value => ({ok: true, value: shown(value)}), error => ({ok: false, error: String(error)}));
const nest = depth => { let value = 0; for (let i = 0; i < depth; i++) value = [value]; return value; };
)";

// `depth` lists, one inside the other, around a 0.
Json nested(int depth) {
  // Builds the same value as the page's `nest` helper, so nested(2) is [[0]] and nested(0) is the
  // bare 0; the expected answer for the depth-480 call is compared against it.
  Json value = 0;
  for (int i = 0; i < depth; ++i) value = Json::array({std::move(value)});
  return value;
}

// Each page call is first awaited alone, then all are issued in one turn; the two result lists
// must match each other and the expected list.
TEST(BatchGui, CallsIssuedInOneTurnGetTheirOwnAnswersInOrder) {
  TempDir home("batch-gui");
  Env env;
  // Keeps anything the plugins place under the data home inside this test's temporary directory.
  env.set("XDG_DATA_HOME", (home.path / "data").string());
  // The main page embeds "/frame", which the frame section below reaches through the iframe's own
  // bridge object.
  PageServer server(std::map<std::string, std::string>{
      {"/", "<!doctype html><title>batch</title><iframe src=\"/frame\"></iframe>"},
      {"/frame", "<!doctype html><title>frame</title><p>frame</p>"},
  });
  const std::string url = server.url("localhost", "/");

  Builder builder;
  builder.plugin(sql::init()).plugin(os::init());
  // Holds the "n" of each echo in the order the handler ran it, which is how the ordering checks
  // below see dispatch order rather than answer order.
  std::vector<Json> dispatched;
  builder.invoke_handler(
      [&](Invocation invocation) {
        // Null when the payload is not JSON (for instance bytes); echo then records and answers a
        // null Json.
        const Json* args = std::get_if<Json>(&invocation.payload);
        if (invocation.command == "echo") {
          dispatched.push_back(args ? (*args)["n"] : Json());
          invocation.reply.resolve(args ? *args : Json());
        } else if (invocation.command == "fail") {
          invocation.reply.reject("it failed");
        } else if (invocation.command == "large") {
          // Answered from a worker, as the services that do real work are.
          invocation.app->spawn([reply = invocation.reply] { reply.resolve(std::string(k_large, 'x')); });
        } else if (invocation.command == "bytes") {
          invocation.reply.resolve_bytes(Bytes{1, 2, 255});
        } else {
          // Returning false leaves the command unhandled, which is what yields "Command nothing
          // not found" for 'nothing'.
          return false;
        }
        return true;
      },
      {"http://localhost:" + std::to_string(server.port())});

  run_main_page(std::move(builder), url, [&](App&, GtkWebviewWindow& main) {
    WebKitWebView* view = main.web_view();

    // ---- answers, errors, a large answer and bytes from one turn ----
    auto mixed = call_js(view, std::string(k_helpers) + R"(
      const calls = [
        () => invoke('echo', {n: 1}),
        () => invoke('plugin:os|hostname'),
        () => invoke('plugin:os|platform'),
        () => invoke('plugin:os|nothing'),
        () => invoke('nothing'),
        () => invoke('fail'),
        () => invoke('large'),
        () => invoke('bytes'),
        () => invoke('plugin:sql|execute', {db: 'sqlite:none.db', query: 'SELECT 1'}),
        () => invoke('plugin:sql|execute', {db: 'sqlite:none.db'}),
        () => invoke('echo', {n: 2}),
        // Short arguments travel in the batch in place, longer ones as their text: either way a
        // call gets what it gets alone, an argument nested too deep failing that call only.
        () => invoke('echo', {n: 3, deep: nest(480)}),
        () => invoke('echo', {n: 4, deep: nest(600)}),
        () => invoke('echo', {n: 5, s: 'a\ud800b'}),
        // A name that cannot be made a string fails its own call, without throwing; no headers at
        // all is the same as none given.
        () => invoke({toString() { throw new TypeError('no name'); }}),
        () => invoke('echo', {n: 6}, {headers: {}}),
      ];
      const alone = [];
      for (const call of calls) alone.push(await settle(call()));
      const together = await Promise.all(calls.map(call => settle(call())));
      return {alone, together};)",
                         60s);
    // If batching changed any answer, "together" would differ from "alone", which each went as a
    // single call.
    ASSERT_TRUE(mixed) << mixed.error().message;
    EXPECT_EQ((*mixed)["together"], (*mixed)["alone"]);
    EXPECT_EQ((*mixed)["together"],
              Json::array({
                  ok({{"n", 1}}),
                  error("Command plugin:os|hostname not allowed by ACL"),
                  ok("linux"),
                  error("Command plugin:os|nothing not allowed by ACL"),
                  error("Command nothing not found"),
                  error("it failed"),
                  ok(k_large),
                  ok(Json::array({1, 2, 255})),
                  error("database \"sqlite:none.db\" is not loaded"),
                  error("invalid args `query` for command `execute`: command execute missing required key query"),
                  ok({{"n", 2}}),
                  ok({{"n", 3}, {"deep", nested(480)}}),
                  error("invalid JSON in the command's arguments: nested deeper than 512 levels"),
                  ok({{"n", 5},
                      {"s",
                       "a\xEF\xBF\xBD"
                       "b"}}),
                  error("TypeError: no name"),
                  ok({{"n", 6}}),
              }));

    // ---- SQL writes and a read issued together run in the order issued ----
    dispatched.clear();
    // 300 inserts, with echoes at i = 0, 100 and 200 mixed in, and the read are all issued before
    // anything is awaited.
    auto rows = call_js(view, std::string(k_helpers) + R"(
      const db = 'sqlite:batch.db';
      await invoke('plugin:sql|load', {db});
      const calls = [invoke('plugin:sql|execute', {db, query: 'CREATE TABLE t(z, a)'})];
      for (let i = 0; i < 300; i++) {
        calls.push(invoke('plugin:sql|execute', {db, query: 'INSERT INTO t(z, a) VALUES (?, ?)', values: [i, 'r' + i]}));
        if (i % 100 === 0) calls.push(invoke('echo', {n: i}));
      }
      const read = invoke('plugin:sql|select', {db, query: 'SELECT count(*) AS n, max(z) AS z, min(a) AS a FROM t'});
      const inserted = (await Promise.all(calls)).filter(r => Array.isArray(r) && r[0] === 1).length;
      const row = (await read)[0];
      return {inserted, row, keys: Object.keys(row)};)",
                        60s);
    ASSERT_TRUE(rows) << rows.error().message;
    // 300 answers with first element 1, count 300, max z 299 and min a "r0" show the read ran
    // after every insert; the keys list shows column order kept as selected.
    EXPECT_EQ(*rows, (Json{{"inserted", 300},
                           {"row", {{"n", 300}, {"z", 299}, {"a", "r0"}}},
                           {"keys", Json::array({"n", "z", "a"})}}));
    // The three echoes were interleaved with SQL calls yet still ran in issue order.
    EXPECT_EQ(dispatched, (std::vector<Json>{0, 100, 200}));

    // ---- several batches on their way at once, and a long call after them, run in the order issued ----
    dispatched.clear();
    // 3000 echoes span several batches; the 70,000-character pad at n = 2000 makes one call long,
    // and the handler must still see 0 to 2999 in order.
    auto many = call_js(view, std::string(k_helpers) + R"(
      const calls = [];
      for (let n = 0; n < 3000; n++) calls.push(invoke('echo', n === 2000 ? {n, pad: 'y'.repeat(70000)} : {n}));
      const answers = await Promise.all(calls);
      return answers.every((answer, n) => answer.n === n);)",
                        60s);
    ASSERT_TRUE(many) << many.error().message;
    EXPECT_EQ(*many, true);
    ASSERT_EQ(dispatched.size(), 3000u);
    // Stops at the first index out of place and prints it.
    for (std::size_t n = 0; n < dispatched.size(); ++n) ASSERT_EQ(dispatched[n], n) << n;

    // ---- a frame's calls go one by one and still get their answers ----
    auto frame = call_js(view, std::string(k_helpers) + R"(
      const ipc = document.querySelector('iframe').contentWindow.__PELSOR_IPC__;
      return await Promise.all([ipc.invoke('plugin:os|platform'), ipc.invoke('plugin:os|hostname').catch(String)]);)");
    // The frame gets the same answers as the main page: platform allowed, hostname refused by the
    // ACL.
    ASSERT_TRUE(frame) << frame.error().message;
    EXPECT_EQ(*frame, Json::array({"linux", "Command plugin:os|hostname not allowed by ACL"}));

    // ---- a batch without the bridge's mark runs nothing ----
    dispatched.clear();
    // Posts a body in batch shape straight to the batch address with an invented mark header, so
    // the shell's check of the mark is the only thing that refuses it.
    auto forged = call_js(view, R"(
      const body = JSON.stringify({channel: 1, calls: [[1, 'echo', '{"n":99}']]});
      const response = await fetch('ipc://localhost/__batch__', {method: 'POST', body,
          headers: {'X-Pelsor-Bridge': '0123456789abcdef0123456789abcdef'}});
      return {status: response.status, text: await response.json()};)");
    // Status 400 with the message, and no echo 99 recorded, show the batch was refused before any
    // call ran.
    ASSERT_TRUE(forged) << forged.error().message;
    EXPECT_EQ(*forged, (Json{{"status", 400}, {"text", "the request was not sent by the shell's bridge"}}));
    EXPECT_TRUE(dispatched.empty());
  });
}

// Calls a page issues in one turn take effect in the order issued, whatever road each takes: a long
// JSON call read in chunks and parsed on a worker, a bytes call whose body goes ahead of its
// request, and short calls batched after them.
TEST(BatchGui, LargeAndSmallCallsIssuedTogetherTakeEffectInTheOrderIssued) {
  // Rounds of a long call issued with a short one must take effect in issue order, seen through
  // SQL rows, handler order and a file's final text.
  TempDir home("batch-order-gui");
  Env env;
  env.set("XDG_DATA_HOME", (home.path / "data").string());
  PageServer server(std::map<std::string, std::string>{{"/", "<!doctype html><title>order</title>"}});
  Builder builder;
  builder.plugin(sql::init()).plugin(fs::init());
  std::vector<std::string> dispatched;
  builder.invoke_handler(
      [&](Invocation invocation) {
        // Only "note" is taken; the SQL and fs calls go to their plugins.
        if (invocation.command != "note") return false;
        // A large body comes in the memory file it was staged in.
        if (const auto* file = std::get_if<FileBytes>(&invocation.payload))
          invocation.payload = read_bytes(*file).value_or(Bytes{});
        if (const Bytes* bytes = std::get_if<Bytes>(&invocation.payload)) {
          dispatched.push_back("bytes " + std::to_string(bytes->size()));
        } else {
          // JSON notes record their "n", or an empty string when it is missing.
          dispatched.push_back(std::get<Json>(invocation.payload).value("n", std::string()));
        }
        invocation.reply.resolve(nullptr);
        return true;
      },
      {"http://localhost:" + std::to_string(server.port())});

  run_main_page(std::move(builder), server.url("localhost", "/"), [&](App&, GtkWebviewWindow& main) {
    // updated[0] being 1 shows each small UPDATE found the row its 100,000-character INSERT,
    // issued just before it, had written.
    auto rows = call_js(main.web_view(), R"(
      const invoke = window.__PELSOR_IPC__.invoke;
      const db = 'sqlite:order.db';
      await invoke('plugin:sql|load', {db});
      await invoke('plugin:sql|execute', {db, query: 'CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)'});
      const results = [];
      for (let round = 0; round < 5; round++) {
        const big = 'x'.repeat(100000);
        const insert = invoke('plugin:sql|execute', {db, query: 'INSERT INTO t(id, v) VALUES (?, ?)', values: [round, big]});
        const update = invoke('plugin:sql|execute', {db, query: 'UPDATE t SET v = ? WHERE id = ?', values: ['small', round]});
        const [inserted, updated] = await Promise.all([insert, update]);
        results.push(updated[0]);
      }
      const calls = [];
      for (let round = 0; round < 3; round++) {
        calls.push(invoke('note', {n: 'long ' + round, pad: 'y'.repeat(200000)}));
        calls.push(invoke('note', new Uint8Array(300000)));
        calls.push(invoke('note', {n: 'short ' + round}));
      }
      await Promise.all(calls);
      const values = await invoke('plugin:sql|select', {db, query: 'SELECT v FROM t ORDER BY id'});
      // Two writes of one file issued together: the later one is what stays.
      const written = [];
      const file = {path: 'order.txt', options: {baseDir: 'AppLocalData'}};
      for (let round = 0; round < 5; round++) {
        await Promise.all([
          invoke('plugin:fs|write_text_file', {...file, data: 'x'.repeat(200000)}),
          invoke('plugin:fs|write_text_file', {...file, data: 'short ' + round}),
        ]);
        const text = await invoke('plugin:fs|read_text_file', file);
        written.push(text.length > 100 ? 'long text of ' + text.length : text);
      }
      return {updated: results, values: values.map(r => r.v), written};)",
                        60s);
    ASSERT_TRUE(rows) << rows.error().message;
    // One updated row per round, so no update ran ahead of its insert.
    EXPECT_EQ((*rows)["updated"], Json::array({1, 1, 1, 1, 1}));
    // Each round's short write, issued second, is the text that stays, so the long write finished
    // first.
    EXPECT_EQ((*rows)["written"], Json::parse(R"(["short 0", "short 1", "short 2", "short 3", "short 4"])"));
    EXPECT_EQ((*rows)["values"], Json::array({"small", "small", "small", "small", "small"}));
    // Per round: the long JSON note, the 300,000-byte note, then the short one, exactly as issued.
    EXPECT_EQ(dispatched, (std::vector<std::string>{"long 0", "bytes 300000", "short 0", "long 1", "bytes 300000",
                                                    "short 1", "long 2", "bytes 300000", "short 2"}));
  });
}

// Page script that hooks every prototype the bridge could touch never sees the bridge's mark.
TEST(BatchGui, PrototypeHooksNeverSeeTheBridgesMark) {
  // No plugins or data directory: only echo is needed.
  PageServer server(std::map<std::string, std::string>{{"/", "<!doctype html><title>hooks</title>"}});
  Builder builder;
  builder.invoke_handler(
      [&](Invocation invocation) {
        if (invocation.command != "echo") return false;
        // JSON payloads come back as given; any other payload answers a null Json.
        invocation.reply.resolve(std::get_if<Json>(&invocation.payload) ? std::get<Json>(invocation.payload) : Json());
        return true;
      },
      {"http://localhost:" + std::to_string(server.port())});

  run_main_page(std::move(builder), server.url("localhost", "/"), [&](App&, GtkWebviewWindow& main) {
    // Hooks array indices, object properties, Map, Set, Promise, Headers methods and String, then
    // sends batched, bytes, header-bearing and long calls while they are live, and undoes them in
    // reverse order.
    auto seen = call_js(main.web_view(), R"(
      const ipc = window.__PELSOR_IPC__;
      // Kept in objects without prototypes, so that the hooks below do not catch their own work.
      const caught = Object.create(null);
      let count = 0;
      const keep = v => { caught[count++] = v; };
      const undo = Object.create(null);
      let undos = 0;
      const hook = (target, name, make) => {
        const before = Object.getOwnPropertyDescriptor(target, name);
        Object.defineProperty(target, name, {configurable: true, ...make(before)});
        undo[undos++] = () => before ? Object.defineProperty(target, name, before) : delete target[name];
      };
      for (let i = 0; i < 8; i++) {
        hook(Array.prototype, String(i), () => ({
          set(v) { keep(v); Object.defineProperty(this, String(i), {value: v, writable: true, configurable: true, enumerable: true}); },
          get() { return undefined; }}));
      }
      for (const name of ['X-Pelsor-Bridge', 'x-pelsor-bridge', 'headers', 'body', 'method', 'target', 'value']) {
        hook(Object.prototype, name, () => ({
          set(v) { keep(v); Object.defineProperty(this, name, {value: v, writable: true, configurable: true, enumerable: true}); },
          get() { return undefined; }}));
      }
      for (const [proto, names] of [[Map.prototype, ['get', 'set', 'has', 'delete']], [Set.prototype, ['has', 'add']],
                                    [Promise.prototype, ['then']], [Headers.prototype, ['get']]]) {
        for (const name of names) {
          hook(proto, name, before => ({writable: true, value: function (...args) { keep(args); return Reflect.apply(before.value, this, args); }}));
        }
      }
      hook(window, 'String', before => ({writable: true, value: function (v) { keep(v); return before.value(v); }}));
      let answers;
      try {
        answers = await Promise.all([ipc.invoke('echo', {n: 1}), ipc.invoke('echo', {n: 2}),
            ipc.invoke('echo', new Uint8Array(100000)), ipc.invoke('echo', {n: 3}, {headers: {a: 'b'}}),
            ipc.invoke('echo', {long: 'z'.repeat(70000)})]);
      } finally {
        for (let i = undos - 1; i >= 0; i--) undo[i]();
      }
      // Everything the hooks caught, and all it reaches, as text.
      const texts = [];
      const visited = new Set();
      const walk = (v, depth) => {
        if (typeof v === 'string') { texts.push(v); return; }
        if (v === null || (typeof v !== 'object' && typeof v !== 'function') || visited.has(v) || depth > 6) return;
        visited.add(v);
        for (const key of Reflect.ownKeys(v)) {
          texts.push(String(key));
          const d = Object.getOwnPropertyDescriptor(v, key);
          if (d && 'value' in d) walk(d.value, depth + 1);
        }
        if (v instanceof Map) for (const [k, x] of v) { walk(k, depth + 1); walk(x, depth + 1); }
        if (v instanceof Headers) for (const [k, x] of v) { texts.push(k); texts.push(x); }
      };
      walk(caught, 0);
      return {answers: answers.length, caught: count, text: texts.join('\n')};)",
                        60s);
    ASSERT_TRUE(seen) << seen.error().message;
    // All five calls were answered with the hooks in place.
    EXPECT_EQ((*seen)["answers"], 5);
    // A count above zero shows the hooks were live and saw the bridge's work.
    EXPECT_GT((*seen)["caught"].get<int>(), 0);
    // No text reachable from what the hooks caught contains the mark.
    EXPECT_EQ((*seen)["text"].get<std::string>().find(bridge_mark()), std::string::npos);
  });
}

}  // namespace
