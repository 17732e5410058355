/*
 * Tests the bridge by which native code sends messages to a page's channels. parse_channel_text
 * reads the "__CHANNEL__:<id>" text a page passes. ChannelHub sends each batch of messages either
 * as a script or as a data list. Through a full App with the event and app plug-ins, the tests
 * cover how messages are announced, stored, fetched once and dropped. They also check that a
 * channel belongs to one webview, page and origin. The Channels fixture builds the application
 * before each test, and commands go through the CheckedPageCaller helpers ok, error, send and
 * call. Announcements are read by pumping the test backend.
 */
#include "shell/core/bridge/channel.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "shell/core/app/app.h"
#include "shell/plugins/app/app_plugin.h"
#include "shell/plugins/event/event_plugin.h"
#include "tests/support/page_caller.h"
#include "tests/support/test_backend.h"

namespace {

using shell::Channel;
using shell::Origin;
using shell::testing::ChannelMessage;
using shell::testing::test_context;
using shell::testing::TestBackend;
using Json = nlohmann::json;

// Ids run from 0 to 9007199254740991, which is 2^53 - 1. A leading zero, a sign, an empty number,
// a trailing space, more digits or a lowercase prefix each give nullopt.
TEST(ChannelText, NamesARandomPageIdBelowTwoToThe53) {
  const std::pair<std::string_view, std::optional<std::uint64_t>> cases[] = {
      {"__CHANNEL__:1", 1},
      {"__CHANNEL__:9007199254740991", 9007199254740991},
      {"__CHANNEL__:9007199254740992", std::nullopt},  // beyond what a page's number holds exactly
      {"__CHANNEL__:0", 0},
      {"__CHANNEL__:01", std::nullopt},
      {"__CHANNEL__:", std::nullopt},
      {"__CHANNEL__:-1", std::nullopt},
      {"__CHANNEL__:1 ", std::nullopt},
      {"__CHANNEL__:12345678901234567", std::nullopt},
      {"__channel__:1", std::nullopt},
      {"1", std::nullopt},
  };
  for (const auto& [text, id] : cases) EXPECT_EQ(shell::parse_channel_text(text), id) << text;
}

// The messages sent since the last reach the page as one list of announcements: as data where the
// platform takes a long one, in a script otherwise, and in a script after all when the data did
// not reach the page's bridge.
TEST(ChannelHubRoads, ALongListGoesAsDataAndEveryListReachesThePageOnce) {
  // Work the hub posts is kept here and runs only when run_posted is called. Sends made before
  // that call therefore reach the page as one list.
  std::vector<std::move_only_function<void()>> posted;
  std::vector<std::string> scripts;
  std::vector<std::string> lists;
  std::function<void()> undelivered;
  bool platform_takes = true;
  // The last callback takes a list as data: it refuses when platform_takes is false and otherwise
  // keeps the not_taken callback for the test to fire.
  auto hub = shell::ChannelHub::create(
      [&](std::move_only_function<void()> work) {
        posted.push_back(std::move(work));
        return true;
      },
      [&](const std::string&, std::string script) { scripts.push_back(std::move(script)); }, nullptr,
      [&](const std::string&, const std::shared_ptr<const std::string>& list, std::function<void()> not_taken) {
        if (!platform_takes) return false;
        lists.push_back(*list);
        undelivered = std::move(not_taken);
        return true;
      });
  auto run_posted = [&] {
    // Moving the queue out first lets a job post new work without changing the vector being looped
    // over.
    auto work = std::move(posted);
    posted.clear();
    for (auto& job : work) job();
  };
  Channel channel = hub->open("main", Origin::local(), 7);
  const std::string script_head = "(function(c){if(typeof c==='function')c(";

  // A short list goes as a script. Each entry is [channel, index, value], so [[7,0,1]] is channel
  // 7, index 0, value 1.
  ASSERT_TRUE(channel.send(Json(1)));
  run_posted();
  EXPECT_EQ(scripts, std::vector<std::string>{script_head + "[[7,0,1]]);})(window.__PELSOR_IPC__&&"
                                                            "window.__PELSOR_IPC__.__channels)"});
  EXPECT_TRUE(lists.empty());

  // A string of k_list_as_data_from characters makes the list long enough to go as data. Both
  // sends are made before run_posted, so they share one list with indices 1 and 2.
  const std::string text(shell::k_list_as_data_from, 'x');
  ASSERT_TRUE(channel.send(Json(text)));
  ASSERT_TRUE(channel.send(Json(2)));
  run_posted();
  const std::string long_list = "[[7,1,\"" + text + "\"],[7,2,2]]";
  EXPECT_EQ(lists, std::vector<std::string>{long_list});
  EXPECT_EQ(scripts.size(), 1u);
  ASSERT_TRUE(undelivered);
  // Calling not_taken sends the same list again, this time as a script.
  undelivered();
  ASSERT_EQ(scripts.size(), 2u);
  EXPECT_TRUE(scripts[1].starts_with(script_head + long_list + ");"));

  // With data refused, even a long list goes as a script, and the channel's index goes on at 3.
  platform_takes = false;
  ASSERT_TRUE(channel.send(Json(text)));
  run_posted();
  ASSERT_EQ(scripts.size(), 3u);
  EXPECT_TRUE(scripts[2].starts_with(script_head + "[[7,3,\"" + text + "\"]]);"));
  EXPECT_EQ(lists.size(), 1u);
}

// The application with the event and app plug-ins granted to the pages of the windows "main"
// and "other", both open; commands go through the shared page caller.
class Channels : public ::testing::Test, protected shell::testing::CheckedPageCaller {
 protected:
  // Each listed command is allowed for windows matching "*". The raw backend pointer is taken
  // before ownership moves into the built App, so tests can still drive the backend.
  void SetUp() override {
    shell::RuntimeAuthority authority;
    const std::vector<std::string> windows = {"*"};
    for (const char* key :
         {"plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit", "plugin:event|emit_to",
          "plugin:app|name", "plugin:app|version", "plugin:app|identifier", "plugin:app|shell_version",
          "plugin:app|bundle_type", "plugin:app|register_listener", "plugin:app|remove_listener"}) {
      authority.allowed_commands[key] = {*shell::ResolvedCommand::compile(std::nullopt, windows, {}, 1)};
    }
    auto backend = std::make_unique<TestBackend>();
    backend_ = backend.get();
    call_through(*backend_);
    shell::Builder builder;
    builder.plugin(shell::event::init()).plugin(shell::app_info::init("deb"));
    shell::Context context = test_context({}, std::move(authority));
    context.package_info.name = "reader";
    context.package_info.version = *shell::Version::parse("2.4.1");
    auto built = std::move(builder).build(std::move(context), std::move(backend));
    ASSERT_TRUE(built) << built.error().message;
    app_ = std::move(*built);
    for (const char* label : {"main", "other"}) {
      ASSERT_TRUE(app_->create_webview_window({.label = label, .url = *shell::Url::parse("pelsor://localhost/")}));
    }
  }

