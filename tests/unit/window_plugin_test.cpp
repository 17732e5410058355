// The window plug-in's commands as a page of the program sends them (through the program's own
// access grants), answered from the recording backend's windows and monitors.

#include <gtest/gtest.h>

#include "shell/core/app/app.h"
#include "shell/plugins/window/window_plugin.h"
#include "src/context/create_context.h"
#include "tests/support/page_caller.h"
#include "tests/support/test_backend.h"

namespace {

using shell::MonitorFacts;
using shell::testing::TestBackend;
using Json = nlohmann::json;

// Two monitors side by side: a plain one on the left and a scaled primary one with a panel.
const MonitorFacts k_left{.name = "DP-1",
                          .position = {-1920, 0},
                          .size = {1920, 1080},
                          .work_area_position = {-1920, 0},
                          .work_area_size = {1920, 1080},
                          .scale_factor = 1};
// Name is empty, so its JSON answer carries "name": null. The work area starts 64 pixels below the
// monitor's top and is 1440 − 64 = 1376 tall, which is the panel's share.
const MonitorFacts k_right{.name = std::nullopt,
                           .position = {0, 0},
                           .size = {2560, 1440},
                           .work_area_position = {0, 64},
                           .work_area_size = {2560, 1376},
                           .scale_factor = 2};

// The answer expected for k_left: the same facts under the keys the page sees, such as
// scaleFactor, and a workArea holding position and size. Changing a field of k_left needs the same
// change here.
const Json k_left_json = Json::parse(R"({"name": "DP-1", "size": {"width": 1920, "height": 1080},
  "position": {"x": -1920, "y": 0}, "scaleFactor": 1,
  "workArea": {"position": {"x": -1920, "y": 0}, "size": {"width": 1920, "height": 1080}}})");
const Json k_right_json = Json::parse(R"({"name": null, "size": {"width": 2560, "height": 1440},
  "position": {"x": 0, "y": 0}, "scaleFactor": 2,
  "workArea": {"position": {"x": 0, "y": 64}, "size": {"width": 2560, "height": 1376}}})");

using shell::testing::Answer;

// Commands go through the shared page caller as the main window's page on the loopback server sends
// them.
class WindowCommands : public ::testing::Test, protected shell::testing::PageCaller {
 protected:
  // Order matters: the backend's address is kept before the app takes ownership, the plug-in is
  // registered before build, and the windows exist before their state is set. At scale factor 2
  // the inner size 1000 × 700 reads as 2000 × 1400, and the position 10, 20 reads as 20, 40.
  void SetUp() override {
    auto backend = std::make_unique<TestBackend>();
    backend_ = backend.get();
    // Each call() is sent as plugin:window|<command> from this origin, which has the host and port
    // the windows' URLs below use.
    call_through(*backend_, "plugin:window|", shell::Origin::remote("http://localhost:1430"));
    shell::Builder builder;
    builder.plugin(shell::window::init());
    auto app = std::move(builder).build(pelsor::create_context(), std::move(backend));
    ASSERT_TRUE(app) << app.error().message;
    app_ = std::move(*app);

    ASSERT_TRUE(app_->create_webview_window({.label = "main",
                                             .url = *shell::Url::parse("http://localhost:1430/"),
                                             .title = "Vantreck Pelsor",
                                             .inner_size = shell::LogicalSize{1000, 700}}));
    ASSERT_TRUE(app_->create_webview_window({.label = "other", .url = *shell::Url::parse("http://localhost:1430/x")}));
    main_ = backend_->window("main").get();
    main_->state().outer_position = {10, 20};
    // The status commands read these facts. Each flag set here differs from the flags left alone
    // (decorated, resizable, maximizable and visible answer true), so an answer read from the
    // wrong field shows up.
    shell::WindowFacts& facts = main_->facts_state();
    facts.scale_factor = 2;
    facts.focused = true;
    facts.theme = shell::Theme::dark;
    facts.always_on_top = true;
    facts.closable = false;
    facts.enabled = false;
    facts.minimizable = false;
    // Only main gets a current monitor. other has none, so current_monitor through its label
    // answers null.
    main_->set_current_monitor(k_right);
    // The second argument is the primary monitor's index: 1 makes k_right the primary one.
    backend_->set_monitor_facts({k_left, k_right}, 1);
    // The cursor is on the left monitor, which spans x from −1920 to −1. cursor_position answers
    // these coordinates unchanged.
    backend_->set_cursor_position(shell::PhysicalPosition{-5, 300});
  }

  TestBackend* backend_ = nullptr;
  std::unique_ptr<shell::App> app_;
  shell::testing::TestWindow* main_ = nullptr;
};

