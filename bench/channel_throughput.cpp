// channel_throughput [JSON_MESSAGES] [BYTE_MESSAGES]: how fast the shell carries messages between
// page and native side, each way, for 1 KB JSON messages and for 16 MB byte messages, beside the
// engine's own means in the same run:
//   native → page: channel messages (Channel::send) against one evaluate_javascript per message
//                  (JSON) and against the page fetching the same bytes from the shell's scheme;
//   page → native: invoke() of a command against the engine's script message handler
//                  (window.webkit.messageHandlers…postMessage) with the same value.
// Needs a display: bench/channel_throughput.sh runs it on a private Xvfb.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/core/app/app.h"
#include "shell/core/bridge/args.h"
#include "shell/core/bridge/channel.h"
#include "shell/platform/linux/gtk_backend.h"
#include "shell/platform/linux/gtk_webview_window.h"
#include "bench/page_driver.h"
#include "tests/support/memory_assets.h"

namespace {

using pelsor::bench::run_js;
using pelsor::bench::wait_loaded;

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr std::size_t k_big = 16 * 1024 * 1024;

// A JSON message of about 1 KB.
Json kilobyte_message(int i) { return Json{{"i", i}, {"text", std::string(1000, 'k')}}; }

double seconds_of(const std::function<void()>& work) {
  auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// What the page sends through the engine's own message handler, counted on arrival.
struct PeerSink {
  std::size_t messages = 0;
  std::size_t bytes = 0;
};

void on_peer_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* sink = static_cast<PeerSink*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (jsc_value_is_array_buffer(value)) {
    gsize size = 0;
    jsc_value_array_buffer_get_data(value, &size);
    sink->bytes += size;
  } else {
    char* json = jsc_value_to_json(value, 0);
    sink->bytes += json ? std::strlen(json) : 0;
    g_free(json);
  }
  ++sink->messages;
}

std::size_t g_taken_bytes = 0;

}  // namespace

