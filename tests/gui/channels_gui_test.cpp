// Channels, events and the app commands driven by real pages in WebKitGTK, with the program's own
// access tables: messages arrive in order with bytes intact, a navigated or closed channel hears
// nothing more, and an event goes from one page through the native side to another page.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "shell/core/app/webview_window_builder.h"
#include "shell/core/bridge/args.h"
#include "shell/core/bridge/channel.h"
#include "shell/plugins/app/app_plugin.h"
#include "shell/plugins/event/event_plugin.h"
#include "shell/plugins/os/os_plugin.h"
#include "tests/gui/gui_support.h"
#include "tests/gui/main_page.h"
#include "tests/gui/page_server.h"

namespace {

using namespace shell;
using namespace shell::testing;
using linux_gtk::GtkWebviewWindow;
using Json = nlohmann::json;

// Forty messages: i % 10 == 5 picks 5, 15, 25 and 35 for bytes, 7 is the single large text, and
// the other 35 are small objects, so all three kinds are interleaved in one stream.
constexpr int k_messages = 40;
// 256 * 1024 = 262144, the exact length the page's describe() requires before it checks any byte.
constexpr std::size_t k_byte_message = 256 * 1024;
// Must match the 100000 that describe() tests to report 'large'.
constexpr std::size_t k_large_json = 100'000;

// Message i of the stream: bytes every tenth from the fifth, one large JSON text, else {n: i}.
Payload stream_message(int i) {
  if (i % 10 == 5) {
    Bytes bytes(k_byte_message);
    // Byte j is (i + j) % 251, so byte 0 equals i (every i here is below 251) and the page names
    // the message by v[0]. For i = 15 the bytes run 15, 16, …, 250, 0, 1, …, and any damaged or
    // reordered byte breaks the sequence at a known offset.
    for (std::size_t j = 0; j < bytes.size(); ++j) bytes[j] = static_cast<std::uint8_t>((i + j) % 251);
    return bytes;
  }
  // 7 % 10 is not 5, so this branch never collides with the bytes branch.
  if (i == 7) return Json(std::string(k_large_json, 'y'));
  // The page's describe() returns m.n, which is i itself.
  return Json{{"n", i}};
}

// How the page describes what it received (see k_describe).
Json described(int i) {
  // Mirrors describe() on the page, so the expected list reads, for example, [0, 1, 2, 3, 4,
  // "bytes 5", 6, "large", 8, …].
  if (i % 10 == 5) return "bytes " + std::to_string(i);
  if (i == 7) return "large";
  return i;
}

// Prepended to page scripts. until() polls at most 500 times at 20 ms, about 10 s, and then
// returns without failing, so a short or stalled stream shows up as a mismatch in the comparison
// rather than as a hang.
constexpr const char* k_describe = R"(
  function describe(m) {
    if (m instanceof ArrayBuffer) {
      const v = new Uint8Array(m);
      if (v.length !== 262144) return 'bytes of length ' + v.length;
      const i = v[0];
      for (let j = 0; j < v.length; j++) if (v[j] !== (i + j) % 251) return 'bytes damaged at ' + j;
      return 'bytes ' + i;
    }
    if (typeof m === 'string') return m.length === 100000 ? 'large' : m;
    return m.n;
  }
  async function until(check) {
    for (let i = 0; i < 500 && !check(); i++) await new Promise(r => setTimeout(r, 20));
  }
)";

