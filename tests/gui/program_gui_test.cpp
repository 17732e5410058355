// The real program, started as a person would start it, on the test's private display and with
// private user folders (so its single-instance lock and files meet no other run).

#include <gtest/gtest.h>

#include <gdk/gdkx.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "tests/gui/gui_support.h"
#include "tests/unit/http_client.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace shell::testing;

// The program's user folders, all inside one temporary folder.
class Home {
 public:
  Home() : root_(fs::temp_directory_path() / ("pelsor-program-test-" + std::to_string(::getpid()))) {
    fs::remove_all(root_);
    for (const char* dir : {"home", "runtime", "data", "config", "cache", "state"}) fs::create_directories(root_ / dir);
    fs::permissions(root_ / "runtime", fs::perms::owner_all);
  }
  ~Home() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  const fs::path& root() const { return root_; }
  fs::path pending_update() const { return root_ / "data" / "io.vantreck.pelsor" / "pending-update.tar.gz"; }

  // This process's environment with the user folders replaced.
  std::vector<std::string> environment() const {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      auto eq = entry.find('=');
      if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    vars["HOME"] = root_ / "home";
    vars["XDG_RUNTIME_DIR"] = root_ / "runtime";
    vars["XDG_DATA_HOME"] = root_ / "data";
    vars["XDG_CONFIG_HOME"] = root_ / "config";
    vars["XDG_CACHE_HOME"] = root_ / "cache";
    vars["XDG_STATE_HOME"] = root_ / "state";
    std::vector<std::string> out;
    for (const auto& [name, value] : vars) out.push_back(name + "=" + value);
    return out;
  }

 private:
  fs::path root_;
};

pid_t launch(const Home& home, const std::vector<std::string>& args) {
  std::vector<std::string> argv_text = {PELSOR_PROGRAM};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<std::string> env_text = home.environment();
  std::vector<char*> argv, envp;
  for (auto& a : argv_text) argv.push_back(a.data());
  for (auto& e : env_text) envp.push_back(e.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, PELSOR_PROGRAM, nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  return pid;
}

// The exit code once the process has ended, or nullopt while it runs on. Pumps the test's own
// event loop meanwhile.
std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds timeout) {
  std::optional<int> code;
  pump_until(
      [&] {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) != pid) return false;
        code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
      },
      timeout);
  return code;
}

std::string run(const std::string& command) {
  gchar* out = nullptr;
  gchar* err = nullptr;  // xdotool complains while nothing has the focus yet
  gint status = 0;
  if (!g_spawn_command_line_sync(command.c_str(), &out, &err, &status, nullptr)) return {};
  std::string text = out ? out : "";
  g_free(out);
  g_free(err);
  return text;
}

// The X windows titled exactly "Vantreck Pelsor".
std::vector<unsigned long> main_windows() {
  std::vector<unsigned long> ids;
  std::istringstream lines(run("xdotool search --name '^Vantreck Pelsor$'"));
  for (unsigned long id; lines >> id;) ids.push_back(id);
  return ids;
}

unsigned long focused_window() {
  std::string text = run("xdotool getwindowfocus");
  return text.empty() ? 0 : std::stoul(text);
}

// The TCP ports the process listens on, as the system lists its sockets.
std::set<int> listening_ports(pid_t pid) {
  std::set<int> ports;
  std::istringstream lines(run("ss -Hltnp"));
  const std::string owner = "pid=" + std::to_string(pid) + ",";
  for (std::string line; std::getline(lines, line);) {
    if (line.find(owner) == std::string::npos) continue;
    std::istringstream fields(line);
    std::string state, recv_q, send_q, local;
    fields >> state >> recv_q >> send_q >> local;
    ports.insert(std::stoi(local.substr(local.rfind(':') + 1)));
  }
  return ports;
}

TEST(Program, StartsServesItsPageAndTakesOverASecondLaunch) {
  gtk_init(nullptr, nullptr);
  Home home;
  fs::create_directories(home.pending_update().parent_path());
  std::ofstream(home.pending_update(), std::ios::binary) << "a package left by an earlier run";

  pid_t first = launch(home, {});
  ASSERT_GT(first, 0);
  std::vector<unsigned long> windows;
  ASSERT_TRUE(pump_until(
      [&] {
        windows = main_windows();
        int status = 0;
        return !windows.empty() || ::waitpid(first, &status, WNOHANG) == first;
      },
      60s));
  ASSERT_EQ(windows.size(), 1u) << "the program ended or opened no window titled \"Vantreck Pelsor\"";
  EXPECT_FALSE(fs::exists(home.pending_update())) << "the leftover pending update is still there";

  // The loopback server: one port, drawn from 15000–24999 unless the system assigned one.
  std::set<int> ports;
  ASSERT_TRUE(pump_until([&] { return !(ports = listening_ports(first)).empty(); }, 10s));
  ASSERT_EQ(ports.size(), 1u);
  int port = *ports.begin();
  int system_low = 0, system_high = 0;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> system_low >> system_high;
  EXPECT_TRUE((port >= 15000 && port <= 24999) || (port >= system_low && port <= system_high)) << port;
  auto page = pelsor::testing::http_request(static_cast<std::uint16_t>(port), "/");
  EXPECT_EQ(page.status, 200) << page.error;
  EXPECT_TRUE(page.headers["content-type"].starts_with("text/html")) << page.headers["content-type"];

  // Something else has the focus; a second launch hands over, ends with 0 and the main window
  // comes to the front.
  GtkWidget* other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(other), "another program");
  gtk_widget_show(other);
  gtk_window_present(GTK_WINDOW(other));
  unsigned long other_id = GDK_WINDOW_XID(gtk_widget_get_window(other));
  EXPECT_TRUE(pump_until([&] { return focused_window() == other_id; }, 10s));

  pid_t second = launch(home, {"trecvant://open?item=1"});
  ASSERT_GT(second, 0);
  EXPECT_EQ(wait_exit(second, 60s), 0);
  EXPECT_TRUE(pump_until([&] { return focused_window() == windows.front(); }, 10s)) << "not brought to the front";
  EXPECT_EQ(main_windows(), windows) << "the second launch opened a window";
  EXPECT_EQ(wait_exit(first, 0ms), std::nullopt) << "the first instance ended";
  EXPECT_EQ(pelsor::testing::http_request(static_cast<std::uint16_t>(port), "/").status, 200);

  gtk_widget_destroy(other);
  ::kill(first, SIGTERM);
  wait_exit(first, 20s);
}

}  // namespace
