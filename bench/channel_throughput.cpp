// channel_throughput [JSON_MESSAGES] [BYTE_MESSAGES]: how fast the shell carries messages between
// page and native side, each way, for 1 KB JSON messages and for 16 MB byte messages, beside the
// engine's own means in the same run:
//   native → page: channel messages (Channel::send) against one evaluate_javascript per message
//                  (JSON), and against the page fetching the same bytes from a scheme whose handler
//                  answers from memory (bytes);
//   page → native: invoke() of a command against the engine's script message handler
//                  (window.webkit.messageHandlers…postMessage) with the same value.
// Every road proves that it carried the messages: the sender computes a tally of what it sends
// (count, total length and a hash, before the clock starts) and the receiver computes the same
// tally of what arrived, inside the timed run. A road whose tally differs, or that cannot carry the
// kind of message at all, is printed without a ratio, with the reason.
// Needs a display: bench/channel_throughput.sh runs it on a private Xvfb.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <libsoup/soup.h>

#include "bench/page_driver.h"
#include "shell/core/app/app.h"
#include "shell/core/bridge/args.h"
#include "shell/core/bridge/channel.h"
#include "shell/core/runtime/memory_file.h"
#include "shell/platform/linux/gtk_backend.h"
#include "shell/platform/linux/gtk_webview_window.h"
#include "tests/support/memory_assets.h"

namespace {

using pelsor::bench::run_js;
using pelsor::bench::wait_loaded;

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr std::size_t k_big = 16 * 1024 * 1024;
constexpr std::size_t k_text = 1000;

// What a receiver took in: how many messages, their total length (bytes, or characters of text)
// and a 32-bit FNV-1a hash folded over them in arrival order. The hash folds 32-bit units (a
// little-endian word of bytes, a byte of a short tail, a message's number, a character) so that
// page script computes it about as cheaply as native code; k_page_setup has the same in script.
struct Tally {
  std::uint64_t messages = 0;
  std::uint64_t length = 0;
  std::uint32_t hash = 2166136261u;

  void fold(std::uint32_t unit) { hash = (hash ^ unit) * 16777619u; }
  void text(std::uint32_t number, std::string_view text) {
    fold(number);
    for (unsigned char c : text) fold(c);  // the texts are ASCII: one byte is one character
    length += text.size();
    ++messages;
  }
  void bytes(const std::uint8_t* data, std::size_t size) {
    std::size_t i = 0;
    for (; i + 4 <= size; i += 4) {
      fold(static_cast<std::uint32_t>(data[i]) | static_cast<std::uint32_t>(data[i + 1]) << 8 |
           static_cast<std::uint32_t>(data[i + 2]) << 16 | static_cast<std::uint32_t>(data[i + 3]) << 24);
    }
    for (; i < size; ++i) fold(data[i]);
    length += size;
    ++messages;
  }
  static Tally of(const Json& json) {
    return {json.at("messages").get<std::uint64_t>(), json.at("length").get<std::uint64_t>(),
            json.at("hash").get<std::uint32_t>()};
  }
  bool operator==(const Tally&) const = default;
  std::string describe() const {
    char text[96];
    std::snprintf(text, sizeof text, "%llu messages, %llu long, hash %08x", static_cast<unsigned long long>(messages),
                  static_cast<unsigned long long>(length), hash);
    return text;
  }
};

// The same tally in page script, and what a page needs to drive the runs.
constexpr const char* k_page_setup = R"(
  window.Tally = class {
    constructor() { this.arrived = 0; this.messages = 0; this.length = 0; this.hash = 2166136261; }
    text(number, text) {
      this.arrived++;
      if (typeof number !== 'number' || typeof text !== 'string') return;
      let h = Math.imul(this.hash ^ number, 16777619);
      for (let k = 0; k < text.length; k++) h = Math.imul(h ^ text.charCodeAt(k), 16777619);
      this.hash = h >>> 0; this.length += text.length; this.messages++;
    }
    bytes(buffer) {
      this.arrived++;
      if (!(buffer instanceof ArrayBuffer)) return;
      const n = buffer.byteLength, words = new Uint32Array(buffer, 0, n >>> 2), tail = new Uint8Array(buffer, n & ~3);
      let h = this.hash;
      for (let k = 0; k < words.length; k++) h = Math.imul(h ^ words[k], 16777619);
      for (let k = 0; k < tail.length; k++) h = Math.imul(h ^ tail[k], 16777619);
      this.hash = h >>> 0; this.length += n; this.messages++;
    }
    get result() { return {messages: this.messages, length: this.length, hash: this.hash}; }
  };
  window.until = async (check) => { while (!check()) await new Promise(r => setTimeout(r, 0)); };
  // A different 1000-character text for each message, as kilobyte_message below makes them.
  let s = 7, pool = '';
  for (let k = 0; k < 2000; k++) {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    pool += String.fromCharCode(97 + (s >>> 24) % 26);
  }
  window.kilobyte = (i) => ({i, text: pool.substr(i % 1000, 1000)});
  // 16 MB of pseudo-random bytes.
  const words = new Uint32Array(16777216 / 4);
  s = 1;
  for (let k = 0; k < words.length; k++) { s = (Math.imul(s, 1664525) + 1013904223) >>> 0; words[k] = s; }
  window.big = words.buffer;
  // Bytes as base64 text, for a road that carries only text: the engine's own encoder when it has
  // one, else a binary string through btoa.
  window.native_base64 = typeof Uint8Array.prototype.toBase64 === 'function';
  window.base64 = (buffer) => {
    const all = new Uint8Array(buffer);
    if (native_base64) return all.toBase64();
    let binary = '';
    for (let k = 0; k < all.length; k += 32768) binary += String.fromCharCode.apply(null, all.subarray(k, k + 32768));
    return btoa(binary);
  };
  return native_base64;)";

