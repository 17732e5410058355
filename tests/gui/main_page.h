#pragma once

// Running an application built with the program's own context (its access tables) around one
// page in its main window.

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/core/app/app.h"
#include "shell/platform/linux/gtk_backend.h"
#include "shell/platform/linux/gtk_webview_window.h"

namespace shell::testing {

using MainPageBody = std::function<void(App&, linux_gtk::GtkWebviewWindow&)>;

// Builds the application from `builder` on `backend`, opens the main window on `url`, waits for
// its page and runs `body` on the event loop; the application then ends and has to end with 0.
void run_main_page(Builder&& builder, std::unique_ptr<linux_gtk::GtkBackend> backend, const std::string& url,
                   const MainPageBody& body);
// The same on a backend with the default options.
void run_main_page(Builder&& builder, const std::string& url, const MainPageBody& body);

// What page helpers that catch a command's rejection answer: {ok: true, value} or {ok: false, error}.
nlohmann::json ok(nlohmann::json value);
nlohmann::json error(const std::string& text);

// Checks a page's answers, keyed by what each one is, against the expected ones: each member of
// `expected` against the same member of `got` (a failure names the member), and no other members.
void expect_members(const nlohmann::json& got, const nlohmann::json& expected);

}  // namespace shell::testing
