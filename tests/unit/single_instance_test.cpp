#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shell/platform/instance_lock.h"
#include "shell/plugins/single-instance/handover_payload.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using shell::single_instance::decode_launch;
using shell::single_instance::encode_launch;
using shell::single_instance::Launch;

TEST(HandoverPayload, JoinsWithBarsAndEndsWithOneNul) {
  EXPECT_EQ(encode_launch({"/home/u", {"/usr/bin/pelsor", "trecvant://open?id=1"}}),
            std::string("/home/u|/usr/bin/pelsor|trecvant://open?id=1\0", 45));
  EXPECT_EQ(encode_launch({"", {"pelsor"}}), std::string("|pelsor\0", 8));
}

TEST(HandoverPayload, SplitsAtEveryBarUpToTheFirstNul) {
  EXPECT_EQ(decode_launch(encode_launch({"/w", {"p", "a|b", "", "c d"}})), (Launch{"/w", {"p", "a", "b", "", "c d"}}));
  EXPECT_EQ(decode_launch(std::string("/w|p|x\0|ignored", 15)), (Launch{"/w", {"p", "x"}}));
  EXPECT_EQ(decode_launch(""), (Launch{"", {}}));
  EXPECT_EQ(decode_launch("/w"), (Launch{"/w", {}}));
  // Invalid UTF-8 is replaced, not dropped.
  EXPECT_EQ(decode_launch("/w|p|a\xff"
                          "b"),
            (Launch{"/w",
                    {"p",
                     "a\xEF\xBF\xBD"
                     "b"}}));
  // A sequence cut short is one replacement, as everywhere else the program reads text, and as
  // the engine decodes it.
  EXPECT_EQ(decode_launch("/w|\xE2\x82x|\xF0\x9F\x93"), (Launch{"/w", {"\xEF\xBF\xBDx", "\xEF\xBF\xBD"}}));
}

// A message of bars alone would otherwise become millions of empty arguments, many times its size.
TEST(HandoverPayload, RefusesMoreArgumentsThanALaunchPasses) {
  constexpr std::size_t most = shell::single_instance::k_max_launch_arguments;
  auto at_most = decode_launch(std::string(most, '|'));
  ASSERT_TRUE(at_most.has_value());
  EXPECT_EQ(at_most->arguments.size(), most);
  EXPECT_EQ(decode_launch(std::string(most + 1, '|')), std::nullopt);
  EXPECT_EQ(decode_launch(std::string(16 * 1024 * 1024, '|')), std::nullopt);
}

// Runs the probe program with XDG_RUNTIME_DIR set to `runtime` and, when `temporary` is given,
// TMPDIR to that.
class Probe {
 public:
  Probe(const fs::path& runtime, const fs::path& cwd, std::vector<std::string> arguments,
        const fs::path& temporary = {}) {
    int pipe_fds[2];
    int error_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0 || ::pipe2(error_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, error_fds[1], STDERR_FILENO);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());

    std::vector<std::string> environment{"XDG_RUNTIME_DIR=" + runtime.native()};
    if (!temporary.empty()) environment.push_back("TMPDIR=" + temporary.native());
    for (char** e = environ; *e != nullptr; ++e) {
      std::string_view entry(*e);
      if (entry.starts_with("XDG_RUNTIME_DIR=")) continue;
      if (!temporary.empty() && entry.starts_with("TMPDIR=")) continue;
      environment.emplace_back(entry);
    }
    arguments.insert(arguments.begin(), PELSOR_SINGLE_INSTANCE_PROBE);
    auto pointers = [](std::vector<std::string>& texts) {
      std::vector<char*> out;
      out.reserve(texts.size() + 1);
      for (auto& t : texts) out.push_back(t.data());
      out.push_back(nullptr);
      return out;
    };
    auto argv = pointers(arguments);
    auto envp = pointers(environment);
    int rc = posix_spawn(&pid_, PELSOR_SINGLE_INSTANCE_PROBE, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    ::close(error_fds[1]);
    output_ = pipe_fds[0];
    errors_ = error_fds[0];
    if (rc != 0) throw std::runtime_error("spawn failed");
  }
  Probe(const Probe&) = delete;
  ~Probe() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(output_);
    ::close(errors_);
  }

  // Everything the probe wrote to standard error; call after wait().
  std::string errors() {
    std::string text;
    char chunk[4096];
    ssize_t n;
    while ((n = ::read(errors_, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<std::size_t>(n));
    return text;
  }

  // The next line the probe prints; empty when none arrives within ten seconds.
  std::string line() {
    for (;;) {
      auto end = buffered_.find('\n');
      if (end != std::string::npos) {
        std::string line = buffered_.substr(0, end);
        buffered_.erase(0, end + 1);
        return line;
      }
      pollfd waiting{output_, POLLIN, 0};
      if (::poll(&waiting, 1, 10000) <= 0) return {};
      char chunk[4096];
      ssize_t n = ::read(output_, chunk, sizeof chunk);
      if (n <= 0) return {};
      buffered_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // Whether a whole line is already waiting, without waiting for one.
  bool line_ready() {
    pollfd waiting{output_, POLLIN, 0};
    if (buffered_.find('\n') == std::string::npos && ::poll(&waiting, 1, 0) > 0) {
      char chunk[4096];
      ssize_t n = ::read(output_, chunk, sizeof chunk);
      if (n > 0) buffered_.append(chunk, static_cast<std::size_t>(n));
    }
    return buffered_.find('\n') != std::string::npos;
  }

  // The exit code, or -1 when it ended by a signal or did not end within twenty seconds.
  int wait() {
    for (int i = 0; i < 2000; ++i) {
      int status = 0;
      pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        pid_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      ::usleep(10000);
    }
    return -1;
  }

  void crash() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }

 private:
  pid_t pid_ = 0;
  int output_ = -1;
  int errors_ = -1;
  std::string buffered_;
};

class SingleInstanceProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/pelsor-single-instance-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    runtime_ = pattern;
    elsewhere_ = runtime_ / "elsewhere";
    fs::create_directory(elsewhere_);
  }
  void TearDown() override { fs::remove_all(runtime_); }

  fs::path runtime_;
  fs::path elsewhere_;
  const std::string identifier_ = "io.example.probe";
};