  // The messages announced so far, once the announcements have been run in the pages.
  std::vector<ChannelMessage> messages() {
    // The predicate is never true, so the pump runs the full 20 ms and the queued announcements
    // get run in the pages.
    backend_->pump_until([] { return false; }, std::chrono::milliseconds(20));
    return backend_->channel_messages();
  }
  Channel channel(std::uint64_t id, const std::string& webview = "main", const Origin& origin = Origin::local()) {
    // Opening the same webview, origin and id again returns the channel already open, as
    // AHandleOfAChannelGivenUpNeverReachesALaterChannelOfTheSameId shows.
    return app_->channels().open(webview, origin, id);
  }

  TestBackend* backend_ = nullptr;
  std::unique_ptr<shell::App> app_;
};

TEST_F(Channels, SmallJsonTravelsWithTheAnnouncementAndBytesAndLargeJsonWaitToBeFetchedInOrder) {
  Channel to_main = channel(77);
  // One character over k_inline_channel_message, so this JSON is stored for fetching rather than
  // sent with its announcement.
  const std::string large(shell::k_inline_channel_message + 1, 'x');
  EXPECT_TRUE(to_main.send_json(Json{{"n", 1}}));
  EXPECT_TRUE(to_main.send_bytes({0, 255, 10, 13}));
  EXPECT_TRUE(to_main.send_json(Json(large)));
  EXPECT_TRUE(to_main.send_json("\n"));

  // The bytes, handed to no page directly here, are announced after the others; the page puts
  // every message in its place by its index.
  auto seen = messages();
  // The bytes are announced after the others, so the messages are sorted by index before the
  // checks.
  ASSERT_EQ(seen.size(), 4u);
  std::ranges::sort(seen, {}, &ChannelMessage::index);
  for (std::uint64_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].webview, "main");
    EXPECT_EQ(seen[i].channel, 77u);
    EXPECT_EQ(seen[i].index, i);
  }
  EXPECT_EQ(seen[0].value, Json({{"n", 1}}));
  // An empty value means the page must fetch the message. The bytes and the large JSON are the two
  // messages stored.
  EXPECT_FALSE(seen[1].value);
  EXPECT_FALSE(seen[2].value);
  EXPECT_EQ(seen[3].value, Json("\n"));
  EXPECT_EQ(app_->channels().stored_messages(), 2u);

  // Fetched as sent, each once; another page, webview or origin gets nothing of them.
  EXPECT_EQ(error("plugin:__CHANNEL__|fetch", {{"channel", 77}, {"index", 1}}, "other"),
            "the channel message is not available");
  EXPECT_EQ(error("plugin:__CHANNEL__|fetch", {{"channel", 77}, {"index", 1}}, "main",
                  Origin::remote("http://localhost:1234")),
            "the channel message is not available");
  auto bytes = received(send("plugin:__CHANNEL__|fetch", {{"channel", 77}, {"index", 1}}));
  ASSERT_TRUE(bytes.ok);
  EXPECT_EQ(std::get<shell::Bytes>(bytes.body), (shell::Bytes{0, 255, 10, 13}));
  // A second fetch of the same index fails, because a message is handed out only once.
  EXPECT_EQ(ok("plugin:__CHANNEL__|fetch", {{"channel", 77}, {"index", 2}}), Json(large));
  EXPECT_EQ(error("plugin:__CHANNEL__|fetch", {{"channel", 77}, {"index", 2}}), "the channel message is not available");
  // A channel id given as a string is refused when the arguments are read.
  EXPECT_TRUE(error("plugin:__CHANNEL__|fetch", {{"channel", "77"}, {"index", 0}})
                  .starts_with("invalid args `channel` for command `fetch`: "));
  // Both stored messages have been fetched, so nothing is left in the store.
  EXPECT_EQ(app_->channels().stored_messages(), 0u);
}