int main(int argc, char** argv) {
  const int json_messages = argc > 1 ? std::atoi(argv[1]) : 20000;
  const int byte_messages = argc > 2 ? std::atoi(argv[2]) : 16;

  std::string big(k_big, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i % 251);
  const std::map<std::string, std::string> files = {{"/index.html", "<!doctype html><title>bench</title>"},
                                                    {"/big.bin", big}};
  pelsor::testing::MemoryAssets assets(files);
  auto backend = shell::linux_gtk::GtkBackend::create({.assets = &assets});
  if (!backend) {
    std::fprintf(stderr, "%s\n", backend.error().message.c_str());
    return 1;
  }
  shell::Context context;
  context.config.identifier = "io.example.channel-bench";
  shell::Builder builder;
  const shell::Bytes big_bytes(big.begin(), big.end());
  // The shell's own scheme is a local page: the application's commands come from it unchecked.
  builder.invoke_handler(
      [&](shell::Invocation invocation) {
        const std::string& command = invocation.command;
        if (command == "send_json" || command == "send_bytes") {
          auto channel = shell::arg_channel(invocation, "channel");
          auto count = shell::arg_u32(invocation, "count");
          if (!channel || !count) return invocation.reply.reject("bad arguments"), true;
          bool bytes = command == "send_bytes";
          invocation.app->spawn([channel = *channel, count = *count, bytes, &big_bytes, reply = invocation.reply] {
            for (std::uint32_t i = 0; i < count; ++i) {
              if (bytes) {
                channel.send_bytes(big_bytes);
              } else {
                channel.send_json(kilobyte_message(static_cast<int>(i)));
              }
            }
            reply.resolve(count);
          });
          return true;
        }
        if (command == "take") {
          if (const auto* bytes = std::get_if<shell::Bytes>(&invocation.payload)) g_taken_bytes += bytes->size();
          invocation.reply.resolve(nullptr);
          return true;
        }
        return false;
      },
      {});

  int status = 0;
  builder.setup([&](shell::App& app) -> shell::Result<void> {
    auto window = app.create_webview_window({.label = "main", .url = *shell::Url::parse("pelsor://localhost/")});
    if (!window) return std::unexpected(window.error());
    auto* gtk_window = dynamic_cast<shell::linux_gtk::GtkWebviewWindow*>(window->get());
    WebKitWebView* view = gtk_window->web_view();
    PeerSink peer;
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
    g_signal_connect(content, "script-message-received::peer", G_CALLBACK(on_peer_message), &peer);
    webkit_user_content_manager_register_script_message_handler(content, "peer");
    try {
      wait_loaded(view, "pelsor://localhost/");
      const std::string n = std::to_string(json_messages);
      const std::string b = std::to_string(byte_messages);
      const double mb = static_cast<double>(k_big) * byte_messages / 1e6;
      run_js(view, R"(
        window.until = async (check) => { while (!check()) await new Promise(r => setTimeout(r, 0)); };
        window.kilobyte = (i) => ({i, text: 'k'.repeat(1000)});
        window.big = new Uint8Array(16777216).map((_, i) => i % 251).buffer;
        return 0;)");

      // ---- native → page, JSON ----
      double ours = seconds_of([&] {
        run_js(view, "let got = 0; const c = new __PELSOR_IPC__.Channel(m => { got++; });"
                     "await __PELSOR_IPC__.invoke('send_json', {channel: c, count: " + n + "});"
                     "await until(() => got >= " + n + "); c.close(); return got;");
      });
      run_js(view, "window.peer_got = 0; window.peer = (m) => { window.peer_got++; }; return 0;");
      double engine = seconds_of([&] {
        for (int i = 0; i < json_messages; ++i) {
          std::string script = "window.peer(" + kilobyte_message(i).dump() + ")";
          webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                              nullptr, nullptr, nullptr, nullptr);
        }
        run_js(view, "await until(() => window.peer_got >= " + n + "); return 0;");
      });
      std::printf("native→page  1 KB JSON   channel %9.0f msg/s   evaluate_javascript %9.0f msg/s   ratio %.2f\n",
                  json_messages / ours, json_messages / engine, engine / ours);

      // ---- native → page, bytes ----
      ours = seconds_of([&] {
        run_js(view, "let got = 0, ok = true; const c = new __PELSOR_IPC__.Channel(m => { got++;"
                     " ok = ok && m.byteLength === 16777216 && new Uint8Array(m)[1000] === 1000 % 251; });"
                     "await __PELSOR_IPC__.invoke('send_bytes', {channel: c, count: " + b + "});"
                     "await until(() => got >= " + b + "); c.close(); if (!ok) throw new Error('damaged'); return got;");
      });
      engine = seconds_of([&] {
        run_js(view, "for (let i = 0; i < " + b + "; i++) { const r = await fetch('pelsor://localhost/big.bin');"
                     " if ((await r.arrayBuffer()).byteLength !== 16777216) throw new Error('short'); } return 0;");
      });
      std::printf("native→page  16 MB bytes channel %9.1f MB/s    scheme fetch        %9.1f MB/s    ratio %.2f\n",
                  mb / ours, mb / engine, engine / ours);

      // ---- page → native, JSON ----
      ours = seconds_of([&] {
        run_js(view, "const all = []; for (let i = 0; i < " + n + "; i++) {"
                     " all.push(__PELSOR_IPC__.invoke('take', kilobyte(i)));"
                     " if (all.length === 64) { await Promise.all(all); all.length = 0; } }"
                     " await Promise.all(all); return 0;");
      });
      engine = seconds_of([&] {
        run_js(view, "for (let i = 0; i < " + n + "; i++) window.webkit.messageHandlers.peer.postMessage(kilobyte(i));"
                     " return 0;");
        while (peer.messages < static_cast<std::size_t>(json_messages)) g_main_context_iteration(nullptr, TRUE);
      });
      std::printf("page→native  1 KB JSON   invoke  %9.0f msg/s   postMessage         %9.0f msg/s   ratio %.2f\n",
                  json_messages / ours, json_messages / engine, engine / ours);

      // ---- page → native, bytes ----
      g_taken_bytes = 0;
      ours = seconds_of([&] {
        run_js(view, "for (let i = 0; i < " + b + "; i++) await __PELSOR_IPC__.invoke('take', window.big); return 0;");
      });
      if (g_taken_bytes != k_big * byte_messages) throw std::runtime_error("the command took too few bytes");
      peer.messages = 0;
      engine = seconds_of([&] {
        run_js(view, "for (let i = 0; i < " + b + "; i++) window.webkit.messageHandlers.peer.postMessage(window.big);"
                     " return 0;");
        while (peer.messages < static_cast<std::size_t>(byte_messages)) g_main_context_iteration(nullptr, TRUE);
      });
      std::printf("page→native  16 MB bytes invoke  %9.1f MB/s    postMessage         %9.1f MB/s    ratio %.2f\n",
                  mb / ours, mb / engine, engine / ours);
      std::printf("(ratio: the engine's time over the shell's; above 1 the shell is faster)\n");
    } catch (const std::exception& error) {
      std::fprintf(stderr, "bench failed: %s\n", error.what());
      status = 1;
    }
    app.exit(status);
    return {};
  });
  auto app = std::move(builder).build(std::move(context), std::move(*backend));
  if (!app) {
    std::fprintf(stderr, "%s\n", app.error().message.c_str());
    return 1;
  }
  return (*app)->run_return(nullptr);
}
