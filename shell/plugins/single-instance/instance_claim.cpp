#include "shell/plugins/single-instance/instance_claim.h"

namespace shell::single_instance {

Result<std::unique_ptr<InstanceClaim>> InstanceClaim::claim(std::string_view identifier, const Launch& launch,
                                                            Handler handler) {
  // Without a lock nothing would keep a second instance from running on the same data, so a lock
  // that cannot be had stops the launch.
  auto lock = platform::InstanceLock::acquire(identifier);
  if (!lock) return std::unexpected(lock.error());

  std::unique_ptr<InstanceClaim> claim(new InstanceClaim);
  if (lock->state() == platform::InstanceLock::State::held_elsewhere) {
    if (platform::send_handover(identifier, platform::k_handover_marker, encode_launch(launch))) {
      claim->role_ = Role::handed_over;
    }
    return claim;
  }

  claim->lock_.emplace(std::move(*lock));
  auto channel = platform::HandoverChannel::open(
      identifier, [handler = std::move(handler)](std::string_view payload) { handler(decode_launch(payload)); });
  if (channel) claim->channel_ = std::move(*channel);
  return claim;
}

}  // namespace shell::single_instance
