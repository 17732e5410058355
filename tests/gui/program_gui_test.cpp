// The real program, started as a person would start it, on the test's private display and with
// private user folders (so its single-instance lock and files meet no other run).

#include <gtest/gtest.h>

#include <fcntl.h>
#include <gdk/gdkx.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "tests/gui/gui_support.h"
#include "tests/support/loopback_sockets.h"
#include "tests/support/recording_server.h"
#include "tests/support/update_signing.h"
#include "tests/unit/http_client.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace shell::testing;

// As the value of an environment change: the variable is left out.
const std::string k_unset = "\x01unset";

// The program's user folders, all inside one temporary folder.
class Home {
 public:
  Home() : root_(fs::temp_directory_path() / ("pelsor-program-test-" + std::to_string(::getpid()))) {
    fs::remove_all(root_);
    for (const char* dir : {"home", "runtime", "data", "config", "cache", "state", "tmp"}) {
      fs::create_directories(root_ / dir);
    }
    fs::permissions(root_ / "runtime", fs::perms::owner_all);
  }
  ~Home() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  const fs::path& root() const { return root_; }
  fs::path pending_update() const { return root_ / "data" / "io.vantreck.pelsor" / "pending-update.tar.gz"; }

  fs::path local_data() const { return root_ / "data" / "io.vantreck.pelsor"; }

  // This process's environment with the user folders replaced.
  std::vector<std::string> environment(const std::map<std::string, std::string>& changes = {}) const {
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
    vars["TMPDIR"] = root_ / "tmp";
    for (const auto& [name, value] : changes) {
      if (value == k_unset) {
        vars.erase(name);
      } else {
        vars[name] = value;
      }
    }
    std::vector<std::string> out;
    out.reserve(vars.size());
    for (const auto& [name, value] : vars) out.push_back(name + "=" + value);
    return out;
  }

 private:
  fs::path root_;
};

// Starts the program; `errors` (when given) receives its standard error stream.
pid_t launch(const Home& home, const std::vector<std::string>& args,
             const std::map<std::string, std::string>& env_changes = {}, const fs::path& errors = {}) {
  std::vector<std::string> argv_text = {PELSOR_PROGRAM};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<std::string> env_text = home.environment(env_changes);
  std::vector<char*> argv, envp;
  for (auto& a : argv_text) argv.push_back(a.data());
  for (auto& e : env_text) envp.push_back(e.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!errors.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, PELSOR_PROGRAM, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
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

// The TCP addresses ("127.0.0.1:17345", "[::1]:17345") the process listens on, as the system lists
// its sockets.
std::set<std::string> listening_addresses(pid_t pid) {
  std::set<std::string> addresses;
  std::istringstream lines(run("ss -Hltnp"));
  const std::string owner = "pid=" + std::to_string(pid) + ",";
  for (std::string line; std::getline(lines, line);) {
    if (line.find(owner) == std::string::npos) continue;
    std::istringstream fields(line);
    std::string state, recv_q, send_q, local;
    fields >> state >> recv_q >> send_q >> local;
    addresses.insert(local);
  }
  return addresses;
}

// The TCP ports the process listens on, whichever addresses.
std::set<int> listening_ports(pid_t pid) {
  std::set<int> ports;
  for (const std::string& address : listening_addresses(pid)) {
    ports.insert(std::stoi(address.substr(address.rfind(':') + 1)));
  }
  return ports;
}

// The window's top left corner on the screen.
std::pair<int, int> window_origin(unsigned long id) {
  std::istringstream lines(run("xdotool getwindowgeometry --shell " + std::to_string(id)));
  int x = 0, y = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("X=")) x = std::stoi(line.substr(2));
    if (line.starts_with("Y=")) y = std::stoi(line.substr(2));
  }
  return {x, y};
}

std::optional<unsigned long> window_named(const std::string& title) {
  std::istringstream lines(run("xdotool search --name '^" + title + "$'"));
  unsigned long id = 0;
  if (lines >> id) return id;
  return std::nullopt;
}

