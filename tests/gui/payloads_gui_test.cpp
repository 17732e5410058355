// Large answers and large bodies between real pages and the program: they arrive byte for byte
// whichever road they take (beside the request through the program's module in the web process,
// or inside the request when there is no module or the asking frame is not the main one), and an
// answer reaches only the page that asked.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>

#include "shell/core/app/webview_window_builder.h"
#include "shell/core/bridge/args.h"
#include "tests/gui/gui_support.h"
#include "tests/gui/main_page.h"
#include "tests/gui/page_server.h"

namespace {

using namespace shell;
using namespace shell::testing;
using linux_gtk::GtkBackend;
using linux_gtk::GtkWebviewWindow;
using linux_gtk::memory_file_of;
using Json = nlohmann::json;

// pattern(n, seed) makes bytes that same(buffer, n, seed) recognises; rows(n) is the JSON that the
// `rows` command answers, with text of every UTF-8 length.
constexpr const char* k_helpers = R"(<script>
  window.pattern = (n, seed) => {
    const v = new Uint8Array(n);
    for (let i = 0; i < n; i++) v[i] = (i * 7 + seed) % 256;
    return v.buffer;
  };
  window.same = (a, n, seed) => {
    if (!(a instanceof ArrayBuffer)) return 'not bytes: ' + typeof a;
    const v = new Uint8Array(a);
    if (v.length !== n) return 'length ' + v.length;
    for (let i = 0; i < n; i++) if (v[i] !== (i * 7 + seed) % 256) return 'damaged at ' + i;
    return 'same';
  };
  window.rows = (n) => {
    const out = [];
    for (let i = 0; i < n; i++) out.push({f: i / 4, i, text: 'a\u00e9\u20ac\ud83d\ude00"\\' + i});
    return out;
  };
</script>)";

Json rows(int n) {
  Json out = Json::array();
  for (int i = 0; i < n; ++i) {
    out.push_back({{"i", i}, {"text", "a\u00e9\u20ac\U0001F600\"\\" + std::to_string(i)}, {"f", i / 4.0}});
  }
  return out;
}

// A page of `server`'s with the helpers, and a same-origin frame that echoes 300,000 bytes as
// soon as it loads (its result in the main frame's window.framed).
std::map<std::string, std::string> pages() {
  return {
      {"/", std::string("<!doctype html><title>one</title>") + k_helpers},
      {"/framed", std::string("<!doctype html><title>framed</title>") + k_helpers + "<iframe src=\"/frame\"></iframe>"},
      {"/frame", std::string("<!doctype html><title>frame</title>") + k_helpers + R"(<script>
         __PELSOR_IPC__.invoke('echo', pattern(300000, 9)).then(
           a => { parent.framed = same(a, 300000, 9); }, e => { parent.framed = String(e); });
       </script>)"},
      {"/next", std::string("<!doctype html><title>next</title>") + k_helpers},
  };
}

// The bytes that pattern(n, seed) makes in the page.
Bytes pattern(std::size_t n, std::uint32_t seed) {
  Bytes bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>((i * 7 + seed) % 256);
  return bytes;
}

// The application's commands: `echo` answers what it was sent, `rows` answers rows(n), `late`
// answers 200,000 bytes when the test says so, `held` answers n bytes held in a file that holds
// pattern(have, seed): more or fewer than the answer's length.
struct Commands {
  std::optional<Reply> late;

