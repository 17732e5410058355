#pragma once

// A page's request on the ipc scheme and the answer it gets, whatever engine carries them. The
// rules (who may call, which requests run a command, what the page gets back) live here, so that
// a backend only turns its engine's request into a BridgeRequest (with a BodySource that reads its
// body) and writes the BridgeAnswer that its BridgeResponder gets back.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/core/access/access.h"
#include "shell/core/base/error.h"
#include "shell/core/bridge/command_request.h"
#include "shell/core/bridge/invocation.h"
#include "shell/core/runtime/spare_buffer.h"

namespace shell {

// The scheme of the pages the shell serves itself.
inline constexpr std::string_view k_app_scheme = "pelsor";
inline constexpr std::string_view k_ipc_scheme = "ipc";

// Takes a request's body once it has been read. Owned by the read, which drops it unrun when the
// read gave up (the calling page, its window or the loop went): the command is then given up.
class BodyReceiver {
 public:
  virtual ~BodyReceiver() = default;
  // The whole body, or why it could not be read. Event-loop thread only.
  virtual void body_read(Result<Bytes> body) = 0;
  // The whole body as a file holds it (one that came beside its request), handed on unread.
  // Event-loop thread only.
  virtual void body_in_file(FileBytes body) = 0;
};

// A request's body as the platform backend holds it, not read yet. Implemented by the backend.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // Reads the whole body (empty when it has none) and hands it to `receiver` on the event-loop
  // thread, at once or later; a body longer than `limit` bytes (or than the backend's own limit,
  // whichever is smaller) is refused with arguments_too_large as soon as that much has arrived.
  // Called at most once, on the event-loop thread, and only for a command that passed the access
  // check and that a handler takes: the body of a refused request is never touched. The source
  // may go as soon as read() returns; a read still under way keeps what it needs.
  virtual void read(std::size_t limit, std::unique_ptr<BodyReceiver> receiver) = 0;
};

// The refusal of a body longer than `limit` bytes, given as soon as that many have arrived.
std::string arguments_too_large(std::size_t limit);

// Gathers a body that arrives a chunk at a time into one buffer, refusing it as soon as it would
// pass `limit` bytes, so that a page cannot make the program hold more than that for it. Chunks
// are read straight into the buffer: room_at_end() gives the place, commit() keeps what was
// written there. A body longer than k_body_from_spare bytes is gathered in the buffer kept for
// request bodies when that one is free (see spare_request_bodies).
class BodyCollector {
 public:
  explicit BodyCollector(std::size_t limit) : limit_(limit) {}

  // Room for the next chunk at the end of the body, valid until the next call: what the buffer has
  // free already when that is at least k_least_room, else as much as the body holds so far and at
  // least k_first_room; never more than `most` bytes, nor more than one byte past the limit (enough
  // to tell that the body is too long).
  std::span<std::uint8_t> room_at_end(std::size_t most);
  static constexpr std::size_t k_first_room = 16 * 1024;
  static constexpr std::size_t k_least_room = 1024;
  // Keeps the first `used` bytes written into the room. Fails with arguments_too_large when the
  // body would then be longer than the limit; nothing of that chunk is kept.
  Result<void> commit(std::size_t used);
  std::size_t size() const { return filled_; }
  // How many more bytes it takes.
  std::size_t room() const { return limit_ - filled_; }
  Bytes take();

 private:
  std::size_t limit_;
  std::size_t filled_ = 0;
  Bytes body_;  // the body's filled_ bytes, then the room last given
};

// Bodies longer than this are gathered in the buffer kept for request bodies, which keeps one of
// up to k_kept_body_buffer bytes: a page that sends batch after batch has each read into memory
// written before (see shell/core/runtime/spare_buffer.h).
inline constexpr std::size_t k_body_from_spare = 64 * 1024;
inline constexpr std::size_t k_kept_body_buffer = 2 * 1024 * 1024;
SpareBuffer& spare_request_bodies();

// Text bodies up to this size are turned into arguments on the event-loop thread: parsing them
// takes less time than handing them to a worker and back. Longer ones are parsed off the loop.
inline constexpr std::size_t k_max_body_decoded_on_loop = 64 * 1024;

// The header by which the page-side bridge marks its requests, and the value it carries: random
// for each run of the program and known only to the bridge's own closure in each page. Asking
// WebKitGTK 2.50 for a body made of a Blob (a Blob, File or FormData with one, sent by any frame
// with fetch or a form) ends the program inside the engine, and nothing the engine shows before
// the body is read tells such a body from a string or ArrayBuffer (the headers are the same or
// page-set, and there is no length). The bridge only ever sends a string or an ArrayBuffer, so a
// request is served only when it bears the mark; any other is refused unread.
inline constexpr std::string_view k_bridge_mark_header = "X-Pelsor-Bridge";
const std::string& bridge_mark();

