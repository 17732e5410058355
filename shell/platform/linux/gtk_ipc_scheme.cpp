// The ipc:// scheme, the engine's side of the command bridge: a page's request becomes a
// BridgeRequest, its body is read a chunk at a time (or taken from the bodies sent ahead of it),
// and its answer finishes the request, or reaches the page beside it when it is large.

#include <algorithm>
#include <span>
#include <utility>

#include <fcntl.h>
#include <libsoup/soup.h>
#include <sys/stat.h>
#include <unistd.h>

#include "shell/core/bridge/transport.h"
#include "shell/core/runtime/file.h"
#include "shell/platform/linux/gobject_ref.h"
#include "shell/platform/linux/gtk_backend.h"
#include "shell/platform/linux/gtk_ipc_scheme.h"
#include "shell/platform/linux/gtk_scheme_response.h"
#include "shell/platform/linux/gtk_webview_window.h"

namespace shell::linux_gtk {

struct GtkBackend::StagedFile {
  std::string origin;
  Fd fd;
  std::size_t size = 0;
  gint64 staged_at = 0;  // monotonic microseconds
};

namespace {

// A GObject reference that may be dropped on any thread: off the loop thread the release is
// handed to the loop (where WebKit objects must be released).
struct LoopUnref {
  std::thread::id loop_thread;
  void operator()(gpointer object) const {
    if (std::this_thread::get_id() == loop_thread) {
      g_object_unref(object);
    } else {
      g_idle_add(
          [](gpointer o) -> gboolean {
            g_object_unref(o);
            return G_SOURCE_REMOVE;
          },
          object);
    }
  }
};
using SharedRequest = std::shared_ptr<WebKitURISchemeRequest>;

// Puts an answer held in a file into memory for the response, which the engine reads from
// memory; an answer that cannot be read becomes the page's error.
void load_answer_file(BridgeAnswer& answer) {
  if (!answer.file) return;
  auto bytes = read_bytes(*answer.file);
  answer.file.reset();
  if (bytes) {
    answer.body = std::move(*bytes);
    return;
  }
  const std::string text = page_json(nlohmann::json("failed to read the answer: " + bytes.error().message));
  answer.status = 400;
  answer.content_type = "application/json";
  answer.body.assign(text.begin(), text.end());
}

void finish_answer(WebKitURISchemeRequest* request, BridgeAnswer answer) {
  load_answer_file(answer);
  // The engine takes the body over without a copy; it may let go of it on any thread.
  auto* owned = new Bytes(std::move(answer.body));
  auto body = GBytesRef::adopt(g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer data) { delete static_cast<Bytes*>(data); }, owned));
  finish_with(request, static_cast<guint>(answer.status), answer.content_type.c_str(), body.get(), answer.headers);
}

// Where a large answer may go beside its response: the page that asked (its webview's label and
// window when it asked) and the token its bridge named.
struct AnswerAside {
  std::optional<std::uint64_t> token;
  std::string caller;
  std::weak_ptr<GtkWebviewWindow> window;
};

// A body is read a chunk at a time, straight into the buffer that gathers it, so that a body over
// the limit is refused once that much has come, without reading the rest. What the engine's stream
// holds already is read at once, up to k_body_read_at_once in one turn of the loop; then it is
// asked for more with an asynchronous read, and the loop goes on until it answers.
constexpr gsize k_body_chunk = 64 * 1024;
constexpr std::size_t k_body_read_at_once = 1024 * 1024;

// Whom a body is read for: the calling webview's label and the window that had it when the read
// started, beside the backend's lifeline.
struct BodyCaller {
  std::shared_ptr<BackendLifeline> lifeline;
  std::string label;
  std::weak_ptr<GtkWebviewWindow> window;

  // Whether the body is still wanted: its read (`cancel`) goes on, the backend lives and the label
  // still names the window that asked.
  bool still_wanted(GCancellable* cancel) const {
    if (g_cancellable_is_cancelled(cancel)) return false;
    std::lock_guard lock(lifeline->mutex);
    if (!lifeline->backend) return false;
    auto still = window.lock();
    return still && lifeline->backend->window(label) == still;
  }
};

// One body being read. Its chunks arrive on the loop's thread, possibly after the backend, the
// loop or the calling page has gone; then the read ends without a word and the command never runs
// (dropping `done` answers the request, which reaches nothing).
struct BodyRead {
  BodyCaller caller;
  GObjectRef<GCancellable> cancel;  // the lifeline's when the read started
  SharedRequest request;            // keeps the stream's source alive
  GObjectRef<GInputStream> stream;
  BodyCollector body;
  std::unique_ptr<BodyReceiver> receiver;

