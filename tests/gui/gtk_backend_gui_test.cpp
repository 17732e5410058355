// The GTK/WebKitGTK backend with real windows and pages (run under Xvfb).

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

#include "shell/core/app/app.h"
#include "shell/core/app/app_menu.h"
#include "shell/core/app/webview_window_builder.h"
#include "shell/core/bridge/transport.h"
#include "shell/core/ui/dialog.h"
#include "shell/platform/linux/gtk_backend.h"
#include "shell/platform/linux/gtk_webview_window.h"
#include "tests/gui/gui_support.h"
#include "tests/gui/page_server.h"
#include "tests/support/test_backend.h"

namespace {

using namespace shell;
using namespace shell::testing;
using linux_gtk::GtkBackend;
using linux_gtk::GtkWebviewWindow;
using Json = nlohmann::json;

// A request on the ipc scheme as the bridge sends it, mark and all, for a frame that has no bridge
// of its own: what it is answered shows the native side's own refusal.
std::string raw_call_script(const std::string& command, const std::string& args) {
  return "fetch('ipc://localhost/' + encodeURIComponent('" + command + "'), {method: 'POST', body: JSON.stringify(" +
         args + "), headers: {'X-Pelsor-Bridge': '" + bridge_mark() +
         "', 'Content-Type': 'text/plain;charset=UTF-8'}}).then(response => response.json().then(value => {"
         " if (!response.ok) throw value; return value; }))";
}

// Calls a command and reports the answer to its parent: through the bridge when the frame has it,
// else as the bridge would send it.
std::string frame_script() {
  return R"(
<script>
  const name = new URLSearchParams(location.search).get('name');
  const bridge = !!window.__PELSOR_IPC__;
  (bridge ? window.__PELSOR_IPC__.invoke('plugin:test|ping', {from: name}) : )" +
         raw_call_script("plugin:test|ping", "{from: name}") + R"().then(
    value => parent.postMessage({name, bridge, ok: true, value}, '*'),
    error => parent.postMessage({name, bridge, ok: false, error}, '*'));
</script>)";
}

// What a frame holds of the bridge: its globals, and every string page script there can read off
// the window and the document (the mark must be in none). Reported to its parent and kept as
// `window.probed`; a frame with the bridge also calls a command through it.
const std::string k_probe_function = R"JS(async function probe(name) {
  const globals = ['__PELSOR_IPC__', '__PELSOR_SEND_BODY__'].filter(key => key in window);
  const texts = [document.documentElement.outerHTML];
  for (const key of Object.getOwnPropertyNames(window)) {
    let value;
    try { value = window[key]; } catch (error) { continue; }
    if (typeof value === 'string') texts.push(value);
    if (typeof value === 'function') texts.push(Function.prototype.toString.call(value));
    if (value && typeof value === 'object' && key.startsWith('__')) texts.push(JSON.stringify(Object.getOwnPropertyNames(value)));
  }
  let call = null;
  if (globals.includes('__PELSOR_IPC__')) {
    try { call = await window.__PELSOR_IPC__.invoke('plugin:test|ping', {from: name}); } catch (error) { call = {error}; }
  }
  window.probed = {name, globals, call, texts: texts.join(' ')};
  parent.postMessage(window.probed, '*');
})JS";

// Sends Blob and FormData bodies straight to the scheme, the way any frame can, also with a guessed
// mark and a text Content-Type, and reports the statuses to its parent (itself in the main frame).
const std::string k_blob_script = R"(
<script>
  const name = new URLSearchParams(location.search).get('name') || 'main';
  const form = new FormData();
  form.append('file', new Blob(['{}']), 'a.json');
  const send = (command, body, headers) =>
    fetch('ipc://localhost/' + encodeURIComponent(command), {method: 'POST', body, headers: headers || {}})
      .then(response => response.status, error => String(error));
  const guessed = {'X-Pelsor-Bridge': '0123456789abcdef0123456789abcdef', 'Content-Type': 'text/plain;charset=UTF-8'};
  Promise.all([
    send('plugin:test|ping', new Blob(['{}'])), send('own_command', new Blob(['{}'])),
    send('plugin:test|ping', new Blob(['{}'], {type: 'text/plain;charset=UTF-8'}), guessed),
    send('plugin:test|ping', form), send('own_command', form),
  ]).then(statuses => parent.postMessage({name, statuses}, '*'));
</script>)";

