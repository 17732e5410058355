// The dialog, opener and shell commands sent by a real page in WebKitGTK, with the program's own
// access tables and configuration: the test answers the dialogs as a user would, and a private
// desktop records what reaches the default programs.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "shell/core/access/path_grants.h"
#include "shell/plugins/dialog/dialog_plugin.h"
#include "shell/plugins/opener/opener_plugin.h"
#include "shell/plugins/system-shell/system_shell_plugin.h"
#include "tests/gui/gui_support.h"
#include "tests/gui/main_page.h"
#include "tests/gui/page_server.h"
#include "tests/support/files.h"
#include "tests/support/recording_desktop.h"
#include "tests/support/scoped_env.h"

namespace {

namespace fs = std::filesystem;
using namespace shell;
using namespace shell::testing;
using linux_gtk::GtkBackend;
using linux_gtk::GtkWebviewWindow;
using Json = nlohmann::json;

// Starts a command in the page without waiting for it; settle() gives its outcome.
std::string start(const std::string& command, const std::string& args) {
  return k_page_call + "window.pending = call('" + command + "', " + args + "); return null;";
}
const std::string k_settle = "return await window.pending;";

// Runs a command to its end in the page and gives its outcome.
Result<Json> run(WebKitWebView* view, const std::string& command, const std::string& args) {
  if (auto started = call_js(view, start(command, args)); !started) return started;
  return call_js(view, k_settle, 30s);
}

std::string button_label(GtkWidget* dialog, int response) {
  GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response);
  return button ? gtk_button_get_label(GTK_BUTTON(button)) : "(none)";
}

