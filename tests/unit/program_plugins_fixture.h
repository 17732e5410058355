#pragma once

// A page of the main window with the program's own plug-ins and access tables, on the display-less
// backend, whose home and XDG folders live in a temporary folder of the test's own.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/core/app/app.h"
#include "shell/platform/free_port.h"
#include "src/context/create_context.h"
#include "src/host/startup.h"
#include "tests/support/page_caller.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_backend.h"

namespace pelsor::testing {

class ProgramPluginsFixture : public ::testing::Test {
 protected:
  using Json = nlohmann::json;

  ProgramPluginsFixture() {
    env_.set("HOME", (home_.path / "home").string())
        .set("XDG_RUNTIME_DIR", home_.path.string())
        .set("XDG_CONFIG_HOME", (home_.path / "config").string())
        .set("XDG_DATA_HOME", (home_.path / "data").string())
        .set("XDG_CACHE_HOME", std::nullopt)
        .set("XDG_DOWNLOAD_DIR", (home_.path / "Downloads").string())
        .set("XDG_MUSIC_DIR", std::nullopt)
        .set("TMPDIR", std::nullopt);
    auto backend = std::make_unique<shell::testing::TestBackend>();
    backend_ = backend.get();
    page_.call_through(*backend_);
    shell::Builder builder;
    pelsor::register_plugins(builder, shell::platform::find_free_port().value_or(1));
    auto built = std::move(builder).build(pelsor::create_context(), std::move(backend));
    if (!built) {
      ADD_FAILURE() << built.error().message;
      return;
    }
    app_ = std::move(*built);
  }

  // The answer's JSON; an error comes back as "error: " and its text.
  Json send(const std::string& command, Json args = Json::object(), const std::string& webview = "main") {
    shell::testing::Answer answer = page_.call(command, std::move(args), webview);
    return answer.ok ? answer.value : Json("error: " + answer.value.get<std::string>());
  }

  const std::filesystem::path& root() const { return home_.path; }

  shell::testing::TempDir home_{"system-commands"};
  shell::testing::Env env_;
  shell::testing::TestBackend* backend_ = nullptr;
  shell::testing::PageCaller page_;
  std::unique_ptr<shell::App> app_;
};

}  // namespace pelsor::testing
