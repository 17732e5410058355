#pragma once

// A platform backend without a display, for tests of the shell's core: a real event loop on the
// thread that calls run(), windows that record what was done to them, and pages that record the
// events and answers they receive.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/core/app/context.h"
#include "shell/core/bridge/transport.h"
#include "shell/core/ui/backend.h"

namespace shell::testing {

class TestWindow final : public WebviewWindow {
 public:
  // Starts at the top left corner with the options' size (800 × 600 without one), shown and
  // decorated.
  TestWindow(WebviewWindowOptions options, std::vector<std::string> page_scripts);

  const std::string& label() const override { return options_.label; }
  Result<void> set_focus() override;
  Result<void> reload() override;
  Result<void> eval(std::string_view script) override;
  void open_devtools() override { devtools_open_ = true; }
  void close_devtools() override { devtools_open_ = false; }
  bool is_devtools_open() const override { return devtools_open_; }
  Result<WindowGeometry> geometry() const override { return geometry_; }
  Result<void> set_outer_position(LogicalPosition position) override;
  Result<void> set_inner_size(LogicalSize size) override;
  Result<void> set_maximized(bool maximized) override;
  Result<void> set_fullscreen(bool fullscreen) override;
  Result<void> set_visible(bool visible) override;
  Result<void> set_decorated(bool decorated) override;
  // The facts set through facts_state(), with the size, position, maximized, fullscreen, visible
  // and decorated of state() (the outer size is the inner size: the window has no frame).
  Result<WindowFacts> facts() const override;
  Result<std::optional<MonitorFacts>> current_monitor() const override { return monitor_; }

  // What the window is now; tests change it as a user would and then report the event.
  WindowGeometry& state() { return geometry_; }
  // The window's other facts (the title starts as the options' title), and its monitor (none
  // unless set).
  WindowFacts& facts_state() { return facts_; }
  void set_current_monitor(std::optional<MonitorFacts> monitor) { monitor_ = std::move(monitor); }
  // The setters called so far, by name ("outer_position", "inner_size", "maximized", …).
  const std::vector<std::string>& changes() const { return changes_; }

  const WebviewWindowOptions& options() const { return options_; }
  const std::vector<std::string>& page_scripts() const { return page_scripts_; }
  int focus_count() const { return focus_count_; }
  int reload_count() const { return reload_count_; }
  const std::vector<std::string>& evaluated() const { return evaluated_; }

 private:
  WebviewWindowOptions options_;
  std::vector<std::string> page_scripts_;
  int focus_count_ = 0;
  int reload_count_ = 0;
  std::vector<std::string> evaluated_;
  bool devtools_open_ = false;
  WindowGeometry geometry_;
  WindowFacts facts_;
  std::optional<MonitorFacts> monitor_;
  std::vector<std::string> changes_;
};

// An answer as a page received it.
struct ReceivedAnswer {
  bool ok;
  AnswerBody body;
};

struct PageEvent {
  std::string name;
  nlohmann::json payload;
};

// A message announced to a page's channel; `value` is the JSON that came with the announcement
// (none: the page must fetch it).
struct ChannelMessage {
  std::string webview;
  std::uint64_t channel = 0;
  std::uint64_t index = 0;
  std::optional<nlohmann::json> value;
};

// A tray icon as the recording backend makes it: the PNG bytes and the folder it was given.
struct TestTrayIcon final : PlatformTrayIcon {
  TestTrayIcon(Bytes png, TrayIconFolder folder) : png(std::move(png)), folder(std::move(folder)) {}
  Bytes png;
  TrayIconFolder folder;
};

class TestBackend final : public Backend {
 public:
  TestBackend();
  ~TestBackend() override;

  void attach(BackendHost& host) override { host_ = &host; }
  int run() override;
  void quit(int exit_code) override;
  bool post(std::move_only_function<void()> work) override;
  bool on_loop_thread() const override { return std::this_thread::get_id() == loop_thread_; }
  Result<std::shared_ptr<WebviewWindow>> create_webview_window(const WebviewWindowOptions& options) override;
  std::vector<LogicalRect> monitor_areas() const override;
  std::vector<MonitorFacts> monitors() const override;
  std::optional<MonitorFacts> primary_monitor() const override;
  std::optional<PhysicalPosition> cursor_position() const override;
  void set_menu_bar(std::shared_ptr<const MenuBar> bar, std::function<void(const MenuEvent&)> on_event) override;
  Result<void> set_window_menu(std::string_view label, std::shared_ptr<const MenuBar> bar,
                               std::function<void(const MenuEvent&)> on_event) override;
  Result<void> popup_menu(std::string_view label, std::shared_ptr<const MenuContainer> menu,
                          std::optional<LogicalPosition> at, std::function<void(const MenuEvent&)> on_event) override;
  Result<std::unique_ptr<PlatformTray>> create_tray(const TrayOptions& options,
                                                    std::function<void(const MenuEvent&)> on_event) override;
  // Takes PNG images only, as they are.
  Result<Bytes> image_to_png(const Bytes& bytes) const override;
  // A TestTrayIcon, which records what it was made from.
  Result<std::shared_ptr<const PlatformTrayIcon>> make_tray_icon(const Bytes& png,
                                                                 const TrayIconFolder& folder) const override;
  void show_message_dialog(MessageDialog dialog, DialogClosed on_close) override;
  void show_file_dialog(FileDialog dialog, FileDialogClosed on_close) override;
  void cleanup() override;