TEST_F(SingleInstanceProcesses, LaterLaunchesHandOverAndEndWithExitCodeZero) {
  Probe first(runtime_, runtime_, {identifier_, "3"});
  ASSERT_EQ(first.line(), "started");

  struct Later {
    std::vector<std::string> arguments;
    std::vector<std::string> arrive;
  };
  const std::vector<Later> launches{
      {{"trecvant://open?book=7"}, {"trecvant://open?book=7"}},
      {{"a|b", "c d", ""}, {"a", "b", "c d", ""}},
      {{}, {}},
  };
  for (const Later& later : launches) {
    std::vector<std::string> arguments{identifier_, "0"};
    arguments.insert(arguments.end(), later.arguments.begin(), later.arguments.end());
    Probe second(runtime_, elsewhere_, arguments);
    EXPECT_EQ(second.wait(), 0);
    // It ended during its build: the plug-in after the single-instance one never started.
    EXPECT_EQ(second.line(), "");
    // The launch ended only after the first instance had handled it, on its event-loop thread.
    ASSERT_TRUE(first.line_ready());
    auto handed = nlohmann::json::parse(first.line());
    EXPECT_EQ(handed["loop_thread"], true);
    EXPECT_EQ(handed["cwd"], elsewhere_.native());
    std::vector<std::string> expected{PELSOR_SINGLE_INSTANCE_PROBE, identifier_, "0"};
    expected.insert(expected.end(), later.arrive.begin(), later.arrive.end());
    EXPECT_EQ(handed["args"].get<std::vector<std::string>>(), expected);
  }
  EXPECT_EQ(first.wait(), 0);
  // The first instance took its channel away when it ended.
  EXPECT_FALSE(fs::exists(runtime_ / (identifier_ + "-sic.sock")));
}

TEST_F(SingleInstanceProcesses, ACrashedInstanceDoesNotStopTheNextLaunch) {
  {
    Probe crashing(runtime_, runtime_, {identifier_, "1"});
    ASSERT_EQ(crashing.line(), "started");
    crashing.crash();
  }
  ASSERT_TRUE(fs::exists(runtime_ / (identifier_ + "-sim.lock")));
  ASSERT_TRUE(fs::exists(runtime_ / (identifier_ + "-sic.sock")));

  Probe next(runtime_, runtime_, {identifier_, "1"});
  ASSERT_EQ(next.line(), "started");
  Probe later(runtime_, elsewhere_, {identifier_, "0", "x"});
  EXPECT_EQ(later.wait(), 0);
  EXPECT_EQ(nlohmann::json::parse(next.line())["args"].back(), "x");
  EXPECT_EQ(next.wait(), 0);
}

TEST_F(SingleInstanceProcesses, IgnoresMessagesWithAnotherMarkerAndReplacesALeftoverChannel) {
  // A socket file left by something else at the channel's path.
  {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = (runtime_ / (identifier_ + "-sic.sock")).native();
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  Probe first(runtime_, runtime_, {identifier_, "1"});
  ASSERT_EQ(first.line(), "started");

  ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
  using shell::platform::HandoverOutcome;
  EXPECT_EQ(shell::platform::send_handover(identifier_, 7, std::string("/w|p|ignored\0", 13)).outcome,
            HandoverOutcome::handled);
  EXPECT_FALSE(first.line_ready());
  EXPECT_EQ(shell::platform::send_handover(identifier_, 1542, std::string("/w|p|counted\0", 13)).outcome,
            HandoverOutcome::handled);
  EXPECT_EQ(nlohmann::json::parse(first.line())["args"], nlohmann::json({"p", "counted"}));
  EXPECT_EQ(first.wait(), 0);
  EXPECT_EQ(shell::platform::send_handover(identifier_, 1542, std::string("/w|p\0", 5)).outcome,
            HandoverOutcome::unreachable);
}

}  // namespace

