#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shell/plugins/single-instance/handover_payload.h"
#include "shell/platform/instance_lock.h"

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
  EXPECT_EQ(decode_launch(encode_launch({"/w", {"p", "a|b", "", "c d"}})),
            (Launch{"/w", {"p", "a", "b", "", "c d"}}));
  EXPECT_EQ(decode_launch(std::string("/w|p|x\0|ignored", 15)), (Launch{"/w", {"p", "x"}}));
  EXPECT_EQ(decode_launch(""), (Launch{"", {}}));
  EXPECT_EQ(decode_launch("/w"), (Launch{"/w", {}}));
  // Invalid UTF-8 is replaced, not dropped.
  EXPECT_EQ(decode_launch("/w|p|a\xff" "b"), (Launch{"/w", {"p", "a\xEF\xBF\xBD" "b"}}));
}

// Runs the probe program with XDG_RUNTIME_DIR pointing into a private folder.
class Probe {
 public:
  Probe(const fs::path& runtime, const fs::path& cwd, std::vector<std::string> arguments) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());

    std::vector<std::string> environment{"XDG_RUNTIME_DIR=" + runtime.native()};
    for (char** e = environ; *e != nullptr; ++e) {
      if (!std::string_view(*e).starts_with("XDG_RUNTIME_DIR=")) environment.emplace_back(*e);
    }
    arguments.insert(arguments.begin(), PELSOR_SINGLE_INSTANCE_PROBE);
    auto pointers = [](std::vector<std::string>& texts) {
      std::vector<char*> out;
      for (auto& t : texts) out.push_back(t.data());
      out.push_back(nullptr);
      return out;
    };
    auto argv = pointers(arguments);
    auto envp = pointers(environment);
    int rc = posix_spawn(&pid_, PELSOR_SINGLE_INSTANCE_PROBE, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    output_ = pipe_fds[0];
    if (rc != 0) throw std::runtime_error("spawn failed");
  }
  Probe(const Probe&) = delete;
  ~Probe() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(output_);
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
  EXPECT_TRUE(shell::platform::send_handover(identifier_, 7, std::string("/w|p|ignored\0", 13)));
  EXPECT_FALSE(first.line_ready());
  EXPECT_TRUE(shell::platform::send_handover(identifier_, 1542, std::string("/w|p|counted\0", 13)));
  EXPECT_EQ(nlohmann::json::parse(first.line())["args"], nlohmann::json({"p", "counted"}));
  EXPECT_EQ(first.wait(), 0);
  EXPECT_FALSE(shell::platform::send_handover(identifier_, 1542, std::string("/w|p\0", 5)));
}

}  // namespace
