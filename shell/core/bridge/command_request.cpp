/*
 * Wraps arguments already in hand as an ArgumentSource whose read hands them to the receiver at
 * once.
 */
#include "shell/core/bridge/command_request.h"

#include <utility>

namespace shell {

namespace {

class ArgumentsAtHand final : public ArgumentSource {
 public:
  explicit ArgumentsAtHand(Result<Payload> arguments) : arguments_(std::move(arguments)) {}
  // Moves the arguments out, so only the first read gets them.
  void read(std::unique_ptr<ArgumentsReceiver> receiver) override { receiver->arguments_read(std::move(arguments_)); }

 private:
  Result<Payload> arguments_;
};

}  // namespace

std::unique_ptr<ArgumentSource> arguments_at_hand(Result<Payload> arguments) {
  return std::make_unique<ArgumentsAtHand>(std::move(arguments));
}

}  // namespace shell