TEST_F(Channels, ADroppedChannelAndAReplacedPageHearNothingMoreAndKeepNothingStored) {
  Channel dropped = channel(5);
  Channel navigated = channel(6);
  Channel stays = channel(7, "other");
  // The bytes are stored before the page navigates, which tests that navigation clears the store.
  ASSERT_TRUE(navigated.send_bytes({1}));

  // Only the page that owns a channel gives it up.
  EXPECT_EQ(ok("plugin:__CHANNEL__|drop", {{"channel", 5}}, "other"), nullptr);
  EXPECT_TRUE(dropped.open());
  EXPECT_EQ(ok("plugin:__CHANNEL__|drop", {{"channel", 5}}), nullptr);
  EXPECT_FALSE(dropped.open());
  EXPECT_FALSE(dropped.send_json(1));
  // Dropping twice answers null both times.
  EXPECT_EQ(ok("plugin:__CHANNEL__|drop", {{"channel", 5}}), nullptr) << "a second drop is no error";

  // Navigating ends the page's channels and frees what they had stored.
  backend_->navigate("main");
  EXPECT_FALSE(navigated.send_json(1));
  EXPECT_EQ(app_->channels().stored_messages(), 0u);
  // The new page may pick the same id: it is a channel of its own.
  Channel reborn = channel(6);
  EXPECT_TRUE(reborn.send_json("new"));
  EXPECT_FALSE(navigated.send_json("old"));
  EXPECT_TRUE(stays.send_json("other page"));
  auto seen = messages();

  // Closing the window ends its channel, and no new announcement appears afterwards.
  backend_->close_window("other");
  EXPECT_FALSE(stays.send_json("gone"));
  EXPECT_EQ(messages().size(), seen.size());
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_FALSE(seen[0].value) << "the bytes were announced to the page before it navigated";
  EXPECT_EQ(seen[1].value, Json("new"));
  EXPECT_EQ(seen[1].index, 0u) << "a new page's channel counts from 0";
  EXPECT_EQ(seen[2].value, Json("other page"));
}

