/*
 * Tests the window-state plug-in, which restores a window's saved size, place and flags when it
 * opens and writes them to a JSON file when a window closes and when the application exits. The
 * fixture points XDG_CONFIG_HOME at a fresh temporary folder. Each run() builds a whole
 * application on the test backend, runs the body in setup and exits, so two run() calls act as two
 * starts sharing only the file. The free functions reachable, parse_records, format_records,
 * read_records and write_records are also tested directly.
 */
#include "shell/plugins/window-state/window_state_plugin.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "shell/core/app/app.h"
#include "shell/core/app/webview_window_builder.h"
#include "tests/support/files.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_backend.h"

namespace {

using namespace shell;
using namespace shell::window_state;
using shell::testing::TestBackend;
using shell::testing::TestWindow;
using Json = nlohmann::json;
using Kind = WindowEvent::Kind;
namespace fs = std::filesystem;
using shell::testing::read_file;

// Makes the missing folders first, since the state file's folder does not yet exist in a fresh
// configuration home. Binary mode writes the text byte for byte.
void write_text(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// The record a fresh main window leaves after one move to 100, 80 at 1000 × 700. It is not
// maximized, so prev_x and prev_y equal x and y.
const Json k_saved = Json::parse(R"({"main": {"width": 1000, "height": 700, "x": 100, "y": 80, "prev_x": 100,
  "prev_y": 80, "maximized": false, "visible": true, "decorated": true, "fullscreen": false}})");

class WindowState : public ::testing::Test {
 protected:
  // mkdtemp fills in the XXXXXX in place and makes the folder, so the pattern must be a writable
  // array. The old value is kept so that TearDown can put the environment back for later tests.
  void SetUp() override {
    char pattern[] = "/tmp/window-state-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    config_home_ = pattern;
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) old_config_home_ = old;
    setenv("XDG_CONFIG_HOME", config_home_.c_str(), 1);
  }
  void TearDown() override {
    if (old_config_home_) {
      setenv("XDG_CONFIG_HOME", old_config_home_->c_str(), 1);
    } else {
      unsetenv("XDG_CONFIG_HOME");
    }
    fs::remove_all(config_home_);
  }

  fs::path file() const { return config_home_ / "io.example.shell-test" / ".window-state.json"; }

  // Runs an application with the plug-in; `body` runs on the event-loop thread once it is ready,
  // and the application exits when it returns.
  void run(const std::function<void(App&, TestBackend&)>& body, WindowStateOptions options = {},
           std::vector<LogicalRect> monitors = {{0, 0, 1920, 1080}}) {
    // The monitors default to one 1920 × 1080 monitor at the origin. raw stays valid inside the
    // setup callback because the backend moves into the app, which lives until run_return ends.
    auto backend = std::make_unique<TestBackend>();
    TestBackend* raw = backend.get();
    raw->set_monitors(std::move(monitors));
    Builder builder;
    // Setup runs once the app is ready. exit(0) makes run_return come back as soon as the body is
    // done, and the tests read the exit save that follows.
    builder.plugin(init(std::move(options))).setup([&](App& app) -> Result<void> {
      body(app, *raw);
      app.exit(0);
      return {};
    });
    auto app = std::move(builder).build(shell::testing::test_context(), std::move(backend));
    ASSERT_TRUE(app) << app.error().message;
    (*app)->run_return(nullptr);
  }

  static std::shared_ptr<TestWindow> open(App& app, TestBackend& backend, const std::string& label = "main") {
    // Every window opens at 1920 × 1080, the size the tests expect when nothing is restored.
    auto built = WebviewWindowBuilder(app, label, *Url::parse("http://localhost:1/")).inner_size(1920, 1080).build();
    EXPECT_TRUE(built) << built.error().message;
    return backend.window(label);
  }

  // One move of the window as the platform reports it: both events once the window has changed.
  static void move_and_resize(TestBackend& backend, TestWindow& window, LogicalPosition at, LogicalSize size) {
    // The state changes before the events, so whatever handles moved and resized reads the new
    // geometry.
    window.state().outer_position = at;
    window.state().inner_size = size;
    backend.report(window.label(), Kind::moved);
    backend.report(window.label(), Kind::resized);
  }

  Json saved() const { return Json::parse(read_file(file())); }

  fs::path config_home_;
  std::optional<std::string> old_config_home_;
};

