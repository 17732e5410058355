#include "shell/plugins/single-instance/instance_claim.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace shell::single_instance {

namespace {

// How long a launch keeps trying when the lock is held but its holder's channel cannot be reached:
// long enough for an ending instance to let go of the lock.
constexpr auto k_claim_patience = std::chrono::seconds(5);
constexpr auto k_retry_pause = std::chrono::milliseconds(25);

}  // namespace

Result<std::unique_ptr<InstanceClaim>> InstanceClaim::claim(std::string_view identifier, const Launch& launch,
                                                            Handler handler) {
  const std::string payload = encode_launch(launch);
  const auto give_up = std::chrono::steady_clock::now() + k_claim_patience;
  std::unique_ptr<InstanceClaim> claim(new InstanceClaim);
  for (;;) {
    // Without a lock nothing would keep a second instance from running on the same data, so a
    // lock that cannot be had stops the launch.
    auto lock = platform::InstanceLock::acquire(identifier);
    if (!lock) return std::unexpected(lock.error());

    if (lock->state() == platform::InstanceLock::State::owned) {
      claim->lock_.emplace(std::move(*lock));
      auto channel = platform::HandoverChannel::open(identifier, [handler = std::move(handler)](std::string_view text) {
        auto launch = decode_launch(text);
        return launch && handler(std::move(*launch));
      });
      if (channel) {
        claim->channel_ = std::move(*channel);
      } else {
        // The instance runs on; later launches cannot reach it and will say so themselves.
        std::fprintf(stderr, "warning: %s\n", channel.error().message.c_str());
        std::fflush(stderr);
      }
      return claim;
    }

    // The holder closes its channel before it lets go of the lock, so an unreachable channel
    // while the lock is held usually means the holder is ending: try again until the lock is
    // free, but never run beside a holder that stays.
    auto sent = platform::send_handover(identifier, platform::k_handover_marker, payload);
    if (sent.outcome == platform::HandoverOutcome::handled) {
      claim->role_ = Role::handed_over;
      return claim;
    }
    if (sent.outcome == platform::HandoverOutcome::unanswered) {
      return fail("another instance is running but did not take this launch over: " + sent.detail);
    }
    if (std::chrono::steady_clock::now() >= give_up) {
      return fail("another instance holds the single-instance lock but cannot be reached: " + sent.detail);
    }
    std::this_thread::sleep_for(k_retry_pause);
  }
}

}  // namespace shell::single_instance
