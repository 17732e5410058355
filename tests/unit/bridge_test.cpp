/*
 * Tests the command bridge from a page call to its handler. Each fixture builds an App with an
 * echo plug-in, an application handler that records what it sees, and a test runtime authority;
 * calls go through PageCaller and come back as answers. The cases cover which window and origin
 * may run each command, the refusal texts, when the request body is read, and the argument readers
 * with their error texts. Reply is tested directly: it delivers at most one answer, and a call
 * dropped unanswered is refused.
 */
#include <gtest/gtest.h>

#include "shell/core/app/app.h"
#include "shell/core/bridge/args.h"
#include "tests/support/page_caller.h"
#include "tests/support/test_backend.h"

namespace {

using shell::App;
using shell::Builder;
using shell::Invocation;
using shell::Origin;
using shell::testing::test_context;
using shell::testing::TestBackend;
using Json = nlohmann::json;

// An update record as a plug-in keeps it in a webview's resource table.
struct Record {
  // What rid_command answers when a page names this record's resource id.
  std::string version;
};
// A resource of another type, so reading its id as a Record fails.
struct OtherKind {};

class EchoPlugin : public shell::Plugin {
 public:
  EchoPlugin() : Plugin("echo") {
    // Answers with the number of access entries that admitted the call, the window label, the
    // allow lists of the command's scopes, and the JSON arguments if the payload was JSON.
    add_command("say", [](Invocation invocation) {
      Json scopes = Json::array();
      for (const auto* scope : invocation.app->command_scopes(invocation)) scopes.push_back(scope->allow);
      Json body = {{"access", invocation.access.size()}, {"window", invocation.window_label}, {"scopes", scopes}};
      if (const auto* json = std::get_if<Json>(&invocation.payload)) body["args"] = *json;
      invocation.reply.resolve(body);
    });
    add_command("later", [](Invocation invocation) {
      // Answered from a worker, as slow commands are.
      invocation.app->spawn([invocation = std::move(invocation)] {
        invocation.reply.respond(shell::Result<void>(shell::fail("later failed")));
      });
    });
  }
};

shell::RuntimeAuthority authority(bool check_app_commands = false) {
  shell::RuntimeAuthority a;
  const std::vector<std::string> windows = {"main"};
  // Every grant admits only window "main"; the 1 given to compile matches the command_scopes key
  // below, whose scope the say test sees come back.
  shell::ResolvedCommand main_window = *shell::ResolvedCommand::compile(std::nullopt, windows, {}, 1);
  a.allowed_commands["plugin:echo|say"] = {main_window};
  a.allowed_commands["plugin:echo|later"] = {main_window};
  // Granted, but no plug-in has it.
  a.allowed_commands["plugin:echo|missing"] = {main_window};
  a.allowed_commands["plugin:ghost|walk"] = {main_window};
  // This grant is only consulted when check_app_commands is set; otherwise own commands skip the
  // authority.
  a.allowed_commands["app_command"] = {main_window};
  a.command_scopes[1] = shell::ResolvedScope{{Json{{"path", "$APPDATA/**"}}}, {}};
  a.global_scopes["echo"] = shell::ResolvedScope{{Json{{"path", "$DOWNLOAD/*"}}}, {}};
  a.check_app_commands = check_app_commands;
  return a;
}

// The echo plug-in and an own-command handler; commands go through the shared page caller.
class Bridge : public ::testing::Test, protected shell::testing::PageCaller {
 protected:
  // The handler records each command it receives in handled, answers app_command and rid_command,
  // and returns false for anything else, which the caller sees as "Command ... not found".
  void make(bool check_app_commands = false, std::vector<std::string> page_origins = {}) {
    Builder builder;
    builder.plugin(std::make_unique<EchoPlugin>())
        .invoke_handler(
            [this](Invocation invocation) {
              handled.push_back(invocation.command);
              if (invocation.command == "app_command") {
                invocation.reply.resolve("own");
                return true;
              }
              if (invocation.command == "rid_command") {
                auto rid = shell::arg_u32(invocation, "rid");
                if (!rid) {
                  invocation.reply.reject(rid.error().message);
                  return true;
                }
                // with fails when the id is unknown or holds another type; both give the "resource
                // id ... is invalid" text checked below.
                auto version = invocation.resources->with<Record>(*rid, [](const Record& r) { return r.version; });
                if (version) {
                  invocation.reply.resolve(*version);
                } else {
                  invocation.reply.reject(version.error().message);
                }
                return true;
              }
              return false;
            },
            std::move(page_origins));
    auto backend = std::make_unique<TestBackend>();
    // The raw pointer stays valid after ownership moves into build, because the app keeps the
    // backend alive.
    this->backend = backend.get();
    call_through(*this->backend);
    auto built = std::move(builder).build(test_context({}, authority(check_app_commands)), std::move(backend));
    ASSERT_TRUE(built) << built.error().message;
    app = std::move(*built);
  }