  bool operator()(Invocation invocation) {
    if (invocation.command == "echo") {
      // A large body comes in the memory file it was staged in.
      if (const auto* file = std::get_if<FileBytes>(&invocation.payload))
        invocation.payload = read_bytes(*file).value_or(Bytes{});
      if (auto* bytes = std::get_if<Bytes>(&invocation.payload)) {
        invocation.reply.resolve_bytes(std::move(*bytes));
      } else {
        invocation.reply.resolve(std::get<Json>(invocation.payload));
      }
      return true;
    }
    if (invocation.command == "rows") {
      auto n = arg_u32(invocation, "n");
      if (!n) return invocation.reply.reject(n.error().message), true;
      invocation.app->spawn([n = *n, reply = invocation.reply] { reply.resolve(rows(static_cast<int>(n))); });
      return true;
    }
    if (invocation.command == "held") {
      auto n = arg_u32(invocation, "n");
      auto have = arg_u32(invocation, "have");
      auto seed = arg_u32(invocation, "seed");
      if (!n || !have || !seed) return invocation.reply.reject("bad arguments"), true;
      auto file = memory_file_of(pattern(*have, *seed));
      if (!file) return invocation.reply.reject("no memory file"), true;
      invocation.reply.resolve_file(FileBytes(Fd(*file), *n));
      return true;
    }
    if (invocation.command == "late") {
      late = invocation.reply;
      return true;
    }
    return false;
  }
};

class PayloadsGui : public ::testing::TestWithParam<bool> {};

// Runs `test` on the test page, served from the loopback with the commands above, with or without
// the program's web-process module.
void run_payloads_page(bool module, const std::function<void(GtkBackend*, GtkWebviewWindow&)>& test) {
  PageServer server(pages());
  const std::string url = server.url("localhost", "/");
  auto backend = GtkBackend::create({.web_process_module = module});
  ASSERT_TRUE(backend) << backend.error().message;
  GtkBackend* gtk = backend->get();
  ASSERT_EQ(gtk->has_web_process_module(), module);
  Builder builder;
  Commands commands;
  builder.invoke_handler(std::ref(commands), {"http://localhost:" + std::to_string(server.port())});
  run_main_page(std::move(builder), std::move(*backend), url, [&](App&, GtkWebviewWindow& main) { test(gtk, main); });
}

// Bytes below, at and above the size that goes aside, both ways; JSON answers small and large.
TEST_P(PayloadsGui, LargeAnswersAndBodiesArriveExactly) {
  const bool module = GetParam();
  run_payloads_page(module, [&](GtkBackend* gtk, GtkWebviewWindow& main) {
    WebKitWebView* view = main.web_view();
    auto bytes = call_js(view, R"(
      const out = [];
      for (const [n, seed] of [[0, 1], [65535, 2], [65536, 3], [1048579, 4]]) {
        const back = await __PELSOR_IPC__.invoke('echo', pattern(n, seed));
        out.push(n + ' ' + same(back, n, seed));
      }
      // A view of part of a buffer sends only that part.
      const part = new Uint8Array(pattern(200000, 5), 1000, 100000);
      const back = new Uint8Array(await __PELSOR_IPC__.invoke('echo', part));
      out.push('part ' + (back.length === part.length && back.every((b, i) => b === part[i])));
      return out;)",
                         60s);
    ASSERT_TRUE(bytes) << bytes.error().message;
    EXPECT_EQ(*bytes, Json::array({"0 same", "65535 same", "65536 same", "1048579 same", "part true"}));

    auto json = call_js(view, R"(
      const out = [];
      for (const n of [3, 20000]) {
        const got = await __PELSOR_IPC__.invoke('rows', {n});
        out.push(JSON.stringify(got) === JSON.stringify(rows(n)) ? n : JSON.stringify(got).slice(0, 200));
      }
      const big = {list: rows(5000)};
      out.push(JSON.stringify(await __PELSOR_IPC__.invoke('echo', big)) === JSON.stringify(big));
      return out;)",
                        60s);
    ASSERT_TRUE(json) << json.error().message;
    EXPECT_EQ(*json, Json::array({3, 20000, true}));

    if (module) {
      // 65536 and 1048579 bytes, the part, 20000 rows and the echoed rows; the bodies likewise
      // (all but the JSON, which is text).
      EXPECT_EQ(gtk->answers_handed_aside(), 5u);
      EXPECT_EQ(gtk->bodies_taken_aside(), 3u);
    } else {
      EXPECT_EQ(gtk->answers_handed_aside(), 0u);
      EXPECT_EQ(gtk->bodies_taken_aside(), 0u);
    }
    EXPECT_EQ(gtk->staged_bodies(), 0u);
  });
}