  ~BodyRead() { --caller.lifeline->reading; }

  bool still_wanted() const { return caller.still_wanted(cancel.get()); }

  void next_chunk(std::unique_ptr<BodyRead> self);
  void finish(Result<Bytes> result) {
    std::unique_ptr<BodyReceiver> finished = std::move(receiver);
    finished->body_read(std::move(result));
  }
};

std::string body_read_failure(const char* reason) {
  return std::string("failed to read the command's body: ") + reason;
}

void on_body_chunk(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<BodyRead> read(static_cast<BodyRead*>(data));
  GErrorOwned error;
  const gssize got = g_input_stream_read_finish(G_INPUT_STREAM(source), result, error.out());
  if (!read->still_wanted()) return;
  if (got < 0) {
    read->finish(fail(body_read_failure(error->message)));
    return;
  }
  if (got == 0) {
    read->finish(read->body.take());
    return;
  }
  if (auto kept = read->body.commit(static_cast<std::size_t>(got)); !kept) {
    read->finish(std::unexpected(std::move(kept.error())));
    return;
  }
  BodyRead* self = read.get();
  self->next_chunk(std::move(read));
}

void BodyRead::next_chunk(std::unique_ptr<BodyRead> self) {
  // The engine keeps a string or ArrayBuffer body in memory: what of it can be had without waiting
  // is taken here and now, because each asynchronous read costs a trip through the loop, which for
  // a small command is most of the bridge's own work. A large body leaves the loop a turn between
  // each k_body_read_at_once.
  GInputStream* source = stream.get();
  if (G_IS_POLLABLE_INPUT_STREAM(source) && g_pollable_input_stream_can_poll(G_POLLABLE_INPUT_STREAM(source))) {
    for (const std::size_t until = body.size() + k_body_read_at_once; body.size() < until;) {
      const std::span<std::uint8_t> room = body.room_at_end(k_body_chunk);
      GErrorOwned error;
      gssize got = g_pollable_input_stream_read_nonblocking(G_POLLABLE_INPUT_STREAM(source), room.data(), room.size(),
                                                            cancel.get(), error.out());
      if (got < 0) {
        if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) break;
        if (!still_wanted()) return;
        return finish(fail(body_read_failure(error->message)));
      }
      if (got == 0) return finish(body.take());
      if (auto kept = body.commit(static_cast<std::size_t>(got)); !kept) {
        return finish(std::unexpected(std::move(kept.error())));
      }
    }
  }
  // The room stays where it is until the read answers: nothing else touches the body meanwhile.
  const std::span<std::uint8_t> room = body.room_at_end(k_body_chunk);
  g_input_stream_read_async(source, room.data(), room.size(), G_PRIORITY_DEFAULT, cancel.get(), on_body_chunk,
                            self.release());
}

// Whether `answer` may go beside its response, as far as the answer itself tells: a success of
// bytes or JSON text, large enough, to a page that named a token. The page's string is made from
// UTF-8 that must be valid; the response road replaces what is not.
bool may_go_aside(const AnswerAside& aside, const BridgeAnswer& answer) {
  if (!aside.token || answer.status != 200 || answer.body_size() < k_min_answer_aside) return false;
  if (answer.content_type == "application/octet-stream") return true;
  return answer.content_type == "application/json" &&
         g_utf8_validate_len(reinterpret_cast<const char*>(answer.body.data()), static_cast<gssize>(answer.body.size()),
                             nullptr);
}

// The file that carries an answer aside: the answer's own file when it is held in one (no copy),
// else a new memory file with its bytes. The module reads the answer's length from it and takes
// nothing from a file that ends sooner. The answer's own file is handed on only as a descriptor
// open for reading alone, so that the descriptor itself writes nothing: the one it was opened with
// when it is so (the fs plug-in's files are), else the same file opened again for reading. (The web
// process runs as the user without a sandbox, so it could open the file itself anyway; a sandboxed
// one would need a sealed memory-file copy instead.)
std::optional<int> file_for(const BridgeAnswer& answer) {
  if (!answer.file) return memory_file_of(answer.body);
  const int held = answer.file->file().get();
  const int flags = ::fcntl(held, F_GETFL);
  if (flags < 0) return std::nullopt;
  const int copy = (flags & O_ACCMODE) == O_RDONLY
                       ? ::fcntl(held, F_DUPFD_CLOEXEC, 0)
                       : ::open(("/proc/self/fd/" + std::to_string(held)).c_str(), O_RDONLY | O_CLOEXEC);
  return copy >= 0 ? std::optional<int>(copy) : std::nullopt;
}

