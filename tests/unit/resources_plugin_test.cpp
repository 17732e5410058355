// The resources commands as a page of the main window sends them, with the program's own plug-ins
// and access tables, on the display-less backend.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/unit/program_plugins_fixture.h"

namespace {

class ResourcesCommands : public pelsor::testing::ProgramPluginsFixture {};

TEST_F(ResourcesCommands, CloseGivesUpAResourceOfTheCallingWebviewOnly) {
  ASSERT_TRUE(app_);
  auto book = std::make_shared<std::string>("held");
  shell::ResourceId rid = app_->resources("main")->add(book);
  // Another webview holds an id that the main one does not.
  app_->resources("other")->add(std::make_shared<int>(6));
  shell::ResourceId other = app_->resources("other")->add(std::make_shared<int>(7));
  ASSERT_NE(other, rid);

  EXPECT_EQ(send("plugin:resources|close", {{"rid", other}}),
            "error: The resource id " + std::to_string(other) + " is invalid.");
  EXPECT_EQ(app_->resources("other")->size(), 2u) << "another webview's table is not touched";

  EXPECT_EQ(send("plugin:resources|close", {{"rid", rid}}), nullptr);
  EXPECT_EQ(app_->resources("main")->size(), 0u);
  EXPECT_EQ(book.use_count(), 1) << "the table let go of it";
  EXPECT_EQ(send("plugin:resources|close", {{"rid", rid}}),
            "error: The resource id " + std::to_string(rid) + " is invalid.");

  for (const Json& bad : {Json(-1), Json(1.5), Json("0"), Json(nullptr), Json(4294967296)}) {
    Json answer = send("plugin:resources|close", {{"rid", bad}});
    EXPECT_TRUE(answer.is_string() &&
                answer.get<std::string>().starts_with("error: invalid args `rid` for command `close`: "))
        << bad << " → " << answer;
  }
}

}  // namespace
