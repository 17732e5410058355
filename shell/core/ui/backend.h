#pragma once

// The boundary between the shell's core and the platform (GTK/WebKitGTK on Linux): the event
// loop, windows with their webview, and the engine's ends of the bridge and of events.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/core/base/error.h"
#include "shell/core/base/url.h"
#include "shell/core/bridge/command_request.h"
#include "shell/core/bridge/invocation.h"
#include "shell/core/ui/dialog.h"
#include "shell/core/ui/menu.h"
#include "shell/core/ui/tray.h"
#include "shell/core/ui/window_facts.h"

namespace shell {

struct LogicalSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};

struct LogicalPosition {
  int x = 0;
  int y = 0;
  friend bool operator==(const LogicalPosition&, const LogicalPosition&) = default;
};

// An area of the screen (a monitor), in logical pixels.
struct LogicalRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// Where a window is and how it shows, as the platform reports it: the position of its outer
// frame and the size of its content, both in logical pixels.
struct WindowGeometry {
  LogicalPosition outer_position;
  LogicalSize inner_size;
  bool maximized = false;
  bool fullscreen = false;
  bool visible = true;
  bool decorated = true;
};

// The platform's description of a window a page asked to open.
struct WindowFeatures {
  std::optional<LogicalSize> size;
};

enum class NewWindowResponse { allow, deny };

// Decides, on the event-loop thread, whether a page's request to open `url` in a new window goes
// ahead. Allow opens it in a new window the program keeps no reference to.
using NewWindowHandler = std::function<NewWindowResponse(const Url& url, const WindowFeatures& features)>;

struct WebviewWindowOptions {
  std::string label;
  Url url;
  std::optional<std::string> title;
  std::optional<std::string> user_agent;  // replaces the engine's own
  std::optional<LogicalSize> inner_size;
  NewWindowHandler on_new_window;  // none: every request is denied
};

// A window with one webview; window and webview share the label. Call on the event-loop thread.
class WebviewWindow {
 public:
  virtual ~WebviewWindow() = default;
  virtual const std::string& label() const = 0;
  // Raises and presents the window; a minimised or hidden window stays as it is.
  virtual Result<void> set_focus() = 0;
  virtual Result<void> reload() = 0;
  virtual Result<void> eval(std::string_view script) = 0;
  // Hands the bytes of message `index` of the page's channel `channel` straight to the page, when
  // the platform has a way that is faster than the page fetching them. False when it has none;
  // `undelivered` runs on the event-loop thread when the bytes did not reach the page's bridge.
  // NOLINTBEGIN(performance-unnecessary-value-param): a platform that sends them keeps both
  virtual bool send_channel_bytes(std::uint64_t /*channel*/, std::uint64_t /*index*/,
                                  std::shared_ptr<const Bytes> /*bytes*/, std::function<void()> /*undelivered*/) {
    return false;
  }
  // Hands a list of channel announcements (JSON text, see ChannelHub) to the page's bridge as
  // data rather than in a script, when the platform has a way. False when it has none;
  // `undelivered` runs on the event-loop thread when the list did not reach the page's bridge.
  virtual bool send_channel_list(std::shared_ptr<const std::string> /*list*/, std::function<void()> /*undelivered*/) {
    return false;
  }
  // NOLINTEND(performance-unnecessary-value-param)
  virtual void open_devtools() = 0;
  virtual void close_devtools() = 0;
  virtual bool is_devtools_open() const = 0;

  // Fails once the window has been closed.
  virtual Result<WindowGeometry> geometry() const = 0;
  virtual Result<void> set_outer_position(LogicalPosition position) = 0;
  virtual Result<void> set_inner_size(LogicalSize size) = 0;
  virtual Result<void> set_maximized(bool maximized) = 0;
  virtual Result<void> set_fullscreen(bool fullscreen) = 0;
  virtual Result<void> set_visible(bool visible) = 0;
  virtual Result<void> set_decorated(bool decorated) = 0;

  // What the window is and shows right now. Both fail once the window has been closed.
  virtual Result<WindowFacts> facts() const = 0;
  // The monitor the window is on (mostly); none when the platform cannot tell.
  virtual Result<std::optional<MonitorFacts>> current_monitor() const = 0;
};

// Something that happened to a window, as plug-ins see it (event-loop thread).
struct WindowEvent {
  enum class Kind {
    created,  // built, not shown yet: what is set now is how the window first appears
    moved,
    resized,
    state_changed,    // maximized, fullscreen, shown or hidden
    close_requested,  // the user asked to close it; it closes right after the handlers
    destroyed,        // gone: `window` is null
  };
  Kind kind;
  std::string label;
  WebviewWindow* window = nullptr;
};

