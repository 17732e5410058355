#pragma once

// A fixture for plug-in commands (the menu, tray and fs tests) as a page of the program sends them: the
// application on the recording backend with the program's own context and access grants, two
// pages ("main" and "other" at http://localhost:1430/), and the menu ids the native handlers saw.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/core/app/app.h"
#include "tests/support/page_caller.h"
#include "tests/support/test_backend.h"

namespace pelsor::testing {

// The pages' commands go through the shared page caller: `ok(command, args, window)`, `error(…)`
// and `call(…)`, from the window "main" unless another is named.
class MenuPageFixture : public ::testing::Test, protected shell::testing::CheckedPageCaller {
 protected:
  using Json = nlohmann::json;

  // Builds the application from `builder`; a command named without "plugin:" is one of `plugin`'s.
  void start(shell::Builder builder, const std::string& plugin);

  shell::testing::TestBackend* backend_ = nullptr;
  std::unique_ptr<shell::App> app_;
  std::vector<std::string> native_;
};

}  // namespace pelsor::testing