// A message of about 1 KB: its number and a text that differs from message to message.
const std::string& text_pool() {
  static const std::string pool = [] {
    std::string text;
    std::uint32_t s = 7;
    for (int k = 0; k < 2000; ++k) {
      s = s * 1664525u + 1013904223u;
      text += static_cast<char>('a' + (s >> 24) % 26);
    }
    return text;
  }();
  return pool;
}
Json kilobyte_message(int i) {
  return Json{{"i", i}, {"text", text_pool().substr(static_cast<std::size_t>(i) % 1000, k_text)}};
}

shell::Bytes big_bytes() {
  shell::Bytes bytes(k_big);
  std::uint32_t s = 1;
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    s = s * 1664525u + 1013904223u;
    for (int b = 0; b < 4; ++b) bytes[i + b] = static_cast<std::uint8_t>(s >> (8 * b));
  }
  return bytes;
}

double seconds_of(const std::function<void()>& work) {
  auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The engine's floor for bytes the page pulls: a scheme whose handler answers every request with
// the same bytes straight from memory (nothing inflated, nothing copied), naming the caller's
// origin so that the page may read them.
void on_bytes_request(WebKitURISchemeRequest* request, gpointer data) {
  GBytes* body = static_cast<GBytes*>(data);
  const char* origin = nullptr;
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    origin = soup_message_headers_get_one(headers, "Origin");
  }
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_content_type(response, "application/octet-stream");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", "application/octet-stream");
  if (origin) soup_message_headers_append(headers, "Access-Control-Allow-Origin", origin);
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// What the page posts to the engine's script message handler, taken in by `take` as it arrives.
struct PeerSink {
  std::size_t arrived = 0;
  std::function<void(JSCValue*)> take;
};

void on_peer_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* sink = static_cast<PeerSink*>(data);
  ++sink->arrived;
  if (sink->take) sink->take(webkit_javascript_result_get_js_value(result));
}

// A message {i, text} as the engine hands it to native code.
void tally_object(Tally& tally, JSCValue* value) {
  if (!jsc_value_is_object(value)) return;
  JSCValue* number = jsc_value_object_get_property(value, "i");
  JSCValue* text = jsc_value_object_get_property(value, "text");
  if (jsc_value_is_number(number) && jsc_value_is_string(text)) {
    char* chars = jsc_value_to_string(text);
    tally.text(static_cast<std::uint32_t>(jsc_value_to_int32(number)), chars);
    g_free(chars);
  }
  g_object_unref(number);
  g_object_unref(text);
}

void tally_array_buffer(Tally& tally, JSCValue* value) {
  if (!jsc_value_is_array_buffer(value)) return;
  gsize size = 0;
  auto* data = static_cast<const std::uint8_t*>(jsc_value_array_buffer_get_data(value, &size));
  tally.bytes(data, size);
}