std::map<std::string, std::string> pages() {
  return {
      {"/", R"(<!doctype html><title>main</title>
<script>
  window.results = {};
  window.addEventListener('message', e => { window.results[e.data.name] = e.data; });
</script>
<iframe src="/frame?name=same"></iframe>
<iframe src="http://127.0.0.1:{port}/frame?name=cross"></iframe>
<iframe sandbox="allow-scripts" src="/frame?name=sandboxed"></iframe>)"},
      {"/frame", "<!doctype html>" + frame_script()},
      {"/probe", "<!doctype html><title>probe</title><script>(" + k_probe_function +
                     ")(new URLSearchParams(location.search).get('name'));</script>"},
      // Frames of every kind around the app's page: its own origin, another origin, a sandboxed
      // frame of its own address, a srcdoc and an about:blank frame (both of its origin), a data:
      // frame (an opaque origin).
      {"/admission", R"JS(<!doctype html><title>admission</title>
<script>
  window.results = {};
  window.addEventListener('message', e => { window.results[e.data.name] = e.data; });
  const probe = )JS" + k_probe_function +
                         R"JS(;
  const inline = name => '<script>(' + probe.toString() + ')(' + JSON.stringify(name) + ');<\/script>';
  const frame = attributes => document.body.appendChild(Object.assign(document.createElement('iframe'), attributes));
  window.addEventListener('DOMContentLoaded', () => {
    frame({src: '/probe?name=same'});
    frame({src: 'http://127.0.0.1:{port}/probe?name=cross'});
    frame({src: '/probe?name=sandboxed', sandbox: 'allow-scripts'});
    frame({srcdoc: inline('srcdoc')});
    frame({src: 'data:text/html,' + encodeURIComponent(inline('data'))});
    const blank = frame({});
    blank.contentWindow.eval('(' + probe.toString() + ')("blank")');
  });
</script><body></body>)JS"},
      {"/blobs", R"(<!doctype html><title>blobs</title>
<script>
  window.results = {};
  window.addEventListener('message', e => { window.results[e.data.name] = e.data.statuses; });
</script>
<iframe src="http://127.0.0.1:{port}/blob-frame?name=cross"></iframe>
<iframe sandbox="allow-scripts" src="/blob-frame?name=sandboxed"></iframe>)" +
                     k_blob_script},
      {"/blob-frame", "<!doctype html>" + k_blob_script},
      {"/plain", "<!doctype html><title>plain</title><p>plain page</p>"},
      {"/popup", "<!doctype html><title>popup</title><p>popup</p>"},
  };
}

// The bundle the shell serves on its own scheme.
class TestAssets final : public Assets {
 public:
  void set_up_hook() override {}
  std::optional<std::vector<std::uint8_t>> look_up(std::string_view key) const override {
    std::string content;
    if (key == "/index.html") {
      content = "<!doctype html><title>own</title><p>served by the shell</p>";
    } else if (key == "/caf\xc3\xa9 notes.txt") {
      content = "margin notes";
    } else {
      return std::nullopt;
    }
    return std::vector<std::uint8_t>(content.begin(), content.end());
  }
  std::span<const AssetEntry> list_entries() const override { return {}; }
  CspHashes page_script_hashes(std::string_view) const override { return CspHashes({}, {}); }
};

class TestPlugin : public Plugin {
 public:
  TestPlugin() : Plugin("test") {
    add_command("ping", [](Invocation invocation) {
      // A large body comes in the memory file it was staged in.
      if (const auto* file = std::get_if<FileBytes>(&invocation.payload))
        invocation.payload = read_bytes(*file).value_or(Bytes{});
      if (const auto* bytes = std::get_if<Bytes>(&invocation.payload)) {
        Bytes reversed(bytes->rbegin(), bytes->rend());
        invocation.reply.resolve_bytes(std::move(reversed));
        return;
      }
      invocation.reply.resolve(Json{{"args", std::get<Json>(invocation.payload)}, {"window", invocation.window_label}});
    });
    // The size of a large argument, so that it need not travel back.
    add_command("measure", [](Invocation invocation) {
      // A large body comes in the memory file it was staged in.
      if (const auto* file = std::get_if<FileBytes>(&invocation.payload))
        invocation.payload = read_bytes(*file).value_or(Bytes{});
      if (const auto* bytes = std::get_if<Bytes>(&invocation.payload)) {
        invocation.reply.resolve(bytes->size());
        return;
      }
      invocation.reply.resolve(std::get<Json>(invocation.payload).value("text", "").size());
    });
    add_command("slow", [](Invocation invocation) {
      invocation.app->spawn([invocation = std::move(invocation)] {
        std::this_thread::sleep_for(300ms);
        invocation.reply.resolve("late");
      });
    });
  }
};

RuntimeAuthority authority() {
  RuntimeAuthority a;
  const std::vector<std::string> any = {"*"};
  ResolvedCommand local = *ResolvedCommand::compile(std::nullopt, any, {});
  ResolvedCommand localhost = *ResolvedCommand::compile("http://localhost:*", any, {});
  a.allowed_commands["plugin:test|ping"] = {local, localhost};
  a.allowed_commands["plugin:test|slow"] = {local, localhost};
  a.allowed_commands["plugin:test|measure"] = {local, localhost};
  return a;
}

class BackendGui : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new PageServer(pages()); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  // Builds an application on the GTK backend with a main window on `url` and runs `body` inside
  // the running loop; the application ends when `body` returns. Returns the loop's exit code.
  int run(const std::string& url, const std::function<void(App&, GtkWebviewWindow&)>& body,
          NewWindowHandler on_new_window = {}) {
    auto backend = GtkBackend::create(
        {.assets = &assets_, .max_body_bytes = max_body_bytes_, .web_process_module = web_process_module_});
    if (!backend) {
      ADD_FAILURE() << backend.error().message;
      return -1;
    }
    backend_ = backend->get();
    Builder builder;
    builder.plugin(std::make_unique<TestPlugin>());
    builder.setup([&](App& app) -> Result<void> {
      auto window = WebviewWindowBuilder(app, "main", *Url::parse(url))
                        .title("Shell test")
                        .user_agent("ShellTest/1.0 linux")
                        .inner_size(800, 600)
                        .on_new_window(on_new_window)
                        .build();
      if (!window) return std::unexpected(window.error());
      auto* gtk_window = dynamic_cast<GtkWebviewWindow*>(window->get());
      body(app, *gtk_window);
      app.exit(0);
      return {};
    });
    auto app = std::move(builder).build(test_context({}, authority()), std::move(*backend));
    if (!app) {
      ADD_FAILURE() << app.error().message;
      return -1;
    }
    int code = (*app)->run_return(nullptr);
    backend_ = nullptr;
    return code;
  }

  static std::string home() { return server_->url("localhost", "/"); }

  static PageServer* server_;
  TestAssets assets_;
  GtkBackend* backend_ = nullptr;
  std::size_t max_body_bytes_ = PELSOR_MAX_COMMAND_BODY_BYTES;
  // Off: large bytes travel inside their requests, and are read there a chunk at a time.
  bool web_process_module_ = true;
};