// Covers both save points. Closing a window writes its record at once and keeps the records of
// windows not open. The exit writes the windows still open, and the next run restores both.
TEST_F(WindowState, StateSavedOnCloseAndAtExitComesBackInTheNextRun) {
  write_text(file(), R"({"other": {"width": 300, "height": 200, "x": 1, "y": 2, "prev_x": 1, "prev_y": 2,
    "maximized": false, "visible": true, "decorated": true, "fullscreen": false}})");
  run([&](App& app, TestBackend& backend) {
    auto window = open(app, backend);
    ASSERT_TRUE(window);
    // Nothing saved yet: the window starts as the program asked.
    EXPECT_EQ(window->state().inner_size, (LogicalSize{1920, 1080}));
    EXPECT_TRUE(window->changes().empty());
    move_and_resize(backend, *window, {100, 80}, {1000, 700});
    backend.close_window("main");
    // Written when the window closed, records of other windows kept.
    EXPECT_EQ(saved()["main"], k_saved["main"]);
    EXPECT_EQ(saved()["other"]["width"], 300);

    auto second = open(app, backend, "second");
    move_and_resize(backend, *second, {10, 20}, {640, 480});
    // No event is reported for this change, yet the exit save records it, so that save reads the
    // window's current state.
    second->state().decorated = false;
  });
  // Written at exit for the window still open.
  EXPECT_EQ(saved()["second"]["width"], 640);
  EXPECT_EQ(saved()["second"]["decorated"], false);

  run([&](App& app, TestBackend& backend) {
    auto window = open(app, backend);
    EXPECT_EQ(window->state().inner_size, (LogicalSize{1000, 700}));
    EXPECT_EQ(window->state().outer_position, (LogicalPosition{100, 80}));
    EXPECT_FALSE(window->state().maximized);
    auto second = open(app, backend, "second");
    EXPECT_FALSE(second->state().decorated);
  });
}

// The record is maximized, fullscreen and undecorated, so every flag has something to apply. Each
// case lists the changes the window receives in the order they are applied. visible is already
// true, so k_visible adds nothing.
TEST_F(WindowState, FlagsChooseWhatIsRestored) {
  const std::string record = R"({"main": {"width": 1000, "height": 700, "x": 0, "y": 0, "prev_x": 100, "prev_y": 80,
    "maximized": true, "visible": true, "decorated": false, "fullscreen": true}})";
  struct Case {
    StateFlags flags;
    std::vector<std::string> changes;
  };
  const std::vector<Case> cases = {
      {k_all_flags, {"decorated", "inner_size", "outer_position", "maximized", "fullscreen"}},
      {k_size, {"inner_size"}},
      {k_position, {"outer_position"}},
      {k_maximized | k_fullscreen, {"maximized", "fullscreen"}},
      {k_decorations | k_visible, {"decorated"}},
      {0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    // Rewritten before each case, since every run saves again at exit.
    write_text(file(), record);
    run(
        [&](App& app, TestBackend& backend) {
          auto window = open(app, backend);
          EXPECT_EQ(window->changes(), c.changes);
          if (c.flags & k_position) {
            // A maximized window is placed where it goes back to.
            EXPECT_EQ(window->state().outer_position, (LogicalPosition{100, 80}));
          }
        },
        {.state_flags = c.flags});
  }
}