// Without a usable session folder the lock and channel live in a private folder of the user's own
// in the temporary folder, so two launches still find each other.
TEST_F(SingleInstanceProcesses, FallsBackToAPrivateFolderWhenTheSessionFolderIsUnusable) {
  const fs::path temporary = runtime_ / "tmp";
  fs::create_directory(temporary);
  const fs::path as_file = runtime_ / "a-file";
  std::ofstream(as_file) << "x";
  const fs::path foreign = runtime_ / "foreign";
  fs::create_directory(foreign);
  ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);

  const fs::path private_folder = temporary / (identifier_ + "-" + std::to_string(::geteuid()));
  for (const fs::path& session : {as_file, foreign, fs::path("relative")}) {
    SCOPED_TRACE(session);
    Probe first(session, runtime_, {identifier_, "1"}, temporary);
    ASSERT_EQ(first.line(), "started");
    Probe second(session, elsewhere_, {identifier_, "0", "x"}, temporary);
    EXPECT_EQ(second.wait(), 0);
    EXPECT_EQ(nlohmann::json::parse(first.line())["args"].back(), "x");
    EXPECT_EQ(first.wait(), 0);
    EXPECT_EQ(fs::status(private_folder).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_TRUE(fs::exists(private_folder / (identifier_ + "-sim.lock")));
  }
}

// A fallback folder that is not private to the user stops the launch with one line naming it,
// instead of letting a second instance run unseen.
TEST_F(SingleInstanceProcesses, RefusesAFallbackFolderThatIsNotPrivate) {
  const fs::path temporary = runtime_ / "tmp";
  const fs::path folder = temporary / (identifier_ + "-" + std::to_string(::geteuid()));
  struct Case {
    std::string name;
    std::function<void()> prepare;
    std::string reason;
  };
  const std::vector<Case> cases{
      {"open to others",
       [&] {
         fs::create_directory(folder);
         fs::permissions(folder, fs::perms(0755));
       },
       "other users have access to it"},
      {"another user's",
       [&] {
         fs::create_directory(folder);
         fs::permissions(folder, fs::perms(0700));
         ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
       },
       "it belongs to another user"},
      {"a file", [&] { std::ofstream(folder) << "x"; }, "it is not a folder"},
      {"a link",
       [&] {
         fs::create_directory(runtime_ / "target");
         fs::permissions(runtime_ / "target", fs::perms(0700));
         fs::create_directory_symlink(runtime_ / "target", folder);
       },
       "it is not a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(temporary);
    fs::create_directory(temporary);
    c.prepare();
    Probe launch(runtime_ / "missing", runtime_, {identifier_, "1"}, temporary);
    EXPECT_EQ(launch.wait(), 101);
    EXPECT_EQ(launch.line(), "");
    std::string errors = launch.errors();
    EXPECT_NE(errors.find(folder.native()), std::string::npos) << errors;
    EXPECT_NE(errors.find(c.reason), std::string::npos) << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
  }
}

// What an instance that is ending leaves for a moment: its lock still held, and its channel either
// gone or still taking connections that nobody serves any more.
class EndingInstance {
 public:
  EndingInstance(const fs::path& runtime, const std::string& identifier, bool listening)
      : socket_path_(runtime / (identifier + "-sic.sock")) {
    lock_ = ::open((runtime / (identifier + "-sim.lock")).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_ < 0 || ::flock(lock_, LOCK_EX | LOCK_NB) != 0) throw std::runtime_error("lock");
    if (!listening) return;
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socket_path_.c_str(), socket_path_.native().size() + 1);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 4) != 0) {
      throw std::runtime_error("listen");
    }
  }
  EndingInstance(const EndingInstance&) = delete;
  ~EndingInstance() { end(); }

  // Closes the channel, then lets go of the lock, as an instance does when it ends.
  void end() {
    if (listener_ >= 0) {
      ::close(std::exchange(listener_, -1));
      ::unlink(socket_path_.c_str());
    }
    if (lock_ >= 0) ::close(std::exchange(lock_, -1));
  }

 private:
  fs::path socket_path_;
  int lock_ = -1;
  int listener_ = -1;
};