PageServer* BackendGui::server_ = nullptr;

std::string invoke_script(const std::string& command, const std::string& args) {
  return k_page_call + "return await call('" + command + "', " + args + ");";
}

// Runs `act` once, at the first turn of the loop at which `ready` holds, also while a test waits
// for a script.
void once_when(std::function<bool()> ready, std::function<void()> act) {
  struct Watch {
    std::function<bool()> ready;
    std::function<void()> act;
  };
  g_timeout_add_full(
      G_PRIORITY_HIGH, 1,
      [](gpointer data) -> gboolean {
        auto* watch = static_cast<Watch*>(data);
        if (!watch->ready()) return G_SOURCE_CONTINUE;
        watch->act();
        return G_SOURCE_REMOVE;
      },
      new Watch{std::move(ready), std::move(act)}, [](gpointer data) { delete static_cast<Watch*>(data); });
}

TEST_F(BackendGui, InvokeSucceedsOnlyFromTheMainFrameOfAnAllowedOrigin) {
  run(home(), [&](App&, GtkWebviewWindow& window) {
    WebKitWebView* view = window.web_view();
    ASSERT_TRUE(wait_for_page(view, home()));
    EXPECT_EQ(gtk_window_get_title(window.gtk_window()), std::string("Shell test"));
    EXPECT_EQ(*call_js(view, "return navigator.userAgent;"), "ShellTest/1.0 linux");

    // The bridge object cannot be replaced, changed or listed by the page.
    EXPECT_EQ(*call_js(view, R"(
      window.__PELSOR_IPC__ = 1;
      try { window.__PELSOR_IPC__.invoke = null; } catch (e) {}
      return [typeof window.__PELSOR_IPC__.invoke, Object.isFrozen(window.__PELSOR_IPC__),
              Object.keys(window).includes('__PELSOR_IPC__')];)"),
              Json::parse(R"(["function", true, false])"));

    auto main = call_js(view, invoke_script("plugin:test|ping", "{n: 1, text: 'häh'}"));
    ASSERT_TRUE(main) << main.error().message;
    EXPECT_EQ(*main, Json::parse(R"({"ok": true, "value": {"args": {"n": 1, "text": "häh"}, "window": "main"}})"));

    auto bytes = call_js(view, R"(
      const answer = await window.__PELSOR_IPC__.invoke('plugin:test|ping', new Uint8Array([1, 2, 3]));
      return Array.from(new Uint8Array(answer));)");
    EXPECT_EQ(*bytes, Json::parse("[3, 2, 1]"));

    auto unknown = call_js(view, invoke_script("plugin:test|nothing", "{}"));
    EXPECT_EQ(*unknown, Json::parse(R"({"ok": false, "error": "Command plugin:test|nothing not allowed by ACL"})"));

    ASSERT_TRUE(pump_until([&] {
      auto count = call_js(view, "return Object.keys(window.results).length;", 2s);
      return count && *count == 3;
    }));
    auto frames = *call_js(view, "return window.results;");
    EXPECT_EQ(frames["same"]["ok"], true) << frames.dump();
    EXPECT_EQ(frames["same"]["bridge"], true);
    EXPECT_EQ(frames["same"]["value"]["args"]["from"], "same");
    // The other frames have no bridge; sent with the mark all the same, their calls are refused.
    const Json refused = "Command plugin:test|ping not allowed by ACL";
    EXPECT_EQ(frames["cross"], (Json{{"name", "cross"}, {"bridge", false}, {"ok", false}, {"error", refused}}));
    EXPECT_EQ(frames["sandboxed"], (Json{{"name", "sandboxed"}, {"bridge", false}, {"ok", false}, {"error", refused}}));

    // A page of a disallowed origin gets no bridge; what it sends as the bridge would is refused, also
    // when it sends a body that must not be read.
    std::string other = server_->url("127.0.0.1", "/plain");
    webkit_web_view_load_uri(view, other.c_str());
    ASSERT_TRUE(wait_for_document(view, other));
    EXPECT_EQ(*call_js(view, "return '__PELSOR_IPC__' in window;"), false);
    EXPECT_EQ(*call_js(view, "try { return {ok: true, value: await " + raw_call_script("plugin:test|ping", "{}") +
                                 "}; } catch (e) { return {ok: false, error: e}; }"),
              (Json{{"ok", false}, {"error", refused}}));
    auto blob = call_js(view, R"(
      const response = await fetch('ipc://localhost/plugin%3Atest%7Cping', {method: 'POST', body: new Blob(['x'])});
      return [response.status, await response.json()];)");
    ASSERT_TRUE(blob) << blob.error().message;
    EXPECT_EQ(*blob, (Json{400, "the request was not sent by the shell's bridge"}));

    // The shell's own pages count as local.
    webkit_web_view_load_uri(view, "pelsor://localhost/");
    ASSERT_TRUE(wait_for_page(view, "pelsor://localhost/"));
    auto own = call_js(view, invoke_script("plugin:test|ping", "{}"));
    EXPECT_EQ((*own)["ok"], true) << own->dump();
    // Its files are found under their decoded names and typed by them, like the loopback
    // server's; the bare origin is the index page.
    auto file = call_js(view, R"(
      const response = await fetch('/caf%C3%A9%20notes.txt');
      return [response.status, response.headers.get('content-type'), await response.text()];)");
    ASSERT_TRUE(file) << file.error().message;
    EXPECT_EQ(*file, (Json{200, "text/plain", "margin notes"}));
    auto bare = call_js(view, "return (await fetch('pelsor://localhost')).text();");
    ASSERT_TRUE(bare) << bare.error().message;
    EXPECT_NE(bare->get<std::string>().find("served by the shell"), std::string::npos) << bare->dump();
  });
}

