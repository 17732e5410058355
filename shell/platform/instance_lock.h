#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "shell/core/base/error.h"

namespace shell::platform {

// Marks a hand-over message; messages with any other marker are acknowledged and ignored.
inline constexpr std::uint32_t k_handover_marker = 1542;

// The folder for the session's runtime files: $XDG_RUNTIME_DIR when it is a folder this user owns
// and can write, else "<identifier>-<uid>" in the temporary folder, created private to this user.
// Fails, naming the folder, when that one is not a private folder of this user's own.
Result<std::filesystem::path> runtime_dir(std::string_view identifier);

// The lock that makes one process of the user's session the application's first instance. The
// system releases it when its holder ends, however it ends, so a crashed instance leaves nothing
// that stops the next launch.
class InstanceLock {
 public:
  enum class State { owned, held_elsewhere };

  // Claims the lock named `identifier` + "-sim". Fails when its folder or file cannot be used,
  // naming which and why.
  static Result<InstanceLock> acquire(std::string_view identifier);

  InstanceLock(InstanceLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)), state_(other.state_) {}
  InstanceLock& operator=(InstanceLock&&) = delete;
  ~InstanceLock();

  State state() const { return state_; }

 private:
  InstanceLock(int fd, State state) : fd_(fd), state_(state) {}
  int fd_;
  State state_;
};

// The first instance's end of the hand-over channel (named `identifier` + "-sic"). Every
// connection is read on its own, so a launch that sends slowly or not at all holds up no other;
// one whose whole message has not arrived within a short deadline is dropped. Complete messages are
// handled one at a time, and each is acknowledged only after `receive` has returned true, so the
// launch that sent it waits until it has been handled. When `receive` answers false (the instance
// is ending and its handler did not run, or the message is not a launch) the connection is closed
// without an answer, and the launch tries again until it holds the lock itself. Only processes of
// the same user are heard.
class HandoverChannel {
 public:
  using Receiver = std::function<bool(std::string_view payload)>;

  // Fails naming the channel's path and the system's reason.
  static Result<std::unique_ptr<HandoverChannel>> open(std::string_view identifier, Receiver receive);

  HandoverChannel(const HandoverChannel&) = delete;
  HandoverChannel& operator=(const HandoverChannel&) = delete;
  ~HandoverChannel();

 private:
  // A connection whose whole message has arrived.
  struct Received {
    int fd;
    std::uint32_t marker;
    std::string payload;
  };

  HandoverChannel(std::filesystem::path path, int listen_fd, int wake_fd, Receiver receive);
  void listen();
  void dispatch();

  std::filesystem::path path_;
  int listen_fd_;
  int wake_fd_;
  Receiver receive_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<Received> received_;
  bool stopping_ = false;
  std::thread listener_;
  std::thread dispatcher_;
};

// How long a later launch gives the channel to take its whole message, and then to answer it.
inline constexpr std::chrono::milliseconds k_handover_send_patience{2000};
inline constexpr std::chrono::milliseconds k_handover_answer_patience{10000};

enum class HandoverOutcome {
  // The first instance has handled the message.
  handled,
  // No channel took the whole message, or it ended the connection without answering: the
  // instance holding the lock may be ending, so the lock may soon be free.
  unreachable,
  // The message went out but no answer came within the answer patience.
  unanswered,
};

struct HandoverReply {
  HandoverOutcome outcome;
  // Why it was not handled.
  std::string detail;
};

// Sends `payload` under `marker` to the first instance's channel and waits until the first instance
// has handled it. No step waits longer than the patience above.
HandoverReply send_handover(std::string_view identifier, std::uint32_t marker, std::string_view payload);

}  // namespace shell::platform