// Headers by which page script sends named arguments beside a raw-bytes body: the bridge sends
// each header a page names as this prefix + name, its value percent-encoded. Only headers of this
// prefix reach a command, so the mark above cannot be set through them.
inline constexpr std::string_view k_arg_header_prefix = "X-Pelsor-Arg-";

// Large answers may reach a page beside the request rather than in its response, when the
// platform can hand them to the page's bridge itself (in one piece, where the engine reads a
// response in small chunks). The main frame's bridge names each request by a random token in this
// header; an answer of at least k_min_answer_aside bytes is then handed to that page under the
// token, and the response carries only k_answer_delivered_type. Answers the page could not take
// travel in the response as usual.
inline constexpr std::string_view k_answer_header = "X-Pelsor-Answer";
inline constexpr std::string_view k_answer_delivered_type = "application/x-pelsor-delivered";
inline constexpr std::size_t k_min_answer_aside = 64 * 1024;

// The token of a k_answer_header value: a decimal number from 1 to 2^53 - 1 (what a page's number
// holds exactly); none for anything else.
std::optional<std::uint64_t> answer_token(std::string_view header);

// A large raw-bytes body may likewise travel beside its request: the main frame's bridge hands it
// to the platform first, under a random token (same form as the answer's) that the request then
// names in this header instead of carrying the body. The body is taken only for a request from the
// same webview whose Origin is the origin of the page that handed it over; any other request
// naming a token is refused with k_body_not_from_caller.
inline constexpr std::string_view k_body_header = "X-Pelsor-Body";
inline constexpr std::string_view k_body_not_from_caller = "the command's body did not come from the calling page";

// The origin that the engine names in the Origin header of requests from a page at `url`
// ("pelsor://localhost", "http://127.0.0.1:8080"); none for an address without a host.
std::optional<std::string> origin_of_page(std::string_view url);

// The path of a request that carries several calls a page issued in the same turn, and the
// command name it reaches the core with. It is no command of a plug-in or of the application:
// those hold a ':' (plug-in commands) or are the application's own, none of which starts with '_'.
// Its text body is {"channel": <the page's answer channel>, "calls": [[<call id>, "<command>",
// <arguments>], ...]}, the arguments being an object or a list in place (the bridge puts short
// ones there, which cannot nest deep enough to make the batch too deep), or their JSON text as a
// string. The transport takes a batch only from the page now shown in
// the calling webview (its Origin is that page's), the core only from a page whose origin the
// access tables admit, both before the body is read; the body holds at most k_max_batch_calls
// calls and k_max_batch_body bytes. Each call then goes through the same checks and dispatch as a
// request of its own, and its answer goes to the answer channel; the request's own answer is null
// once the calls are taken, given before they are dispatched, or an error that no call ran for.
inline constexpr std::string_view k_batch_path = "/__batch__";
inline constexpr std::string_view k_batch_command = "__batch__";
inline constexpr std::size_t k_max_batch_calls = 1024;
inline constexpr std::size_t k_max_batch_body = 1024 * 1024;
inline constexpr std::string_view k_batch_not_from_page = "batches of commands are taken only from the page itself";
inline constexpr std::string_view k_batch_not_allowed = "batches of commands are not allowed from this origin";
// The page's bridge names each batch's place in this header, "<answer channel>:<number>" (numbered
// from 1 on the channel, both as page ids), and sends the next batch before the one before it is
// answered: the core then runs batches in the order of their numbers (batch_order.h). A batch
// without it takes its turn as it arrives; one whose header cannot be read is refused unread.
inline constexpr std::string_view k_batch_header = "X-Pelsor-Batch";
inline constexpr std::string_view k_invalid_batch_place = "invalid place of a batch of commands";
// The place a k_batch_header value names; none when it is malformed.
std::optional<CommandRequest::BatchPlace> batch_place(std::string_view header);

// The bridge's own channel commands (fetch and drop, see channel.h) are taken only from the page
// shown in the webview, whose channels they serve, and carry a few numbers: a longer body is
// refused as soon as this much has arrived.
inline constexpr std::size_t k_max_channel_command_body = 512;
inline constexpr std::string_view k_channel_not_from_page = "channel commands are taken only from the page itself";

struct BatchCall {
  std::uint64_t id = 0;
  Result<std::string> command;  // an error rejects this call only
  Result<Payload> args;         // likewise
};
struct BatchBody {
  std::uint64_t channel = 0;
  std::vector<BatchCall> calls;
};