TEST_F(BackendGui, OnlyFramesOfAdmittedOriginsGetTheBridgeOrTheMark) {
  std::string page = server_->url("localhost", "/admission");
  run(page, [&](App&, GtkWebviewWindow& window) {
    WebKitWebView* view = window.web_view();
    ASSERT_TRUE(wait_for_page(view, page));
    // The main frame has the bridge; the function of the module's side road went to the bridge.
    EXPECT_EQ(*call_js(view, "return ['__PELSOR_IPC__', '__PELSOR_SEND_BODY__'].filter(key => key in window);"),
              Json::array({"__PELSOR_IPC__"}));
    ASSERT_TRUE(pump_until([&] {
      auto count = call_js(view, "return Object.keys(window.results).length;", 2s);
      return count && *count == 6;
    }));
    auto frames = *call_js(view, "return window.results;");
    const Json pinged = Json::parse(R"({"args": {}, "window": "main"})");
    // Frames of the page's own origin have it and can use it: a srcdoc or about:blank frame shares
    // its parent's origin, and the engine names that origin in its requests too.
    for (const std::string name : {"same", "srcdoc", "blank"}) {
      SCOPED_TRACE(name);
      EXPECT_EQ(frames[name]["globals"], Json::array({"__PELSOR_IPC__"}));
      EXPECT_EQ(frames[name]["call"]["args"]["from"], name) << frames[name]["call"].dump();
    }
    // The others have none of it, and no string there holds the run's mark.
    for (const std::string name : {"cross", "sandboxed", "data"}) {
      SCOPED_TRACE(name);
      EXPECT_EQ(frames[name]["globals"], Json::array());
      EXPECT_EQ(frames[name]["call"], nullptr);
      EXPECT_EQ(frames[name]["texts"].get<std::string>().find(bridge_mark()), std::string::npos);
    }

    // A page of another origin in the main window (a sign-in host): no bridge and no mark, the page
    // still shows and runs its own script.
    std::string foreign = server_->url("127.0.0.1", "/probe?name=foreign");
    webkit_web_view_load_uri(view, foreign.c_str());
    ASSERT_TRUE(wait_for_document(view, foreign));
    ASSERT_TRUE(pump_until([&] {
      auto done = call_js(view, "return !!window.probed;", 2s);
      return done && *done == true;
    }));
    auto probed = *call_js(view, "return window.probed;");
    EXPECT_EQ(probed["globals"], Json::array());
    EXPECT_EQ(probed["texts"].get<std::string>().find(bridge_mark()), std::string::npos);

    // Back on the app's own page (the sign-in host sends the user back), the bridge is there again.
    std::string home_page = home();
    webkit_web_view_load_uri(view, home_page.c_str());
    ASSERT_TRUE(wait_for_page(view, home_page));
    EXPECT_EQ(*call_js(view, invoke_script("plugin:test|ping", "{}")), (Json{{"ok", true}, {"value", pinged}}));
  });
}

TEST_F(BackendGui, BlobBodiesFromAnyFrameAreRefusedUnreadAndTheProgramGoesOn) {
  std::string page = server_->url("localhost", "/blobs");
  run(page, [&](App&, GtkWebviewWindow& window) {
    WebKitWebView* view = window.web_view();
    ASSERT_TRUE(wait_for_page(view, page));
    ASSERT_TRUE(pump_until([&] {
      auto count = call_js(view, "return Object.keys(window.results).length;", 2s);
      return count && *count == 3;
    }));
    const Json refused = Json::parse("[400, 400, 400, 400, 400]");
    EXPECT_EQ(*call_js(view, "return window.results;"),
              (Json{{"main", refused}, {"cross", refused}, {"sandboxed", refused}}));
    // The bridge itself sends what a Blob argument stands for as JSON, and still works.
    auto after = call_js(view, invoke_script("plugin:test|ping", "new Blob(['x'])"));
    ASSERT_TRUE(after) << after.error().message;
    EXPECT_EQ(*after, Json::parse(R"({"ok": true, "value": {"args": {}, "window": "main"}})"));
  });
}