TEST(ChannelsGui, PagesReceiveChannelMessagesInOrderAndEventsTravelBetweenPages) {
  // Two pages from the local server. "/" hosts the bridge tests and "/next" is only a target to
  // navigate away to.
  PageServer server(std::map<std::string, std::string>{
      {"/", "<!doctype html><title>one</title><p>one</p>"},
      {"/next", "<!doctype html><title>next</title><p>next</p>"},
  });
  const std::string url = server.url("localhost", "/");
  const std::string next_url = server.url("localhost", "/next");

  Builder builder;
  // The event plug-in serves listen, emit and emit_to, and app_info serves the plugin:app commands
  // asked at the end.
  builder.plugin(event::init()).plugin(app_info::init(std::nullopt));

  // Filled by "hold" so the native side can keep sending after the page closes its channel or
  // navigates away. Each hold overwrites it, so it always refers to the latest channel the page
  // sent.
  std::optional<Channel> held;
  // The handler returns true for the two commands it answers and false for any other. The second
  // argument passes the local server's origin.
  builder.invoke_handler(
      [&](Invocation invocation) {
        if (invocation.command == "stream") {
          auto channel = arg_channel(invocation, "channel");
          // The comma operator rejects the call and still returns true, so a bad channel argument
          // counts as answered here.
          if (!channel) return invocation.reply.reject(channel.error().message), true;
          // Sent from a worker, as the services that stream do.
          invocation.app->spawn([channel = *channel, reply = invocation.reply] {
            // A single thread sends in index order, so the page must see the same order.
            for (int i = 0; i < k_messages; ++i) channel.send(stream_message(i));
            reply.resolve(k_messages);
          });
          return true;
        }
        if (invocation.command == "hold") {
          auto channel = arg_channel(invocation, "channel");
          if (!channel) return invocation.reply.reject(channel.error().message), true;
          held = *channel;
          invocation.reply.resolve(nullptr);
          return true;
        }
        return false;
      },
      {"http://localhost:" + std::to_string(server.port())});

  run_main_page(std::move(builder), url, [&](App& app, GtkWebviewWindow& main) {
    WebKitWebView* view = main.web_view();
    auto second = WebviewWindowBuilder(app, "second", *Url::parse(url)).build();
    ASSERT_TRUE(second) << second.error().message;
    WebKitWebView* other = dynamic_cast<GtkWebviewWindow&>(**second).web_view();
    ASSERT_TRUE(wait_for_page(other, url));

    // ---- a stream of JSON, large JSON and bytes, in send order ----
    auto got = call_js(view, std::string(k_describe) + R"(
      const got = [];
      const channel = new __PELSOR_IPC__.Channel(m => got.push(describe(m)));
      const answer = await __PELSOR_IPC__.invoke('stream', {channel});
      await until(() => got.length >= answer);
      return got;)");
    // The invoke answer can arrive before the last channel message has been delivered, which is
    // why the script waits with until() for as many messages as the resolved count.
    ASSERT_TRUE(got) << got.error().message;
    Json expected = Json::array();
    for (int i = 0; i < k_messages; ++i) expected.push_back(described(i));
    EXPECT_EQ(*got, expected);
    // Checks that no message is left on the native side after the page has read them all.
    EXPECT_EQ(app.channels().stored_messages(), 0u) << "every stored message was fetched";

    // ---- a closed channel and a navigated page hear nothing more ----
    auto closed = call_js(view, R"(
      const channel = new __PELSOR_IPC__.Channel(m => {});
      await __PELSOR_IPC__.invoke('hold', {channel});
      channel.close();)");
    ASSERT_TRUE(closed) << closed.error().message;
    ASSERT_TRUE(held);
    // The close travels from the page to the native side asynchronously, so the main loop is
    // pumped until the held channel reports it is no longer open.
    EXPECT_TRUE(pump_until([&] { return !held->open(); })) << "the page gave its channel up";
    // Sending on a channel the page gave up fails instead of queueing the message.
    EXPECT_FALSE(held->send_json("after close"));

    auto kept = call_js(view, R"(
      window.late = [];
      const channel = new __PELSOR_IPC__.Channel(m => window.late.push(m));
      await __PELSOR_IPC__.invoke('hold', {channel});)");
    ASSERT_TRUE(kept) << kept.error().message;
    // This is the second channel held, and it replaced the closed one. It must still deliver while
    // its page is loaded.
    EXPECT_TRUE(held->send_json("before"));
    auto before =
        call_js(view, std::string(k_describe) + "await until(() => window.late.length > 0); return window.late;");
    ASSERT_TRUE(before);
    EXPECT_EQ(*before, Json::array({"before"}));
    webkit_web_view_load_uri(view, next_url.c_str());
    ASSERT_TRUE(wait_for_page(view, next_url));
    // After the navigation, both JSON and byte sends fail on the old page's channel.
    EXPECT_FALSE(held->send_json("after"));
    EXPECT_FALSE(held->send_bytes({1, 2, 3}));
    auto after = call_js(view, "return typeof window.late;");
    ASSERT_TRUE(after);
    EXPECT_EQ(*after, "undefined");
    // Back to the page before: it is loaded anew, not restored from the engine's page cache with its
    // old script state, whose channels were given up when it was left.
    webkit_web_view_go_back(view);
    ASSERT_TRUE(wait_for_page(view, url));
    auto back = call_js(view, "return typeof window.late;");
    ASSERT_TRUE(back);
    // The page has come back without window.late, so the listener that was given up cannot be
    // revived from the engine's cache.
    EXPECT_EQ(*back, "undefined") << "the page came back with listeners that hear nothing";

    // ---- page → native → other page ----
    std::vector<Json> native;
    // A native listener records the payload of each event that reaches the native side. It runs on
    // the main loop, which the test pumps while waiting.
    app.listen("book/opened", [&](const Event& event) { native.push_back(event.payload); });
    auto listening = call_js(other, R"(
      window.heard = [];
      return await __PELSOR_IPC__.listen('book/opened', e => window.heard.push([e.event, e.payload]));)");
    // The second window records the event name and payload together, so it can be checked that the
    // name arrives unchanged.
    ASSERT_TRUE(listening) << listening.error().message;
    auto main_listens = call_js(view, R"(
      window.heard = [];
      window.listener = await __PELSOR_IPC__.listen('book/opened', e => window.heard.push(e.payload));
      const refused = await __PELSOR_IPC__.listen('book opened', e => {}).catch(e => e);
      await __PELSOR_IPC__.invoke('plugin:event|emit', {event: 'book/opened', payload: {id: 7}});
      await __PELSOR_IPC__.invoke('plugin:event|emit_to', {target: 'main', event: 'book/opened', payload: 2});
      return refused;)");
    // 'book opened' contains a space and is refused. After that, the page emits {id: 7} to
    // everyone and 2 only to the window labelled main.
    ASSERT_TRUE(main_listens) << main_listens.error().message;
    EXPECT_EQ(*main_listens,
              "invalid args `event` for command `listen`: Event name must include only alphanumeric characters, "
              "`-`, `/`, `:` and `_`.");
    // From any thread.
    std::thread([&app] { app.emit("book/opened", "native"); }).join();
    auto other_heard =
        call_js(other, std::string(k_describe) + "await until(() => window.heard.length >= 2); return window.heard;");
    ASSERT_TRUE(other_heard);
    // The other page hears {id: 7} and "native" but not 2, because emit_to targeted main.
    EXPECT_EQ(*other_heard, Json::parse(R"([["book/opened", {"id": 7}], ["book/opened", "native"]])"));
    auto main_heard =
        call_js(view, std::string(k_describe) + "await until(() => window.heard.length >= 3); return window.heard;");
    ASSERT_TRUE(main_heard);
    // The main page hears all three events in emit order.
    EXPECT_EQ(*main_heard, Json::parse(R"([{"id": 7}, 2, "native"])"));
    // The native listener gets the broadcast and the native emit, but not the emit_to aimed at the
    // main window.
    EXPECT_EQ(native, (std::vector<Json>{{{"id", 7}}, "native"}));

    auto unlistened = call_js(view, R"(
      await __PELSOR_IPC__.unlisten('book/opened', window.listener);
      await __PELSOR_IPC__.invoke('plugin:event|emit', {event: 'book/opened', payload: 'last'});
      await new Promise(r => setTimeout(r, 200));
      return window.heard.length;)");
    // After unlisten, 'last' is emitted and the page waits 200 ms. Its count stays at the 3 events
    // heard before.
    ASSERT_TRUE(unlistened) << unlistened.error().message;
    EXPECT_EQ(*unlistened, 3);

    // ---- what the application is ----
    auto about = call_js(view, k_page_call + R"(
      const out = {};
      for (const c of ['name', 'version', 'identifier', 'shell_version', 'bundle_type'])
        out[c] = await call('plugin:app|' + c, {});
      out.listenWithoutHandler = await call('plugin:app|register_listener', {event: 'resumed'});
      const channel = new __PELSOR_IPC__.Channel(m => {});
      out.listen = await call('plugin:app|register_listener', {event: 'resumed', handler: channel});
      out.unlisten = await call('plugin:app|remove_listener', {event: 'resumed', channelId: channel.id});
      return out;)");
    ASSERT_TRUE(about) << about.error().message;
    // Each member is the ok or error outcome that `call` produces. register_listener without a
    // handler is refused as missing a required key, while with a channel it succeeds and
    // remove_listener accepts that channel's id.
    expect_members(*about,
                   {
                       {"name", ok(app.package_info().name)},
                       {"version", ok(app.package_info().version.to_string())},
                       {"identifier", ok(app.config().identifier)},
                       {"shell_version", ok(std::string(app_info::shell_version()))},
                       {"bundle_type", ok(nullptr)},
                       {"listenWithoutHandler", error("invalid args `handler` for command `register_listener`: command "
                                                      "register_listener missing required key handler")},
                       {"listen", ok(nullptr)},
                       {"unlisten", ok(nullptr)},
                   });
  });
}