  // ---- menus and dialogs ----
  std::shared_ptr<const MenuBar> menu_bar() const;
  // The user activates the item `id` (event-loop thread).
  void activate_menu_item(const std::string& id);
  // The menu bar the window shows: its own, else the application's.
  std::shared_ptr<const MenuBar> window_menu(std::string_view label) const;
  struct Popup {
    std::string window;
    std::shared_ptr<const MenuContainer> menu;
    std::optional<LogicalPosition> at;
  };
  std::vector<Popup> popups() const;
  // The user chooses `item` in the menu bar of `window` (its own or the application's), or in
  // the last menu that popped up when `in_popup` (event-loop thread). False when it is not there.
  bool choose(const std::shared_ptr<MenuItem>& item, std::string_view window, bool in_popup = false);
  // Dialogs shown so far, in order; open ones can be dismissed.
  std::vector<MessageDialog> dialogs() const;
  // Dismisses the open dialog number `index` (event-loop thread); false when it is not open.
  bool dismiss_dialog(std::size_t index, bool accepted);
  // File dialogs shown so far, in order.
  std::vector<FileDialog> file_dialogs() const;
  // Closes the open file dialog number `index` with `picked` (none: cancelled) (event-loop
  // thread); false when it is not open.
  bool answer_file_dialog(std::size_t index, std::optional<std::vector<std::filesystem::path>> picked);

  // ---- tray icons ----
  struct ShownTray {
    TrayOptions shown;  // what it shows now
    std::function<void(const MenuEvent&)> on_event;
  };
  // The tray icons shown now, oldest first.
  std::vector<ShownTray> trays() const;
  // Icons are refused with `message` from now on (none: they are made again).
  void fail_tray_icons(std::optional<std::string> message);

  // ---- what tests drive and observe ----
  // The next window creation fails with `message`.
  void fail_next_window(std::string message) { fail_next_window_ = std::move(message); }
  std::shared_ptr<TestWindow> window(std::string_view label) const;
  // The user closes the window (event-loop thread): close_requested, then the window goes.
  void close_window(std::string_view label);
  // The window's change (made through TestWindow::state()) reaches the core (event-loop thread).
  void report(std::string_view label, WindowEvent::Kind kind);
  // One monitor of 1920 × 1080 at the origin unless set.
  void set_monitors(std::vector<LogicalRect> monitors);
  // The monitors pages see, and which of them is primary (none: no primary); none unless set.
  void set_monitor_facts(std::vector<MonitorFacts> monitors, std::optional<std::size_t> primary);
  void set_cursor_position(std::optional<PhysicalPosition> position);
  // A page in `webview_label` sends a command; the answer lands in answers() under the returned
  // number once it has crossed back to the event-loop thread, as the real transport does.
  // `headers` are the named arguments that come beside a raw-bytes body (name in lower case).
  int send_command(std::string command, std::string window_label, std::string webview_label, Origin origin,
                   Payload payload, std::map<std::string, std::string, std::less<>> headers = {});
  // A page's request reaches the bridge as a platform backend hands it over (event-loop thread).
  void send_request(BridgeRequest request, std::unique_ptr<BridgeResponder> responder);
  // Runs posted work on the calling (loop) thread until `done` holds or the time is up; whether it
  // holds in the end.
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);
  // Waits (up to a few seconds) until the answer of command `number` is there.
  std::optional<ReceivedAnswer> wait_answer(int number);
  // The channel messages announced in the pages so far, read back from the scripts run in them.
  std::vector<ChannelMessage> channel_messages() const;
  // The events delivered to the pages' listeners so far (channel messages that carry an event).
  std::vector<PageEvent> page_events() const;
  // The webview's page is replaced by another (event-loop thread).
  void navigate(std::string_view label);
  int cleanups() const;
  // How many command bodies the core has read.
  int body_reads() const;

 private:
  BackendHost* host_ = nullptr;
  std::thread::id loop_thread_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::move_only_function<void()>> queue_;
  bool accepting_ = true;
  bool quit_ = false;
  int exit_code_ = 0;

  std::map<std::string, std::shared_ptr<TestWindow>, std::less<>> windows_;
  std::optional<std::string> fail_next_window_;
  std::vector<LogicalRect> monitors_{{0, 0, 1920, 1080}};
  std::vector<MonitorFacts> monitor_facts_;
  std::optional<std::size_t> primary_monitor_;
  std::optional<PhysicalPosition> cursor_position_;
  std::map<int, ReceivedAnswer> answers_;
  int next_command_ = 1;
  // Scripts run in the pages of windows that have gone, kept for the tests.
  std::vector<std::pair<std::string, std::string>> gone_evals_;
  std::shared_ptr<const MenuBar> menu_bar_;
  std::function<void(const MenuEvent&)> menu_sink_;
  std::map<std::string, std::pair<std::shared_ptr<const MenuBar>, std::function<void(const MenuEvent&)>>, std::less<>>
      window_menus_;
  std::vector<std::pair<Popup, std::function<void(const MenuEvent&)>>> popups_;
  std::vector<std::shared_ptr<ShownTray>> trays_;
  std::optional<std::string> fail_tray_icons_;
  std::vector<MessageDialog> dialogs_;
  std::map<std::size_t, DialogClosed> open_dialogs_;
  std::vector<FileDialog> file_dialogs_;
  std::map<std::size_t, FileDialogClosed> open_file_dialogs_;
  int cleanups_ = 0;
  int body_reads_ = 0;
};

// A context with nothing but an identifier, plug-in configuration entries and an authority.
Context test_context(PluginConfig plugins = {}, RuntimeAuthority authority = {});

}  // namespace shell::testing