  std::unique_ptr<App> app;
  TestBackend* backend = nullptr;
  std::vector<std::string> handled;
};

TEST_F(Bridge, AnAllowedPluginCommandRunsWithTheEntriesThatAdmittedIt) {
  make();
  auto answer = call("plugin:echo|say", Json{{"text", "hi"}});
  EXPECT_TRUE(answer.ok);
  // access is 1 because one ResolvedCommand admitted the call, and its scope is the $APPDATA entry
  // under key 1.
  EXPECT_EQ(answer.value, (Json{{"access", 1},
                                {"window", "main"},
                                {"scopes", Json::array({Json::array({Json{{"path", "$APPDATA/**"}}})})},
                                {"args", {{"text", "hi"}}}}));
  auto later = call("plugin:echo|later");
  EXPECT_FALSE(later.ok);
  EXPECT_EQ(later.value, "later failed");
}

TEST_F(Bridge, RefusedUnknownAndOwnCommandsGetTheirTexts) {
  make();
  struct Case {
    std::string command;
    std::string window;
    bool ok;
    Json answer;
    Origin origin = Origin::local();
  };
  const std::vector<Case> cases = {
      {"plugin:echo|say", "other", false, "Command plugin:echo|say not allowed by ACL"},
      // The grant is for the shell's own pages only.
      {"plugin:echo|say", "main", false, "Command plugin:echo|say not allowed by ACL",
       Origin::remote("https://example.com")},
      {"plugin:echo|nothing", "main", false, "Command plugin:echo|nothing not allowed by ACL"},
      {"plugin:echo|missing", "main", false, "Command plugin:echo|missing not found"},
      {"plugin:ghost|walk", "main", false, "Command plugin:ghost|walk not found"},
      {"app_command", "other", true, "own"},
      {"App_command", "main", false, "Command App_command not found"},
      {"app_command ", "main", false, "Command app_command  not found"},
      {"", "main", false, "Command  not found"},
  };
  for (const auto& c : cases) {
    int reads_before = backend->body_reads();
    auto answer = call(c.command, Json::object(), c.window, c.origin);
    EXPECT_EQ(answer.ok, c.ok) << c.command;
    EXPECT_EQ(answer.value, c.answer) << c.command;
    // Only commands that someone takes have their body read; refused ones do no work at all.
    bool taken = !c.command.starts_with("plugin:");
    EXPECT_EQ(backend->body_reads() - reads_before, taken ? 1 : 0) << c.command;
  }
  // Plug-in commands never reach the application's handler, even when they end in an own name.
  call("plugin:echo|app_command");
  // Own commands reach the handler even when it does not take them, and with check_app_commands
  // off window "other" is not checked; the final plugin call is missing from the list.
  EXPECT_EQ(handled, (std::vector<std::string>{"app_command", "App_command", "app_command ", ""}));
}

// Origins must match the named string exactly: another port, host or scheme, a trailing slash and
// "null" are all refused.
TEST_F(Bridge, OwnCommandsComeOnlyFromTheShellsPagesAndTheOriginsTheApplicationNames) {
  make(false, {"http://localhost:1430"});
  struct Case {
    std::string origin;  // empty: the shell's own pages
    bool ok;
  };
  const std::vector<Case> cases = {
      {"", true},
      {"http://localhost:1430", true},
      {"http://localhost:1431", false},
      {"http://127.0.0.1:1430", false},
      {"https://localhost:1430", false},
      {"http://localhost:1430/", false},
      {"null", false},  // a sandboxed frame
      {"https://example.com", false},
  };
  for (const auto& c : cases) {
    int reads_before = backend->body_reads();
    Origin origin = c.origin.empty() ? Origin::local() : Origin::remote(c.origin);
    // Both a command someone takes and one nobody takes: a refusal says nothing about which.
    for (std::string command : {"app_command", "no_such_command"}) {
      auto answer = call(command, Json::object(), "main", origin);
      EXPECT_EQ(answer.ok, c.ok && command == "app_command") << c.origin << " " << command;
      if (!c.ok) EXPECT_EQ(answer.value, "Command " + command + " not allowed from this origin") << c.origin;
    }
    // An allowed origin reads the body once for each of the two commands; a refused origin reads
    // none.
    EXPECT_EQ(backend->body_reads() - reads_before, c.ok ? 2 : 0) << c.origin;
  }
  // Plug-in commands keep their own tables: the origin list neither grants nor refuses them.
  EXPECT_EQ(call("plugin:echo|say", Json::object(), "main", Origin::remote("http://localhost:1430")).value,
            "Command plugin:echo|say not allowed by ACL");
}

// With the check on, the call from window "other" is refused before the handler, so handled holds
// only the accepted call.
TEST_F(Bridge, OwnCommandsAreCheckedOnlyWhenTheAuthorityAsksForIt) {
  make(/*check_app_commands=*/true);
  EXPECT_EQ(call("app_command", Json::object(), "main").value, "own");
  auto refused = call("app_command", Json::object(), "other");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, "Command app_command not allowed by ACL");
  EXPECT_EQ(handled, (std::vector<std::string>{"app_command"}));
}