// An answer on its way to the loop, with the file that carries it made off the loop when it may go
// aside (-1: none).
struct ReadyAnswer {
  BridgeAnswer answer;
  bool aside = false;
  Fd file;

  ReadyAnswer(BridgeAnswer given, bool may_go_aside, int made)
      : answer(std::move(given)), aside(may_go_aside), file(made) {}
};

// Finishes `request` with `ready`'s answer: a large one is handed to the asking page's bridge
// through the module and the response only says so; whatever the page did not take travels in the
// response. The answer goes only to the webview that sent the request, and only while it is still
// the window that had the caller's label then; the page there takes only a token it is waiting
// for, so a page that came after the one that asked takes nothing. Event-loop thread only.
void finish_or_hand_aside(GtkBackend& backend, const std::shared_ptr<BackendLifeline>& lifeline,
                          const SharedRequest& request, const AnswerAside& aside, ReadyAnswer ready) {
  std::shared_ptr<GtkWebviewWindow> window = ready.aside ? aside.window.lock() : nullptr;
  if (!window || backend.window(aside.caller) != window ||
      window->web_view() != webkit_uri_scheme_request_get_web_view(request.get())) {
    finish_answer(request.get(), std::move(ready.answer));
    return;
  }
  if (!ready.file.is_open()) {
    auto made = file_for(ready.answer);
    if (!made) {
      finish_answer(request.get(), std::move(ready.answer));
      return;
    }
    ready.file = Fd(*made);
  }
  const bool json_text = ready.answer.content_type == "application/json";
  const std::size_t size = ready.answer.body_size();
  auto held = std::make_shared<BridgeAnswer>(std::move(ready.answer));
  auto replied = [lifeline, request, held](bool handed) {
    {
      std::lock_guard lock(lifeline->mutex);
      if (!lifeline->backend) return;
    }
    if (!handed) {
      finish_answer(request.get(), std::move(*held));
      return;
    }
    ++lifeline->answers_aside;
    finish_with(request.get(), 200, std::string(k_answer_delivered_type).c_str(),
                GBytesRef::adopt(g_bytes_new_static("", 0)).get(), held->headers);
  };
  if (!window->send_answer(*aside.token, json_text, size, ready.file.release(), std::move(replied))) {
    finish_answer(request.get(), std::move(*held));
  }
}

// The body of a request as the engine holds it, read a chunk at a time once the core asks for it.
class EngineBody final : public BodySource {
 public:
  EngineBody(BodyCaller caller, SharedRequest request, std::size_t most)
      : caller_(std::move(caller)), request_(std::move(request)), most_(most) {}

  void read(std::size_t limit, std::unique_ptr<BodyReceiver> receiver) override {
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request_.get());
    if (!stream) return receiver->body_read(Bytes{});
    std::unique_ptr<BodyRead> read(new BodyRead{.caller = caller_,
                                                .cancel = ref(caller_.lifeline->reads.get()),
                                                .request = request_,
                                                .stream = adopt(stream),
                                                .body = BodyCollector(std::min(limit, most_)),
                                                .receiver = std::move(receiver)});
    ++caller_.lifeline->reading;
    BodyRead* first = read.get();
    first->next_chunk(std::move(read));
  }

 private:
  BodyCaller caller_;
  SharedRequest request_;
  std::size_t most_;
};

// A body that the page's module sent ahead of its request (see GtkBackend::stage_body), given only
// to a request whose Origin is the origin of the page that sent it; none: no body was waiting
// under the token the request named. The body stays in its memory file: the command gets the file,
// as long as it is when the command takes it, and the bytes are copied only where they go.
class StagedBody final : public BodySource {
 public:
  StagedBody(BodyCaller caller, std::shared_ptr<GtkBackend::StagedFile> staged, std::optional<std::string> origin,
             std::size_t most)
      : caller_(std::move(caller)), staged_(std::move(staged)), origin_(std::move(origin)), most_(most) {}