// A channel given up is gone for good: when the page later opens the same id (from its own origin
// or another frame's), a handle held from before reaches nothing.
TEST_F(Channels, AHandleOfAChannelGivenUpNeverReachesALaterChannelOfTheSameId) {
  const Origin frame = Origin::remote("https://frame.example");
  Channel old = channel(9, "main", frame);
  EXPECT_TRUE(old.open());
  // The frame gives its channel up; its listener's handle stays with the native side.
  app_->channels().open("main", frame, 9);
  ASSERT_EQ(call("plugin:__CHANNEL__|drop", {{"channel", 9}}, "main", frame).ok, true);
  EXPECT_FALSE(old.open());
  // The same id from the page's local origin is a new channel, which the old handle never reaches.
  Channel mine = channel(9);
  EXPECT_TRUE(mine.open());
  EXPECT_FALSE(old.open());
  EXPECT_FALSE(old.send_json("the frame's event"));
  EXPECT_TRUE(mine.send_json("the page's own"));
  auto seen = messages();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].value, Json("the page's own"));
  // The same page naming its id again gets the same channel.
  Channel again = channel(9);
  EXPECT_TRUE(mine.open());
  EXPECT_TRUE(again.send_json(2));
}

// Channel ids are numbers a page makes, so a refusal names the range a page's numbers hold.
TEST_F(Channels, AChannelIdOutsideThePagesRangeIsRefusedNamingThatRange) {
  // Each value lies outside 0 to 2^53 - 1 or is not an integer, and both commands refuse it with
  // the same message.
  for (const Json& id : {Json(-1), Json(9007199254740992ULL), Json(1.5)}) {
    SCOPED_TRACE(id.dump());
    for (const char* command : {"plugin:__CHANNEL__|drop", "plugin:__CHANNEL__|fetch"}) {
      const std::string said = error(command, {{"channel", id}, {"index", 0}});
      EXPECT_NE(said.find("number " + id.dump() + " is not a channel id, an integer from 0 to 9007199254740991"),
                std::string::npos)
          << said;
    }
  }
  // The largest id of the range is accepted.
  EXPECT_EQ(ok("plugin:__CHANNEL__|drop", {{"channel", 9007199254740991ULL}}), nullptr);
}

TEST_F(Channels, ArgumentsNameAChannelOfTheCallingPage) {
  // Bad channel arguments are refused before anything listens.
  EXPECT_EQ(error("plugin:event|listen", {{"event", "a"}, {"handler", 5}}),
            "invalid args `handler` for command `listen`: expected a channel");
  EXPECT_EQ(error("plugin:event|listen", {{"event", "a"}, {"handler", "__CHANNEL__:x"}}),
            "invalid args `handler` for command `listen`: expected a channel");
  EXPECT_EQ(app_->events().page_listeners(), 0u);
}

TEST_F(Channels, EventsGoFromPageToNativeAndOtherPagesByTarget) {
  std::vector<std::string> native;
  app_->listen("book/opened", [&](const shell::Event& event) { native.push_back(event.payload.dump()); });

  // Channels 11 and 22 listen on their own pages. Channel 33 is on "other" but targets "main", and
  // channel 44 targets the app.
  Json main_id = ok("plugin:event|listen", {{"event", "book/opened"}, {"handler", "__CHANNEL__:11"}});
  Json other_id = ok("plugin:event|listen", {{"event", "book/opened"}, {"handler", "__CHANNEL__:22"}}, "other");
  // Listening as "main" from the other page.
  ok("plugin:event|listen",
     {{"event", "book/opened"}, {"handler", "__CHANNEL__:33"}, {"target", {{"kind", "Window"}, {"label", "main"}}}},
     "other");
  ok("plugin:event|listen", {{"event", "book/opened"}, {"handler", "__CHANNEL__:44"}, {"target", {{"kind", "App"}}}},
     "other");
  EXPECT_TRUE(main_id.is_number_unsigned());

  // emit reaches every listener. emit_to "main" reaches 11 and 33 only, and emit_to App reaches
  // the native listener and 44 only. An emit with no payload delivers null.
  ok("plugin:event|emit", {{"event", "book/opened"}, {"payload", {{"id", 1}}}}, "other");
  ok("plugin:event|emit_to", {{"target", "main"}, {"event", "book/opened"}, {"payload", 2}}, "other");
  ok("plugin:event|emit_to", {{"target", {{"kind", "App"}}}, {"event", "book/opened"}, {"payload", 3}});
  ok("plugin:event|emit_to", {{"target", {{"kind", "Any"}}}, {"event", "book/opened"}});
  app_->emit("book/opened", "native");

  EXPECT_EQ(native, (std::vector<std::string>{R"({"id":1})", "3", "null", R"("native")"}));
  std::map<std::uint64_t, std::vector<Json>> heard;
  for (const auto& message : messages()) {
    ASSERT_TRUE(message.value);
    EXPECT_EQ((*message.value)["event"], "book/opened");
    heard[message.channel].push_back((*message.value)["payload"]);
  }
  EXPECT_EQ(heard[11], (std::vector<Json>{{{"id", 1}}, 2, nullptr, "native"}));
  EXPECT_EQ(heard[22], (std::vector<Json>{{{"id", 1}}, nullptr, "native"}));
  EXPECT_EQ(heard[33], (std::vector<Json>{{{"id", 1}}, 2, nullptr, "native"}));
  EXPECT_EQ(heard[44], (std::vector<Json>{{{"id", 1}}, 3, nullptr, "native"}));

  // A page removes its own listeners only; a page that navigates loses them all.
  ok("plugin:event|unlisten", {{"event", "book/opened"}, {"eventId", main_id}}, "other");
  // "other" cannot remove the listener of "main", so the count stays at 4.
  EXPECT_EQ(app_->events().page_listeners(), 4u);
  ok("plugin:event|unlisten", {{"event", "book/opened"}, {"eventId", other_id}}, "other");
  EXPECT_EQ(app_->events().page_listeners(), 3u);
  backend_->navigate("other");
  // Navigating "other" removes 33 and 44, which that page registered, leaving only 11.
  EXPECT_EQ(app_->events().page_listeners(), 1u);
}