TEST_F(Bridge, PluginsFindTheirGlobalScope) {
  make();
  EXPECT_EQ(app->global_scope("other"), nullptr);
  ASSERT_NE(app->global_scope("echo"), nullptr);
  EXPECT_EQ(app->global_scope("echo")->allow, (std::vector<Json>{Json{{"path", "$DOWNLOAD/*"}}}));
}

// The record gets the first id handed out, so {"rid": 0} resolves to it. Ids past the table, ids
// of another type, and wrong or missing values each produce their own text.
TEST_F(Bridge, ArgumentsAreTakenWithTheTextsPagesExpect) {
  make();
  auto table = app->resources("main");
  shell::ResourceId record = table->add(std::make_shared<Record>(Record{"1.2.3"}));
  shell::ResourceId other = table->add(std::make_shared<OtherKind>());
  const std::string prefix = "invalid args `rid` for command `rid_command`: ";

  struct Case {
    shell::Payload payload;
    bool ok;
    Json answer;
  };
  const std::vector<Case> cases = {
      {Json{{"rid", record}, {"extra", true}}, true, "1.2.3"},
      {Json::parse(R"({"rid": )" + std::to_string(record) + "}"), true, "1.2.3"},
      {Json{{"rid", other}}, false, "The resource id " + std::to_string(other) + " is invalid."},
      {Json{{"rid", 77}}, false, "The resource id 77 is invalid."},
      {Json::parse(R"({"rid": 0})"), true, "1.2.3"},
      {Json::parse(R"({"rid": 4294967295})"), false, "The resource id 4294967295 is invalid."},
      {Json::object(), false, prefix + "command rid_command missing required key rid"},
      {Json{{"RID", 1}}, false, prefix + "command rid_command missing required key rid"},
      {Json::array({1}), false, prefix + "command rid_command missing required key rid"},
      {shell::Bytes{1, 2}, false,
       prefix + "command rid_command expected a value for key rid but the IPC call used a bytes payload"},
      {Json::parse(R"({"rid": "7"})"), false, prefix + "type must be number, but is string"},
      {Json::parse(R"({"rid": null})"), false, prefix + "type must be number, but is null"},
      {Json::parse(R"({"rid": true})"), false, prefix + "type must be number, but is boolean"},
      {Json::parse(R"({"rid": [1]})"), false, prefix + "type must be number, but is array"},
      {Json::parse(R"({"rid": 7.0})"), false, prefix + "number 7.0 is not an integer from 0 to 4294967295"},
      {Json::parse(R"({"rid": 7e0})"), false, prefix + "number 7.0 is not an integer from 0 to 4294967295"},
      {Json::parse(R"({"rid": -1})"), false, prefix + "number -1 is not an integer from 0 to 4294967295"},
      {Json::parse(R"({"rid": 4294967296})"), false,
       prefix + "number 4294967296 is not an integer from 0 to 4294967295"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto answer = call("rid_command", cases[i].payload);
    EXPECT_EQ(answer.ok, cases[i].ok) << "case " << i;
    EXPECT_EQ(answer.value, cases[i].answer) << "case " << i;
  }
  // Looking a record up leaves it in place.
  EXPECT_EQ(table->size(), 2u);
}

// Error texts name the command after the "|", so plugin:sql|load reports "load". optional_arg
// gives an empty optional both for null and for a missing key.
TEST(Args, TypedAndOptionalArgumentsUseTheJsonLibrarysDescription) {
  Invocation invocation;
  invocation.command = "plugin:sql|load";
  invocation.payload = Json{{"db", "sqlite:x.db"}, {"n", "x"}, {"none", nullptr}};
  EXPECT_EQ(shell::arg<std::string>(invocation, "db"), shell::Result<std::string>("sqlite:x.db"));
  auto wrong = shell::arg<int>(invocation, "n");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message, "invalid args `n` for command `load`: type must be number, but is string");
  EXPECT_EQ(shell::optional_arg<std::string>(invocation, "none"), shell::Result<std::optional<std::string>>());
  EXPECT_EQ(shell::optional_arg<std::string>(invocation, "absent"), shell::Result<std::optional<std::string>>());

  Invocation own;
  own.command = "download_desktop_update";
  own.payload = Json::object();
  // A command without a plug-in prefix is named whole.
  EXPECT_EQ(shell::arg_u32(own, "rid").error().message,
            "invalid args `rid` for command `download_desktop_update`: command download_desktop_update missing "
            "required key rid");
}