TEST_F(BackendGui, LargeArgumentsAreReadAndParsedWithoutHoldingTheLoop) {
  web_process_module_ = false;
  run(home(), [&](App&, GtkWebviewWindow& window) {
    WebKitWebView* view = window.web_view();
    ASSERT_TRUE(wait_for_page(view, home()));
    // A command sent after a long text runs after it: calls take effect in the order the page
    // issued them, however long their arguments take to read and parse.
    auto order = call_js(view, R"(
      const done = [];
      const invoke = window.__PELSOR_IPC__.invoke;
      const large = invoke('plugin:test|measure', {text: 'x'.repeat(16 * 1024 * 1024)})
        .then(n => done.push('large:' + n));
      const small = invoke('plugin:test|ping', {n: 1}).then(() => done.push('small'));
      await Promise.all([large, small]);
      return done;)",
                         120s);
    ASSERT_TRUE(order) << order.error().message;
    EXPECT_EQ(*order, Json::parse(R"(["large:16777216", "small"])"));

    // The engine hands over the page's next request only once a body has been read whole, so what
    // shows that the loop goes on while large bytes arrive is that a timer keeps firing meanwhile
    // (a loop held by the read would see it fire at most once).
    int turns_while_reading = 0;
    guint counter = g_timeout_add_full(
        G_PRIORITY_HIGH, 1,
        [](gpointer data) -> gboolean {
          auto* self = static_cast<std::pair<int*, GtkBackend*>*>(data);
          if (self->second->body_reads() > 0) ++*self->first;
          return G_SOURCE_CONTINUE;
        },
        new std::pair<int*, GtkBackend*>(&turns_while_reading, backend_),
        [](gpointer data) { delete static_cast<std::pair<int*, GtkBackend*>*>(data); });
    auto bytes = call_js(view, R"(
      return await window.__PELSOR_IPC__.invoke('plugin:test|measure', new Uint8Array(32 * 1024 * 1024).fill(7));)",
                         120s);
    g_source_remove(counter);
    ASSERT_TRUE(bytes) << bytes.error().message;
    EXPECT_EQ(*bytes, 32 * 1024 * 1024);
    EXPECT_GE(turns_while_reading, 4);
  });
}

TEST_F(BackendGui, ArgumentsOverTheLimitAreRefusedWithTheLimit) {
  // A small body is read at once where it arrives, a large one a chunk at a time: the limit holds
  // on both roads.
  for (std::size_t limit : {std::size_t{1024}, std::size_t{1024 * 1024}}) {
    SCOPED_TRACE(limit);
    max_body_bytes_ = limit;
    const std::string n = std::to_string(limit);
    run(home(), [&](App&, GtkWebviewWindow& window) {
      WebKitWebView* view = window.web_view();
      ASSERT_TRUE(wait_for_page(view, home()));
      const Json refused = {{"ok", false}, {"error", "the command's arguments are larger than " + n + " bytes"}};
      EXPECT_EQ(*call_js(view, invoke_script("plugin:test|measure", "{text: 'x'.repeat(" + n + ")}")), refused);
      EXPECT_EQ(*call_js(view, invoke_script("plugin:test|measure", "new Uint8Array(" + n + " + 1)")), refused);
      EXPECT_EQ(*call_js(view, invoke_script("plugin:test|measure", "new Uint8Array(" + n + ")")),
                (Json{{"ok", true}, {"value", limit}}));
    });
  }
}