TEST_F(Channels, EventArgumentsAreChecked) {
  // An empty event name is refused like one with a space. A missing event key is reported by name.
  const std::pair<Json, std::string> cases[] = {
      {{{"event", "a b"}},
       "invalid args `event` for command `emit`: Event name must include only alphanumeric characters, `-`, `/`, "
       "`:` and `_`."},
      {{{"event", ""}},
       "invalid args `event` for command `emit`: Event name must include only alphanumeric characters, `-`, `/`, "
       "`:` and `_`."},
      {{{"payload", 1}}, "invalid args `event` for command `emit`: command emit missing required key event"},
  };
  for (const auto& [args, text] : cases) EXPECT_EQ(error("plugin:event|emit", args), text) << args.dump();
  // A Window target needs a label, and an unknown kind is refused with the list of kinds accepted.
  EXPECT_EQ(error("plugin:event|emit_to", {{"event", "a"}, {"target", {{"kind", "Window"}}}}),
            "invalid args `target` for command `emit_to`: missing field `label`");
  EXPECT_EQ(error("plugin:event|emit_to", {{"event", "a"}, {"target", {{"kind", "Tab"}, {"label", "x"}}}}),
            "invalid args `target` for command `emit_to`: unknown kind `Tab`, expected one of `Any`, `AnyLabel`, "
            "`App`, `Window`, `Webview`, `WebviewWindow`");
  EXPECT_TRUE(error("plugin:event|unlisten", {{"event", "a"}, {"eventId", -1}})
                  .starts_with("invalid args `eventId` for command `unlisten`: "));
}

TEST_F(Channels, TheAppPluginAnswersWhatTheApplicationIsAndKeepsListeners) {
  // The name and version come from the fixture's package info, and "deb" from app_info::init.
  EXPECT_EQ(ok("plugin:app|name", Json::object()), "reader");
  EXPECT_EQ(ok("plugin:app|version", Json::object()), "2.4.1");
  EXPECT_EQ(ok("plugin:app|identifier", Json::object()), "io.example.shell-test");
  EXPECT_EQ(ok("plugin:app|bundle_type", Json::object()), "deb");
  EXPECT_EQ(ok("plugin:app|shell_version", Json::object()), std::string(shell::app_info::shell_version()));

  // The listener belongs to "main" and channel 9. "other" cannot remove it, and a second removal
  // finds nothing.
  EXPECT_EQ(ok("plugin:app|register_listener", {{"event", "resumed"}, {"handler", "__CHANNEL__:9"}}), nullptr);
  EXPECT_EQ(error("plugin:app|remove_listener", {{"event", "resumed"}, {"channelId", 9}}, "other"),
            "listener for event resumed with channel id 9 not found");
  EXPECT_EQ(ok("plugin:app|remove_listener", {{"event", "resumed"}, {"channelId", 9}}), nullptr);
  EXPECT_EQ(error("plugin:app|remove_listener", {{"event", "resumed"}, {"channelId", 9}}),
            "listener for event resumed with channel id 9 not found");
  // A missing handler is reported by name.
  EXPECT_EQ(error("plugin:app|register_listener", {{"event", "resumed"}}),
            "invalid args `handler` for command `register_listener`: command register_listener missing required key "
            "handler");
}

}  // namespace
