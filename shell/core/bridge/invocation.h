#pragma once

// One command that page script sent over the bridge, and the way its answer goes back.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/core/access/access.h"
#include "shell/core/access/acl.h"
#include "shell/core/bridge/resources.h"

namespace shell {

class App;
class ChannelHub;

using Bytes = std::vector<std::uint8_t>;

// What a page sends as a command's arguments or receives as its answer: JSON, or raw bytes.
using Payload = std::variant<nlohmann::json, Bytes>;

// JSON text that a handler wrote itself, sent to the page as it stands: an answer written while
// it is produced (rows as they are read), or one whose object members must keep their order.
struct JsonText {
  Bytes text;
};

// What an answer carries; any payload converts to it.
struct AnswerBody : std::variant<nlohmann::json, Bytes, JsonText> {
  using variant::variant;
  AnswerBody(Payload payload)  // NOLINT(google-explicit-constructor): a payload is an answer
      : variant(std::visit([](auto&& value) -> variant { return std::move(value); }, std::move(payload))) {}
};

struct Answer {
  bool ok = true;
  AnswerBody body;
};

// The JSON text that reaches a page: text that is not UTF-8 is replaced rather than refused, so
// that a handler's answer always arrives.
std::string page_json(const nlohmann::json& value);

// Where an answer goes: set by the platform backend, which carries it to the page. Called on the
// thread that answers; the backend finishes the page's request on the event-loop thread.
using AnswerSink = std::function<void(Answer)>;

// The answer a page gets when a command's handler gave up its invocation without answering.
inline constexpr std::string_view k_unanswered_command = "the command ended without an answer";

// The one-shot reply path of an invocation. Copies share one channel: the first answer is
// delivered, later ones are dropped. Answers may be given from any thread.
class Reply {
 public:
  Reply() = default;
  explicit Reply(AnswerSink sink);

  // False when an answer was already given (or there is no channel).
  bool send(Answer answer) const;
  bool resolve(nlohmann::json value) const { return send({true, std::move(value)}); }
  bool resolve_bytes(Bytes bytes) const { return send({true, std::move(bytes)}); }
  // `text` must be valid JSON; it is not checked.
  bool resolve_json_text(Bytes text) const { return send({true, JsonText{std::move(text)}}); }
  // A failure whose value is the JSON string `message`.
  bool reject(std::string message) const { return send({false, nlohmann::json(std::move(message))}); }
  // Success with no value is answered null; an error with its text as a JSON string.
  bool respond(const Result<void>& result) const;
  bool respond(Result<nlohmann::json> result) const;

  bool answered() const;

 private:
  // A handler that drops its invocation without answering would leave the page waiting forever;
  // the last copy of the reply answers for it.
  struct Channel {
    AnswerSink sink;
    std::atomic<bool> answered{false};
    ~Channel();
  };
  std::shared_ptr<Channel> channel_;
};

// Reads a request's body and hands it to `done`, at once or later, on the event-loop thread (a
// large body is read without holding the loop up), or never when the page's window or the loop
// went away meanwhile. Called at most once, on the event-loop thread, and only for a command that
// passed the access check and that a handler takes: a refused command's body is never read.
// Turning a large body into arguments takes long, so the reader hands that work to `off_loop`,
// which runs `decode` away from the event-loop thread and gives its result to `done` back on it
// (or drops both when the loop has ended).
using PayloadDone = std::function<void(Result<Payload>)>;
using PayloadDecode = std::move_only_function<Result<Payload>()>;
using DecodeOffLoop = std::function<void(PayloadDecode decode, PayloadDone done)>;
using PayloadReader = std::function<void(PayloadDone done, const DecodeOffLoop& off_loop)>;

// What the backend hands the bridge for a command that arrived from a page.
struct CommandRequest {
  std::string command;
  std::string window_label;
  std::string webview_label;
  Origin origin;
  PayloadReader payload;  // none: the command came without arguments (an empty object)
  AnswerSink sink;
  // Named arguments sent as headers beside a raw-bytes body (see transport.h): name in lower
  // case → value, decoded.
  std::map<std::string, std::string, std::less<>> headers = {};
  // Set for a call that came among others in one request: its answer goes to the page's answer
  // channel `channel` under the page's id `call` (see channel_answer_sink), not to `sink`.
  struct AnswerRoute {
    std::uint64_t channel;
    std::uint64_t call;
  };
  std::optional<AnswerRoute> answer_route = std::nullopt;
  // Set when the call could not even be named: it is answered with this error and nothing runs.
  std::optional<std::string> refusal = std::nullopt;
};

// One call of a command as the command's work sees it: who called, with which arguments, and the
// calling page's resources and channels. Neither the reply nor the application is part of it: a
// command declared in a command table (shell/core/app/command_table.h) answers with the result
// of its function, and gets the application only when it asks for it.
struct Call {
  std::string command;  // the name as the page sent it ("plugin:sql|execute", "download_update")
  std::string window_label;
  std::string webview_label;
  Origin origin;
  Payload payload;
  // The request's argument headers (see CommandRequest::headers).
  std::map<std::string, std::string, std::less<>> headers;
  // The access entries that admitted the command (none for the application's own commands).
  std::vector<const ResolvedCommand*> access;
  // The calling webview's resource table.
  std::shared_ptr<ResourceTable> resources;
  // Where the page's channels named in the arguments are opened (see channel.h).
  std::shared_ptr<ChannelHub> channels;

  // The command's own name: the part after "|" for a plug-in command, else the whole name.
  std::string_view command_name() const;
};

// A call as the bridge hands it to a command handler: with the one-shot reply and the application
// that dispatched it.
struct Invocation : Call {
  Reply reply;
  App* app = nullptr;
};

// "plugin:NAME|COMMAND" split into its plug-in name and command; nullopt for other names.
struct PluginCommand {
  std::string_view plugin;
  std::string_view command;
};
std::optional<PluginCommand> split_plugin_command(std::string_view name);

}  // namespace shell
