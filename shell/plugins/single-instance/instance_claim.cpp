#include "shell/plugins/single-instance/instance_claim.h"

namespace shell::single_instance {

InstanceClaim::InstanceClaim(std::string_view identifier, const Launch& launch, Handler handler) {
  // A lock that cannot be created leaves nothing to coordinate with: the program runs on its own.
  auto lock = platform::InstanceLock::acquire(identifier);
  if (!lock) return;

  if (lock->state() == platform::InstanceLock::State::held_elsewhere) {
    if (platform::send_handover(identifier, platform::k_handover_marker, encode_launch(launch))) {
      role_ = Role::handed_over;
    }
    return;
  }

  lock_.emplace(std::move(*lock));
  auto channel = platform::HandoverChannel::open(
      identifier, [handler = std::move(handler)](std::string_view payload) { handler(decode_launch(payload)); });
  if (channel) channel_ = std::move(*channel);
}

}  // namespace shell::single_instance