// While the window is maximized, x and y follow the maximized geometry. Width, height, prev_x and
// prev_y keep the place the window returns to.
TEST_F(WindowState, MaximizingKeepsThePlaceToGoBackTo) {
  // Window managers report the maximized state and the geometry that comes with it in either order.
  for (bool state_first : {true, false}) {
    SCOPED_TRACE(state_first ? "state first" : "geometry first");
    fs::remove(file());
    run([&](App& app, TestBackend& backend) {
      auto window = open(app, backend);
      move_and_resize(backend, *window, {100, 80}, {1000, 700});
      if (state_first) {
        // The user's own resize is some time ago: only a change right before the state goes with it.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        window->state().maximized = true;
        backend.report("main", Kind::state_changed);
        move_and_resize(backend, *window, {0, 0}, {1920, 1040});
      } else {
        // Here the maximizing geometry comes first. It must still not replace the size and return
        // place, since the state change right after it claims it.
        move_and_resize(backend, *window, {0, 0}, {1920, 1040});
        window->state().maximized = true;
        backend.report("main", Kind::state_changed);
      }
    });
    Json record = saved()["main"];
    EXPECT_EQ(record["maximized"], true);
    EXPECT_EQ(record["x"], 0);
    EXPECT_EQ(record["y"], 0);
    EXPECT_EQ(record["prev_x"], 100);
    EXPECT_EQ(record["prev_y"], 80);
    EXPECT_EQ(record["width"], 1000);
    EXPECT_EQ(record["height"], 700);
  }

  // This run starts from the record of the last loop pass. The window comes back at its return
  // place and size, and maximized.
  run([&](App& app, TestBackend& backend) {
    auto window = open(app, backend);
    EXPECT_EQ(window->state().outer_position, (LogicalPosition{100, 80}));
    EXPECT_EQ(window->state().inner_size, (LogicalSize{1000, 700}));
    EXPECT_TRUE(window->state().maximized);
    // Leaving the maximized state and moving on: the new place is the one to go back to.
    window->state().maximized = false;
    move_and_resize(backend, *window, {300, 200}, {1000, 700});
  });
  EXPECT_EQ(saved()["main"], (Json::parse(R"({"width": 1000, "height": 700, "x": 300, "y": 200, "prev_x": 300,
    "prev_y": 200, "maximized": false, "visible": true, "decorated": true, "fullscreen": false})")));
}

// x 2500 is off the single 1920-wide monitor, so the place is dropped while the size and frame
// still apply. With a second monitor starting at x 1920, the same record is placed.
TEST_F(WindowState, APositionOffEveryMonitorIsNotApplied) {
  const std::string record =
      R"({"main": {"width": 1000, "height": 700, "x": 2500, "y": 100, "prev_x": 2500, "prev_y": 100,
    "maximized": false, "visible": true, "decorated": true, "fullscreen": false}})";
  write_text(file(), record);
  // The second monitor it was on is gone: the size applies, the window keeps its default place.
  run([&](App& app, TestBackend& backend) {
    auto window = open(app, backend);
    EXPECT_EQ(window->changes(), (std::vector<std::string>{"decorated", "inner_size"}));
    EXPECT_EQ(window->state().outer_position, (LogicalPosition{0, 0}));
  });
  // The first run's exit save rewrote the record with the default place, so it is written again.
  write_text(file(), record);
  run(
      [&](App& app, TestBackend& backend) {
        auto window = open(app, backend);
        EXPECT_EQ(window->state().outer_position, (LogicalPosition{2500, 100}));
      },
      {}, {{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}});
}