TEST(PageDialogsGui, APageShowsDialogsOpensAddressesAndRevealsFiles) {
  const auto& desktop = pelsor::testing::recording_desktop("https");
  // The desktop's own folder comes first; the system's stays behind it for what GTK and WebKit
  // read there (settings schemas, file types).
  Env env;
  env.set("XDG_DATA_DIRS", (desktop.root / "system-data").string() + ":/usr/local/share:/usr/share");
  TempDir home("page-dialogs-gui");
  const fs::path books = fs::canonical(home.path);
  write_file(books / "a.epub", "a");
  write_file(books / "b.epub", "b");
  PageServer server(
      std::map<std::string, std::string>{{"/",
                                          "<!doctype html><title>dialogs</title>"
                                          "<a id=out href='https://vantreck.com/outside' target=_blank>outside</a>"}});
  const std::string url = server.url("localhost", "/");

  auto made = GtkBackend::create();
  ASSERT_TRUE(made) << made.error().message;
  GtkBackend* backend = made->get();
  Builder builder;
  builder.plugin(system_shell::init()).plugin(dialog::init()).plugin(opener::init({.open_links_on_click = true}));
  run_main_page(std::move(builder), std::move(*made), url, [&](App& app, GtkWebviewWindow& main) {
    WebKitWebView* view = main.web_view();
    // The one dialog open right now, once it shows.
    auto shown_dialog = [&]() -> GtkWidget* {
      if (!pump_until([&] { return backend->open_dialogs().size() == 1; })) return nullptr;
      return backend->open_dialogs().front();
    };

    // Message dialogs, modal to the page's window, answered with their buttons.
    ASSERT_TRUE(call_js(view, start("plugin:dialog|ask",
                                    "{message: 'Remove the book?', title: 'Library', "
                                    "kind: 'warning', okButtonLabel: 'Remove', "
                                    "cancelButtonLabel: 'Keep'}")));
    GtkWidget* ask = shown_dialog();
    ASSERT_NE(ask, nullptr);
    EXPECT_TRUE(GTK_IS_MESSAGE_DIALOG(ask));
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(ask)), "Library");
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(ask)), main.gtk_window());
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(ask)));
    EXPECT_EQ(button_label(ask, GTK_RESPONSE_YES), "Remove");
    EXPECT_EQ(button_label(ask, GTK_RESPONSE_NO), "Keep");
    gtk_dialog_response(GTK_DIALOG(ask), GTK_RESPONSE_YES);
    EXPECT_EQ(call_js(view, k_settle), ok(true));

    ASSERT_TRUE(call_js(view, start("plugin:dialog|confirm", "{message: 'Leave?'}")));
    GtkWidget* confirm = shown_dialog();
    ASSERT_NE(confirm, nullptr);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(confirm)), "Pelsor");
    EXPECT_NE(gtk_dialog_get_widget_for_response(GTK_DIALOG(confirm), GTK_RESPONSE_CANCEL), nullptr);
    gtk_dialog_response(GTK_DIALOG(confirm), GTK_RESPONSE_CANCEL);
    EXPECT_EQ(call_js(view, k_settle), ok(false));

    ASSERT_TRUE(call_js(view, start("plugin:dialog|message", "{message: 'Saved.', kind: 'error'}")));
    GtkWidget* message = shown_dialog();
    ASSERT_NE(message, nullptr);
    gtk_dialog_response(GTK_DIALOG(message), GTK_RESPONSE_OK);
    EXPECT_EQ(call_js(view, k_settle), ok(nullptr));

    EXPECT_EQ(run(view, "plugin:dialog|message", "{kind: 'error'}"),
              error("invalid args `message` for command `message`: command message missing required key message"));

    // A file picked in the open dialog is answered and granted for the rest of the run.
    ASSERT_TRUE(call_js(view, start("plugin:dialog|open", "{title: 'Add a book', defaultPath: '" + books.string() +
                                                              "', filters: [{name: 'Books', extensions: ['epub']}]}")));
    GtkWidget* open = shown_dialog();
    ASSERT_NE(open, nullptr);
    ASSERT_TRUE(GTK_IS_FILE_CHOOSER(open));
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(open)), "Add a book");
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(open)), main.gtk_window());
    EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(open)), GTK_FILE_CHOOSER_ACTION_OPEN);
    const fs::path picked = books / "b.epub";
    // The chooser reads the folder in the background and selects the file once it is listed.
    // On a loaded machine the listing can take a while: ask again until the file is selected.
    ASSERT_TRUE(pump_until(
        [&] {
          char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(open));
          const bool selected = name != nullptr && picked == name;
          g_free(name);
          if (!selected) gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(open), picked.c_str());
          return selected;
        },
        60s));
    const auto& grants = *app.state<std::shared_ptr<PathGrants>>();
    EXPECT_FALSE(grants.allows(picked));
    gtk_dialog_response(GTK_DIALOG(open), GTK_RESPONSE_ACCEPT);
    EXPECT_EQ(call_js(view, k_settle), ok(picked.string()));
    EXPECT_TRUE(grants.allows(picked));
    EXPECT_FALSE(grants.allows(books / "a.epub"));

    ASSERT_TRUE(call_js(view, start("plugin:dialog|save", "{defaultPath: 'notes.txt'}")));
    GtkWidget* save = shown_dialog();
    ASSERT_NE(save, nullptr);
    gtk_dialog_response(GTK_DIALOG(save), GTK_RESPONSE_CANCEL);
    EXPECT_EQ(call_js(view, k_settle), ok(nullptr));

    // Addresses reach the default program; what the scope or the rule does not allow does not.
    auto opened = call_js(view, k_page_call + R"(
      return {
        openUrl: await call('plugin:opener|open_url', {url: 'https://vantreck.com/opened'}),
        openUrlOfAFile: await call('plugin:opener|open_url', {url: 'file:///etc/passwd'}),
        shellOpen: await call('plugin:shell|open', {path: 'https://vantreck.com/shell'}),
        shellOpenOfAFile: await call('plugin:shell|open', {path: 'file:///etc/passwd'}),
        shellOpenWithAProgram: await call('plugin:shell|open', {path: 'https://vantreck.com/x', with: 'firefox'}),
      };)");
    ASSERT_TRUE(opened) << opened.error().message;
    expect_members(*opened, {
                                {"openUrl", ok(nullptr)},
                                {"openUrlOfAFile", error(opener::url_not_allowed("file:///etc/passwd"))},
                                {"shellOpen", ok(nullptr)},
                                {"shellOpenOfAFile", error(system_shell::open_not_allowed("file:///etc/passwd"))},
                                {"shellOpenWithAProgram", error(std::string(opener::k_named_program_refused))},
                            });
    EXPECT_EQ(desktop.wait_for_lines(2),
              (std::vector<std::string>{"https://vantreck.com/opened", "https://vantreck.com/shell"}));

    // A click on a link that leads away from the app goes to the default program, not a window.
    ASSERT_TRUE(call_js(view, "document.getElementById('out').click(); return null;"));
    EXPECT_EQ(desktop.wait_for_lines(3).back(), "https://vantreck.com/outside");
    pump_for(200ms);
    EXPECT_EQ(popups(view), 0);

    // No file manager is on this session's bus: the file's folder opens instead (the desktop
    // hands a program that takes addresses a local folder as its path).
    EXPECT_EQ(run(view, "plugin:opener|reveal_item_in_dir", "{paths: ['" + picked.string() + "']}"), ok(nullptr));
    EXPECT_EQ(desktop.wait_for_lines(4).back(), books.string());
  });
}

}  // namespace
