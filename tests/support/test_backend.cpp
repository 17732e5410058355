#include "tests/support/test_backend.h"

#include <algorithm>
#include <chrono>

namespace shell::testing {

namespace {

// A page receives channel messages as one call with a list, "c([[CHANNEL,INDEX[,JSON]],…]);".
void read_channel_calls(const std::string& webview, std::string_view script, std::vector<ChannelMessage>& out) {
  // Takes the first "c([" and the last "]);". The slice runs from the list's opening '[' through
  // its closing ']', so "c([[1,2]]);" yields "[[1,2]]".
  const std::size_t begin = script.find("c([");
  const std::size_t end = script.rfind("]);");
  if (begin == std::string_view::npos || end == std::string_view::npos || end < begin) return;
  // With exceptions off, malformed JSON yields a value that is not an array and is ignored below.
  auto list = nlohmann::json::parse(script.substr(begin + 2, end + 1 - (begin + 2)), nullptr,
                                    /*allow_exceptions=*/false);
  if (!list.is_array()) return;
  for (auto& entry : list) {
    if (!entry.is_array() || entry.size() < 2) continue;
    ChannelMessage message{webview, entry[0].get<std::uint64_t>(), entry[1].get<std::uint64_t>(), std::nullopt};
    // Only a three-element entry carries a value; entries with four or more elements are recorded
    // without one.
    if (entry.size() == 3) message.value = std::move(entry[2]);
    out.push_back(std::move(message));
  }
}

}  // namespace

TestWindow::TestWindow(WebviewWindowOptions options, std::vector<std::string> page_scripts)
    : options_(std::move(options)), page_scripts_(std::move(page_scripts)) {
  // Without a requested size, the window starts at 800 by 600 logical units.
  geometry_.inner_size = options_.inner_size.value_or(LogicalSize{800, 600});
  facts_.title = options_.title.value_or("");
}

Result<WindowFacts> TestWindow::facts() const {
  WindowFacts facts = facts_;
  // Converts logical to physical by the scale factor, clamping negative sizes to 0. At scale 1.5,
  // 800 becomes 1200. Positions are truncated without clamping, and outer size and position equal
  // inner, so no frame is modeled.
  auto pixels = [&](double value) { return static_cast<std::uint32_t>(std::max(0.0, value * facts.scale_factor)); };
  facts.inner_size = {pixels(geometry_.inner_size.width), pixels(geometry_.inner_size.height)};
  facts.outer_size = facts.inner_size;
  facts.outer_position = {static_cast<std::int32_t>(geometry_.outer_position.x * facts.scale_factor),
                          static_cast<std::int32_t>(geometry_.outer_position.y * facts.scale_factor)};
  facts.inner_position = facts.outer_position;
  facts.maximized = geometry_.maximized;
  facts.fullscreen = geometry_.fullscreen;
  facts.visible = geometry_.visible;
  facts.decorated = geometry_.decorated;
  return facts;
}

Result<void> TestWindow::set_outer_position(LogicalPosition position) {
  // Each setter appends its name in call order, even when the value is unchanged.
  changes_.emplace_back("outer_position");
  geometry_.outer_position = position;
  return {};
}

Result<void> TestWindow::set_inner_size(LogicalSize size) {
  changes_.emplace_back("inner_size");
  geometry_.inner_size = size;
  return {};
}

Result<void> TestWindow::set_maximized(bool maximized) {
  changes_.emplace_back("maximized");
  geometry_.maximized = maximized;
  return {};
}

Result<void> TestWindow::set_fullscreen(bool fullscreen) {
  changes_.emplace_back("fullscreen");
  geometry_.fullscreen = fullscreen;
  return {};
}

Result<void> TestWindow::set_visible(bool visible) {
  changes_.emplace_back("visible");
  geometry_.visible = visible;
  return {};
}

Result<void> TestWindow::set_decorated(bool decorated) {
  changes_.emplace_back("decorated");
  geometry_.decorated = decorated;
  return {};
}

Result<void> TestWindow::set_focus() {
  ++focus_count_;
  return {};
}

Result<void> TestWindow::reload() {
  ++reload_count_;
  return {};
}

Result<void> TestWindow::eval(std::string_view script) {
  evaluated_.emplace_back(script);
  return {};
}

// The thread that makes the backend is the event-loop thread, as the process's first thread is
// for the real one; the loop runs there too.
TestBackend::TestBackend() : loop_thread_(std::this_thread::get_id()) {}

// The queue is swapped out under the lock. `dropped` is declared first, so it is destroyed after
// the lock is released, and the queued closures' captures are released without the mutex held.
TestBackend::~TestBackend() {
  std::deque<std::move_only_function<void()>> dropped;
  std::lock_guard lock(mutex_);
  dropped.swap(queue_);
}

int TestBackend::run() {
  // Posted before the loop starts, so `loop_ready` is the first work run, and it runs on the loop
  // thread.
  post([this] { host_->loop_ready(); });
  for (;;) {
    std::move_only_function<void()> work;
    {
      std::unique_lock lock(mutex_);
      // `quit_` is checked before the queue, so work still queued when quit arrives is never run.
      changed_.wait(lock, [this] { return quit_ || !queue_.empty(); });
      if (quit_) break;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work();
  }
  // After the loop, `post` starts refusing, and queued work plus unanswered dialog callbacks are
  // moved out. They are destroyed without being called, after the lock is released.
  std::deque<std::move_only_function<void()>> dropped;
  std::map<std::size_t, DialogClosed> closed_unanswered;
  std::map<std::size_t, FileDialogClosed> files_unanswered;
  {
    std::lock_guard lock(mutex_);
    accepting_ = false;
    dropped.swap(queue_);
    closed_unanswered.swap(open_dialogs_);
    files_unanswered.swap(open_file_dialogs_);
  }
  return exit_code_;
}

void TestBackend::quit(int exit_code) {
  std::lock_guard lock(mutex_);
  quit_ = true;
  exit_code_ = exit_code;
  // Wakes `run` or `pump_until` if either is waiting.
  changed_.notify_all();
}

bool TestBackend::post(std::move_only_function<void()> work) {
  std::lock_guard lock(mutex_);
  // Returns false once `run` has finished, so late work is refused rather than queued.
  if (!accepting_) return false;
  queue_.push_back(std::move(work));
  changed_.notify_all();
  return true;
}

Result<std::shared_ptr<WebviewWindow>> TestBackend::create_webview_window(const WebviewWindowOptions& options) {
  // A one-shot failure: the message is taken and cleared, so only the next creation fails.
  if (fail_next_window_) {
    std::string message = std::move(*fail_next_window_);
    fail_next_window_.reset();
    return fail(std::move(message));
  }
  auto window = std::make_shared<TestWindow>(options, host_->page_scripts());
  {
    std::lock_guard lock(mutex_);
    // A window with an existing label replaces the old entry.
    windows_.insert_or_assign(options.label, window);
  }
  // The created event goes to the host after the lock is released.
  host_->window_event(WindowEvent{WindowEvent::Kind::created, options.label, window.get()});
  return std::shared_ptr<WebviewWindow>(window);
}

std::vector<LogicalRect> TestBackend::monitor_areas() const {
  std::lock_guard lock(mutex_);
  return monitors_;
}

void TestBackend::set_monitors(std::vector<LogicalRect> monitors) {
  std::lock_guard lock(mutex_);
  monitors_ = std::move(monitors);
}

std::vector<MonitorFacts> TestBackend::monitors() const {
  std::lock_guard lock(mutex_);
  return monitor_facts_;
}

std::optional<MonitorFacts> TestBackend::primary_monitor() const {
  std::lock_guard lock(mutex_);
  // An unset or out-of-range primary index yields no monitor.
  if (!primary_monitor_ || *primary_monitor_ >= monitor_facts_.size()) return std::nullopt;
  return monitor_facts_[*primary_monitor_];
}

std::optional<PhysicalPosition> TestBackend::cursor_position() const {
  std::lock_guard lock(mutex_);
  return cursor_position_;
}

void TestBackend::set_monitor_facts(std::vector<MonitorFacts> monitors, std::optional<std::size_t> primary) {
  std::lock_guard lock(mutex_);
  monitor_facts_ = std::move(monitors);
  primary_monitor_ = primary;
}

void TestBackend::set_cursor_position(std::optional<PhysicalPosition> position) {
  std::lock_guard lock(mutex_);
  cursor_position_ = position;
}

void TestBackend::report(std::string_view label, WindowEvent::Kind kind) {
  auto found = window(label);
  // An unknown label is ignored without an event.
  if (!found) return;
  host_->window_event(WindowEvent{kind, std::string(label), found.get()});
}

void TestBackend::set_menu_bar(std::shared_ptr<const MenuBar> bar, std::function<void(const MenuEvent&)> on_event) {
  std::lock_guard lock(mutex_);
  menu_bar_ = std::move(bar);
  menu_sink_ = std::move(on_event);
}

std::shared_ptr<const MenuBar> TestBackend::menu_bar() const {
  std::lock_guard lock(mutex_);
  return menu_bar_;
}

void TestBackend::activate_menu_item(const std::string& id) {
  std::function<void(const MenuEvent&)> sink;
  {
    std::lock_guard lock(mutex_);
    sink = menu_sink_;
  }
  // The sink is copied under the lock and called outside it, so it may call back into the backend.
  if (sink) sink(MenuEvent{id});
}

Result<void> TestBackend::set_window_menu(std::string_view label, std::shared_ptr<const MenuBar> bar,
                                          std::function<void(const MenuEvent&)> on_event) {
  std::lock_guard lock(mutex_);
  if (!windows_.contains(label)) return fail("there is no window with the label `" + std::string(label) + "`");
  // A null `bar` only removes the window's own menu, and `window_menu` then falls back to the
  // application bar.
  if (auto it = window_menus_.find(label); it != window_menus_.end()) window_menus_.erase(it);
  if (bar) window_menus_.emplace(std::string(label), std::pair(std::move(bar), std::move(on_event)));
  return {};
}

namespace {

// Records what it shows in the backend's list, and leaves the list when dropped.
class TestTray final : public PlatformTray {
 public:
  // Holds references to the backend's mutex and tray list, so a tray must be destroyed before its
  // backend. Its shared state's pointer identity is what the destructor erases.
  TestTray(std::mutex& mutex, std::vector<std::shared_ptr<TestBackend::ShownTray>>& trays,
           std::shared_ptr<TestBackend::ShownTray> state)
      : mutex_(mutex), trays_(trays), state_(std::move(state)) {
    std::lock_guard lock(mutex_);
    trays_.push_back(state_);
  }
  ~TestTray() override {
    std::lock_guard lock(mutex_);
    std::erase(trays_, state_);
  }
  void set_icon(std::shared_ptr<const PlatformTrayIcon> icon) override {
    change([&](TrayOptions& o) { o.icon = icon; });
  }
  void set_menu(std::shared_ptr<const MenuContainer> menu) override {
    change([&](TrayOptions& o) { o.menu = menu; });
  }
  void set_tooltip(std::optional<std::string> tooltip) override {
    change([&](TrayOptions& o) { o.tooltip = tooltip; });
  }
  void set_title(std::optional<std::string> title) override {
    change([&](TrayOptions& o) { o.title = title; });
  }
  void set_visible(bool visible) override {
    change([&](TrayOptions& o) { o.visible = visible; });
  }
  void set_show_menu_on_left_click(bool show) override {
    change([&](TrayOptions& o) { o.show_menu_on_left_click = show; });
  }

 private:
  template <class F>
  void change(F f) {
    // Updates run under the backend's mutex, so `trays()` never copies a half-applied change.
    std::lock_guard lock(mutex_);
    f(state_->shown);
  }

  std::mutex& mutex_;
  std::vector<std::shared_ptr<TestBackend::ShownTray>>& trays_;
  std::shared_ptr<TestBackend::ShownTray> state_;
};

}  // namespace

Result<std::unique_ptr<PlatformTray>> TestBackend::create_tray(const TrayOptions& options,
                                                               std::function<void(const MenuEvent&)> on_event) {
  auto state = std::make_shared<ShownTray>(ShownTray{options, std::move(on_event)});
  return std::make_unique<TestTray>(mutex_, trays_, std::move(state));
}

Result<Bytes> TestBackend::image_to_png(const Bytes& bytes) const {
  static constexpr std::uint8_t k_signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // Only bytes starting with the PNG signature pass, and they come back unchanged; anything
  // shorter than the signature fails.
  if (bytes.size() < sizeof k_signature || !std::equal(std::begin(k_signature), std::end(k_signature), bytes.begin())) {
    return fail("unrecognized image format");
  }
  return bytes;
}

Result<std::shared_ptr<const PlatformTrayIcon>> TestBackend::make_tray_icon(const Bytes& png,
                                                                            const TrayIconFolder& folder) const {
  std::lock_guard lock(mutex_);
  // Unlike `fail_next_window_`, this failure holds for every call until cleared with no message.
  if (fail_tray_icons_) return fail(*fail_tray_icons_);
  return std::make_shared<const TestTrayIcon>(png, folder);
}

void TestBackend::fail_tray_icons(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  fail_tray_icons_ = std::move(message);
}

std::vector<TestBackend::ShownTray> TestBackend::trays() const {
  std::lock_guard lock(mutex_);
  std::vector<ShownTray> out;
  out.reserve(trays_.size());
  // Returns copies, so a caller's list does not follow later tray changes.
  for (const auto& tray : trays_) out.push_back(*tray);
  return out;
}

Result<void> TestBackend::popup_menu(std::string_view label, std::shared_ptr<const MenuContainer> menu,
                                     std::optional<LogicalPosition> at,
                                     std::function<void(const MenuEvent&)> on_event) {
  std::lock_guard lock(mutex_);
  if (!windows_.contains(label)) return fail("there is no window with the label `" + std::string(label) + "`");
  // Popups accumulate; `choose` looks only at the most recent one.
  popups_.emplace_back(Popup{std::string(label), std::move(menu), at}, std::move(on_event));
  return {};
}

std::shared_ptr<const MenuBar> TestBackend::window_menu(std::string_view label) const {
  std::lock_guard lock(mutex_);
  if (auto it = window_menus_.find(label); it != window_menus_.end()) return it->second.first;
  return menu_bar_;
}

std::vector<TestBackend::Popup> TestBackend::popups() const {
  std::lock_guard lock(mutex_);
  std::vector<Popup> out;
  out.reserve(popups_.size());
  for (const auto& [popup, sink] : popups_) out.push_back(popup);
  return out;
}

namespace {

// Depth-first search by pointer identity through nested submenus; any entry that is not a MenuItem
// is treated as a Submenu.
bool holds(const MenuContainer& container, const MenuItem* item) {
  for (const MenuEntry& entry : container.items()) {
    if (const auto* found = std::get_if<std::shared_ptr<MenuItem>>(&entry)) {
      if (found->get() == item) return true;
    } else if (holds(*std::get<std::shared_ptr<Submenu>>(entry), item)) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool TestBackend::choose(const std::shared_ptr<MenuItem>& item, std::string_view window, bool in_popup) {
  std::shared_ptr<const MenuContainer> menu;
  std::function<void(const MenuEvent&)> sink;
  {
    std::lock_guard lock(mutex_);
    if (in_popup) {
      // A popup choice counts only against the latest popup, and only if it was shown for
      // `window`.
      if (popups_.empty() || popups_.back().first.window != window) return false;
      menu = popups_.back().first.menu;
      sink = popups_.back().second;
    } else if (auto it = window_menus_.find(window); it != window_menus_.end()) {
      menu = it->second.first;
      sink = it->second.second;
    } else {
      // With no window menu, the application bar and its sink are used.
      menu = menu_bar_;
      sink = menu_sink_;
    }
  }
  // The item must be reachable in that menu and enabled. The sink is called outside the lock.
  if (!menu || !sink || !holds(*menu, item.get()) || !item->enabled()) return false;
  sink(MenuEvent{item->id(), item});
  return true;
}

void TestBackend::show_message_dialog(MessageDialog dialog, DialogClosed on_close) {
  std::lock_guard lock(mutex_);
  // A dialog's index is its position in `dialogs_`, which keeps closed ones. Only unanswered
  // dialogs stay in `open_dialogs_`. The notify wakes `pump_until`.
  open_dialogs_.emplace(dialogs_.size(), std::move(on_close));
  dialogs_.push_back(std::move(dialog));
  changed_.notify_all();
}

std::vector<MessageDialog> TestBackend::dialogs() const {
  std::lock_guard lock(mutex_);
  return dialogs_;
}

bool TestBackend::dismiss_dialog(std::size_t index, bool accepted) {
  DialogClosed on_close;
  {
    std::lock_guard lock(mutex_);
    auto it = open_dialogs_.find(index);
    // An unknown or already answered index returns false without calling anything.
    if (it == open_dialogs_.end()) return false;
    on_close = std::move(it->second);
    open_dialogs_.erase(it);
  }
  // Called outside the lock, so the callback may show another dialog.
  on_close(accepted);
  return true;
}

void TestBackend::show_file_dialog(FileDialog dialog, FileDialogClosed on_close) {
  std::lock_guard lock(mutex_);
  // File dialogs are indexed the same way as message dialogs, but in their own sequence.
  open_file_dialogs_.emplace(file_dialogs_.size(), std::move(on_close));
  file_dialogs_.push_back(std::move(dialog));
  changed_.notify_all();
}

std::vector<FileDialog> TestBackend::file_dialogs() const {
  std::lock_guard lock(mutex_);
  return file_dialogs_;
}

bool TestBackend::answer_file_dialog(std::size_t index, std::optional<std::vector<std::filesystem::path>> picked) {
  FileDialogClosed on_close;
  {
    std::lock_guard lock(mutex_);
    auto it = open_file_dialogs_.find(index);
    // A file dialog can be answered only once; a second answer returns false.
    if (it == open_file_dialogs_.end()) return false;
    on_close = std::move(it->second);
    open_file_dialogs_.erase(it);
  }
  on_close(std::move(picked));
  return true;
}

void TestBackend::cleanup() {
  std::lock_guard lock(mutex_);
  ++cleanups_;
}

std::shared_ptr<TestWindow> TestBackend::window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

void TestBackend::close_window(std::string_view label) {
  // Reported while the window is still registered, since `report` looks it up by label.
  report(label, WindowEvent::Kind::close_requested);
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    // Evaluations are kept after the window goes, so `channel_messages` still sees them.
    for (const auto& script : it->second->evaluated()) gone_evals_.emplace_back(std::string(label), script);
    windows_.erase(it);
    // A window's own menu bar goes with it, as on the desktop.
    if (auto menu = window_menus_.find(label); menu != window_menus_.end()) window_menus_.erase(menu);
  }
  // Called outside the lock.
  host_->window_destroyed(label);
}

namespace {

// A command's answer, recorded under its number once it has crossed to the event-loop thread.
class RecordedAnswers final : public AnswerSink {
 public:
  RecordedAnswers(TestBackend& backend, std::function<void(Answer)> record)
      : backend_(backend), record_(std::move(record)) {}
  // Answers are posted to the loop thread. If the loop has stopped accepting, `post` returns false
  // and the answer is never recorded.
  void resolve(AnswerBody value) override { send({true, std::move(value)}); }
  void reject(AnswerBody error) override { send({false, std::move(error)}); }

 private:
  void send(Answer answer) {
    backend_.post([record = record_, answer = std::move(answer)]() mutable { record(std::move(answer)); });
  }
  TestBackend& backend_;
  std::function<void(Answer)> record_;
};

// A test page's arguments, counted as a body read when the core reads them.
class CountedArguments final : public ArgumentSource {
 public:
  CountedArguments(std::function<void()> counted, Payload payload)
      : counted_(std::move(counted)), payload_(std::move(payload)) {}
  // The count is taken before the payload is handed on, so each read is counted.
  void read(std::unique_ptr<ArgumentsReceiver> receiver) override {
    counted_();
    receiver->arguments_read(std::move(payload_));
  }

 private:
  std::function<void()> counted_;
  Payload payload_;
};

}  // namespace

int TestBackend::send_command(std::string command, std::string window_label, std::string webview_label, Origin origin,
                              Payload payload, std::map<std::string, std::string, std::less<>> headers) {
  int number;
  {
    std::lock_guard lock(mutex_);
    // Numbers come from one counter under the lock, so each command in a backend gets its own.
    number = next_command_++;
  }
  auto record = [this, number](Answer answer) {
    std::lock_guard lock(mutex_);
    // Stores the answer under its number, replacing any earlier one, and wakes waiters.
    answers_.insert_or_assign(number, ReceivedAnswer{answer.ok, std::move(answer.body)});
    changed_.notify_all();
  };
  auto counted = [this] {
    std::lock_guard lock(mutex_);
    ++body_reads_;
  };
  host_->dispatch(CommandRequest{
      .command = std::move(command),
      .window_label = std::move(window_label),
      .webview_label = std::move(webview_label),
      .origin = std::move(origin),
      .arguments = std::make_unique<CountedArguments>(std::move(counted), std::move(payload)),
      .answers = std::make_unique<RecordedAnswers>(*this, std::move(record)),
      .headers = std::move(headers),
  });
  return number;
}

void TestBackend::send_request(BridgeRequest request, std::unique_ptr<BridgeResponder> responder) {
  // A bridge request is dispatched only when `serve_bridge_request` yields a command.
  if (auto command = serve_bridge_request(std::move(request), std::move(responder), host_)) {
    host_->dispatch(std::move(*command));
  }
}

bool TestBackend::pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  // Called on the loop's thread: runs the posted work here until `done` holds.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (done()) return true;
    std::move_only_function<void()> work;
    bool give_up = false;
    {
      std::unique_lock lock(mutex_);
      // Woken by posted work and by changes that do not post (an answer, a dialog).
      changed_.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(50)),
                          [this] { return !queue_.empty() || quit_; });
      if (!queue_.empty()) {
        work = std::move(queue_.front());
        queue_.pop_front();
      } else {
        // Gives up only when the queue is empty and either quit was requested or the deadline
        // passed.
        give_up = quit_ || std::chrono::steady_clock::now() >= deadline;
      }
    }
    // Returns a final check, so a condition that came true at the last moment still counts.
    if (give_up) return done();
    // Work runs outside the lock, so it may post more work or record answers.
    if (work) work();
  }
}