// What the file says is bounded by the monitor's work area: a window comes back no larger than the
// monitor, with its title bar on it, and a record too small for any window a person sized is not
// restored.
TEST_F(WindowState, AbsurdSizesAndPlacesAreBoundedByTheMonitor) {
  // The largest int size shrinks to the 1920 × 1080 work area. A place of −30, −20 moves to 0, 0.
  // A 1 × 1 record is not applied at all, not even its decorated false.
  struct Case {
    std::string record;
    LogicalSize size;
    LogicalPosition at;
    std::vector<std::string> changes;
  };
  const std::vector<Case> cases = {
      {R"("width": 2147483647, "height": 2147483647, "x": 0, "y": 0, "decorated": true)",
       {1920, 1080},
       {0, 0},
       {"decorated", "inner_size", "outer_position"}},
      {R"("width": 1000, "height": 700, "x": -30, "y": -20, "decorated": true)",
       {1000, 700},
       {0, 0},
       {"decorated", "inner_size", "outer_position"}},
      // Left as the program opened it: its own size and place, with its frame.
      {R"("width": 1, "height": 1, "x": 5, "y": 5, "decorated": false)", {1920, 1080}, {0, 0}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    // Each case supplies the size, place and decorated flag. The remaining fields are the same for
    // every case.
    write_text(file(), R"({"main": {)" + c.record + R"(, "prev_x": 0, "prev_y": 0, "maximized": false,
      "visible": true, "fullscreen": false}})");
    run([&](App& app, TestBackend& backend) {
      auto window = open(app, backend);
      EXPECT_EQ(window->changes(), c.changes);
      EXPECT_EQ(window->state().inner_size, c.size);
      EXPECT_EQ(window->state().outer_position, c.at);
      EXPECT_TRUE(window->state().decorated);
    });
  }
}

// reachable needs enough of the window on a single monitor. At 1900, 1060 an 800 × 600 window
// overlaps the first monitor by only 20 × 20 and misses the second, whose bottom is y 824, so it
// fails. At 1870, 1030 the 50 × 50 overlap is enough, and a smaller window passes when it lies
// whole on a monitor.
TEST(WindowStateReachable, EnoughOfTheWindowMustBeOnOneMonitor) {
  // The second monitor is to the right of the first and 200 pixels higher, reaching from y −200 to
  // 824.
  const std::vector<LogicalRect> monitors = {{0, 0, 1920, 1080}, {1920, -200, 1280, 1024}};
  struct Case {
    LogicalPosition at;
    LogicalSize size;
    bool reachable;
  };
  const std::vector<Case> cases = {
      {{100, 100}, {800, 600}, true},      {{1880, 100}, {800, 600}, true},  // across both monitors
      {{1900, 1060}, {800, 600}, false},  // 20 × 20 pixels left on the first monitor
      {{1870, 1030}, {800, 600}, true},   // 50 × 50
      {{-790, 100}, {800, 600}, false},   // off the left edge
      {{3300, -250}, {800, 600}, false},  // past the right edge of the second monitor
      {{3150, -250}, {800, 600}, true},   // a corner of the second, which sits higher
      {{500, 500}, {30, 30}, true},       // a small window counts whole
      {{-5000, -5000}, {800, 600}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(reachable(c.at, c.size, monitors), c.reachable) << c.at.x << "," << c.at.y;
  }
  EXPECT_FALSE(reachable({0, 0}, {800, 600}, {}));
}

// An unreadable file counts as no saved state. A run that opens no window leaves it untouched, and
// a window's new state replaces it whole. The texts are a cut-off object, a top-level array, stray
// bytes and an empty file.
TEST_F(WindowState, ACorruptFileMeansNoSavedStateAndStaysUntilThereIsStateToSave) {
  const std::string corrupt = R"({"main": {"width": 1000,)";
  write_text(file(), corrupt);
  run([&](App&, TestBackend&) {});
  EXPECT_EQ(read_file(file()), corrupt);

  // A window's state is new state: it replaces what could not be read.
  for (const std::string& text : {corrupt, std::string("[1, 2]"), std::string("\xff\xfe"), std::string()}) {
    write_text(file(), text);
    run([&](App& app, TestBackend& backend) {
      auto window = open(app, backend);
      EXPECT_TRUE(window->changes().empty());
      move_and_resize(backend, *window, {100, 80}, {1000, 700});
    });
    EXPECT_EQ(saved(), k_saved);
  }
}

// Each record is checked on its own. A missing key, a wrong type, a negative size, an out-of-range
// coordinate or a value that is not an object drops only that record. Unknown keys like extra are
// ignored.
TEST(WindowStateFile, RecordsThatDoNotFitAreLeftOutAndTheRestKept) {
  auto records = parse_records(R"({
    "good": {"width": 10, "height": 20, "x": -5, "y": 6, "prev_x": 7, "prev_y": 8, "maximized": true,
             "visible": false, "decorated": false, "fullscreen": true, "extra": "ignored"},
    "missing": {"width": 10},
    "wrong type": {"width": "10", "height": 20, "x": 1, "y": 1, "prev_x": 1, "prev_y": 1, "maximized": false,
                   "visible": true, "decorated": true, "fullscreen": false},
    "negative size": {"width": -1, "height": 20, "x": 1, "y": 1, "prev_x": 1, "prev_y": 1, "maximized": false,
                      "visible": true, "decorated": true, "fullscreen": false},
    "too far": {"width": 1, "height": 20, "x": 4294967296, "y": 1, "prev_x": 1, "prev_y": 1, "maximized": false,
                "visible": true, "decorated": true, "fullscreen": false},
    "not an object": 3})");
  ASSERT_TRUE(records) << records.error().message;
  ASSERT_EQ(records->size(), 1u);
  // WindowRecord's fields are in the file's key order: width, height, x, y, prev_x, prev_y, then
  // maximized, visible, decorated and fullscreen.
  EXPECT_EQ(records->at("good"), (WindowRecord{10, 20, -5, 6, 7, 8, true, false, false, true}));
  EXPECT_EQ(*parse_records(format_records(*records)), *records);
  EXPECT_FALSE(parse_records("[]"));
  EXPECT_FALSE(parse_records("{"));
}