  void read(std::size_t limit, std::unique_ptr<BodyReceiver> receiver) override {
    if (!staged_ || !origin_ || staged_->origin != *origin_) {
      return receiver->body_read(fail(std::string(k_body_not_from_caller)));
    }
    ++caller_.lifeline->bodies_aside;
    limit = std::min(limit, most_);
    struct stat status {};
    if (::fstat(staged_->fd.get(), &status) != 0)
      return receiver->body_read(fail(body_read_failure(g_strerror(errno))));
    const auto size = static_cast<std::size_t>(status.st_size);
    if (size > limit) return receiver->body_read(fail(arguments_too_large(limit)));
    receiver->body_in_file(FileBytes(std::move(staged_->fd), size));
  }

 private:
  BodyCaller caller_;
  std::shared_ptr<GtkBackend::StagedFile> staged_;
  std::optional<std::string> origin_;
  std::size_t most_;
};

// Where the answer to a request goes. Finished on the loop's thread: at once when the answer is
// given there, else posted to it. Once the backend has gone, so has the page, and the answer is
// dropped. An answer that may go aside gets the file that carries it on the answering thread, so
// that copying a large answer into a memory file holds the loop up only when the loop itself
// answered. It answers once, and gives its hold on the request to the answer: the request is then
// let go on the loop's thread, not (through LoopUnref) by one more trip through the loop.
class SchemeResponder final : public BridgeResponder {
 public:
  SchemeResponder(std::shared_ptr<BackendLifeline> lifeline, SharedRequest request, AnswerAside aside,
                  std::thread::id loop)
      : lifeline_(std::move(lifeline)), request_(std::move(request)), aside_(std::move(aside)), loop_(loop) {}

  void respond(BridgeAnswer answer) override {
    const bool on_loop = std::this_thread::get_id() == loop_;
    const bool go_aside = may_go_aside(aside_, answer);
    std::optional<int> made = go_aside && !on_loop ? file_for(answer) : std::nullopt;
    // An answer held in a file that goes in the response is read here, off the loop where it can be.
    if (!go_aside) load_answer_file(answer);
    ReadyAnswer ready(std::move(answer), go_aside, made.value_or(-1));
    std::unique_lock lock(lifeline_->mutex);
    GtkBackend* backend = lifeline_->backend;
    if (!backend || !request_) return;
    if (on_loop) {
      lock.unlock();
      SharedRequest request = std::move(request_);
      finish_or_hand_aside(*backend, lifeline_, request, aside_, std::move(ready));
      return;
    }
    backend->post([backend, lifeline = lifeline_, request = std::move(request_), aside = aside_,
                   ready = std::move(ready)]() mutable {
      finish_or_hand_aside(*backend, lifeline, request, aside, std::move(ready));
    });
  }

 private:
  std::shared_ptr<BackendLifeline> lifeline_;
  SharedRequest request_;
  AnswerAside aside_;
  std::thread::id loop_;
};

// The request's header `name`; none when it has none.
std::optional<std::string> header_of(SoupMessageHeaders* headers, std::string_view name) {
  const char* value = headers ? soup_message_headers_get_one(headers, std::string(name).c_str()) : nullptr;
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// The request's argument headers (k_arg_header_prefix), name and value whole, in their order.
std::vector<std::pair<std::string, std::string>> arg_headers_of(SoupMessageHeaders* headers) {
  std::vector<std::pair<std::string, std::string>> found;
  if (!headers) return found;
  soup_message_headers_foreach(
      headers,
      [](const char* name, const char* value, gpointer data) {
        if (g_ascii_strncasecmp(name, k_arg_header_prefix.data(), k_arg_header_prefix.size()) != 0) return;
        static_cast<std::vector<std::pair<std::string, std::string>>*>(data)->emplace_back(name, value);
      },
      &found);
  return found;
}

}  // namespace

