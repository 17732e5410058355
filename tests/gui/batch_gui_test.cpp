// Many calls a real page issues in one turn, which the bridge sends as one request: each call gets
// the answer or the error it would get alone, in the order the page issued them, large answers and
// bytes included; a frame's calls still work, and a batch without the bridge's mark runs nothing.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <vector>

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

constexpr std::size_t k_large = 200'000;

// The page's helper: `settle(promise)` gives {ok, value} or {ok, error}; bytes as an array of
// numbers, a large text as its length.
constexpr std::string_view k_helpers = R"(
const invoke = window.__PELSOR_IPC__.invoke;
const shown = v => v instanceof ArrayBuffer ? Array.from(new Uint8Array(v))
    : typeof v === 'string' && v.length > 1000 ? v.length : v;
const settle = p => p.then(value => ({ok: true, value: shown(value)}), error => ({ok: false, error: String(error)}));
)";

TEST(BatchGui, CallsIssuedInOneTurnGetTheirOwnAnswersInOrder) {
  TempDir home("batch-gui");
  Env env;
  env.set("XDG_DATA_HOME", (home.path / "data").string());
  PageServer server(std::map<std::string, std::string>{
      {"/", "<!doctype html><title>batch</title><iframe src=\"/frame\"></iframe>"},
      {"/frame", "<!doctype html><title>frame</title><p>frame</p>"},
  });
  const std::string url = server.url("localhost", "/");

  Builder builder;
  builder.plugin(sql::init()).plugin(os::init());
  std::vector<Json> dispatched;
  builder.invoke_handler(
      [&](Invocation invocation) {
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
      ];
      const alone = [];
      for (const call of calls) alone.push(await settle(call()));
      const together = await Promise.all(calls.map(call => settle(call())));
      return {alone, together};)", 60s);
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
              }));

    // ---- SQL writes and a read issued together run in the order issued ----
    dispatched.clear();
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
      return {inserted, row, keys: Object.keys(row)};)", 60s);
    ASSERT_TRUE(rows) << rows.error().message;
    EXPECT_EQ(*rows, (Json{{"inserted", 300},
                           {"row", {{"n", 300}, {"z", 299}, {"a", "r0"}}},
                           {"keys", Json::array({"n", "z", "a"})}}));
    EXPECT_EQ(dispatched, (std::vector<Json>{0, 100, 200}));

    // ---- a frame's calls go one by one and still get their answers ----
    auto frame = call_js(view, std::string(k_helpers) + R"(
      const ipc = document.querySelector('iframe').contentWindow.__PELSOR_IPC__;
      return await Promise.all([ipc.invoke('plugin:os|platform'), ipc.invoke('plugin:os|hostname').catch(String)]);)");
    ASSERT_TRUE(frame) << frame.error().message;
    EXPECT_EQ(*frame, Json::array({"linux", "Command plugin:os|hostname not allowed by ACL"}));

    // ---- a batch without the bridge's mark runs nothing ----
    dispatched.clear();
    auto forged = call_js(view, R"(
      const body = JSON.stringify({channel: 1, calls: [[1, 'echo', '{"n":99}']]});
      const response = await fetch('ipc://localhost/__batch__', {method: 'POST', body,
          headers: {'X-Pelsor-Bridge': '0123456789abcdef0123456789abcdef'}});
      return {status: response.status, text: await response.json()};)");
    ASSERT_TRUE(forged) << forged.error().message;
    EXPECT_EQ(*forged, (Json{{"status", 400}, {"text", "the request was not sent by the shell's bridge"}}));
    EXPECT_TRUE(dispatched.empty());
  });
}

}  // namespace