TEST_F(WindowState, WritingReplacesTheFileWholeAndLeavesNothingBehind) {
  const WindowRecords records = {{"main", WindowRecord{1000, 700, 100, 80, 100, 80, false, true, true, false}}};
  // The folder is made when missing.
  ASSERT_TRUE(write_records(file(), records));
  EXPECT_EQ(*read_records(file()), records);

  // The old file is replaced, not written over: a second name for it keeps the old text.
  fs::path old_link = config_home_ / "old";
  // A hard link shares the file's content, so writing over the old file would change old_link too.
  // old_link keeping the old text shows the name now points to a new file.
  fs::create_hard_link(file(), old_link);
  const std::string old_text = read_file(file());
  WindowRecords changed = records;
  changed["main"].width = 1200;
  ASSERT_TRUE(write_records(file(), changed));
  EXPECT_EQ(read_file(old_link), old_text);
  EXPECT_EQ(*read_records(file()), changed);

  // A write that cannot finish leaves the old content and no temporary file.
  fs::path blocked = config_home_ / "blocked";
  fs::create_directories(blocked / "inside");
  // blocked is a folder with something inside, so the file cannot be put in its place and the
  // write fails.
  EXPECT_FALSE(write_records(blocked, records));
  EXPECT_TRUE(fs::is_directory(blocked / "inside"));
  std::vector<std::string> names;
  // Only the three names the test made: no temporary file is left next to blocked.
  for (const auto& entry : fs::directory_iterator(config_home_)) names.push_back(entry.path().filename());
  std::ranges::sort(names);
  EXPECT_EQ(names, (std::vector<std::string>{"blocked", "io.example.shell-test", "old"}));
  EXPECT_EQ(std::distance(fs::directory_iterator(file().parent_path()), fs::directory_iterator()), 1);

  // A missing file reads as no records, not as an error.
  EXPECT_EQ(*read_records(config_home_ / "absent.json"), WindowRecords{});
}