Result<GtkBackend::Staging> GtkBackend::stage_body(const std::string& label, std::uint64_t token,
                                                   std::string_view page_uri, int fd) {
  auto staged = std::make_shared<StagedFile>();
  staged->fd = Fd(fd);
  auto origin = origin_of_page(page_uri);
  if (!origin || !windows_.contains(label)) return Staging::refused;
  struct stat status {};
  if (::fstat(staged->fd.get(), &status) != 0) return Staging::refused;
  staged->size = static_cast<std::size_t>(status.st_size);
  if (staged->size > options_.max_body_bytes) return fail(arguments_too_large(options_.max_body_bytes));
  expire_staged_bodies();
  std::size_t count = 0;
  std::size_t bytes = 0;
  for (const auto& [key, waiting] : staged_bodies_) {
    if (key.first != label) continue;
    ++count;
    bytes += waiting->size;
  }
  if (count >= k_max_staged_bodies ||
      staged->size > options_.max_staged_bytes - std::min(bytes, options_.max_staged_bytes)) {
    return fail("too many command bodies wait for their requests (at most " + std::to_string(k_max_staged_bodies) +
                " bodies of " + std::to_string(options_.max_staged_bytes) + " bytes in all per page)");
  }
  staged->origin = std::move(*origin);
  staged->staged_at = g_get_monotonic_time();
  staged_bodies_.insert_or_assign(std::pair{label, token}, std::move(staged));
  if (!staged_expiry_source_) {
    staged_expiry_source_ = g_timeout_add_seconds(
        k_staged_body_seconds,
        [](gpointer data) -> gboolean {
          auto* self = static_cast<GtkBackend*>(data);
          if (self->expire_staged_bodies()) return G_SOURCE_CONTINUE;
          self->staged_expiry_source_ = 0;
          return G_SOURCE_REMOVE;
        },
        this);
  }
  return Staging::staged;
}

bool GtkBackend::expire_staged_bodies() {
  const gint64 oldest = g_get_monotonic_time() - gint64(k_staged_body_seconds) * G_USEC_PER_SEC;
  std::erase_if(staged_bodies_, [&](const auto& entry) { return entry.second->staged_at <= oldest; });
  return !staged_bodies_.empty();
}

void GtkBackend::drop_staged_bodies(const std::string& label) {
  std::erase_if(staged_bodies_, [&](const auto& entry) { return entry.first.first == label; });
}

std::size_t GtkBackend::body_reads() const { return lifeline_->reading; }
std::size_t GtkBackend::answers_handed_aside() const { return lifeline_->answers_aside; }
std::size_t GtkBackend::bodies_taken_aside() const { return lifeline_->bodies_aside; }

void GtkBackend::on_ipc_request(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<GtkBackend*>(self)->handle_ipc_request(request);
}

void GtkBackend::handle_ipc_request(WebKitURISchemeRequest* request) {
  SharedRequest shared(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), LoopUnref{loop_thread_});
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  // The window whose webview sent the request; none for a page in no window of the application.
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  std::string label;
  std::shared_ptr<GtkWebviewWindow> caller;
  for (const auto& [name, window] : windows_) {
    if (window->web_view() != view) continue;
    label = name;
    caller = window;
  }
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<std::string> origin = header_of(headers, "Origin");
  std::optional<std::string> content_type;
  if (const char* type = headers ? soup_message_headers_get_content_type(headers, nullptr) : nullptr)
    content_type = type;
  std::optional<std::uint64_t> answer_token_named;
  if (auto token = header_of(headers, k_answer_header)) answer_token_named = answer_token(*token);

  std::unique_ptr<BodySource> body;
  const BodyCaller body_caller{.lifeline = lifeline_, .label = label, .window = caller};
  if (auto body_named = header_of(headers, k_body_header); caller && body_named) {
    // The body came ahead: taken now, so that nothing of it stays behind whatever the answer.
    std::shared_ptr<StagedFile> staged;
    if (auto token = answer_token(*body_named)) {
      if (auto it = staged_bodies_.find(std::pair{label, *token}); it != staged_bodies_.end()) {
        staged = std::move(it->second);
        staged_bodies_.erase(it);
      }
    }
    content_type = "application/octet-stream";
    body = std::make_unique<StagedBody>(body_caller, std::move(staged), origin, options_.max_body_bytes);
  } else if (caller) {
    body = std::make_unique<EngineBody>(body_caller, shared, options_.max_body_bytes);
  }

  BridgeRequest bridge{
      .method = method ? method : "",
      .path = path ? path : "",
      .origin = std::move(origin),
      .content_type = std::move(content_type),
      .mark = header_of(headers, k_bridge_mark_header),
      .arg_headers = arg_headers_of(headers),
      .caller = caller ? std::optional<std::string>(label) : std::nullopt,
      .page_origin = caller ? caller->page_origin() : std::nullopt,
      .body = std::move(body),
      .batch_place = header_of(headers, k_batch_header),
  };
  auto responder = std::make_unique<SchemeResponder>(
      lifeline_, std::move(shared), AnswerAside{.token = answer_token_named, .caller = label, .window = caller},
      loop_thread_);
  if (auto command = serve_bridge_request(std::move(bridge), std::move(responder), host_)) {
    host_->dispatch(std::move(*command));
  }
}

}  // namespace shell::linux_gtk