// Reads one file from the sample web folder as a string to serve through the page server.
std::string sample_file(const std::string& name) {
  std::ifstream file(std::string(PELSOR_WEB_SAMPLE_DIR) + "/" + name);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The sample page built into the program asks four questions of the app and os commands.
TEST(ChannelsGui, TheSamplePageGetsItsFourAnswers) {
  // Serves the sample's page, script and style sheet at the paths the page refers to.
  PageServer server(std::map<std::string, std::string>{
      {"/", sample_file("index.html")}, {"/app.js", sample_file("app.js")}, {"/style.css", sample_file("style.css")}});
  const std::string url = server.url("localhost", "/");
  Builder builder;
  // os and app_info are the two plug-ins whose commands the sample page asks.
  builder.plugin(os::init()).plugin(app_info::init(std::nullopt));
  run_main_page(std::move(builder), url, [&](App& app, GtkWebviewWindow& main) {
    WebKitWebView* view = main.web_view();
    // The page polls about 10 s while its status still begins with 'Asking', then collects each dt
    // term with the text of the element after it.
    auto shown = call_js(view, R"(
      const status = document.getElementById('bridge-status');
      for (let i = 0; i < 500 && status.textContent.startsWith('Asking'); i++) await new Promise(r => setTimeout(r, 20));
      const facts = {};
      for (const term of document.querySelectorAll('#facts dt')) facts[term.textContent] = term.nextElementSibling.textContent;
      return {status: status.textContent, facts};)");
    ASSERT_TRUE(shown) << shown.error().message;
    EXPECT_EQ((*shown)["status"], "Connected to the desktop host.");
    const Json& facts = (*shown)["facts"];
    // All four facts must be present, but only Name and Platform have values known to the test.
    EXPECT_EQ(facts.size(), 4u) << *shown;
    EXPECT_EQ(facts.value("Name", ""), app.package_info().name);
    EXPECT_EQ(facts.value("Platform", ""), "linux");
  });
}

}  // namespace
