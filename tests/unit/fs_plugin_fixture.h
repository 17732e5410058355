#pragma once

// A page of the program with the fs and resources plug-ins, through the program's own access grants,
// whose home and XDG folders live in a temporary folder of the test's own.

#include <filesystem>
#include <string>

#include "shell/plugins/fs/fs_plugin.h"
#include "shell/plugins/resources/resources_plugin.h"
#include "tests/support/files.h"
#include "tests/support/menu_page_fixture.h"
#include "tests/support/scoped_env.h"

namespace pelsor::testing {

class FsPluginFixture : public MenuPageFixture {
 protected:
  explicit FsPluginFixture(const std::string& name) : home_{name} {}

  // Points HOME and the XDG folders into home_, then starts the page (set more variables first).
  void SetUp() override {
    env_.set("HOME", (home_.path / "home").string())
        .set("XDG_CACHE_HOME", (home_.path / "cache").string())
        .set("XDG_DATA_HOME", (home_.path / "data").string())
        .set("XDG_CONFIG_HOME", (home_.path / "config").string());
    std::filesystem::create_directories(data_);
    shell::Builder builder;
    builder.plugin(shell::fs::init()).plugin(shell::resources::init());
    start(std::move(builder), "fs");
  }

  // A path in the application's data folder, as the page names it.
  std::string at(const std::string& name) const { return (data_ / name).string(); }

  shell::testing::TempDir home_;
  shell::testing::Env env_;
  const std::filesystem::path data_ = home_.path / "data/io.vantreck.pelsor";
};

}  // namespace pelsor::testing