// Fails when the body as a whole cannot be read or holds more than k_max_batch_calls entries; an
// entry whose id cannot be read is left out (there is nobody to answer), any other malformed entry
// is kept with its error.
Result<BatchBody> parse_batch_body(Bytes body);
// The same for a body already parsed as JSON; the arguments are moved out of it.
Result<BatchBody> parse_batch(nlohmann::json body);

// A call of a batch, sent by the page `origin` in webview `label`, as a request of its own whose
// answer goes to `answers`, its place on the batch's answer channel.
CommandRequest batch_request(BatchCall call, std::unique_ptr<AnswerSink> answers, const std::string& label,
                             const Origin& origin);

struct BridgeRequest {
  std::string method;                       // as the engine gives it; empty when it gives none
  std::string path;                         // the URL's path, still percent-encoded
  std::optional<std::string> origin;        // the Origin header; none when the request has none
  std::optional<std::string> content_type;  // the Content-Type header's media type
  std::optional<std::string> mark;          // the k_bridge_mark_header header
  // The request's k_arg_header_prefix headers as the engine gives them, name and value whole.
  std::vector<std::pair<std::string, std::string>> arg_headers;
  // The label of the webview whose page sent the request; none when that page is in no window
  // of the application (an allowed pop-up).
  std::optional<std::string> caller;
  // The origin of the page now shown in the caller's webview (its top-level document); none when
  // it has none. A batch is taken only when the request's Origin is this one.
  std::optional<std::string> page_origin;
  std::unique_ptr<BodySource> body = nullptr;             // none: the request has no body
  std::optional<std::string> batch_place = std::nullopt;  // the k_batch_header header
};

struct HttpHeader {
  std::string name;
  std::string value;
  friend bool operator==(const HttpHeader&, const HttpHeader&) = default;
};

struct BridgeAnswer {
  int status = 200;
  std::string content_type;
  std::vector<HttpHeader> headers;  // besides Content-Type, in order
  Bytes body;
  // The body held in a file instead of `body` (a large answer of raw bytes): the backend hands the
  // file on, or streams the response from it, rather than read it into memory.
  std::optional<FileBytes> file;

  std::size_t body_size() const { return file ? file->size() : body.size(); }
};

// Where the answer to one request goes. Implemented by the platform backend, which finishes the
// engine's request on the event-loop thread.
class BridgeResponder {
 public:
  virtual ~BridgeResponder() = default;
  // Called once per request, from any thread (on the event-loop thread and before
  // serve_bridge_request returns when the answer is known at once).
  virtual void respond(BridgeAnswer answer) = 0;
};

// The bridge is installed only in frames whose origin may use it. Before any script of a new
// document runs, the platform's code in the engine's web process asks with a GET of this path, out
// of page script's reach, and the engine names the frame's origin in the Origin header as for any
// command: "null" for a sandboxed frame, a data: document or another opaque origin, the parent's
// for an about:blank or srcdoc frame, which shares its parent's origin. The answer is
// k_bridge_admitted (status 200) when the frame gets the bridge; anything else means it does not.
inline constexpr std::string_view k_bridge_admission_path = "/__bridge__";
inline constexpr std::string_view k_bridge_admitted = "admitted";

// Applies the transport's rules to `request`. A request that runs no command is answered through
// `responder` at once: refused when it names no origin, no POST, no window of the application or
// no command, or when there is no application yet (`host` null); a preflight is answered without
// running anything; a GET of k_bridge_admission_path is answered with `host`'s judgement of its
// origin in the calling webview (no host, or no window of the application: not admitted). Every
// other request becomes the command returned, unread, whose answers go to `responder`: the backend
// hands it to the core (BackendHost::dispatch), which runs the access check before it reads the
// body. Event-loop thread only.
[[nodiscard]] std::optional<CommandRequest> serve_bridge_request(BridgeRequest request,
                                                                 std::unique_ptr<BridgeResponder> responder,
                                                                 const BridgeAdmission* host);

// The caller as the engine's Origin header names it: the shell's own pages are local, every other
// page (a sandboxed frame's "null" included) is remote with that origin.
Origin origin_from_header(std::string_view header);

// The command name of an ipc request path ("/plugin%3Asql%7Cexecute"); fails for a path that is
// empty or not properly percent-encoded.
Result<std::string> command_from_path(std::string_view path);

// A text body (the page sent a string) holds the arguments as JSON; anything else is raw bytes.
Result<Payload> payload_from_body(std::optional<std::string_view> content_type, Bytes body);

}  // namespace shell