TEST_F(WindowState, ExcludedSkippedAndRenamedWindows) {
  write_text(file(), R"({"primary": {"width": 1000, "height": 700, "x": 100, "y": 80, "prev_x": 100, "prev_y": 80,
    "maximized": false, "visible": true, "decorated": true, "fullscreen": false},
    "popup": {"width": 300, "height": 200, "x": 1, "y": 2, "prev_x": 1, "prev_y": 2,
    "maximized": false, "visible": true, "decorated": true, "fullscreen": false}})");
  // popup is on the denylist, tool is saved but never restored, and main is stored under the name
  // primary.
  WindowStateOptions options{
      .denylist = {"popup"},
      .skip_initial_state = {"tool"},
      .map_label = [](std::string_view label) { return label == "main" ? std::string("primary") : std::string(label); },
  };
  run(
      [&](App& app, TestBackend& backend) {
        auto main = open(app, backend);
        EXPECT_EQ(main->state().inner_size, (LogicalSize{1000, 700}));
        auto popup = open(app, backend, "popup");
        EXPECT_TRUE(popup->changes().empty());
        move_and_resize(backend, *popup, {5, 5}, {500, 500});
        auto tool = open(app, backend, "tool");
        move_and_resize(backend, *tool, {40, 40}, {400, 300});
      },
      options);
  Json records = saved();
  EXPECT_FALSE(records.contains("main"));
  EXPECT_EQ(records["popup"]["width"], 300);  // neither restored nor saved
  EXPECT_EQ(records["tool"]["width"], 400);

  run(
      [&](App& app, TestBackend& backend) {
        auto tool = open(app, backend, "tool");
        EXPECT_TRUE(tool->changes().empty());  // saved, but not restored
      },
      options);
}

// With a FIFO at the state file's path, start-up neither blocks nor restores anything.
// reader_waited being false shows the FIFO was never opened for reading.
TEST_F(WindowState, AFifoInTheFilesPlaceDoesNotHoldStartUp) {
  shell::testing::Fifo fifo(file());
  run([&](App& app, TestBackend& backend) {
    auto window = open(app, backend);
    EXPECT_TRUE(window->changes().empty());
    move_and_resize(backend, *window, {100, 80}, {1000, 700});
  });
  EXPECT_FALSE(fifo.reader_waited());
  EXPECT_EQ(saved(), k_saved) << "new state takes the FIFO's place";
}

// read_records refuses anything but a regular file. A FIFO gets its own message and is not opened,
// and a folder gets the system's error text. Symbolic links on the way are followed, whether they
// point to the folder or to the file.
TEST(WindowStateFile, OnlyARegularFileIsReadAndTheLinksOnTheWayAreFollowed) {
  shell::testing::TempDir temp("window-state-file");
  shell::testing::Fifo fifo(temp.path / "fifo.json");
  fs::create_directories(temp.path / "folder.json");
  auto from_fifo = read_records(fifo.path());
  ASSERT_FALSE(from_fifo);
  EXPECT_EQ(from_fifo.error().message, "cannot read " + fifo.path().string() + ": not a regular file");
  auto from_folder = read_records(temp.path / "folder.json");
  ASSERT_FALSE(from_folder);
  EXPECT_EQ(from_folder.error().message,
            "cannot read " + (temp.path / "folder.json").string() + ": Is a directory (os error 21)");
  EXPECT_FALSE(fifo.reader_waited());

  // A configuration folder kept elsewhere, and the file itself a link.
  write_text(temp.path / "real" / "state.json", k_saved.dump());
  fs::create_directory_symlink(temp.path / "real", temp.path / "config");
  fs::create_symlink(temp.path / "real" / "state.json", temp.path / "real" / "link.json");
  for (const fs::path& file : {temp.path / "config" / "state.json", temp.path / "config" / "link.json"}) {
    auto records = read_records(file);
    ASSERT_TRUE(records) << records.error().message;
    EXPECT_EQ(records->size(), 1u);
  }
}

}  // namespace
