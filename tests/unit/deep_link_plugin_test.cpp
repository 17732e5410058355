/*
 * Runs the deep-link plugin inside a full App on TestBackend and asks for the current link the way
 * a page would. build() allows only the get_current command, and only for window "main". It adds a
 * deep-link config entry, builds the app with a plugin made from the given command line, and keeps
 * a raw pointer to the backend. get_current() goes through that pointer, so it needs a successful
 * build whose app is still alive. The tests cover a link found on the command line, a null answer
 * when no argument qualifies, and a start-up failure when the entry is malformed.
 */
#include <gtest/gtest.h>

#include "shell/core/app/app.h"
#include "shell/plugins/deep-link/deep_link_plugin.h"
#include "tests/support/page_caller.h"
#include "tests/support/test_backend.h"

namespace {

using shell::testing::test_context;
using shell::testing::TestBackend;
using Json = nlohmann::json;

class DeepLinkPlugin : public ::testing::Test {
 protected:
  // Builds an application whose process was started with `command_line`; the page in "main" may
  // ask for the current deep link.
  shell::Result<std::unique_ptr<shell::App>> build(
      std::vector<std::string> command_line, Json entry = Json::parse(R"({"desktop":{"schemes":["trecvant"]}})")) {
    shell::RuntimeAuthority authority;
    const std::vector<std::string> windows = {"main"};
    // The command is compiled with no remote address and with "main" as its only window. It is the
    // only entry in allowed_commands.
    authority.allowed_commands["plugin:deep-link|get_current"] = {
        *shell::ResolvedCommand::compile(std::nullopt, windows, {}, 1)};
    shell::PluginConfig plugins;
    plugins.emplace("deep-link", std::move(entry));
    auto backend = std::make_unique<TestBackend>();
    // The raw pointer is taken before the backend moves into the app. It is replaced on every
    // build and stays valid only while the returned app lives.
    backend_ = backend.get();
    shell::Builder builder;
    builder.plugin(std::make_unique<shell::deep_link::DeepLinkPlugin>(std::move(command_line)));
    return std::move(builder).build(test_context(std::move(plugins), std::move(authority)), std::move(backend));
  }

  Json get_current() {
    shell::testing::Answer answer = shell::testing::PageCaller(*backend_).call("plugin:deep-link|get_current");
    // A failed call becomes the string "no answer", which compares unequal to both null and an
    // array.
    return answer.ok ? answer.value : Json("no answer");
  }

  TestBackend* backend_ = nullptr;
};

TEST_F(DeepLinkPlugin, KeepsTheDeepLinkOfTheCommandLine) {
  auto app = build({"/usr/bin/pelsor", "trecvant://open?book=7"});
  ASSERT_TRUE(app) << app.error().message;
  // The answer is a list, even when it holds only one link.
  EXPECT_EQ(get_current(), Json::array({"trecvant://open?book=7"}));
}

TEST_F(DeepLinkPlugin, AnswersNullAndAnnouncesNothingWithoutADeepLink) {
  // The three command lines are: no argument, an address in another scheme, and two arguments
  // after the program. None of them yields a link.
  for (const auto& command_line : std::vector<std::vector<std::string>>{
           {"/usr/bin/pelsor"}, {"/usr/bin/pelsor", "https://example.com"}, {"pelsor", "trecvant://a", "x"}}) {
    auto app = build(command_line);
    ASSERT_TRUE(app) << app.error().message;
    EXPECT_EQ(get_current(), nullptr);
    // When there is no link, no event is sent to the page either.
    EXPECT_TRUE(backend_->page_events().empty());
  }
}

TEST_F(DeepLinkPlugin, RefusesAMalformedConfiguration) {
  // schemes is given as a string instead of a list. Building fails, and the plugin's error gets a
  // prefix naming the plugin.
  auto app = build({"pelsor"}, Json::parse(R"({"desktop":{"schemes":"trecvant"}})"));
  ASSERT_FALSE(app);
  EXPECT_EQ(app.error().message,
            "plugin deep-link failed to start: invalid deep-link configuration: \"schemes\" must be a list");
}

}  // namespace
