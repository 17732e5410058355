/*
 * Handles menu events: each handler returns at once unless the event's id is one of its own, then
 * reloads or navigates the main window, toggles its inspector, opens a help article with the
 * opener plug-in, or starts an update check on a spawned task.
 */
#include "src/host/menu_actions.h"

#include <cstdio>

#include "context/build_settings.h"
#include "shell/core/base/fatal.h"
#include "shell/plugins/dialog/dialog_plugin.h"
#include "shell/plugins/opener/opener_plugin.h"
#include "shell/plugins/updater/updater.h"
#include "src/host/main_window.h"
#include "src/updates/check_task.h"

namespace pelsor {

namespace {

constexpr std::string_view k_getting_started_path = "/p/bf87944f-b0fe-4f08-a461-f75ab8aded6a/";
constexpr std::string_view k_faq_path = "/p/f8c0f71c-fe5f-4025-af57-f9f65c53fed7/";

}  // namespace

std::string help_article_url(std::string_view id) {
  std::string_view path;
  if (id == k_id_getting_started) {
    path = k_getting_started_path;
  } else if (id == k_id_faq) {
    path = k_faq_path;
  } else {
    return {};
  }
  return "https://" + std::string(build_settings::k_help_host) + std::string(path);
}

void on_menu_reload(shell::App& app, const shell::MenuEvent& event) {
  if (event.id != k_id_reload) return;
  // A failed reload is dropped; the result is kept only to mark it as unused.
  [[maybe_unused]] auto ignored = main_window(app)->reload();
}

void on_menu_help_link(shell::App& app, const shell::MenuEvent& event) {
  std::string url = help_article_url(event.id);
  if (url.empty()) return;
  // There is nobody to hand the failure to; the program carries on.
  if (auto opened = shell::opener::from(app).open_url(url); !opened) {
    std::fprintf(stderr, "Couldn't open link: %s\n", opened.error().message.c_str());
  }
}

void on_menu_history(shell::App& app, const shell::MenuEvent& event) {
  std::string_view script;
  if (event.id == k_id_go_back) {
    script = "history.back()";
  } else if (event.id == k_id_go_forward) {
    script = "history.forward()";
  } else {
    return;
  }
  // The script runs inside the page, so Back and Forward follow the page's own history; unlike a
  // reload, a failure here ends the program.
  if (auto done = main_window(app)->eval(script); !done) {
    shell::fatal("failed to evaluate " + std::string(script) + ": " + done.error().message);
  }
}

void on_menu_web_inspector(shell::App& app, const shell::MenuEvent& event) {
  if (event.id != k_id_open_web_inspector) return;
  auto window = main_window(app);
  if (window->is_devtools_open()) {
    window->close_devtools();
  } else {
    window->open_devtools();
  }
}

void on_menu_check_for_updates(shell::App& app, const shell::MenuEvent& event) {
  if (event.id != k_id_check_for_updates) return;
  // The dialog service and the updater are moved into the spawned task, which then owns the
  // updater; the task also holds a reference to app, so app must outlive it.
  shell::DialogService dialogs = shell::dialog::service(app);
  auto updater = shell::updater::build_updater(app);
  // The configuration is fixed at build time and names an endpoint: this cannot fail in a sound build.
  if (!updater) shell::fatal("failed to build the updater: " + updater.error().message);
  app.spawn([updater = std::move(*updater), dialogs, &app]() mutable {
    check_for_updates_task(std::move(updater), dialogs, app);
  });
}

}  // namespace pelsor