// A ZIP archive holding one file.
std::string zip_of(const fs::path& folder, const std::string& name, const std::string& content) {
  fs::create_directories(folder);
  shell::testing::write_file(folder / name, content);
  std::string command = "cd '" + folder.string() + "' && zip -q package.zip '" + name + "'";
  if (std::system(command.c_str()) != 0) return {};
  return shell::testing::read_file(folder / "package.zip");
}

TEST(Program, ChecksForUpdatesFromItsMenuAndInstallsTheFoundRelease) {
  gtk_init(nullptr, nullptr);
  Home home;
  // The release's installer: a program that writes down the arguments it was started with.
  fs::path ran = home.root() / "installer-arguments";
  std::string package =
      zip_of(home.root() / "release", "setup.exe", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + ran.string() + "'\n");
  ASSERT_FALSE(package.empty());
  std::string signature = shell::testing::Signer::get().sign_with(package, PELSOR_TEST_UPDATE_KEY);

  // The release feed that test builds of the program ask, over TLS with a certificate of the test root.
  pelsor::testing::RecordingServer feed(pelsor::testing::TlsIdentity::from_files(PELSOR_TEST_TLS_DIR "/localhost.crt",
                                                                                 PELSOR_TEST_TLS_DIR "/localhost.key"),
                                        PELSOR_TEST_FEED_PORT);
  nlohmann::json manifest = {
      {"version", "0.2.0"},
      {"platforms", {{"linux-x86_64", {{"url", feed.base() + "/package"}, {"signature", signature}}}}}};
  feed.on("/update-manifest.json", pelsor::testing::Reply{.body = manifest.dump()});
  feed.on("/package", pelsor::testing::Reply{.body = package});

  pid_t program = launch(home, {});
  ASSERT_GT(program, 0);
  std::vector<unsigned long> windows;
  ASSERT_TRUE(pump_until([&] { return !(windows = main_windows()).empty(); }, 60s));
  pump_for(1s);

  // Help is the first menu and Check for Updates its first item.
  auto [x, y] = window_origin(windows.front());
  run("xdotool mousemove " + std::to_string(x + 20) + " " + std::to_string(y + 10) + " click 1");
  pump_for(500ms);
  run("xdotool key Down Return");

  std::optional<unsigned long> complete;
  ASSERT_TRUE(pump_until([&] { return (complete = window_named("Download Complete")).has_value(); }, 60s))
      << "no download-complete dialog";
  EXPECT_TRUE(window_named("Update Available")) << "the found release was not announced";
  EXPECT_EQ(wait_exit(program, 500ms), std::nullopt) << "nothing is installed while the dialog is open";
  EXPECT_FALSE(fs::exists(ran));

  auto [dx, dy] = window_origin(*complete);
  run("xdotool mousemove " + std::to_string(dx + 30) + " " + std::to_string(dy + 30) + " key Return");
  EXPECT_EQ(wait_exit(program, 60s), 0);
  ASSERT_TRUE(pump_until([&] { return fs::exists(ran) && fs::file_size(ran) > 0; }, 20s))
      << "the installer did not run";
  EXPECT_EQ(shell::testing::read_file(ran), "/P\n/R\n/UPDATE\n/ARGS\n");

  auto requests = feed.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/update-manifest.json");
  EXPECT_EQ(requests[0].header_values("accept"), std::vector<std::string>{"application/json"});
  EXPECT_EQ(requests[1].path, "/package");
  EXPECT_EQ(requests[1].header_values("accept"), std::vector<std::string>{"application/octet-stream"});
  EXPECT_FALSE(fs::exists(home.pending_update())) << "the menu's road does not use the pending-update file";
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

  // The loopback server: one port, drawn from 15000–24999 unless the system assigned one, on both
  // loopback addresses, since the webview reaches "localhost" over either whatever /etc/hosts says.
  std::set<std::string> addresses;
  ASSERT_TRUE(pump_until([&] { return !(addresses = listening_addresses(first)).empty(); }, 10s));
  const std::string& some = *addresses.begin();
  int port = std::stoi(some.substr(some.rfind(':') + 1));
  std::set<std::string> expected = {"127.0.0.1:" + std::to_string(port)};
  if (shell::testing::ipv6_loopback_available()) expected.insert("[::1]:" + std::to_string(port));
  EXPECT_EQ(addresses, expected);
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
  EXPECT_EQ(shell::testing::read_file(home.local_data() / "loopback-port"), std::to_string(port) + "\n")
      << "the second launch's port was kept";
  EXPECT_EQ(wait_exit(first, 0ms), std::nullopt) << "the first instance ended";
  EXPECT_EQ(pelsor::testing::http_request(static_cast<std::uint16_t>(port), "/").status, 200);

  // A launch without any display hands over too: it never opens the toolkit or the web context.
  const fs::path errors = home.root() / "no-display-errors.txt";
  pid_t headless =
      launch(home, {"trecvant://open?item=2"}, {{"DISPLAY", k_unset}, {"WAYLAND_DISPLAY", k_unset}}, errors);
  ASSERT_GT(headless, 0);
  EXPECT_EQ(wait_exit(headless, 60s), 0) << shell::testing::read_file(errors);
  EXPECT_EQ(main_windows(), windows);
  EXPECT_EQ(wait_exit(first, 0ms), std::nullopt) << "the first instance ended";

  gtk_widget_destroy(other);
  ::kill(first, SIGTERM);
  wait_exit(first, 20s);
}

