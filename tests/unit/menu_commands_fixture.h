#pragma once

// A fixture for the menu and tray plug-ins' commands as a page of the program sends them: the
// application on the recording backend with the program's own context and access grants, two
// pages ("main" and "other" at http://localhost:1430/), and the menu ids the native handlers saw.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/core/app/app.h"
#include "tests/support/test_backend.h"

namespace pelsor::testing {

class MenuCommandsFixture : public ::testing::Test {
 protected:
  using Json = nlohmann::json;

  // Builds the application from `builder`; a command named without "plugin:" is one of `plugin`'s.
  void start(shell::Builder builder, std::string plugin);

  shell::testing::ReceivedAnswer call(const std::string& command, Json args, const std::string& window = "main");
  // The answer of a command that has to succeed.
  Json ok(const std::string& command, Json args, const std::string& window = "main");
  // The text of a command's error (JSON text for an error that is no string).
  std::string error(const std::string& command, Json args, const std::string& window = "main");

  shell::testing::TestBackend* backend_ = nullptr;
  std::unique_ptr<shell::App> app_;
  std::vector<std::string> native_;

 private:
  std::string plugin_;
};

}  // namespace pelsor::testing
