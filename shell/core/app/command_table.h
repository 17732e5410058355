#pragma once

// One way to declare a plug-in's commands: a table of rows, each with the command's name, where
// its work runs and its function. The function reads its arguments from the call with the readers
// in shell/core/bridge/args.h (SHELL_TRY hands a reader's error on) and returns a Result; the row
// answers the page with it, once:
//   Result<void>      null
//   Result<Bytes>     the bytes as they are (raw bytes for the page: an ArrayBuffer)
//   Result<FileBytes> the same, held in a file (a large answer: see memory_file.h)
//   Result<AnswerBody> any of these, as the function chose
//   Result<JsonText>  JSON text the function wrote itself, as it stands
//   Result<T>         T as JSON, for any T the JSON library converts
//   an error          its text, as the page's rejection
// A function gets the application only when it asks for it with a second parameter `App&`.
//
//   add_commands({
//       command("arch", RunsOn::loop, arch),
//       command("resolve_directory", RunsOn::runtime, resolve_directory),  // (const Call&, App&)
//   });

#include <concepts>
#include <expected>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "shell/core/base/error.h"
#include "shell/core/bridge/invocation.h"

namespace shell {

class App;

// Handles one plug-in command. It owns the invocation and answers through its reply, now or
// later from any thread.
using CommandHandler = std::function<void(Invocation)>;

// Where a command's function runs. Commands reach their handlers on the event-loop thread, in the
// order the page sent them.
enum class RunsOn {
  // The event-loop thread, where windows, menus and tray icons are shown and changed: at once as
  // the command arrives there. Work that may block does not belong here.
  loop,
  // The async runtime: work that may block (the disk, the network, a dialog waiting for the user).
  runtime,
  // The async runtime, one webview's commands of this kind one at a time in the order they
  // arrived, so that a later write never lands before an earlier one.
  in_order,
  // Starts on the event-loop thread and hands the command to a worker of its own (a database's
  // thread, a task that comes back to the loop), which answers. The function gets the reply as
  // its last parameter; an error it returns is answered at once, and success means the reply
  // has been handed on.
  worker,
};

struct CommandRow {
  std::string name;
  RunsOn runs_on;
  CommandHandler handler;
};

namespace command_detail {

template <class T>
struct is_result : std::false_type {};
template <class T>
struct is_result<std::expected<T, Error>> : std::true_type {};

// Calls `function` with the call, the application when it takes one, and `more`.
template <class F, class... More>
decltype(auto) call_with(F& function, Invocation& invocation, More&&... more) {
  Call& call = invocation;
  if constexpr (std::is_invocable_v<F&, Call&, App&, More...>) {
    return function(call, *invocation.app, std::forward<More>(more)...);
  } else {
    static_assert(std::is_invocable_v<F&, Call&, More...>,
                  "a command's function takes (Call, [App&], [Reply]) as its row says");
    return function(call, std::forward<More>(more)...);
  }
}

// Whether the function answers through a reply of its own (a worker's function).
template <class F>
constexpr bool takes_reply =
    std::is_invocable_v<F&, Call&, App&, const Reply&> || std::is_invocable_v<F&, Call&, const Reply&>;

// The handler that runs `run` where `runs_on` says. A function that takes a reply belongs to a
// worker row and only there: any other pairing is a mistake of the table, and fatal.
CommandHandler place(std::string_view name, RunsOn runs_on, bool takes_reply, std::function<void(Invocation&)> run);

}  // namespace command_detail

// Answers `reply` with a command function's result, as a row does: for work that answers later
// (a worker's function).
template <class R>
void answer(const Reply& reply, R&& result) {
  using Value = std::remove_cvref_t<R>;
  if constexpr (!command_detail::is_result<Value>::value) {
    shell::answer(reply, Result<Value>(std::forward<R>(result)));
  } else {
    using T = typename Value::value_type;
    if (!result) return (void)reply.reject(std::move(result.error().message));
    if constexpr (std::is_void_v<T>) {
      reply.resolve(nullptr);
    } else if constexpr (std::same_as<T, Bytes>) {
      reply.resolve_bytes(std::move(*result));
    } else if constexpr (std::same_as<T, FileBytes>) {
      reply.resolve_file(std::move(*result));
    } else if constexpr (std::same_as<T, AnswerBody>) {
      reply.send({true, std::move(*result)});
    } else if constexpr (std::same_as<T, JsonText>) {
      reply.resolve_json_text(std::move(result->text));
    } else {
      reply.resolve(nlohmann::json(std::move(*result)));
    }
  }
}

template <class F>
CommandRow command(std::string name, RunsOn runs_on, F function) {
  std::function<void(Invocation&)> run;
  if constexpr (command_detail::takes_reply<F>) {
    run = [function = std::move(function)](Invocation& invocation) mutable {
      const Reply reply = invocation.reply;
      Result<void> handed = command_detail::call_with(function, invocation, reply);
      if (!handed) reply.reject(std::move(handed.error().message));
    };
  } else {
    run = [function = std::move(function)](Invocation& invocation) mutable {
      answer(invocation.reply, command_detail::call_with(function, invocation));
    };
  }
  CommandHandler handler = command_detail::place(name, runs_on, command_detail::takes_reply<F>, std::move(run));
  return CommandRow{std::move(name), runs_on, std::move(handler)};
}

}  // namespace shell
