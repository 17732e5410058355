#pragma once

// A command as it reaches the core from a page: who sent it, where its arguments come from, and
// where its answer goes. The transport (transport.h) makes one from a page's request on the ipc
// scheme; a batch makes one for each of its calls; the core (App::dispatch) admits it, reads its
// arguments and runs it.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/core/access/access.h"
#include "shell/core/base/error.h"
#include "shell/core/bridge/invocation.h"

namespace shell {

// Takes a command's arguments once they have been read. Implemented by the core for each command
// it admitted; owned by the read, which drops it unrun when the read gave up (its page or the loop
// went), and so gives up the command.
class ArgumentsReceiver {
 public:
  virtual ~ArgumentsReceiver() = default;
  // The arguments, or why they could not be had. Event-loop thread only.
  virtual void arguments_read(Result<Payload> arguments) = 0;
  // Turning a long body into arguments takes long: `parse` runs away from the event-loop thread,
  // and its result reaches arguments_read back on it (or nowhere once the loop has ended).
  virtual void parse_off_loop(std::move_only_function<Result<Payload>()> parse) = 0;
};

// Where a command's arguments come from: a request's body that has not been read yet, or
// arguments at hand. Read at most once, on the event-loop thread, and only for a command that
// passed the access check and that a handler takes: a refused command's body is never read.
class ArgumentSource {
 public:
  virtual ~ArgumentSource() = default;
  // Hands the arguments to `receiver`, at once or later, on the event-loop thread (a large body is
  // read without holding the loop up), or never when the page's window or the loop went meanwhile.
  virtual void read(std::unique_ptr<ArgumentsReceiver> receiver) = 0;
};

// Arguments already at hand (a batch's call, a request without a body): read at once.
std::unique_ptr<ArgumentSource> arguments_at_hand(Result<Payload> arguments);

struct CommandRequest {
  std::string command;
  std::string window_label;
  std::string webview_label;
  Origin origin;
  // None: the command came without arguments (an empty object).
  std::unique_ptr<ArgumentSource> arguments = nullptr;
  // Where the answer goes: for a call of a batch, its place on the page's answer channel (see
  // channel_answer_sink).
  std::unique_ptr<AnswerSink> answers = nullptr;
  // Named arguments sent as headers beside a raw-bytes body (see transport.h): name in lower
  // case → value, decoded.
  std::map<std::string, std::string, std::less<>> headers = {};
  // Set for a call that came among others in one request (a batch): it runs in the batch's turn.
  bool in_batch = false;
  // Set when the call could not even be named: it is answered with this error and nothing runs.
  std::optional<std::string> refusal = std::nullopt;
  // Set for a batch that names its place among its page's batches (see batch_order.h): it takes
  // its turn only after the batches numbered before it.
  struct BatchPlace {
    std::uint64_t channel;
    std::uint64_t number;
  };
  std::optional<BatchPlace> batch_place = std::nullopt;
};

// Whether a frame gets the bridge at all (the application judges it: BackendHost derives from this).
class BridgeAdmission {
 public:
  virtual ~BridgeAdmission() = default;
  // Whether a page of `origin` in the webview `label` may use the bridge: the shell's own pages,
  // the origins the application's own commands are taken from, and those the access tables admit
  // some command from there. Only such pages get the bridge and the plug-ins' scripts.
  virtual bool bridge_admitted(std::string_view label, const Origin& origin) const = 0;
};

}  // namespace shell