std::optional<ReceivedAnswer> TestBackend::wait_answer(int number) {
  std::optional<ReceivedAnswer> answer;
  // Waits up to ten seconds; without an answer by then, the result is empty.
  pump_until(
      [&] {
        std::lock_guard lock(mutex_);
        if (auto it = answers_.find(number); it != answers_.end()) answer = it->second;
        return answer.has_value();
      },
      std::chrono::seconds(10));
  return answer;
}

std::vector<ChannelMessage> TestBackend::channel_messages() const {
  std::lock_guard lock(mutex_);
  std::vector<ChannelMessage> messages;
  // Scripts from closed windows come first, then those of open windows.
  for (const auto& [label, script] : gone_evals_) read_channel_calls(label, script, messages);
  for (const auto& [label, window] : windows_) {
    for (const auto& script : window->evaluated()) read_channel_calls(label, script, messages);
  }
  return messages;
}

std::vector<PageEvent> TestBackend::page_events() const {
  std::vector<PageEvent> events;
  for (auto& message : channel_messages()) {
    if (!message.value || !message.value->is_object() || !message.value->contains("event")) continue;
    // Only object values with an "event" key count. Indexing a missing "payload" on this copy
    // gives null.
    events.push_back(PageEvent{(*message.value)["event"].get<std::string>(), (*message.value)["payload"]});
  }
  return events;
}

void TestBackend::navigate(std::string_view label) { host_->page_changed(label); }

int TestBackend::body_reads() const {
  std::lock_guard lock(mutex_);
  return body_reads_;
}

int TestBackend::cleanups() const {
  std::lock_guard lock(mutex_);
  return cleanups_;
}

Context test_context(PluginConfig plugins, RuntimeAuthority authority) {
  Context context;
  // A fixed identifier; only plugins and runtime authority vary per test.
  context.config.identifier = "io.example.shell-test";
  context.config.plugins = std::move(plugins);
  context.runtime_authority = std::move(authority);
  return context;
}

}  // namespace shell::testing