// Each command is called without a label, so it answers for the calling window, main.
TEST_F(WindowCommands, EveryGrantedCommandAnswersAboutTheCallingWindowAndTheMonitors) {
  // is_maximized comes before internal_toggle_maximize, so it still reads false. The toggle, the
  // last case, answers null and maximizes main, because resizable and maximizable are left true.
  const std::vector<std::pair<std::string, Json>> cases = {
      {"title", "Vantreck Pelsor"},
      {"inner_size", {{"width", 2000}, {"height", 1400}}},
      {"outer_size", {{"width", 2000}, {"height", 1400}}},
      {"inner_position", {{"x", 20}, {"y", 40}}},
      {"outer_position", {{"x", 20}, {"y", 40}}},
      {"scale_factor", 2.0},
      {"is_fullscreen", false},
      {"is_minimized", false},
      {"is_maximized", false},
      {"is_focused", true},
      {"is_decorated", true},
      {"is_resizable", true},
      {"is_maximizable", true},
      {"is_minimizable", false},
      {"is_closable", false},
      {"is_visible", true},
      {"is_enabled", false},
      {"is_always_on_top", true},
      {"theme", "dark"},
      {"current_monitor", k_right_json},
      {"primary_monitor", k_right_json},
      {"available_monitors", Json::array({k_left_json, k_right_json})},
      {"monitor_from_point", k_left_json},
      {"cursor_position", {{"x", -5}, {"y", 300}}},
      {"get_all_windows", Json::array({"main", "other"})},
      {"internal_toggle_maximize", nullptr},
  };
  // A case dropped from the table fails here instead of passing quietly.
  ASSERT_EQ(cases.size(), 26u) << "every command the capability grants";
  for (const auto& [command, expected] : cases) {
    SCOPED_TRACE(command);
    // monitor_from_point is the only command that needs arguments, and −100, 5 lies on the left
    // monitor. The other commands get an empty object.
    Json args = command == "monitor_from_point" ? Json{{"x", -100}, {"y", 5}} : Json::object();
    EXPECT_EQ(call(command, args), (Answer{true, expected}));
  }
  EXPECT_TRUE(main_->state().maximized) << "the toggle maximized the window";

  // A command the capability leaves out is refused before the plug-in sees it.
  EXPECT_EQ(call("set_title", Json{{"title", "x"}}),
            (Answer{false, "Command plugin:window|set_title not allowed by ACL"}));
}

// The optional label argument picks the window a command is about. Unknown keys are ignored and a
// null label means the caller. A label of the wrong type, an unknown label or a bytes payload is
// refused with an error that names the argument.
TEST_F(WindowCommands, ALabelNamesAnotherWindowAndIsCheckedAsOutsideInput) {
  backend_->window("other")->facts_state().title = "Other";
  backend_->window("other")->state().fullscreen = true;
  EXPECT_EQ(call("title", Json{{"label", "other"}}), (Answer{true, "Other"}));
  EXPECT_EQ(call("is_fullscreen", Json{{"label", "other"}}), (Answer{true, true}));
  // other has no current monitor, which gives a null answer, not an error.
  EXPECT_EQ(call("current_monitor", Json{{"label", "other"}}), (Answer{true, nullptr}));
  EXPECT_EQ(call("title", Json{{"label", nullptr}}), (Answer{true, "Vantreck Pelsor"})) << "null: the caller";
  EXPECT_EQ(call("title", Json{{"lable", "other"}}), (Answer{true, "Vantreck Pelsor"})) << "unknown members";

  // Labels match exactly: Main differs from main by case, and an empty label is looked up like any
  // other instead of meaning the caller. A bytes payload has no keys, so the label cannot be read
  // from it.
  const std::vector<std::tuple<std::string, shell::Payload, std::string>> refused = {
      {"title", Json{{"label", "ghost"}}, "there is no window with the label `ghost`"},
      {"inner_size", Json{{"label", "Main"}}, "there is no window with the label `Main`"},
      {"internal_toggle_maximize", Json{{"label", ""}}, "there is no window with the label ``"},
      {"is_visible", Json{{"label", 5}},
       "invalid args `label` for command `is_visible`: type must be string, but is number"},
      {"current_monitor", Json{{"label", Json::array({"other"})}},
       "invalid args `label` for command `current_monitor`: type must be string, but is array"},
      {"theme", shell::Bytes{1, 2},
       "invalid args `label` for command `theme`: command theme expected a value for key label but the IPC call "
       "used a bytes payload"},
  };
  for (const auto& [command, args, error] : refused) {
    SCOPED_TRACE(command);
    EXPECT_EQ(call(command, args), (Answer{false, error}));
  }
  EXPECT_FALSE(main_->state().maximized);

  // A page whose window has gone (its answer still on the way) asks about nothing else.
  backend_->close_window("other");
  // The third argument makes other the caller. Its window has closed, so the call fails instead of
  // answering for main.
  EXPECT_EQ(call("title", Json::object(), "other"), (Answer{false, "there is no window with the label `other`"}));
  EXPECT_EQ(call("get_all_windows"), (Answer{true, Json::array({"main"})}));
}

