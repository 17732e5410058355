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
  // launch handed over; the launch waits until it returns. True: the launch was handled, and it
  // ends. False (the instance is ending): the launch goes on trying and becomes the instance once
  // this one lets go of the lock.
  using Handler = std::function<bool(Launch launch)>;

  enum class Role {
    // This process holds the lock: it is the application's instance.
    first,
    // Another instance runs and has handled this launch; the caller ends the process.
    handed_over,
  };

  // Claims the instance lock named after `identifier`. When another instance holds it, hands
  // `launch` over and reports handed_over; when that instance cannot be reached, keeps trying for
  // a few seconds in case it is ending and lets go of the lock. The first instance opens the
  // channel and calls `handler` for every launch that reaches it while the object lives. Fails,
  // saying why, when the lock cannot be had at all (its folder or file is unusable), when its
  // holder stays unreachable or when it takes the launch but does not answer in time: this process
  // never runs beside another instance and never waits without bound.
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