// An answer held in a file is its length's first bytes of that file, whatever the file holds past
// them; a file that ends before that length fails the call on every road rather than give fewer
// bytes.
TEST_P(PayloadsGui, AnAnswerHeldInAFileGivesItsLengthOrFails) {
  const bool module = GetParam();
  run_payloads_page(module, [&](GtkBackend* gtk, GtkWebviewWindow& main) {
    auto got = call_js(main.web_view(), R"(
      const held = (n, have, seed) => __PELSOR_IPC__.invoke('held', {n, have, seed}).then(
          a => same(a, n, seed), String);
      return [await held(200000, 300000, 5), await held(200000, 100000, 6)];)",
                       60s);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, Json::array({"same", "failed to read the answer: the bytes ended before their length"}));
    // The longer file's answer went aside where it can; the shorter one's never did.
    EXPECT_EQ(gtk->answers_handed_aside(), module ? 1u : 0u);
  });
}

INSTANTIATE_TEST_SUITE_P(Roads, PayloadsGui, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "WithModule" : "WithoutModule"; });

// Bodies sent ahead of their requests are capped per page with a clear error; when the page's web
// process ends, what the page held goes, the user is told and the page comes back.
TEST(PayloadsGuiStaged, BodiesAheadAreCappedAndGoWithAnEndedWebProcess) {
  PageServer server(pages());
  const std::string url = server.url("localhost", "/");
  auto backend = GtkBackend::create({});
  ASSERT_TRUE(backend) << backend.error().message;
  GtkBackend* gtk = backend->get();
  Builder builder;
  Commands commands;
  builder.invoke_handler(std::ref(commands), {"http://localhost:" + std::to_string(server.port())});
  run_main_page(std::move(builder), std::move(*backend), url, [&](App&, GtkWebviewWindow& main) {
    WebKitWebView* view = main.web_view();
    for (std::uint64_t token = 1; token <= GtkBackend::k_max_staged_bodies; ++token) {
      auto staged = gtk->stage_body("main", token, url, *memory_file_of(Bytes(16, 1)));
      ASSERT_TRUE(staged && *staged == GtkBackend::Staging::staged) << token;
    }
    const std::string full =
        "too many command bodies wait for their requests (at most 64 bodies of 1073741824 "
        "bytes in all per page)";
    auto refused = gtk->stage_body("main", 999, url, *memory_file_of(Bytes(16, 1)));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, full);
    auto call = call_js(view, R"(
      return await __PELSOR_IPC__.invoke('echo', new Uint8Array(100000)).then(() => 'sent', String);)");
    ASSERT_TRUE(call) << call.error().message;
    EXPECT_EQ(*call, full);
    EXPECT_EQ(gtk->staged_bodies(), GtkBackend::k_max_staged_bodies);

    // The web process ends: the bodies go, a message tells the user, and the page is loaded again.
    auto windows_before = gtk_window_list_toplevels();
    const guint count_before = g_list_length(windows_before);
    g_list_free(windows_before);
    webkit_web_view_terminate_web_process(view);
    EXPECT_EQ(gtk->staged_bodies(), 0u);
    ASSERT_TRUE(pump_until(
        [&] {
          auto again = call_js(view, "return typeof window.__PELSOR_IPC__;", 2s);
          return again && *again == "object";
        },
        20s));
    GList* windows = gtk_window_list_toplevels();
    GtkWidget* message = nullptr;
    for (GList* w = windows; w; w = w->next) {
      if (GTK_IS_MESSAGE_DIALOG(w->data)) message = GTK_WIDGET(w->data);
    }
    EXPECT_GT(g_list_length(windows), count_before);
    g_list_free(windows);
    ASSERT_NE(message, nullptr);
    gtk_widget_destroy(message);
    auto echoed = call_js(view, "return await __PELSOR_IPC__.invoke('echo', {n: 1});");
    ASSERT_TRUE(echoed) << echoed.error().message;
    EXPECT_EQ(*echoed, (Json{{"n", 1}}));
  });
}