TEST_F(BackendGui, AWindowOrApplicationThatEndsWhileABodyArrivesTakesItsReadAlong) {
  web_process_module_ = false;
  run(home(), [&](App& app, GtkWebviewWindow& window) {
    WebKitWebView* view = window.web_view();
    ASSERT_TRUE(wait_for_page(view, home()));
    const std::string send_large =
        "window.__PELSOR_IPC__.invoke('plugin:test|measure', new Uint8Array(128 * 1024 * 1024)); return 0;";

    // The window closes while its page's body is arriving: the read stops and the command never
    // runs.
    auto second = app.create_webview_window({.label = "second", .url = *Url::parse(home())});
    ASSERT_TRUE(second);
    auto* other = dynamic_cast<GtkWebviewWindow*>(second->get());
    ASSERT_TRUE(wait_for_page(other->web_view(), home()));
    bool closed = false;
    once_when([&] { return backend_->body_reads() == 1; },
              [&] {
                other->close();
                closed = true;
              });
    // The window may be closed before the script's answer comes back, which then never does.
    (void)call_js(other->web_view(), send_large);
    ASSERT_TRUE(pump_until([&] { return closed; }, 30s));
    ASSERT_TRUE(pump_until([&] { return backend_->body_reads() == 0; }));
    EXPECT_EQ(*call_js(view, invoke_script("plugin:test|ping", "{}")),
              Json::parse(R"({"ok": true, "value": {"args": {}, "window": "main"}})"));

    // The application ends while a body is arriving.
    bool ending = false;
    once_when([&] { return backend_->body_reads() == 1; },
              [&] {
                app.exit(0);
                ending = true;
              });
    // Sent without waiting for the script, so that the loop turns no more once the exit is asked.
    webkit_web_view_evaluate_javascript(
        view, "window.__PELSOR_IPC__.invoke('plugin:test|measure', new Uint8Array(32 * 1024 * 1024)); 0;", -1, nullptr,
        nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(pump_until([&] { return ending; }, 30s));
    EXPECT_EQ(backend_->body_reads(), 1u);
  });
  // The chunk that was on its way arrives after the backend has gone (a read that went on would
  // be done by then, and run the command of an application that is no more).
  pump_for(3s);
}

TEST_F(BackendGui, ACommandWhosePageWentAwayLosesItsAnswerQuietly) {
  run(home(), [&](App& app, GtkWebviewWindow& window) {
    WebKitWebView* view = window.web_view();
    ASSERT_TRUE(wait_for_page(view, home()));
    // Started, then the page goes; the answer arrives after it has gone.
    // The page may go before the script's answer comes back, which then never does.
    (void)call_js(view, "window.__PELSOR_IPC__.invoke('plugin:test|slow', {}); location.href = '/plain'; return 0;");
    std::string plain = server_->url("localhost", "/plain");
    ASSERT_TRUE(wait_for_page(view, plain));
    pump_for(600ms);
    auto answer = call_js(view, invoke_script("plugin:test|slow", "{}"));
    EXPECT_EQ(*answer, (Json{{"ok", true}, {"value", "late"}}));

    // The same when the page's whole window is closed meanwhile.
    auto second = app.create_webview_window({.label = "second", .url = *Url::parse(plain)});
    ASSERT_TRUE(second);
    auto* other = dynamic_cast<GtkWebviewWindow*>(second->get());
    ASSERT_TRUE(wait_for_page(other->web_view(), plain));
    run_js(other->web_view(), "window.__PELSOR_IPC__.invoke('plugin:test|slow', {}); return 0;");
    other->close();
    pump_for(600ms);
    EXPECT_EQ(*call_js(view, invoke_script("plugin:test|ping", "{}")),
              Json::parse(R"({"ok": true, "value": {"args": {}, "window": "main"}})"));
  });
}

TEST_F(BackendGui, MenuAcceleratorsReachEveryHandlerInOrder) {
  run(home(), [&](App& app, GtkWebviewWindow& window) {
    auto bar = MenuBar::create();
    auto help = Submenu::create_with_id(std::string(k_help_submenu_id), "Help", true);
    auto view_menu = Submenu::create("View", true);
    auto navigation = Submenu::create("Navigation", true);
    auto developer = Submenu::create("Developer", true);
    ASSERT_TRUE(help->append(*MenuItem::create("FAQ", "Frequently Asked Questions", true, std::nullopt)));
    ASSERT_TRUE(help->insert(*MenuItem::create("check_for_updates", "Check for Updates", true, std::nullopt), 0));
    ASSERT_TRUE(view_menu->append(*MenuItem::create("reload", "Reload", true, "CmdOrControl+R")));
    ASSERT_TRUE(navigation->append(*MenuItem::create("go_back", "Back", true, "CmdOrControl+[")));
    ASSERT_TRUE(navigation->append(*MenuItem::create("go_forward", "Forward", true, "CmdOrControl+]")));
    ASSERT_TRUE(developer->append(*MenuItem::create("open_web_inspector", "Open Web Inspector", true, "F12")));
    ASSERT_TRUE(developer->append(*MenuItem::create("off", "Disabled", false, "CmdOrControl+D")));
    for (const auto& submenu : {help, view_menu, navigation, developer}) ASSERT_TRUE(bar->append(submenu));

    std::vector<std::string> calls;
    on_menu_event(app, [&](App&, const MenuEvent& event) { calls.push_back("first:" + event.id); });
    on_menu_event(app, [&](App&, const MenuEvent& event) { calls.push_back("second:" + event.id); });
    auto previous = set_menu(app, bar);
    ASSERT_TRUE(previous);
    EXPECT_EQ(*previous, nullptr);
    EXPECT_EQ(menu(app), bar);

    GtkWidget* shown = window.menu_bar_widget();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown_items(shown), (std::vector<std::string>{"Help", "View", "Navigation", "Developer"}));
    EXPECT_EQ(shown_items(submenu_of(shown, 0)),
              (std::vector<std::string>{"Check for Updates", "Frequently Asked Questions"}));
    EXPECT_EQ(shown_items(submenu_of(shown, 1)), (std::vector<std::string>{"Reload|Ctrl+R"}));
    EXPECT_EQ(shown_items(submenu_of(shown, 2)), (std::vector<std::string>{"Back|Ctrl+[", "Forward|Ctrl+]"}));
    EXPECT_EQ(shown_items(submenu_of(shown, 3)),
              (std::vector<std::string>{"Open Web Inspector|F12", "Disabled|Ctrl+D"}));

    ASSERT_TRUE(wait_for_page(window.web_view(), home()));
    GtkWidget* toplevel = GTK_WIDGET(window.gtk_window());
    // The last one belongs to a disabled item: no event.
    press_keys(toplevel, "ctrl+r ctrl+bracketleft ctrl+bracketright F12 ctrl+d");
    ASSERT_TRUE(pump_until([&] { return calls.size() >= 8; }));
    pump_for(200ms);
    EXPECT_EQ(calls, (std::vector<std::string>{"first:reload", "second:reload", "first:go_back", "second:go_back",
                                               "first:go_forward", "second:go_forward", "first:open_web_inspector",
                                               "second:open_web_inspector"}));

    // A window opened later shows the application's menu bar too.
    auto later = app.create_webview_window({.label = "later", .url = *Url::parse(home())});
    ASSERT_TRUE(later);
    GtkWidget* later_bar = dynamic_cast<GtkWebviewWindow*>(later->get())->menu_bar_widget();
    ASSERT_NE(later_bar, nullptr);
    EXPECT_EQ(shown_items(later_bar), (std::vector<std::string>{"Help", "View", "Navigation", "Developer"}));
    dynamic_cast<GtkWebviewWindow*>(later->get())->close();

    // Clicking an item in a menu reports its id, not its label.
    calls.clear();
    GList* items = gtk_container_get_children(GTK_CONTAINER(submenu_of(shown, 0)));
    gtk_menu_item_activate(GTK_MENU_ITEM(g_list_nth_data(items, 1)));
    g_list_free(items);
    EXPECT_EQ(calls, (std::vector<std::string>{"first:FAQ", "second:FAQ"}));

    // A menu bar set again replaces the shown one, and the old accelerators go with it.
    auto other = MenuBar::create();
    ASSERT_TRUE(other->append(Submenu::create("Only", true)));
    EXPECT_EQ(*set_menu(app, other), bar);
    EXPECT_EQ(shown_items(window.menu_bar_widget()), (std::vector<std::string>{"Only"}));
    calls.clear();
    press_keys(toplevel, "ctrl+r");
    pump_for(300ms);
    EXPECT_TRUE(calls.empty());
  });
}