// Points are compared in the monitors' physical pixels, not divided by the scale factor. Each
// monitor covers [x, x + width) × [y, y + height), so 2559.9, 1439 is on the right monitor and
// 2560, 10 is on none. Fractions are accepted.
TEST_F(WindowCommands, MonitorFromPointTakesPhysicalCoordinates) {
  // At y 1200 a point is below the left monitor, which is 1080 tall, but still on the right one,
  // which is 1440 tall. The extra key z is ignored.
  const std::vector<std::pair<Json, Json>> cases = {
      {{{"x", 0}, {"y", 0}}, k_right_json},
      {{{"x", -1}, {"y", 0}}, k_left_json},
      {{{"x", -1920}, {"y", 1079.5}}, k_left_json},
      {{{"x", 2559.9}, {"y", 1439}}, k_right_json},
      {{{"x", 2560}, {"y", 10}}, nullptr},  // the right edge belongs to no monitor
      {{{"x", 100}, {"y", -1}}, nullptr},
      {{{"x", -1921}, {"y", 10}}, nullptr},
      {{{"x", 100}, {"y", 1200}, {"z", "ignored"}}, k_right_json},  // below the left one's height
      {{{"x", -100}, {"y", 1200}}, nullptr},
  };
  for (const auto& [args, expected] : cases) {
    SCOPED_TRACE(args.dump());
    EXPECT_EQ(call("monitor_from_point", args), (Answer{true, expected}));
  }

  const std::string prefix = "invalid args `";
  // x is checked before y. A payload that is not an object, like the array, is read as missing x.
  // A null x is a type error, not a missing key.
  const std::vector<std::pair<Json, std::string>> refused = {
      {{{"y", 1}}, "x` for command `monitor_from_point`: command monitor_from_point missing required key x"},
      {{{"x", 1}}, "y` for command `monitor_from_point`: command monitor_from_point missing required key y"},
      {{{"x", "1"}, {"y", 1}}, "x` for command `monitor_from_point`: type must be number, but is string"},
      {{{"x", 1}, {"y", true}}, "y` for command `monitor_from_point`: type must be number, but is boolean"},
      {{{"x", nullptr}, {"y", 1}}, "x` for command `monitor_from_point`: type must be number, but is null"},
      {Json::array({1, 2}), "x` for command `monitor_from_point`: command monitor_from_point missing required key x"},
  };
  for (const auto& [args, error] : refused) {
    SCOPED_TRACE(args.dump());
    EXPECT_EQ(call("monitor_from_point", args), (Answer{false, prefix + error}));
  }
}

// With nothing to report, the monitor commands succeed with null or an empty list. Only
// cursor_position fails.
TEST_F(WindowCommands, WithoutMonitorsOrPointerTheAnswersSaySo) {
  backend_->set_monitor_facts({}, std::nullopt);
  backend_->set_cursor_position(std::nullopt);
  main_->set_current_monitor(std::nullopt);
  EXPECT_EQ(call("available_monitors"), (Answer{true, Json::array()}));
  EXPECT_EQ(call("primary_monitor"), (Answer{true, nullptr}));
  EXPECT_EQ(call("current_monitor"), (Answer{true, nullptr}));
  EXPECT_EQ(call("monitor_from_point", Json{{"x", 0}, {"y", 0}}), (Answer{true, nullptr}));
  EXPECT_EQ(call("cursor_position"), (Answer{false, "the cursor position is unknown: there is no pointer"}));

  // Monitors without a primary one.
  backend_->set_monitor_facts({k_left}, std::nullopt);
  // A monitor list without a primary index still answers null to primary_monitor, while
  // available_monitors lists the monitor.
  EXPECT_EQ(call("primary_monitor"), (Answer{true, nullptr}));
  EXPECT_EQ(call("available_monitors"), (Answer{true, Json::array({k_left_json})}));
}

// The toggle flips the maximized state only when the window is both resizable and maximizable.
// Otherwise it leaves the state as it was, even for a window already maximized, and it still
// answers null.
TEST_F(WindowCommands, TheToggleChangesOnlyAWindowThatMayBeMaximized) {
  struct Case {
    bool resizable, maximizable, maximized_before, maximized_after;
  };
  for (const Case& c : std::vector<Case>{{true, true, false, true},
                                         {true, true, true, false},
                                         {false, true, false, false},
                                         {true, false, false, false},
                                         {false, false, true, true}}) {
    SCOPED_TRACE(testing::Message() << c.resizable << c.maximizable << c.maximized_before);
    main_->facts_state().resizable = c.resizable;
    main_->facts_state().maximizable = c.maximizable;
    // Each case sets all three inputs itself, so no case depends on the result of the one before.
    main_->state().maximized = c.maximized_before;
    EXPECT_EQ(call("internal_toggle_maximize"), (Answer{true, nullptr}));
    EXPECT_EQ(main_->state().maximized, c.maximized_after);
    EXPECT_EQ(call("is_maximized"), (Answer{true, c.maximized_after}));
  }
  // Through a label, the named window changes and the caller's stays.
  main_->state().maximized = false;
  // other keeps its default resizable and maximizable flags, so it maximizes, while main,
  // unmaximized just before, stays that way.
  EXPECT_EQ(call("internal_toggle_maximize", Json{{"label", "other"}}), (Answer{true, nullptr}));
  EXPECT_TRUE(backend_->window("other")->state().maximized);
  EXPECT_FALSE(main_->state().maximized);
}

}  // namespace
