#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "shell/platform/instance_lock.h"
#include "shell/plugins/single-instance/handover_payload.h"

namespace shell::single_instance {

// This process's claim to be the application's one instance in the user session: it holds the
// instance lock and the hand-over channel while it lives, or has handed the launch over.
class InstanceClaim {
 public:
  // Called in the first instance once for every later launch, one launch at a time, with what the
  // launch handed over; the launch waits until it returns.
  using Handler = std::function<void(Launch launch)>;

  enum class Role {
    // This process is the application's instance (also when no other instance could be reached).
    first,
    // Another instance runs and has handled this launch; the caller ends the process.
    handed_over,
  };

  // Claims the instance lock named after `identifier`. When another instance holds it, hands
  // `launch` over and reports handed_over; when that instance cannot be reached, this process goes
  // on as an instance of its own without a hand-over channel. The first instance opens the channel
  // and calls `handler` for every launch that reaches it while the object lives. Fails when the
  // lock cannot be had at all (its folder or file is unusable).
  static Result<std::unique_ptr<InstanceClaim>> claim(std::string_view identifier, const Launch& launch,
                                                      Handler handler);

  Role role() const { return role_; }

 private:
  InstanceClaim() = default;

  Role role_ = Role::first;
  std::optional<platform::InstanceLock> lock_;
  std::unique_ptr<platform::HandoverChannel> channel_;
};

}  // namespace shell::single_instance