TEST_F(BackendGui, MessageDialogsShowTheirKindAndTheWaitingOneReleasesItsCaller) {
  std::filesystem::create_directories("gui-screenshots");
  run(home(), [&](App& app, GtkWebviewWindow&) {
    DialogService dialogs(app.backend(), "Shell test");
    dialogs.show(MessageDialog("New update available: 1.2.3.").set_title("Update Available"));
    std::promise<Result<bool>> waited;
    std::thread worker([&] {
      waited.set_value(dialogs.show_and_wait(MessageDialog("Error encountered while checking for updates.")
                                                 .set_title("Update")
                                                 .set_kind(MessageDialogKind::error)));
    });
    auto answer = waited.get_future();
    ASSERT_TRUE(pump_until([&] { return backend_->open_dialogs().size() == 2; }));
    pump_for(500ms);  // drawn
    auto open = backend_->open_dialogs();
    std::vector<std::string> titles;
    titles.reserve(open.size());
    for (GtkWidget* dialog : open) titles.emplace_back(gtk_window_get_title(GTK_WINDOW(dialog)));
    std::sort(titles.begin(), titles.end());
    EXPECT_EQ(titles, (std::vector<std::string>{"Update", "Update Available"}));

    for (GtkWidget* dialog : open) {
      std::string title = gtk_window_get_title(GTK_WINDOW(dialog));
      // Without a window manager the dialogs overlap: the one to look at comes to the top.
      gdk_window_raise(gtk_widget_get_window(dialog));
      pump_for(300ms);
      GdkPixbuf* shot = screenshot(dialog);
      ASSERT_NE(shot, nullptr);
      gdk_pixbuf_save(shot, ("gui-screenshots/dialog-" + title + ".png").c_str(), "png", nullptr, nullptr);
      double info = icon_distance(shot, "dialog-information", 48);
      double error = icon_distance(shot, "dialog-error", 48);
      double wanted = title == "Update" ? error : info;
      double other = title == "Update" ? info : error;
      EXPECT_LT(wanted, 1.0) << title << ": its kind's icon is not drawn";
      EXPECT_GT(other, 5.0) << title << ": the other kind's icon is drawn";
      g_object_unref(shot);
    }
    EXPECT_EQ(answer.wait_for(0s), std::future_status::timeout) << "the waiting caller did not wait";

    // Dismissed as a user would: the pointer over it and Return for its OK button.
    for (GtkWidget* dialog : open) {
      if (std::string(gtk_window_get_title(GTK_WINDOW(dialog))) == "Update") {
        gdk_window_raise(gtk_widget_get_window(dialog));
        pump_for(100ms);
        press_keys(dialog, "Return");
      }
    }
    ASSERT_TRUE(pump_until([&] { return answer.wait_for(0s) == std::future_status::ready; }));
    worker.join();
    auto result = answer.get();
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_TRUE(*result);
    EXPECT_EQ(backend_->open_dialogs().size(), 1u);
  });
}

TEST_F(BackendGui, ACallerWaitingForADialogGetsAnErrorWhenTheLoopEnds) {
  std::promise<Result<bool>> waited;
  std::thread worker;
  run(home(), [&](App& app, GtkWebviewWindow&) {
    auto dialogs = std::make_shared<DialogService>(app.backend(), "Shell test");
    worker = std::thread([&waited, dialogs] { waited.set_value(dialogs->show_and_wait(MessageDialog("open"))); });
    ASSERT_TRUE(pump_until([&] { return backend_->open_dialogs().size() == 1; }));
  });
  auto answer = waited.get_future();
  ASSERT_EQ(answer.wait_for(5s), std::future_status::ready) << "the waiting caller hangs";
  worker.join();
  auto result = answer.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "the event loop has ended");
}

TEST_F(BackendGui, TheInspectorOpensAndCloses) {
  run(home(), [&](App&, GtkWebviewWindow& window) {
    ASSERT_TRUE(wait_for_page(window.web_view(), home()));
    EXPECT_FALSE(window.is_devtools_open());
    window.open_devtools();
    EXPECT_TRUE(pump_until([&] { return window.is_devtools_open(); }));
    window.close_devtools();
    EXPECT_TRUE(pump_until([&] { return !window.is_devtools_open(); }));
  });
}

TEST_F(BackendGui, NewWindowRequestsFollowTheHandler) {
  std::vector<std::string> asked;
  auto handler = [&](const Url& url, const WindowFeatures&) {
    asked.push_back(url.text);
    return url.host == "127.0.0.1" ? NewWindowResponse::allow : NewWindowResponse::deny;
  };
  run(
      home(),
      [&](App&, GtkWebviewWindow& window) {
        WebKitWebView* view = window.web_view();
        ASSERT_TRUE(wait_for_page(view, home()));
        std::string denied = server_->url("localhost", "/popup");
        std::string allowed = server_->url("127.0.0.1", "/popup");
        run_js(view, "window.open('" + denied + "'); return 0;");
        run_js(view, "const a = document.createElement('a'); a.href = '" + denied +
                         "'; a.target = '_blank'; document.body.append(a); a.click(); return 0;");
        pump_for(500ms);
        EXPECT_EQ(popups(view), 0);
        EXPECT_EQ(asked, (std::vector<std::string>{denied, denied}));
        run_js(view, "window.open('" + allowed + "'); return 0;");
        EXPECT_TRUE(pump_until([&] { return popups(view) == 1; }));
        EXPECT_EQ(asked.back(), allowed);
        EXPECT_EQ(*call_js(view, "return location.href;"), home()) << "the requesting page stays";
      },
      handler);
}

