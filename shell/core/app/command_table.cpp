/*
 * Wraps the function that the header's command template builds in a handler that runs it where the
 * row says: on the event-loop thread, on the async runtime, queued per webview, or directly for a
 * worker row.
 */
#include "shell/core/app/command_table.h"

#include "shell/core/app/app.h"
#include "shell/core/base/fatal.h"

namespace shell::command_detail {

CommandHandler place(std::string_view name, RunsOn runs_on, bool takes_reply, std::function<void(Invocation&)> run) {
  // A function that takes a reply must sit in a worker row, and a worker row's function must take
  // one; either mismatch is fatal as the row is made.
  if (takes_reply != (runs_on == RunsOn::worker)) {
    fatal("the command `" + std::string(name) + "`: only a worker row's function takes the reply");
  }
  switch (runs_on) {
    case RunsOn::loop:
      return [run = std::move(run)](Invocation invocation) {
        App& app = *invocation.app;
        if (app.on_main_thread()) return run(invocation);
        // The reply is copied out before the invocation moves into the posted work, so a post that
        // an ended loop refuses can still be rejected.
        Reply reply = invocation.reply;
        if (!app.run_on_main_thread([run, invocation = std::move(invocation)]() mutable { run(invocation); })) {
          reply.reject(loop_ended_error().message);
        }
      };
    case RunsOn::runtime:
      return [run = std::move(run)](Invocation invocation) {
        App& app = *invocation.app;
        app.spawn([run, invocation = std::move(invocation)]() mutable { run(invocation); });
      };
    case RunsOn::in_order:
      return [run = std::move(run)](Invocation invocation) {
        App& app = *invocation.app;
        // Keyed by webview label, so each webview's in_order commands queue separately.
        std::string key = invocation.webview_label;
        app.async_runtime().spawn_in_order(std::move(key),
                                           [run, invocation = std::move(invocation)]() mutable { run(invocation); });
      };
    case RunsOn::worker: return [run = std::move(run)](Invocation invocation) { run(invocation); };
  }
  fatal("unknown place for a command");
}

}  // namespace shell::command_detail