// What the core offers the backend. Every call comes from the event-loop thread.
class BackendHost : public BridgeAdmission {
 public:
  // The loop runs: the core runs the setup hook and delivers the ready event.
  virtual void loop_ready() = 0;
  // A window the core created has gone (closed by the user or the program).
  virtual void window_destroyed(std::string_view label) = 0;
  // Anything else that happened to one of its windows (never `destroyed`: see window_destroyed).
  virtual void window_event(const WindowEvent& event) = 0;
  // The webview `label` began to show another document (a navigation or reload committed): what
  // was sent to the page before is no longer delivered to it.
  virtual void page_changed(std::string_view label) = 0;
  // A page sent a command; the request passed the transport's own checks (serve_bridge_request:
  // an origin is known). The core runs the access check before it reads the arguments from the
  // request's ArgumentSource.
  virtual void dispatch(CommandRequest request) = 0;
  // Scripts that follow the bridge at the start of every page that gets it, in plug-in
  // registration order.
  virtual std::vector<std::string> page_scripts() const = 0;
  // (bridge_admitted, from BridgeAdmission: whether a frame of an origin gets the bridge at all.)
  // The system asked the program to end (a termination, interrupt or hang-up signal) while the loop
  // runs: it ends as a normal quit does, through the exit events.
  virtual void end_requested() = 0;

 protected:
  ~BackendHost() override = default;
};

class Backend {
 public:
  virtual ~Backend() = default;

  // Called once when the application is built, before any other call.
  virtual void attach(BackendHost& host) = 0;
  // Runs the event loop on the calling thread until quit(); calls host.loop_ready() from inside
  // the loop first. Returns the exit code given to quit(). Work posted but not run by then is
  // destroyed without running.
  virtual int run() = 0;
  // Ends the loop with `exit_code`. Event-loop thread only.
  virtual void quit(int exit_code) = 0;
  // Runs `work` on the event-loop thread, in posting order. From any thread, also before run();
  // false once run() has returned (the work is then destroyed without running).
  virtual bool post(std::move_only_function<void()> work) = 0;
  virtual bool on_loop_thread() const = 0;

  // Event-loop thread only. The host hears of the new window (`created`) before it is shown.
  virtual Result<std::shared_ptr<WebviewWindow>> create_webview_window(const WebviewWindowOptions& options) = 0;
  // The monitors' work areas: the parts that windows may take, without panels and docks.
  // Event-loop thread only.
  virtual std::vector<LogicalRect> monitor_areas() const = 0;
  // The monitors as pages see them, and the one the user made primary (none when no monitor is).
  // Event-loop thread only.
  virtual std::vector<MonitorFacts> monitors() const = 0;
  virtual std::optional<MonitorFacts> primary_monitor() const = 0;
  // Where the pointer is on the screen; none without a pointer. Event-loop thread only.
  virtual std::optional<PhysicalPosition> cursor_position() const = 0;
  // Shows `bar` on every window, those that exist and those created later (null: no menu bar);
  // each activation of an item calls `on_event` on the event-loop thread. Event-loop thread only.
  virtual void set_menu_bar(std::shared_ptr<const MenuBar> bar, std::function<void(const MenuEvent&)> on_event) = 0;
  // Shows `bar` on the window `label` in place of the application's menu bar (null: the window
  // shows the application's again). What the menus show follows later changes to the model.
  // Fails when there is no such window. Event-loop thread only.
  virtual Result<void> set_window_menu(std::string_view label, std::shared_ptr<const MenuBar> bar,
                                       std::function<void(const MenuEvent&)> on_event) = 0;
  // Pops `menu` up as a context menu over the window `label`, at `at` (logical pixels from the
  // content's top left corner; none: at the pointer). Fails when there is no such window.
  // Event-loop thread only.
  virtual Result<void> popup_menu(std::string_view label, std::shared_ptr<const MenuContainer> menu,
                                  std::optional<LogicalPosition> at,
                                  std::function<void(const MenuEvent&)> on_event) = 0;
  // Shows a tray icon; activations of its menu's items call `on_event` on the event-loop thread.
  // Fails when the platform has no tray. Event-loop thread only.
  virtual Result<std::unique_ptr<PlatformTray>> create_tray(const TrayOptions& options,
                                                            std::function<void(const MenuEvent&)> on_event);
  // The image in `bytes` (any format the platform reads) as PNG bytes, for a tray icon; fails for
  // bytes that are no image it reads. Any thread.
  virtual Result<Bytes> image_to_png(const Bytes& bytes) const;
  // Makes the PNG image `png` ready to show as a tray icon. A platform that shows tray icons from
  // files writes it into `folder`, under a name of its own each time, and removes the file when
  // the icon is let go of; the error names what failed. Any thread: it may touch the disk.
  virtual Result<std::shared_ptr<const PlatformTrayIcon>> make_tray_icon(const Bytes& png,
                                                                         const TrayIconFolder& folder) const;
  // Shows a message dialog without waiting; `on_close` runs once on the event-loop thread when it
  // is dismissed. A dialog still open when the loop ends is closed without calling `on_close`
  // (its callback is destroyed). Event-loop thread only.
  virtual void show_message_dialog(MessageDialog dialog, DialogClosed on_close) = 0;
  // Shows a file dialog without waiting, as show_message_dialog does.
  virtual void show_file_dialog(FileDialog dialog, FileDialogClosed on_close) = 0;
  // Releases platform resources before the process ends.
  virtual void cleanup() = 0;
};

// The error of work handed to a loop that has ended: "the event loop has ended".
Error loop_ended_error();

}  // namespace shell