TEST_F(BackendGui, WindowsAreFoundByLabelAndReloadEvaluateAndFocusAsAsked) {
  run(home(), [&](App& app, GtkWebviewWindow& window) {
    WebKitWebView* view = window.web_view();
    ASSERT_TRUE(wait_for_page(view, home()));
    EXPECT_EQ(app.get_webview_window("main").get(), &window);
    EXPECT_EQ(app.get_webview_window("other"), nullptr);
    int width = 0, height = 0;
    gtk_window_get_size(window.gtk_window(), &width, &height);
    EXPECT_EQ(width, 800);
    EXPECT_EQ(height, 600);

    ASSERT_TRUE(window.eval("document.title = 'changed'; window.mark = 1;"));
    EXPECT_TRUE(pump_until([&] { return *call_js(view, "return document.title;") == "changed"; }));
    ASSERT_TRUE(window.reload());
    EXPECT_TRUE(pump_until([&] {
      auto mark = call_js(view, "return typeof window.mark;", 1s);
      return mark && *mark == "undefined";
    }));

    auto second =
        app.create_webview_window({.label = "second", .url = *Url::parse(server_->url("localhost", "/plain"))});
    ASSERT_TRUE(second);
    auto* other = dynamic_cast<GtkWebviewWindow*>(second->get());
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(other->gtk_window())); }));
    ASSERT_TRUE(window.set_focus());
    EXPECT_TRUE(pump_until([&] { return gtk_window_is_active(window.gtk_window()); })) << "not brought to the front";
    ASSERT_TRUE(other->set_focus());
    EXPECT_TRUE(pump_until([&] { return gtk_window_is_active(other->gtk_window()); }));

    // A hidden window stays hidden.
    gtk_widget_hide(GTK_WIDGET(window.gtk_window()));
    ASSERT_TRUE(window.set_focus());
    pump_for(200ms);
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(window.gtk_window())));

    // A closed window answers with an error; the application still has the other one.
    other->close();
    EXPECT_EQ(other->reload().error().message, "the window `second` has been closed");
    EXPECT_EQ(app.get_webview_window("second"), nullptr);
  });
}

// An installation runs the clean-up before it ends the process from a worker thread, while the loop
// still runs: nothing of GTK may be touched from there, and the windows go with the process.
TEST_F(BackendGui, TheCleanUpRunFromAWorkerLeavesTheLoopsWindowsAlone) {
  run(home(), [&](App& app, GtkWebviewWindow& window) {
    ASSERT_TRUE(wait_for_page(window.web_view(), home()));
    std::atomic<bool> done = false;
    app.spawn([&] {
      app.cleanup_before_exit();
      done = true;
    });
    ASSERT_TRUE(pump_until([&] { return done.load(); }));
    EXPECT_EQ(app.get_webview_window("main").get(), &window);
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window.gtk_window())));
    ASSERT_TRUE(window.eval("document.title = 'still here';"));
    EXPECT_TRUE(pump_until([&] { return *call_js(window.web_view(), "return document.title;") == "still here"; }));
  });
}

TEST_F(BackendGui, WorkPostedToALoopThatNeverRanIsDroppedWithTheBackend) {
  bool ran = false;
  {
    auto unused = GtkBackend::create();
    ASSERT_TRUE(unused);
    EXPECT_TRUE((*unused)->post([&ran] { ran = true; }));
  }
  // The next loop neither runs it nor reaches the gone backend.
  run(home(), [&](App&, GtkWebviewWindow&) { pump_for(100ms); });
  EXPECT_FALSE(ran);
}

TEST_F(BackendGui, ClosingTheLastWindowEndsTheLoop) {
  auto backend = GtkBackend::create();
  ASSERT_TRUE(backend);
  Builder builder;
  builder.setup([](App& app) -> Result<void> {
    auto window = app.create_webview_window({.label = "main", .url = *Url::parse(home())});
    if (!window) return std::unexpected(window.error());
    EXPECT_FALSE(app.create_webview_window({.label = "main", .url = *Url::parse(home())}));
    auto* gtk_window = dynamic_cast<GtkWebviewWindow*>(window->get());
    // Closed as the user would, once the loop runs.
    g_timeout_add(
        300,
        [](gpointer w) -> gboolean {
          gtk_window_close(GTK_WINDOW(w));
          return G_SOURCE_REMOVE;
        },
        gtk_window->gtk_window());
    return {};
  });
  auto app = std::move(builder).build(test_context(), std::move(*backend));
  ASSERT_TRUE(app);
  std::vector<RunEvent::Kind> events;
  EXPECT_EQ((*app)->run_return([&](App&, const RunEvent& event) { events.push_back(event.kind); }), 0);
  EXPECT_EQ(events,
            (std::vector<RunEvent::Kind>{RunEvent::Kind::ready, RunEvent::Kind::exit_requested, RunEvent::Kind::exit}));
  EXPECT_TRUE((*app)->window_labels().empty());
}

}  // namespace