void tally_base64(Tally& tally, JSCValue* value) {
  if (!jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  gsize size = 0;
  const guchar* data = g_base64_decode_inplace(text, &size);
  tally.bytes(data, size);
  g_free(text);
}

// One road's run: how long it took and what its receiver counted.
struct Run {
  double seconds = 0;
  Tally got;
};

// `text` padded with spaces to `width` characters (the titles hold multi-byte arrows).
std::string padded(std::string_view text, std::size_t width) {
  std::size_t characters = 0;
  for (unsigned char c : text) characters += (c & 0xC0) != 0x80;
  return std::string(text) + std::string(characters < width ? width - characters : 0, ' ');
}

// Prints our road's rate, and each peer's rate with the ratio of its time to ours (above 1 the
// shell is faster) only when both delivered exactly what was sent.
struct Row {
  std::string title;
  double amount;  // messages or MB, what the rate counts
  const char* unit;
  Tally sent;
  bool ours_ok = false;
  double ours_seconds = 0;

  // False when our road did not deliver what was sent.
  bool ours(const char* road, const Run& run) {
    ours_ok = run.got == sent;
    ours_seconds = run.seconds;
    const std::string lead = padded(title, 26) + padded(road, 28);
    if (ours_ok) {
      std::printf("%s%10.1f %s\n", lead.c_str(), amount / run.seconds, unit);
    } else {
      std::printf("%sFAILED: delivered %s, sent %s\n", lead.c_str(), run.got.describe().c_str(),
                  sent.describe().c_str());
    }
    return ours_ok;
  }
  void peer(const char* road, const Run& run) {
    if (run.got != sent) return left_out(road, "delivered " + run.got.describe() + ", sent " + sent.describe());
    const std::string lead = padded("", 26) + padded(road, 28);
    if (ours_ok) {
      std::printf("%s%10.1f %-6s ratio %.2f\n", lead.c_str(), amount / run.seconds, unit, run.seconds / ours_seconds);
    } else {
      std::printf("%s%10.1f %s\n", lead.c_str(), amount / run.seconds, unit);
    }
  }
  void left_out(const char* road, const std::string& why) {
    std::printf("%sleft out: %s\n", (padded("", 26) + padded(road, 28)).c_str(), why.c_str());
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int json_messages = argc > 1 ? std::atoi(argv[1]) : 20000;
  const int byte_messages = argc > 2 ? std::atoi(argv[2]) : 16;
  if (json_messages <= 0 || byte_messages <= 0) {
    std::fprintf(stderr, "usage: channel_throughput [JSON_MESSAGES] [BYTE_MESSAGES], both above 0\n");
    return 2;
  }

  const shell::Bytes big = big_bytes();
  const std::map<std::string, std::string> files = {{"/index.html", "<!doctype html><title>bench</title>"}};
  pelsor::testing::MemoryAssets assets(files);
  auto backend = shell::linux_gtk::GtkBackend::create({.assets = &assets});
  if (!backend) {
    std::fprintf(stderr, "%s\n", backend.error().message.c_str());
    return 1;
  }
  GBytes* big_body = g_bytes_new_static(big.data(), big.size());
  WebKitWebContext* web_context = (*backend)->web_context();
  webkit_security_manager_register_uri_scheme_as_cors_enabled(webkit_web_context_get_security_manager(web_context),
                                                              "benchbytes");
  webkit_web_context_register_uri_scheme(web_context, "benchbytes", on_bytes_request, big_body, nullptr);

  shell::Context context;
  context.config.identifier = "io.example.channel-bench";
  shell::Builder builder;
  Tally taken;  // what the commands below took from the page
  // The shell's own scheme is a local page: the application's commands come from it unchecked.
  builder.invoke_handler(
      [&](shell::Invocation invocation) {
        const std::string& command = invocation.command;
        if (command == "send_json" || command == "send_bytes") {
          auto channel = shell::arg_channel(invocation, "channel");
          auto count = shell::arg_u32(invocation, "count");
          if (!channel || !count) return invocation.reply.reject("bad arguments"), true;
          bool bytes = command == "send_bytes";
          invocation.app->spawn([channel = *channel, count = *count, bytes, &big, reply = invocation.reply] {
            for (std::uint32_t i = 0; i < count; ++i) {
              if (bytes) {
                channel.send_bytes(big);
              } else {
                channel.send_json(kilobyte_message(static_cast<int>(i)));
              }
            }
            reply.resolve(count);
          });
          return true;
        }
        if (command == "take_json") {
          const auto* args = std::get_if<Json>(&invocation.payload);
          if (args && args->is_object() && args->contains("i") && args->contains("text") &&
              args->at("i").is_number_unsigned() && args->at("text").is_string()) {
            taken.text(args->at("i").get<std::uint32_t>(), args->at("text").get_ref<const std::string&>());
          }
          invocation.reply.resolve(nullptr);
          return true;
        }
        if (command == "take_bytes") {
          if (const auto* bytes = std::get_if<shell::Bytes>(&invocation.payload)) {
            taken.bytes(bytes->data(), bytes->size());
          } else if (const auto* file = std::get_if<shell::FileBytes>(&invocation.payload)) {
            // A large body comes in the memory file it was staged in: the receiver reads it to
            // check it, as a command that needs the bytes in memory would.
            if (auto read = shell::read_bytes(*file)) taken.bytes(read->data(), read->size());
          }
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
    // Runs `post` in the page and waits until `count` messages reached the script message handler.
    auto post_all = [&](const std::string& post, std::size_t count, std::function<void(JSCValue*)> take) {
      peer.arrived = 0;
      peer.take = std::move(take);
      run_js(view, post);
      while (peer.arrived < count) g_main_context_iteration(nullptr, TRUE);
      peer.take = nullptr;
    };
    try {
      wait_loaded(view, "pelsor://localhost/");
      const bool native_base64 = run_js(view, k_page_setup).get<bool>();
      const std::string n = std::to_string(json_messages);
      const std::string b = std::to_string(byte_messages);
      const double mb = static_cast<double>(k_big) * byte_messages / 1e6;

      // What native code sends, and what the page sends, tallied before any clock starts.
      Tally native_json;
      for (int i = 0; i < json_messages; ++i) {
        Json message = kilobyte_message(i);
        native_json.text(static_cast<std::uint32_t>(i), message["text"].get_ref<const std::string&>());
      }
      Tally native_bytes;
      const double native_check = seconds_of([&] {
        for (int i = 0; i < byte_messages; ++i) native_bytes.bytes(big.data(), big.size());
      });
      const Tally page_json = Tally::of(run_js(view, "const t = new Tally(); for (let i = 0; i < " + n +
                                                         "; i++) { const m = kilobyte(i); t.text(m.i, m.text); }"
                                                         " return t.result;"));
      Tally page_bytes;
      const double page_check = seconds_of([&] {
        page_bytes = Tally::of(
            run_js(view, "const t = new Tally(); for (let i = 0; i < " + b + "; i++) t.bytes(big); return t.result;"));
      });

      // ---- native → page, JSON ----
      Row row{"native→page  1 KB JSON", static_cast<double>(json_messages), "msg/s", native_json};
      Run run;
      run.seconds = seconds_of([&] {
        run.got = Tally::of(run_js(view,
                                   "const t = new Tally();"
                                   " const c = new __PELSOR_IPC__.Channel(m => t.text(m.i, m.text));"
                                   "await __PELSOR_IPC__.invoke('send_json', {channel: c, count: " +
                                       n +
                                       "});"
                                       "await until(() => t.arrived >= " +
                                       n + "); c.close(); return t.result;"));
      });
      if (!row.ours("channel", run)) status = 1;
      run_js(view, "window.peer_tally = new Tally(); window.peer = (m) => peer_tally.text(m.i, m.text); return 0;");
      run.seconds = seconds_of([&] {
        for (int i = 0; i < json_messages; ++i) {
          std::string script = "window.peer(" + kilobyte_message(i).dump() + ")";
          webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                              nullptr, nullptr, nullptr);
        }
        run.got =
            Tally::of(run_js(view, "await until(() => peer_tally.arrived >= " + n + "); return peer_tally.result;"));
      });
      row.peer("evaluate_javascript", run);

      // ---- native → page, bytes ----
      row = Row{"native→page  16 MB bytes", mb, "MB/s", native_bytes};
      run.seconds = seconds_of([&] {
        run.got = Tally::of(run_js(view,
                                   "const t = new Tally(); const c = new __PELSOR_IPC__.Channel(m => t.bytes(m));"
                                   "await __PELSOR_IPC__.invoke('send_bytes', {channel: c, count: " +
                                       b +
                                       "});"
                                       "await until(() => t.arrived >= " +
                                       b + "); c.close(); return t.result;"));
      });
      if (!row.ours("channel", run)) status = 1;
      run.seconds = seconds_of([&] {
        run.got =
            Tally::of(run_js(view, "const t = new Tally(); for (let i = 0; i < " + b +
                                       "; i++)"
                                       " t.bytes(await (await fetch('benchbytes://localhost/big')).arrayBuffer());"
                                       " return t.result;"));
      });
      row.peer("fetch from a memory scheme", run);

      // ---- page → native, JSON ----
      row = Row{"page→native  1 KB JSON", static_cast<double>(json_messages), "msg/s", page_json};
      taken = Tally{};
      run.seconds = seconds_of([&] {
        run_js(view, "const all = []; for (let i = 0; i < " + n +
                         "; i++) {"
                         " all.push(__PELSOR_IPC__.invoke('take_json', kilobyte(i)));"
                         " if (all.length === 64) { await Promise.all(all); all.length = 0; } }"
                         " await Promise.all(all); return 0;");
      });
      run.got = taken;
      if (!row.ours("invoke", run)) status = 1;
      run.got = Tally{};
      run.seconds = seconds_of([&] {
        post_all("for (let i = 0; i < " + n +
                     "; i++) window.webkit.messageHandlers.peer.postMessage(kilobyte(i));"
                     " return 0;",
                 static_cast<std::size_t>(json_messages), [&](JSCValue* value) { tally_object(run.got, value); });
      });
      row.peer("postMessage (object)", run);

      // ---- page → native, bytes ----
      row = Row{"page→native  16 MB bytes", mb, "MB/s", page_bytes};
      taken = Tally{};
      run.seconds = seconds_of([&] {
        run_js(view, "for (let i = 0; i < " + b + "; i++) await __PELSOR_IPC__.invoke('take_bytes', big); return 0;");
      });
      run.got = taken;
      if (!row.ours("invoke", run)) status = 1;
      // The script message handler is a peer for bytes only if an ArrayBuffer reaches native code as
      // one: a short probe decides before the long run.
      Tally probe_sent;
      const std::uint8_t probe[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
      probe_sent.bytes(probe, sizeof probe);
      Tally probe_got;
      std::string arrived_as;
      post_all(
          "window.webkit.messageHandlers.peer.postMessage(new Uint8Array([1, 2, 3, 4, 5, 6, 7, 8, 9]).buffer);"
          " return 0;",
          1, [&](JSCValue* value) {
            tally_array_buffer(probe_got, value);
            char* json = jsc_value_to_json(value, 0);
            arrived_as = json ? json : "undefined";
            g_free(json);
          });
      if (probe_got == probe_sent) {
        run.got = Tally{};
        run.seconds = seconds_of([&] {
          post_all("for (let i = 0; i < " + b + "; i++) window.webkit.messageHandlers.peer.postMessage(big); return 0;",
                   static_cast<std::size_t>(byte_messages),
                   [&](JSCValue* value) { tally_array_buffer(run.got, value); });
        });
        row.peer("postMessage (ArrayBuffer)", run);
      } else {
        row.left_out("postMessage (ArrayBuffer)",
                     "an ArrayBuffer reaches native code as " + arrived_as + ", not as bytes: it carries none");
      }
      // Base64 text does move the bytes: the page encodes each message and native code decodes it.
      run.got = Tally{};
      run.seconds = seconds_of([&] {
        post_all("for (let i = 0; i < " + b +
                     "; i++) window.webkit.messageHandlers.peer.postMessage(base64(big));"
                     " return 0;",
                 static_cast<std::size_t>(byte_messages), [&](JSCValue* value) { tally_base64(run.got, value); });
      });
      row.peer(native_base64 ? "postMessage (base64 text)" : "postMessage (base64, btoa)", run);

      std::printf("(the receivers' check alone, 16 MB bytes: page script %.1f MB/s, native code %.1f MB/s)\n",
                  mb / page_check, mb / native_check);
      std::printf(
          "(ratio: the peer's time over the shell's; above 1 the shell is faster. Every receiver checked the\n"
          " count, total length and FNV-1a hash of what arrived against the sender's, inside the timed run;\n"
          " a road that delivered anything else has no ratio)\n");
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
  const int exit_code = (*app)->run_return(nullptr);
  g_bytes_unref(big_body);
  return exit_code;
}
