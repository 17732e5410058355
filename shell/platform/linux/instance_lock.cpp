#include "shell/platform/instance_lock.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "shell/core/base/os_error.h"

namespace shell::platform {

namespace {

using Clock = std::chrono::steady_clock;

// A launch's whole command line must fit; anything larger is not a hand-over from this program.
constexpr std::uint32_t k_max_payload = 16 * 1024 * 1024;
// How long the first instance gives a connected launch to send its whole message.
constexpr auto k_receive_patience = std::chrono::seconds(2);
// How many launches the first instance reads at once.
constexpr std::size_t k_max_connections = 64;
constexpr std::uint32_t k_handled = 1;

Result<std::filesystem::path> lock_path(std::string_view identifier) {
  auto folder = runtime_dir(identifier);
  if (!folder) return std::unexpected(folder.error());
  return *folder / (std::string(identifier) + "-sim.lock");
}

Result<std::filesystem::path> channel_path(std::string_view identifier) {
  auto folder = runtime_dir(identifier);
  if (!folder) return std::unexpected(folder.error());
  return *folder / (std::string(identifier) + "-sic.sock");
}

// A folder that only this user can reach: a directory, not a link, owned by this user.
bool owned_folder(const char* path) {
  struct stat status {};
  return ::lstat(path, &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() &&
         ::access(path, W_OK | X_OK) == 0;
}

std::string folder_failure(const std::filesystem::path& folder, const std::string& reason) {
  return "the folder " + folder.native() + " cannot hold the single-instance lock: " + reason;
}

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.size() >= sizeof address.sun_path) {
    return fail("the hand-over channel's path is too long: " + text);
  }
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

bool same_user(int connected_fd) {
  ucred peer{};
  socklen_t length = sizeof peer;
  return ::getsockopt(connected_fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == ::geteuid();
}

// Frames travel as little-endian 32-bit numbers whatever the host's order.
void put_u32(unsigned char* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

std::uint32_t get_u32(const unsigned char* in) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(in[i]) << (8 * i);
  return value;
}

}  // namespace

Result<std::filesystem::path> runtime_dir(std::string_view identifier) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/' && owned_folder(runtime)) return runtime;