// The main page's origin, and with it what the page stores, stays the same from one start to the
// next: a start takes the loopback port of the one before, also when it ended a moment ago.
TEST(Program, StartsOnTheLoopbackPortOfItsLastStart) {
  gtk_init(nullptr, nullptr);
  Home home;
  const fs::path kept = home.local_data() / "loopback-port";
  const fs::path window_state = home.root() / "config" / "io.vantreck.pelsor" / ".window-state.json";
  std::vector<int> ports;
  // Each start is ended by a signal; the program ends as a quit does, saving its window's place.
  const std::array<int, 2> endings{SIGTERM, SIGHUP};
  for (int start = 0; start < 2; ++start) {
    std::error_code ignored;
    fs::remove(window_state, ignored);
    pid_t program = launch(home, {});
    ASSERT_GT(program, 0);
    std::set<int> listening;
    ASSERT_TRUE(pump_until([&] { return !(listening = listening_ports(program)).empty(); }, 60s));
    ASSERT_EQ(listening.size(), 1u);
    ports.push_back(*listening.begin());
    const std::string expected = std::to_string(ports.back()) + "\n";
    EXPECT_TRUE(pump_until([&] { return shell::testing::read_file(kept) == expected; }, 10s))
        << shell::testing::read_file(kept);
    // The page has been served, so that connections are left behind as a user's run leaves them.
    ASSERT_TRUE(pump_until([&] { return !main_windows().empty(); }, 60s));
    pump_for(1s);
    ::kill(program, endings[static_cast<std::size_t>(start)]);
    EXPECT_EQ(wait_exit(program, 20s), 0) << "signal " << endings[static_cast<std::size_t>(start)];
    EXPECT_TRUE(fs::exists(window_state)) << "the window's place was not saved";
  }
  EXPECT_EQ(ports[1], ports[0]);
  EXPECT_TRUE(fs::is_directory(home.local_data() / "webview"));
  EXPECT_TRUE(fs::is_directory(home.root() / "cache" / "io.vantreck.pelsor" / "webview"));
}

// A data folder that cannot be made: one line on standard error, and the program runs on.
TEST(Program, SaysSoWhenItCannotMakeItsDataFolderAndRunsOn) {
  gtk_init(nullptr, nullptr);
  Home home;
  const fs::path file = home.root() / "not-a-folder";
  shell::testing::write_file(file, "");
  const fs::path errors = home.root() / "errors.txt";
  pid_t program = launch(home, {}, {{"XDG_DATA_HOME", file.string()}}, errors);
  ASSERT_GT(program, 0);
  EXPECT_TRUE(pump_until([&] { return !main_windows().empty(); }, 60s)) << shell::testing::read_file(errors);
  ::kill(program, SIGTERM);
  wait_exit(program, 20s);
  const std::string line = "warning: cannot create the folder \"" + file.string() +
                           "/io.vantreck.pelsor/webview\": Not a directory (os error 20); what pages store will not be "
                           "kept after the program ends\n";
  EXPECT_NE(shell::testing::read_file(errors).find(line), std::string::npos) << shell::testing::read_file(errors);
}

}  // namespace