// take_arg moves the value out of the payload, leaving an empty value of that type behind, and a
// wrong type fails with the JSON library's text.
TEST(Args, TakenArgumentsLeaveTheCallAndWrongKindsFailAsRead) {
  Invocation invocation;
  invocation.command = "plugin:sql|execute";
  invocation.payload = Json{{"query", "SELECT 1"}, {"values", {1, "a"}}, {"n", 5}, {"none", nullptr}};
  EXPECT_EQ(shell::take_arg<std::string>(invocation, "query"), shell::Result<std::string>("SELECT 1"));
  auto values = shell::optional_take_arg<Json::array_t>(invocation, "values");
  ASSERT_TRUE(values && *values);
  EXPECT_EQ(**values, (Json::array_t{1, "a"}));
  // Taken, not copied: what is left in the call is empty.
  const Json& left = std::get<Json>(invocation.payload);
  EXPECT_EQ(left["query"], "");
  EXPECT_EQ(left["values"], Json::array());
  EXPECT_EQ(shell::optional_take_arg<Json::array_t>(invocation, "none"), shell::Result<std::optional<Json::array_t>>());
  EXPECT_EQ(shell::take_arg<std::string>(invocation, "n").error().message,
            "invalid args `n` for command `execute`: type must be string, but is number");
  EXPECT_EQ(shell::take_arg<Json::array_t>(invocation, "n").error().message,
            "invalid args `n` for command `execute`: type must be array, but is number");
  EXPECT_EQ(shell::take_arg<std::string>(invocation, "absent").error().message,
            "invalid args `absent` for command `execute`: command execute missing required key absent");
}

