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
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/core/access/access.h"
#include "shell/core/access/acl.h"
#include "shell/core/bridge/resources.h"
#include "shell/core/runtime/memory_file.h"

namespace shell {

class App;
class ChannelHub;

using Bytes = std::vector<std::uint8_t>;

// What a page sends as a command's arguments or receives as its answer: JSON, or raw bytes, in
// memory or (large ones that came or go beside their request) in a memory file.
using Payload = std::variant<nlohmann::json, Bytes, FileBytes>;

// JSON text that a handler wrote itself, sent to the page as it stands: an answer written while
// it is produced (rows as they are read), or one whose object members must keep their order.
struct JsonText {
  Bytes text;
};

// JSON text as JsonText, held in a sealed memory file rather than in memory: a large answer
// written while it was produced, which then goes on to the page without another copy in memory.
struct JsonTextFile {
  FileBytes file;
};

// What an answer carries; any payload converts to it.
struct AnswerBody : std::variant<nlohmann::json, Bytes, JsonText, FileBytes, JsonTextFile> {
  using variant::variant;
  AnswerBody(Payload payload)  // NOLINT(google-explicit-constructor): a payload is an answer
      : variant(std::visit([](auto&& value) -> variant { return std::forward<decltype(value)>(value); },
                           std::move(payload))) {}
};

struct Answer {
  bool ok = true;
  AnswerBody body;
};

// `body` with whatever it holds in a file read into memory (raw bytes as Bytes, JSON text as
// JsonText), for the roads that carry no file; other bodies as they are.
FileResult<AnswerBody> in_memory(AnswerBody body);

// The JSON text that reaches a page: text that is not UTF-8 is replaced rather than refused, so
// that a handler's answer always arrives.
std::string page_json(const nlohmann::json& value);

// Where a command's answer goes: the page's request (through the transport, to the platform
// backend, which finishes it on the event-loop thread) or, for a call of a batch, the page's answer
// channel. Given one answer per command (Reply sees to that), on the thread that answers.
class AnswerSink {
 public:
  virtual ~AnswerSink() = default;
  // The command succeeded with `value`.
  virtual void resolve(AnswerBody value) = 0;
  // The command failed with `error` (as a rule its message as a JSON string).
  virtual void reject(AnswerBody error) = 0;
};

// The answer a page gets when a command's handler gave up its invocation without answering.
inline constexpr std::string_view k_unanswered_command = "the command ended without an answer";

// The one-shot reply path of an invocation. Copies share one channel: the first answer is
// delivered, later ones are dropped. Answers may be given from any thread.
class Reply {
 public:
  Reply() = default;
  explicit Reply(std::unique_ptr<AnswerSink> sink);

  // False when an answer was already given (or there is no channel).
  bool send(Answer answer) const;
  bool resolve(nlohmann::json value) const { return send({true, std::move(value)}); }
  bool resolve_bytes(Bytes bytes) const { return send({true, std::move(bytes)}); }
  // Raw bytes held in a file, handed on as it is where the road takes a file.
  bool resolve_file(FileBytes bytes) const { return send({true, std::move(bytes)}); }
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
    std::unique_ptr<AnswerSink> sink;
    std::atomic<bool> answered{false};
    ~Channel();
  };
  std::shared_ptr<Channel> channel_;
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