// Two webviews asking at once each get their own answers; a frame below the main one gets its
// own in the response; an answer that comes after its page went reaches no later page.
TEST(PayloadsGuiRouting, AnAnswerReachesOnlyThePageThatAsked) {
  PageServer server(pages());
  const std::string url = server.url("localhost", "/");
  const std::string framed_url = server.url("localhost", "/framed");
  const std::string next_url = server.url("localhost", "/next");
  auto backend = GtkBackend::create();
  ASSERT_TRUE(backend) << backend.error().message;
  GtkBackend* gtk = backend->get();
  Builder builder;
  Commands commands;
  builder.invoke_handler(std::ref(commands), {"http://localhost:" + std::to_string(server.port())});
  run_main_page(std::move(builder), std::move(*backend), url, [&](App& app, GtkWebviewWindow& main) {
    WebKitWebView* view = main.web_view();
    auto second = WebviewWindowBuilder(app, "second", *Url::parse(framed_url)).build();
    ASSERT_TRUE(second) << second.error().message;
    WebKitWebView* other = dynamic_cast<GtkWebviewWindow&>(**second).web_view();
    ASSERT_TRUE(wait_for_page(other, framed_url));
    ASSERT_TRUE(gtk->has_web_process_module());

    // Both pages keep eight large answers in flight at the same time, each with its own bytes.
    constexpr const char* k_many = R"(
      const seeds = [0, 1, 2, 3, 4, 5, 6, 7].map(i => i * 2 + SEED);
      const got = await Promise.all(seeds.map(s => __PELSOR_IPC__.invoke('echo', pattern(300000, s))));
      window.mine = got.map((a, i) => same(a, 300000, seeds[i]));
      return window.mine;)";
    auto run = [](std::string script, int seed) {
      return script.replace(script.find("SEED"), 4, std::to_string(seed));
    };
    const std::string other_script = run(k_many, 1);
    webkit_web_view_evaluate_javascript(other, ("(async () => {" + other_script + "})()").c_str(), -1, nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    auto mine = call_js(view, run(k_many, 0), 60s);
    ASSERT_TRUE(mine) << mine.error().message;
    const Json all_same = Json::array({"same", "same", "same", "same", "same", "same", "same", "same"});
    EXPECT_EQ(*mine, all_same);
    auto theirs = call_js(other, R"(
      for (let i = 0; i < 600 && !(window.mine && window.framed); i++) await new Promise(r => setTimeout(r, 50));
      return [window.mine, window.framed];)",
                          60s);
    ASSERT_TRUE(theirs) << theirs.error().message;
    EXPECT_EQ(*theirs, Json::array({all_same, "same"})) << "the frame's answer came in its response";

    // Answered only once the page has gone: the next page in the webview takes nothing.
    auto asked = call_js(view, "__PELSOR_IPC__.invoke('late', {}).then(() => {}, () => {}); return 0;");
    ASSERT_TRUE(asked) << asked.error().message;
    ASSERT_TRUE(pump_until([&] { return commands.late.has_value(); }));
    webkit_web_view_load_uri(view, next_url.c_str());
    ASSERT_TRUE(wait_for_page(view, next_url));
    const std::size_t aside_before = gtk->answers_handed_aside();
    commands.late->resolve_bytes(Bytes(200000, 7));
    pump_for(500ms);
    EXPECT_EQ(gtk->answers_handed_aside(), aside_before);
    auto after = call_js(view, "return same(await __PELSOR_IPC__.invoke('echo', pattern(100000, 3)), 100000, 3);");
    ASSERT_TRUE(after) << after.error().message;
    EXPECT_EQ(*after, "same");
  });
}

}  // namespace