TEST(Args, AnErrorRepeatsOnlyTheStartOfLongPageInput) {
  EXPECT_EQ(shell::echo("short"), "short");
  EXPECT_EQ(shell::echo(std::string(256, 'a')), std::string(256, 'a'));
  // Input over 256 bytes is cut to 256 and the total length appended.
  EXPECT_EQ(shell::echo(std::string(300, 'a')), std::string(256, 'a') + "... (300 bytes in all)");
  // Cut before a character that does not fit whole: "é" is two bytes, from byte 255 on.
  EXPECT_EQ(shell::echo(std::string(255, 'a') + "\u00e9tail"), std::string(255, 'a') + "... (261 bytes in all)");

  // Whatever a reader puts in its reason, the text stays short.
  Invocation invocation;
  invocation.command = "plugin:event|listen";
  const std::string text =
      shell::invalid_args(invocation, "target", "unknown kind `" + std::string(1 << 20, 'k') + "`").message;
  // The reason is cut to 512 bytes, and 14 of those are "unknown kind `", leaving 498 'k's; the
  // total is 14 + 1048576 + 1 = 1048591 bytes.
  EXPECT_EQ(text, "invalid args `target` for command `listen`: unknown kind `" + std::string(512 - 14, 'k') +
                      "... (1048591 bytes in all)");
}

// Records what reaches it, as the page would.
struct Recorded final : shell::AnswerSink {
  // Appends each answer to the caller's vector, which must outlive this sink.
  explicit Recorded(std::vector<shell::Answer>& got) : got(got) {}
  void resolve(shell::AnswerBody value) override { got.push_back({true, std::move(value)}); }
  void reject(shell::AnswerBody error) override { got.push_back({false, std::move(error)}); }
  std::vector<shell::Answer>& got;
};

TEST(Reply, OnlyTheFirstAnswerIsDelivered) {
  std::vector<shell::Answer> got;
  shell::Reply reply(std::make_unique<Recorded>(got));
  // Both copies share one answer slot: the copy's void result resolves with null, and the later
  // reject on the original returns false and delivers nothing.
  shell::Reply copy = reply;  // NOLINT(performance-unnecessary-copy-initialization): copies share the answer
  EXPECT_TRUE(copy.respond(shell::Result<void>()));
  EXPECT_FALSE(reply.reject("too late"));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].ok);
  EXPECT_EQ(std::get<Json>(got[0].body), nullptr);
  EXPECT_TRUE(reply.answered());
}

// Only when the last copy goes does an unanswered reply reject with k_unanswered_command; a reply
// that was resolved or rejected sends nothing more when destroyed.
TEST(Reply, AnInvocationDroppedWithoutAnAnswerIsRefused) {
  std::vector<shell::Answer> got;
  {
    shell::Reply reply(std::make_unique<Recorded>(got));
    // NOLINTNEXTLINE(performance-unnecessary-copy-initialization): the last copy to go refuses the call
    shell::Reply copy = reply;
  }
  ASSERT_EQ(got.size(), 1u);
  EXPECT_FALSE(got[0].ok);
  EXPECT_EQ(std::get<Json>(got[0].body), shell::k_unanswered_command);

  // An answered reply says nothing more when it goes.
  got.clear();
  { shell::Reply(std::make_unique<Recorded>(got)).resolve(1); }
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].ok);

  // A failure reaches the sink's reject, whatever its value.
  got.clear();
  { shell::Reply(std::make_unique<Recorded>(got)).reject("no"); }
  ASSERT_EQ(got.size(), 1u);
  EXPECT_FALSE(got[0].ok);
  EXPECT_EQ(std::get<Json>(got[0].body), "no");
}

}  // namespace