// A launch is answered only once the instance's handler has run. When it could not run (the
// instance is ending) the launch hears no answer, so that it goes on trying instead of ending as if
// it had been handled.
TEST_F(SingleInstanceProcesses, ALaunchIsAnsweredOnlyWhenItsHandlerRan) {
  ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
  for (bool runs : {true, false}) {
    SCOPED_TRACE(runs ? "handler ran" : "handler did not run");
    int calls = 0;
    auto channel = shell::platform::HandoverChannel::open(identifier_, [&](std::string_view) {
      ++calls;
      return runs;
    });
    ASSERT_TRUE(channel) << channel.error().message;
    auto reply = shell::platform::send_handover(identifier_, shell::platform::k_handover_marker, "/w|p\0");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(reply.outcome,
              runs ? shell::platform::HandoverOutcome::handled : shell::platform::HandoverOutcome::unreachable)
        << reply.detail;
  }
  ::unsetenv("XDG_RUNTIME_DIR");
}

// A launch that meets an instance in the middle of ending neither runs beside it nor hangs: it
// waits for the lock and becomes the instance itself.
TEST_F(SingleInstanceProcesses, ALaterLaunchTakesOverFromAnInstanceThatIsEnding) {
  for (bool listening : {false, true}) {
    SCOPED_TRACE(listening ? "channel not served" : "channel gone");
    std::optional<Probe> launch;
    {
      EndingInstance ending(runtime_, identifier_, listening);
      launch.emplace(runtime_, runtime_, std::vector<std::string>{identifier_, "1"});
      ::usleep(500'000);
      // While the lock is held it has not started as an instance of its own.
      EXPECT_FALSE(launch->line_ready());
    }
    ASSERT_EQ(launch->line(), "started");
    Probe later(runtime_, elsewhere_, {identifier_, "0", "y"});
    EXPECT_EQ(later.wait(), 0);
    EXPECT_EQ(nlohmann::json::parse(launch->line())["args"].back(), "y");
    EXPECT_EQ(launch->wait(), 0);
  }
}

// When the holder of the lock stays but cannot be reached, or takes the launch and never answers,
// the launch ends with exit code 101 and one line saying so, within a bounded time.
TEST_F(SingleInstanceProcesses, ALaterLaunchNeverWaitsWithoutBound) {
  EndingInstance gone(runtime_, "io.example.gone", false);
  EndingInstance silent(runtime_, "io.example.silent", true);
  Probe unreachable(runtime_, runtime_, {"io.example.gone", "1"});
  Probe unanswered(runtime_, runtime_, {"io.example.silent", "1"});
  struct Case {
    Probe& launch;
    std::string reason;
  };
  for (const Case& c : {Case{unreachable, "cannot be reached"}, Case{unanswered, "did not answer"}}) {
    SCOPED_TRACE(c.reason);
    EXPECT_EQ(c.launch.wait(), 101);
    EXPECT_EQ(c.launch.line(), "");
    std::string errors = c.launch.errors();
    EXPECT_NE(errors.find(c.reason), std::string::npos) << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
  }
}

int connect_to(const fs::path& socket_path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.native().size() + 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) throw std::runtime_error("connect");
  return fd;
}

// Connections that send nothing or trickle hold up no real launch, and one whose message does not
// complete in time is dropped however steadily it trickles.
TEST_F(SingleInstanceProcesses, SlowAndSilentConnectionsHoldUpNoLaterLaunch) {
  Probe first(runtime_, runtime_, {identifier_, "2"});
  ASSERT_EQ(first.line(), "started");
  const fs::path channel = runtime_ / (identifier_ + "-sic.sock");
  std::vector<int> silent;
  silent.reserve(20);
  for (int i = 0; i < 20; ++i) silent.push_back(connect_to(channel));
  int trickling = connect_to(channel);
  // A header announcing 1000 bytes, which will come one at a time.
  const unsigned char header[8] = {0x06, 0x06, 0, 0, 0xe8, 0x03, 0, 0};
  ASSERT_EQ(::send(trickling, header, sizeof header, MSG_NOSIGNAL), 8);

  Probe second(runtime_, elsewhere_, {identifier_, "0", "z"});
  EXPECT_EQ(second.wait(), 0);
  EXPECT_EQ(nlohmann::json::parse(first.line())["args"].back(), "z");

  bool dropped = false;
  for (int i = 0; i < 50 && !dropped; ++i) {
    dropped = ::send(trickling, "x", 1, MSG_NOSIGNAL) < 0;
    ::usleep(200'000);
  }
  EXPECT_TRUE(dropped);
  ::close(trickling);
  for (int fd : silent) ::close(fd);
  Probe last(runtime_, elsewhere_, {identifier_, "0"});
  EXPECT_EQ(last.wait(), 0);
  EXPECT_EQ(first.wait(), 0);
}