  // Without a usable session folder the lock goes into a folder of this user's own in the shared
  // temporary folder. One that someone else made or can enter would let them hold the lock or
  // take the channel's place, so it is refused rather than shared.
  std::error_code error;
  std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
  if (error) temporary = "/tmp";
  auto folder = temporary / (std::string(identifier) + "-" + std::to_string(::geteuid()));
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(folder_failure(folder, os_error_text(errno)));
  struct stat status {};
  if (::lstat(folder.c_str(), &status) != 0) return fail(folder_failure(folder, os_error_text(errno)));
  if (!S_ISDIR(status.st_mode)) return fail(folder_failure(folder, "it is not a folder"));
  if (status.st_uid != ::geteuid()) return fail(folder_failure(folder, "it belongs to another user"));
  if ((status.st_mode & 077) != 0) return fail(folder_failure(folder, "other users have access to it"));
  if (::access(folder.c_str(), W_OK | X_OK) != 0) return fail(folder_failure(folder, os_error_text(errno)));
  return folder;
}

// ---- lock -------------------------------------------------------------------------------------

Result<InstanceLock> InstanceLock::acquire(std::string_view identifier) {
  auto located = lock_path(identifier);
  if (!located) return std::unexpected(located.error());
  const std::filesystem::path& path = *located;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail("the single-instance lock " + path.native() + " cannot be opened: " + os_error_text(errno));
  // In a shared temporary folder another user could create the file first and hold it.
  struct stat status {};
  if (::fstat(fd, &status) != 0 || status.st_uid != ::geteuid() || !S_ISREG(status.st_mode)) {
    ::close(fd);
    return fail("the single-instance lock " + path.native() + " belongs to another user");
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return InstanceLock(fd, State::owned);
  int error = errno;
  ::close(fd);
  if (error == EWOULDBLOCK) return InstanceLock(-1, State::held_elsewhere);
  return fail(os_error_text(error));
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

// ---- first instance's channel -----------------------------------------------------------------

Result<std::unique_ptr<HandoverChannel>> HandoverChannel::open(std::string_view identifier, Receiver receive) {
  auto located = channel_path(identifier);
  if (!located) return std::unexpected(located.error());
  auto path = std::move(*located);
  auto address = socket_address(path);
  if (!address) return std::unexpected(address.error());

  auto failure = [&path](int error) {
    return fail("the hand-over channel " + path.native() + " cannot be opened: " + os_error_text(error));
  };
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return failure(errno);
  // Only the lock's owner gets here, so whatever sits at the path was left by an instance that
  // has ended.
  ::unlink(path.c_str());
  mode_t previous = ::umask(0077);
  int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
  int bind_error = errno;
  ::umask(previous);
  if (bound != 0 || ::listen(fd, 16) != 0) {
    int error = bound != 0 ? bind_error : errno;
    ::close(fd);
    return failure(error);
  }
  int wake = ::eventfd(0, EFD_CLOEXEC);
  if (wake < 0) {
    int error = errno;
    ::close(fd);
    ::unlink(path.c_str());
    return failure(error);
  }
  return std::unique_ptr<HandoverChannel>(new HandoverChannel(std::move(path), fd, wake, std::move(receive)));
}

HandoverChannel::HandoverChannel(std::filesystem::path path, int listen_fd, int wake_fd, Receiver receive)
    : path_(std::move(path)), listen_fd_(listen_fd), wake_fd_(wake_fd), receive_(std::move(receive)) {
  listener_ = std::thread([this] { listen(); });
  dispatcher_ = std::thread([this] { dispatch(); });
}

HandoverChannel::~HandoverChannel() {
  std::uint64_t one = 1;
  [[maybe_unused]] auto written = ::write(wake_fd_, &one, sizeof one);
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  arrived_.notify_all();
  listener_.join();
  dispatcher_.join();
  // Launches whose messages were never handled see their connection end and try again.
  for (const Received& unhandled : received_) ::close(unhandled.fd);
  ::close(listen_fd_);
  ::close(wake_fd_);
  ::unlink(path_.c_str());
}

void HandoverChannel::listen() {
  struct Reading {
    int fd;
    Clock::time_point deadline;
    std::string bytes;
  };
  std::vector<Reading> reading;
  std::vector<pollfd> watched;
  for (;;) {
    // Past the cap, further launches wait in the listening queue until a slot frees up, which
    // the deadline guarantees.
    const bool accepting = reading.size() < k_max_connections;
    watched.assign({{wake_fd_, POLLIN, 0}, {accepting ? listen_fd_ : -1, POLLIN, 0}});
    int timeout = -1;
    const auto now = Clock::now();
    for (const Reading& r : reading) {
      watched.push_back({r.fd, POLLIN, 0});
      auto left = std::chrono::ceil<std::chrono::milliseconds>(r.deadline - now).count();
      left = std::max<long long>(left, 0);
      if (timeout < 0 || left < timeout) timeout = static_cast<int>(left);
    }
    if (::poll(watched.data(), watched.size(), timeout) < 0 && errno != EINTR) break;
    if (watched[0].revents != 0) break;

    std::vector<Reading> kept;
    const auto polled = Clock::now();
    for (std::size_t i = 0; i < reading.size(); ++i) {
      Reading& r = reading[i];
      bool open = true;
      bool complete = false;
      if (watched[i + 2].revents != 0) {
        // Reads only what the message still needs, so nothing more than it is ever held.
        for (;;) {
          std::size_t wanted = 8;
          if (r.bytes.size() >= 8) {
            std::uint32_t length = get_u32(reinterpret_cast<const unsigned char*>(r.bytes.data()) + 4);
            if (length > k_max_payload) {
              open = false;
              break;
            }
            wanted = 8 + static_cast<std::size_t>(length);
          }
          if (r.bytes.size() == wanted && r.bytes.size() >= 8) {
            complete = true;
            break;
          }
          char chunk[65536];
          ssize_t n = ::recv(r.fd, chunk, std::min(sizeof chunk, wanted - r.bytes.size()), MSG_DONTWAIT);
          if (n > 0) {
            r.bytes.append(chunk, static_cast<std::size_t>(n));
            continue;
          }
          if (n < 0 && errno == EINTR) continue;
          if (n < 0 && errno == EAGAIN) break;
          open = false;
          break;
        }
      }
      if (complete) {
        const auto* header = reinterpret_cast<const unsigned char*>(r.bytes.data());
        Received message{r.fd, get_u32(header), r.bytes.substr(8)};
        {
          std::lock_guard lock(mutex_);
          received_.push_back(std::move(message));
        }
        arrived_.notify_one();
      } else if (open && polled < r.deadline) {
        kept.push_back(std::move(r));
      } else {
        ::close(r.fd);
      }
    }
    reading = std::move(kept);

    if (accepting && (watched[1].revents & POLLIN) != 0) {
      while (reading.size() < k_max_connections) {
        int connection = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (connection < 0) break;
        if (!same_user(connection)) {
          ::close(connection);
          continue;
        }
        reading.push_back({connection, Clock::now() + k_receive_patience, {}});
      }
    }
  }
  for (const Reading& r : reading) ::close(r.fd);
}

void HandoverChannel::dispatch() {
  for (;;) {
    std::unique_lock lock(mutex_);
    arrived_.wait(lock, [&] { return stopping_ || !received_.empty(); });
    if (stopping_) return;
    Received message = std::move(received_.front());
    received_.pop_front();
    lock.unlock();

    // Messages under another marker are not launches: they are acknowledged and ignored.
    const bool handled = message.marker != k_handover_marker || receive_(message.payload);
    if (!handled) {
      ::close(message.fd);
      continue;
    }
    unsigned char answer[4];
    put_u32(answer, k_handled);
    // Four bytes always fit into an empty send buffer; a launch that has gone is no concern.
    [[maybe_unused]] auto sent = ::send(message.fd, answer, sizeof answer, MSG_NOSIGNAL | MSG_DONTWAIT);
    ::close(message.fd);
  }
}

// ---- later launch -----------------------------------------------------------------------------

namespace {

// Waits until `fd` is ready for `events`; false once `deadline` has passed.
bool wait_ready(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd watched{fd, events, 0};
    int n = ::poll(&watched, 1, static_cast<int>(std::min<long long>(left, 60'000)));
    if (n < 0 && errno != EINTR) return false;
    if (n > 0) return true;
  }
}

HandoverReply reply(HandoverOutcome outcome, std::string detail) { return {outcome, std::move(detail)}; }

}  // namespace

HandoverReply send_handover(std::string_view identifier, std::uint32_t marker, std::string_view payload) {
  if (payload.size() > k_max_payload) return reply(HandoverOutcome::unreachable, "the hand-over message is too large");
  auto path = channel_path(identifier);
  if (!path) return reply(HandoverOutcome::unreachable, path.error().message);
  auto address = socket_address(*path);
  if (!address) return reply(HandoverOutcome::unreachable, address.error().message);

  // Every step is bounded: an instance that is ending may still hold the lock while its channel
  // is gone, full or no longer served, and the launch must then find out rather than hang.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return reply(HandoverOutcome::unreachable, os_error_text(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  const auto send_deadline = Clock::now() + k_handover_send_patience;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
    int error = errno;
    if (error != EINPROGRESS) return reply(HandoverOutcome::unreachable, os_error_text(error));
    int pending = 0;
    socklen_t length = sizeof pending;
    if (!wait_ready(fd, POLLOUT, send_deadline)) return reply(HandoverOutcome::unreachable, os_error_text(ETIMEDOUT));
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &length) != 0 || pending != 0) {
      return reply(HandoverOutcome::unreachable, os_error_text(pending != 0 ? pending : errno));
    }
  }
  if (!same_user(fd)) return reply(HandoverOutcome::unreachable, "the hand-over channel belongs to another user");

  std::string message(8, '\0');
  put_u32(reinterpret_cast<unsigned char*>(message.data()), marker);
  put_u32(reinterpret_cast<unsigned char*>(message.data()) + 4, static_cast<std::uint32_t>(payload.size()));
  message += payload;
  std::string_view unsent = message;
  while (!unsent.empty()) {
    ssize_t n = ::send(fd, unsent.data(), unsent.size(), MSG_NOSIGNAL);
    if (n > 0) {
      unsent.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      if (!wait_ready(fd, POLLOUT, send_deadline)) return reply(HandoverOutcome::unreachable, os_error_text(ETIMEDOUT));
    } else {
      return reply(HandoverOutcome::unreachable, os_error_text(n < 0 ? errno : EPIPE));
    }
  }

  // The answer arrives once the first instance has handled the message.
  const auto answer_deadline = Clock::now() + k_handover_answer_patience;
  unsigned char answer[4];
  std::size_t received = 0;
  while (received < sizeof answer) {
    ssize_t n = ::recv(fd, answer + received, sizeof answer - received, 0);
    if (n > 0) {
      received += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      if (!wait_ready(fd, POLLIN, answer_deadline)) {
        return reply(HandoverOutcome::unanswered, "the running instance did not answer the hand-over");
      }
    } else {
      return reply(HandoverOutcome::unreachable, "the running instance closed the hand-over without answering");
    }
  }
  return reply(HandoverOutcome::handled, {});
}

}  // namespace shell::platform
