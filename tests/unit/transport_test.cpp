#include "shell/core/bridge/transport.h"

#include <gtest/gtest.h>

#include <thread>

#include "shell/core/app/app.h"
#include "shell/core/bridge/page_script.h"
#include "tests/support/test_backend.h"

namespace {

// The application's side where only the transport's own rules are under test: a host that is there.
struct AnyHost final : shell::BridgeAdmission {
  bool bridge_admitted(std::string_view, const shell::Origin&) const override { return true; }
};
const AnyHost k_host;

using namespace shell;
using shell::testing::test_context;
using shell::testing::TestBackend;
using Json = nlohmann::json;
using namespace std::chrono_literals;

TEST(BridgeTransport, TheShellsOwnPagesAreLocalAndEveryOtherOriginIsRemote) {
  EXPECT_EQ(origin_from_header("pelsor://localhost").kind, Origin::Kind::local);
  Origin remote = origin_from_header("http://localhost:1430");
  EXPECT_EQ(remote.kind, Origin::Kind::remote);
  EXPECT_EQ(remote.url, "http://localhost:1430");
  ASSERT_TRUE(remote.components);
  EXPECT_EQ(remote.components->port, "1430");
  // Look-alikes of the own scheme are someone else's pages.
  EXPECT_EQ(origin_from_header("pelsor://localhost.example").kind, Origin::Kind::remote);
  EXPECT_EQ(origin_from_header("pelsor://other").kind, Origin::Kind::remote);
  Origin sandboxed = origin_from_header("null");
  EXPECT_EQ(sandboxed.kind, Origin::Kind::remote);
  EXPECT_FALSE(sandboxed.components);
}

// A body handed over ahead of its request is taken only when the request's Origin is this.
TEST(BridgeTransport, APagesOriginIsWhatItsRequestsNameInTheirOriginHeader) {
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"pelsor://localhost/", "pelsor://localhost"},
      {"pelsor://localhost/reader/book?x=1#top", "pelsor://localhost"},
      {"http://localhost:1430/index.html", "http://localhost:1430"},
      {"http://127.0.0.1:80/", "http://127.0.0.1"},
      {"https://example.com:443/a", "https://example.com"},
      {"https://example.com:8443/a", "https://example.com:8443"},
      {"http://[::1]:9000/", "http://[::1]:9000"},
      {"about:blank", std::nullopt},
      {"file:///tmp/page.html", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [url, origin] : cases) EXPECT_EQ(origin_of_page(url), origin) << url;
}

// Tokens are what a page's number holds exactly, written in decimal.
TEST(BridgeTransport, AnswerTokensAreDecimalNumbersBelowTwoToThe53) {
  EXPECT_EQ(answer_token("1"), 1u);
  EXPECT_EQ(answer_token("9007199254740991"), 9007199254740991u);
  for (std::string_view bad : {"", "0", "9007199254740992", "12345678901234567", "-1", "1.5", " 7", "7 ", "0x10"}) {
    EXPECT_EQ(answer_token(bad), std::nullopt) << bad;
  }
}

TEST(BridgeTransport, CommandNamesArePercentDecodedFromThePath) {
  EXPECT_EQ(*command_from_path("/plugin%3Asql%7Cexecute"), "plugin:sql|execute");
  EXPECT_EQ(*command_from_path("/download_desktop_update"), "download_desktop_update");
  EXPECT_EQ(*command_from_path("/plugin:a|b"), "plugin:a|b");
  EXPECT_EQ(*command_from_path("/"), "");
  EXPECT_EQ(*command_from_path(""), "");
  EXPECT_EQ(command_from_path("/bad%2").error().message, "invalid command path `bad%2`");
  EXPECT_EQ(command_from_path("/bad%zz").error().message, "invalid command path `bad%zz`");
}

TEST(BridgeTransport, TextBodiesAreJsonArgumentsAndOtherBodiesRawBytes) {
  auto bytes = [](std::string_view text) { return Bytes(text.begin(), text.end()); };
  EXPECT_EQ(std::get<nlohmann::json>(*payload_from_body("text/plain;charset=UTF-8", bytes(R"({"rid":7})"))),
            (nlohmann::json{{"rid", 7}}));
  EXPECT_EQ(std::get<nlohmann::json>(*payload_from_body("text/plain;charset=UTF-8", {})), nlohmann::json::object());
  EXPECT_EQ(std::get<Bytes>(*payload_from_body(std::nullopt, bytes("\x01\x02"))), bytes("\x01\x02"));
  EXPECT_EQ(std::get<Bytes>(*payload_from_body("application/octet-stream", bytes("{}"))), bytes("{}"));
  auto broken = payload_from_body("text/plain", bytes("{"));
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().message.starts_with("invalid JSON in the command's arguments: "))
      << broken.error().message;
  EXPECT_EQ(broken.error().message.find("[json.exception"), std::string::npos) << broken.error().message;

  // Deep nesting is refused before parsing; brackets inside strings do not count.
  std::string deep = std::string(100000, '[') + std::string(100000, ']');
  auto refused = payload_from_body("text/plain", bytes(deep));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "invalid JSON in the command's arguments: nested deeper than 512 levels");
  std::string quoted = "{\"a\":\"" + std::string(2000, '[') + "\\\"\"}";
  auto text = payload_from_body("text/plain", bytes(quoted));
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(std::get<nlohmann::json>(*text)["a"].get<std::string>().size(), 2001u);
}

TEST(BridgeTransport, LoneSurrogateEscapesInStringsBecomeTheReplacementCharacter) {
  struct Case {
    std::string_view body;
    std::string rid;  // the argument as UTF-8
  };
  const Case cases[] = {
      {R"({"rid":"\ud800"})", "\xEF\xBF\xBD"},    // a lone high surrogate
      {R"({"rid":"\uDC00x"})", "\xEF\xBF\xBDx"},  // a lone low one
      {R"({"rid":"\ud800\u0041"})",
       "\xEF\xBF\xBD"
       "A"},                                                      // high, then no low
      {R"({"rid":"a\ud800"})", "a\xEF\xBF\xBD"},                  // high at the string's end
      {R"({"rid":"\udc00\ud800"})", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // reversed pair
      {R"({"rid":"\ud83d\ude00"})", "\xF0\x9F\x98\x80"},          // a pair stays
      {R"({"rid":"\ud800\ud83d\ude00"})", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {R"({"rid":"\\ud800"})", "\\ud800"},          // an escaped backslash
      {R"({"rid":"\"\ud800"})", "\"\xEF\xBF\xBD"},  // after an escaped quote
  };
  for (const Case& c : cases) {
    auto payload = payload_from_body("text/plain;charset=UTF-8", Bytes(c.body.begin(), c.body.end()));
    ASSERT_TRUE(payload) << c.body << ": " << payload.error().message;
    EXPECT_EQ(std::get<nlohmann::json>(*payload)["rid"].get<std::string>(), c.rid) << c.body;
  }
  // Outside strings nothing is rewritten: the text stays invalid JSON.
  std::string_view bare = R"({"rid":\ud800})";
  EXPECT_FALSE(payload_from_body("text/plain", Bytes(bare.begin(), bare.end())));
}

// A body as a test page holds it: handed over at once, each read counted with its limit.
class PageBody final : public BodySource {
 public:
  explicit PageBody(Result<Bytes> body, int* reads = nullptr, std::vector<std::size_t>* limits = nullptr)
      : body_(std::move(body)), reads_(reads), limits_(limits) {}
  void read(std::size_t limit, std::unique_ptr<BodyReceiver> receiver) override {
    if (reads_) ++*reads_;
    if (limits_) limits_->push_back(limit);
    receiver->body_read(std::move(body_));
  }

 private:
  Result<Bytes> body_;
  int* reads_;
  std::vector<std::size_t>* limits_;
};

std::unique_ptr<BodySource> text_body(std::string_view text, int* reads = nullptr,
                                      std::vector<std::size_t>* limits = nullptr) {
  return std::make_unique<PageBody>(Bytes(text.begin(), text.end()), reads, limits);
}

// A request as the engine hands over a page's invoke() with a string argument.
struct Page {
  int reads = 0;
  std::vector<std::size_t> limits;  // what each read was limited to
  BridgeRequest request(std::string method = "POST", std::optional<std::string> origin = "http://localhost:1430") {
    return BridgeRequest{
        .method = std::move(method),
        .path = "/plugin%3Aecho%7Csay",
        .origin = std::move(origin),
        .content_type = "text/plain",
        .mark = bridge_mark(),
        .caller = "main",
        .body = text_body(R"({"text":"hi"})", &reads, &limits),
    };
  }
};

struct Answers {
  std::vector<BridgeAnswer> given;
  std::unique_ptr<BridgeResponder> responder() {
    struct Into final : BridgeResponder {
      explicit Into(std::vector<BridgeAnswer>& given) : given(given) {}
      void respond(BridgeAnswer answer) override { given.push_back(std::move(answer)); }
      std::vector<BridgeAnswer>& given;
    };
    return std::make_unique<Into>(given);
  }
};

// Takes the arguments a source hands over; a long text's parsing, handed to it, runs at once.
class CaughtArguments final : public ArgumentsReceiver {
 public:
  CaughtArguments(std::optional<Result<Payload>>& caught, bool* parsed_off_loop)
      : caught_(caught), parsed_off_loop_(parsed_off_loop) {}
  void arguments_read(Result<Payload> arguments) override { caught_ = std::move(arguments); }
  void parse_off_loop(std::move_only_function<Result<Payload>()> parse) override {
    if (parsed_off_loop_) *parsed_off_loop_ = true;
    caught_ = parse();
  }

 private:
  std::optional<Result<Payload>>& caught_;
  bool* parsed_off_loop_;
};

// The arguments a source hands over (the sources here answer before they return), and whether it
// handed their parsing off the loop.
Result<Payload> read_now(ArgumentSource& source, bool* parsed_off_loop = nullptr) {
  std::optional<Result<Payload>> caught;
  if (parsed_off_loop) *parsed_off_loop = false;
  source.read(std::make_unique<CaughtArguments>(caught, parsed_off_loop));
  if (!caught) return fail("the source gave nothing");
  return std::move(*caught);
}

std::string text_of(const BridgeAnswer& answer) { return std::string(answer.body.begin(), answer.body.end()); }

std::vector<HttpHeader> cors(std::string origin) { return {{"Access-Control-Allow-Origin", std::move(origin)}}; }

TEST(BridgeTransport, TheMarkIsRandomHexInThePageScript) {
  EXPECT_EQ(bridge_mark().size(), 32u);
  EXPECT_EQ(bridge_mark().find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(ipc_page_script().find("'" + bridge_mark() + "'"), std::string::npos);
}

TEST(BridgeTransport, RequestsThatRunNoCommandAreAnsweredAtOnceWithoutReadingTheBody) {
  struct Case {
    std::string name;
    std::function<void(BridgeRequest&)> change;
    int status;
    std::string content_type;
    std::string body;
    std::vector<HttpHeader> headers;
    bool ready = true;
  };
  const std::string refused = "application/json";
  const std::vector<Case> cases = {
      // Without an Origin there is no one to name in the answer either.
      {"no Origin", [](BridgeRequest& r) { r.origin.reset(); }, 400, refused, R"("the request carries no Origin")", {}},
      {"GET", [](BridgeRequest& r) { r.method = "GET"; }, 400, refused, R"("commands are sent with POST")",
       cors("http://localhost:1430")},
      {"no method", [](BridgeRequest& r) { r.method.clear(); }, 400, refused, R"("commands are sent with POST")",
       cors("http://localhost:1430")},
      // A preflight runs nothing and needs no window of the application.
      {"preflight", [](BridgeRequest& r) { r.method = "OPTIONS"; }, 204, "text/plain", "",
       cors("http://localhost:1430")},
      {"preflight from a pop-up",
       [](BridgeRequest& r) {
         r.method = "options";
         r.caller.reset();
       },
       204, "text/plain", "", cors("http://localhost:1430")},
      // Without the bridge's mark the body may be a Blob, which the engine cannot read.
      {"no mark", [](BridgeRequest& r) { r.mark.reset(); }, 400, refused,
       R"("the request was not sent by the shell's bridge")", cors("http://localhost:1430")},
      {"another mark", [](BridgeRequest& r) { r.mark = bridge_mark() + "0"; }, 400, refused,
       R"("the request was not sent by the shell's bridge")", cors("http://localhost:1430")},
      {"empty mark", [](BridgeRequest& r) { r.mark = ""; }, 400, refused,
       R"("the request was not sent by the shell's bridge")", cors("http://localhost:1430")},
      {"pop-up", [](BridgeRequest& r) { r.caller.reset(); }, 400, refused,
       R"("the calling page is not in a window of the application")", cors("http://localhost:1430")},
      {"sandboxed frame in a pop-up",
       [](BridgeRequest& r) {
         r.origin = "null";
         r.caller.reset();
       },
       400, refused, R"("the calling page is not in a window of the application")", cors("null")},
      {"broken path", [](BridgeRequest& r) { r.path = "/bad%zz"; }, 400, refused, R"("invalid command path `bad%zz`")",
       cors("http://localhost:1430")},
      {"not ready", [](BridgeRequest&) {}, 400, refused, R"("the application is not ready")",
       cors("http://localhost:1430"), false},
  };
  for (const auto& c : cases) {
    Page page;
    Answers answers;
    BridgeRequest request = page.request();
    c.change(request);
    auto command = serve_bridge_request(std::move(request), answers.responder(), c.ready ? &k_host : nullptr);
    ASSERT_EQ(answers.given.size(), 1u) << c.name;
    const BridgeAnswer& answer = answers.given[0];
    EXPECT_EQ(answer.status, c.status) << c.name;
    EXPECT_EQ(answer.content_type, c.content_type) << c.name;
    EXPECT_EQ(text_of(answer), c.body) << c.name;
    EXPECT_EQ(answer.headers, c.headers) << c.name;
    EXPECT_FALSE(command) << c.name;
    EXPECT_EQ(page.reads, 0) << c.name;
  }
}

// A request that names no command goes on with the empty name, so that the command handler
// answers it as any name it does not take ("Command  not found").
TEST(BridgeTransport, TheEmptyCommandNameIsHandedOn) {
  Page page;
  Answers answers;
  BridgeRequest request = page.request();
  request.path = "/";
  auto command = serve_bridge_request(std::move(request), answers.responder(), &k_host);
  ASSERT_TRUE(command);
  EXPECT_EQ(command->command, "");
  EXPECT_TRUE(answers.given.empty());
}

TEST(BridgeTransport, APostFromAWindowBecomesACommandWhoseAnswersNameTheCaller) {
  Page page;
  Answers answers;
  auto command = serve_bridge_request(page.request("post", "pelsor://localhost"), answers.responder(), &k_host);
  ASSERT_TRUE(command);
  EXPECT_TRUE(answers.given.empty());
  EXPECT_EQ(command->command, "plugin:echo|say");
  EXPECT_EQ(command->window_label, "main");
  EXPECT_EQ(command->webview_label, "main");
  EXPECT_EQ(command->origin.kind, Origin::Kind::local);
  // Handing the command over reads nothing; the core reads when it has admitted it.
  EXPECT_EQ(page.reads, 0);
  auto payload = read_now(*command->arguments);
  ASSERT_TRUE(payload) << payload.error().message;
  EXPECT_EQ(std::get<Json>(*payload), (Json{{"text", "hi"}}));
  EXPECT_EQ(page.reads, 1);

  // JSON and bytes, success and failure, from the loop's thread or a worker: each names the origin.
  command->answers->resolve(Json{{"n", 1}});
  command->answers->resolve(Bytes{1, 2, 3});
  std::thread([&] { command->answers->reject(Json("refused")); }).join();
  ASSERT_EQ(answers.given.size(), 3u);
  EXPECT_EQ(answers.given[0].status, 200);
  EXPECT_EQ(answers.given[0].content_type, "application/json");
  EXPECT_EQ(text_of(answers.given[0]), R"({"n":1})");
  EXPECT_EQ(answers.given[1].status, 200);
  EXPECT_EQ(answers.given[1].content_type, "application/octet-stream");
  EXPECT_EQ(answers.given[1].body, (Bytes{1, 2, 3}));
  EXPECT_EQ(answers.given[2].status, 400);
  EXPECT_EQ(text_of(answers.given[2]), R"("refused")");
  for (const auto& answer : answers.given) EXPECT_EQ(answer.headers, cors("pelsor://localhost"));

  // A request without a body reads as an empty one.
  Page bodiless;
  BridgeRequest request = bodiless.request();
  request.body = nullptr;
  command = serve_bridge_request(std::move(request), answers.responder(), &k_host);
  ASSERT_TRUE(command);
  EXPECT_EQ(std::get<Json>(*read_now(*command->arguments)), Json::object());
  EXPECT_EQ(command->origin.url, "http://localhost:1430");
}

TEST(BridgeTransport, ArgumentHeadersTravelDecodedBesideTheBody) {
  Page page;
  Answers answers;
  BridgeRequest request = page.request();
  request.arg_headers = {{"X-Pelsor-Arg-Args", "%7B%22path%22%3A%22%2Fa%20%C3%A9%22%7D"}, {"x-pelsor-arg-rid", "7"}};
  auto command = serve_bridge_request(std::move(request), answers.responder(), &k_host);
  ASSERT_TRUE(command);
  using Headers = std::map<std::string, std::string, std::less<>>;
  EXPECT_EQ(command->headers, (Headers{{"args", "{\"path\":\"/a \u00e9\"}"}, {"rid", "7"}}));

  // A value that is not properly encoded, or a header of another kind, refuses the request unread.
  for (const std::pair<std::string, std::string>& header :
       {std::pair<std::string, std::string>{"X-Pelsor-Arg-Args", "%zz"},
        {"X-Pelsor-Bridge", "x"},
        {"X-Pelsor-Arg-", "x"}}) {
    Page refused_page;
    BridgeRequest refused = refused_page.request();
    refused.arg_headers = {header};
    EXPECT_FALSE(serve_bridge_request(std::move(refused), answers.responder(), &k_host)) << header.first;
    EXPECT_EQ(text_of(answers.given.back()), "\"invalid argument header `" + header.first + "`\"");
    EXPECT_EQ(refused_page.reads, 0);
  }
}

class EchoPlugin : public Plugin {
 public:
  explicit EchoPlugin(std::function<void(const Invocation&)> seen = {}) : Plugin("echo") {
    add_command("say", [seen = std::move(seen)](Invocation invocation) {
      if (seen) seen(invocation);
      invocation.reply.resolve(std::get<Json>(invocation.payload));
    });
  }
};

TEST(BridgeTransport, TheAccessCheckRunsBeforeTheBodyIsRead) {
  RuntimeAuthority authority;
  authority.allowed_commands["plugin:echo|say"] = {
      *ResolvedCommand::compile("http://localhost:*", std::vector<std::string>{"main"}, {})};
  auto backend = std::make_unique<TestBackend>();
  TestBackend& pages = *backend;
  Builder builder;
  builder.plugin(std::make_unique<EchoPlugin>());
  auto app = std::move(builder).build(test_context({}, std::move(authority)), std::move(backend));
  ASSERT_TRUE(app) << app.error().message;

  Page page;
  Answers answers;
  pages.send_request(page.request("POST", "https://example.com"), answers.responder());
  ASSERT_EQ(answers.given.size(), 1u);
  EXPECT_EQ(answers.given[0].status, 400);
  EXPECT_EQ(text_of(answers.given[0]), R"("Command plugin:echo|say not allowed by ACL")");
  EXPECT_EQ(answers.given[0].headers, cors("https://example.com"));
  EXPECT_EQ(page.reads, 0);

  pages.send_request(page.request(), answers.responder());
  ASSERT_EQ(answers.given.size(), 2u);
  EXPECT_EQ(answers.given[1].status, 200);
  EXPECT_EQ(text_of(answers.given[1]), R"({"text":"hi"})");
  EXPECT_EQ(page.reads, 1);

  // An admitted command whose body cannot be read is answered with the reader's error.
  BridgeRequest unreadable = page.request();
  unreadable.body = std::make_unique<PageBody>(fail("failed to read the command's body: gone"));
  pages.send_request(std::move(unreadable), answers.responder());
  ASSERT_EQ(answers.given.size(), 3u);
  EXPECT_EQ(answers.given[2].status, 400);
  EXPECT_EQ(text_of(answers.given[2]), R"("failed to read the command's body: gone")");
}

TEST(BridgeTransport, BodiesAreGatheredUpToTheLimitAndRefusedPastIt) {
  const std::string refused = "the command's arguments are larger than 10 bytes";
  const Bytes four(4, 1), six(6, 2), one(1, 3), eleven(11, 4);
  struct Case {
    std::vector<Bytes> chunks;
    std::optional<std::size_t> refused_at;  // the chunk that is refused; none: all are taken
  };
  const Case cases[] = {
      {{four, six}, std::nullopt},  // exactly the limit
      {{four, six, {}}, std::nullopt},
      {{four, six, one}, 2},  // one byte past it
      {{eleven}, 0},          // in a single chunk
      {{four, eleven}, 1},
  };
  // As a stream fills the room it is given.
  auto add = [](BodyCollector& body, const Bytes& chunk) {
    const std::span<std::uint8_t> room = body.room_at_end(chunk.size());
    const std::size_t written = std::min(room.size(), chunk.size());
    std::copy_n(chunk.begin(), written, room.begin());
    return body.commit(written);
  };
  for (std::size_t n = 0; n < std::size(cases); ++n) {
    BodyCollector body(10);
    std::size_t taken = 0;
    for (std::size_t i = 0; i < cases[n].chunks.size(); ++i) {
      auto added = add(body, cases[n].chunks[i]);
      if (cases[n].refused_at == i) {
        ASSERT_FALSE(added) << "case " << n;
        EXPECT_EQ(added.error().message, refused);
        // Nothing of the refused chunk is kept.
        EXPECT_EQ(body.size(), taken) << "case " << n;
        break;
      }
      ASSERT_TRUE(added) << "case " << n << ": " << added.error().message;
      taken += cases[n].chunks[i].size();
    }
    if (!cases[n].refused_at) {
      EXPECT_EQ(body.take(), Bytes({1, 1, 1, 1, 2, 2, 2, 2, 2, 2})) << "case " << n;
    }
  }
  EXPECT_EQ(arguments_too_large(671088640), "the command's arguments are larger than 671088640 bytes");
}

TEST(BridgeTransport, ALargeBodyIsGatheredInTheBufferTheLastOneLeft) {
  // A JSON string of 300 KiB, read 64 KiB at a time.
  std::string text = "\"" + std::string(300 * 1024, 'x') + "\"";
  auto gather = [&](std::vector<const std::uint8_t*>& rooms) {
    BodyCollector body(k_max_batch_body);
    for (std::size_t at = 0; at < text.size();) {
      const std::span<std::uint8_t> room = body.room_at_end(64 * 1024);
      rooms.push_back(room.data());
      const std::size_t written = std::min(room.size(), text.size() - at);
      std::copy_n(text.begin() + static_cast<std::ptrdiff_t>(at), written, room.begin());
      EXPECT_TRUE(body.commit(written));
      at += written;
    }
    return body.take();
  };
  std::vector<const std::uint8_t*> first;
  Bytes body = gather(first);
  ASSERT_EQ(std::string(body.begin(), body.end()), text);
  const std::uint8_t* where = body.data();
  // Parsed, the body leaves its buffer for the next large one, which moves into it once it passes
  // 64 KiB.
  auto payload = payload_from_body("text/plain", std::move(body));
  ASSERT_TRUE(payload);
  EXPECT_EQ(std::get<nlohmann::json>(*payload).get_ref<const std::string&>().size(), 300u * 1024);
  std::vector<const std::uint8_t*> second;
  Bytes again = gather(second);
  EXPECT_EQ(std::string(again.begin(), again.end()), text);
  // A small body's first room is a buffer of its own; the large body ends in the one left.
  EXPECT_NE(second.front(), where);
  EXPECT_EQ(again.data(), where);
}

TEST(BridgeTransport, OnlyLongTextArgumentsAreParsedOffTheLoop) {
  std::string long_text = R"({"text":")" + std::string(k_max_body_decoded_on_loop, 'x') + R"("})";
  struct Case {
    std::optional<std::string> content_type;
    std::string body;
    bool off_loop;
  };
  const Case cases[] = {
      {"text/plain;charset=UTF-8", R"({"text":"hi"})", false},
      {"text/plain;charset=UTF-8", long_text, true},
      {std::nullopt, long_text, false},  // raw bytes are not parsed at all
      {"application/octet-stream", long_text, false},
  };
  for (const Case& c : cases) {
    Page page;
    BridgeRequest request = page.request();
    request.content_type = c.content_type;
    request.body = text_body(c.body);
    Answers answers;
    auto command = serve_bridge_request(std::move(request), answers.responder(), &k_host);
    ASSERT_TRUE(command);
    bool decoded_off_loop = false;
    auto payload = read_now(*command->arguments, &decoded_off_loop);
    ASSERT_TRUE(payload) << payload.error().message;
    EXPECT_EQ(decoded_off_loop, c.off_loop) << c.body.size();
    if (c.content_type && c.content_type->starts_with("text/plain")) {
      EXPECT_EQ(std::get<Json>(*payload), Json::parse(c.body));
    } else {
      EXPECT_EQ(std::get<Bytes>(*payload), Bytes(c.body.begin(), c.body.end()));
    }
  }
}

// A long text is parsed on a worker, yet the short command sent after it waits for it: a page's
// commands reach their handlers in the order it sent them.
TEST(BridgeTransport, ACommandWithLongArgumentsRunsOnTheLoopBeforeTheShortOnesSentAfterIt) {
  RuntimeAuthority authority;
  authority.allowed_commands["plugin:echo|say"] = {
      *ResolvedCommand::compile("http://localhost:*", std::vector<std::string>{"main"}, {})};
  auto backend = std::make_unique<TestBackend>();
  TestBackend& pages = *backend;
  Builder builder;
  std::vector<std::pair<std::size_t, bool>> runs;  // argument size, on the loop thread
  builder.plugin(std::make_unique<EchoPlugin>([&](const Invocation& invocation) {
    runs.emplace_back(std::get<Json>(invocation.payload)["text"].get<std::string>().size(),
                      invocation.app->backend().on_loop_thread());
  }));
  auto app = std::move(builder).build(test_context({}, std::move(authority)), std::move(backend));
  ASSERT_TRUE(app) << app.error().message;

  auto text_request = [](std::size_t size) {
    Page page;
    BridgeRequest request = page.request();
    std::string body = R"({"text":")" + std::string(size, 'x') + R"("})";
    request.body = text_body(body);
    return request;
  };
  Answers answers;
  const std::size_t long_size = 4 * k_max_body_decoded_on_loop;
  pages.send_request(text_request(long_size), answers.responder());
  pages.send_request(text_request(2), answers.responder());
  EXPECT_EQ(answers.given.size(), 0u);
  ASSERT_TRUE(pages.pump_until([&] { return answers.given.size() == 2; }, 5s));
  EXPECT_EQ(runs, (std::vector<std::pair<std::size_t, bool>>{{long_size, true}, {2, true}}));
  EXPECT_EQ(answers.given[0].status, 200);
  EXPECT_EQ(answers.given[0].body.size(), long_size + 11);
}

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

TEST(BridgeTransport, BatchBodiesKeepEachReadableCallWithItsOwnErrorAndLeaveOutCallsWithNoId) {
  auto batch = parse_batch_body(bytes_of(R"({"channel":9,"calls":[
      [1,"plugin:a|b","{\"x\":1}"],
      [2,"plugin:a|b",""],
      [3,"","{}"],
      [4,7,"{}"],
      [5,"plugin:a|b",{}],
      [6,"plugin:a|b","{"],
      [7,"plugin:a|b"],
      ["8","plugin:a|b","{}"],
      [-9,"plugin:a|b","{}"],
      [9007199254740992,"plugin:a|b","{}"],
      [1.5,"plugin:a|b","{}"],
      [],
      "plugin:a|b",
      [10,"plugin:a|b","{\"s\":\"\\ud800\"}"],
      [11,"plugin:a|b",{"s":"\ud800","t":[1]}],
      [12,"plugin:a|b",[1,{}]],
      [13,"plugin:a|b",5]
  ]})"));
  ASSERT_TRUE(batch) << batch.error().message;
  EXPECT_EQ(batch->channel, 9u);
  const std::string entry = "invalid entry in a batch of commands";
  struct Expected {
    std::uint64_t id;
    std::string command;  // or its error
    std::string args;     // the arguments' JSON, or their error
  };
  const std::vector<Expected> expected = {
      {1, "plugin:a|b", R"({"x":1})"},
      {2, "plugin:a|b", "{}"},  // no arguments, as a request without a body
      {3, "", "{}"},
      {4, entry, "{}"},
      {5, "plugin:a|b", "{}"},  // arguments in place
      {6, "plugin:a|b", "invalid JSON in the command's arguments"},
      {7, entry, entry},
      {10, "plugin:a|b", "{\"s\":\"\xEF\xBF\xBD\"}"},            // as in a request of its own
      {11, "plugin:a|b", "{\"s\":\"\xEF\xBF\xBD\",\"t\":[1]}"},  // and in place
      {12, "plugin:a|b", "[1,{}]"},
      {13, "plugin:a|b", entry},
  };
  ASSERT_EQ(batch->calls.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const BatchCall& call = batch->calls[i];
    const Expected& want = expected[i];
    EXPECT_EQ(call.id, want.id);
    EXPECT_EQ(call.command ? *call.command : call.command.error().message, want.command) << want.id;
    std::string args = call.args ? std::get<Json>(*call.args).dump() : call.args.error().message;
    EXPECT_TRUE(args.starts_with(want.args)) << want.id << ": " << args;
  }

  // A body that cannot be read as a whole names no one to answer.
  for (std::string_view broken :
       {"", "[]", "{", R"({"calls":[]})", R"({"channel":0,"calls":[]})", R"({"channel":"1","calls":[]})",
        R"({"channel":1,"calls":{}})", R"({"channel":9007199254740992,"calls":[]})"}) {
    auto refused = parse_batch_body(bytes_of(broken));
    ASSERT_FALSE(refused) << broken;
    EXPECT_EQ(refused.error().message, "invalid batch of commands") << broken;
  }
}

// A batch as the engine hands over the page's request.
BridgeRequest batch_request(const std::string& body, int* reads, std::vector<std::size_t>* limits = nullptr) {
  return BridgeRequest{
      .method = "POST",
      .path = std::string(k_batch_path),
      .origin = "http://localhost:1430",
      .content_type = "text/plain;charset=UTF-8",
      .mark = bridge_mark(),
      .caller = "main",
      .page_origin = "http://localhost:1430",
      .body = text_body(body, reads, limits),
  };
}

// An application whose tables admit plugin:echo|say from http://localhost:* in the window "main".
struct EchoApp {
  std::unique_ptr<App> app;
  TestBackend* pages = nullptr;
  std::vector<std::string> said;
  std::function<void()> on_say;  // called as each call runs, after `said` has its arguments

  EchoApp() {
    RuntimeAuthority authority;
    authority.allowed_commands["plugin:echo|say"] = {
        *ResolvedCommand::compile("http://localhost:*", std::vector<std::string>{"main"}, {})};
    auto backend = std::make_unique<TestBackend>();
    pages = backend.get();
    Builder builder;
    builder.plugin(std::make_unique<EchoPlugin>([this](const Invocation& invocation) {
      said.push_back(std::get<Json>(invocation.payload).dump());
      if (on_say) on_say();
    }));
    auto built = std::move(builder).build(test_context({}, std::move(authority)), std::move(backend));
    EXPECT_TRUE(built) << built.error().message;
    if (!built) return;
    app = std::move(*built);
    EXPECT_TRUE(app->create_webview_window({.label = "main", .url = *Url::parse("http://localhost:1430/")}));
  }
};

TEST(BridgeTransport, ABatchPassesTheRequestsChecksThenDispatchesEachCallInOrderToTheAnswerChannel) {
  // The transport hands the batch over unread, limited to a batch's size.
  {
    int reads = 0;
    Answers answers;
    auto batch = serve_bridge_request(batch_request("{}", &reads), answers.responder(), &k_host);
    ASSERT_TRUE(batch);
    EXPECT_EQ(batch->command, k_batch_command);
    EXPECT_EQ(reads, 0);
    EXPECT_TRUE(answers.given.empty());
  }

  EchoApp echo;
  ASSERT_TRUE(echo.app);
  int reads = 0;
  std::vector<std::size_t> limits;
  Answers answers;
  echo.pages->send_request(
      batch_request(R"({"channel":5,"calls":[[1,"plugin:echo|say","{\"n\":1}"],[2,"plugin:echo|say","{\"n\":2}"],)"
                    R"([3,"",""],[4,"plugin:echo|other","{}"]]})",
                    &reads, &limits),
      answers.responder());
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(limits, std::vector<std::size_t>{k_max_batch_body});
  ASSERT_EQ(answers.given.size(), 1u);
  EXPECT_EQ(answers.given[0].status, 200);
  EXPECT_EQ(text_of(answers.given[0]), "null");
  EXPECT_EQ(answers.given[0].headers, cors("http://localhost:1430"));
  EXPECT_EQ(echo.said, (std::vector<std::string>{R"({"n":1})", R"({"n":2})"}));
  // Every answer, refusals included, went to the page's answer channel in call order.
  auto window = echo.pages->window("main");
  ASSERT_TRUE(echo.pages->pump_until([&] { return !window->evaluated().empty(); }, 5s));
  std::string scripts;
  for (const auto& script : window->evaluated()) scripts += script;
  std::size_t at = 0;
  for (std::string_view part :
       {R"("id":1,"ok":true)", R"("id":2,"ok":true)", R"("id":3,"ok":false)", R"("id":4,"ok":false)"}) {
    std::size_t found = scripts.find(part, at);
    ASSERT_NE(found, std::string::npos) << part << " in " << scripts;
    at = found;
  }

  // A batch is refused as a whole, unread, where a single request would be, and also when it does
  // not come from the page shown in the window or from an origin the tables admit; a body that
  // cannot be read or parsed, or holds too many calls, refuses every call in it.
  std::string too_many = R"({"channel":5,"calls":[)";
  for (std::size_t i = 1; i <= k_max_batch_calls + 1; ++i) {
    too_many += (i == 1 ? "" : ",") + ("[" + std::to_string(i) + R"(,"plugin:echo|say","{}"])");
  }
  too_many += "]}";
  struct Case {
    std::string name;
    std::function<void(BridgeRequest&)> change;
    std::string body;
    int reads;
    std::string text = "[]";
  };
  const std::vector<Case> cases = {
      {"no mark", [](BridgeRequest& r) { r.mark.reset(); }, R"("the request was not sent by the shell's bridge")", 0},
      {"pop-up", [](BridgeRequest& r) { r.caller.reset(); },
       R"("the calling page is not in a window of the application")", 0},
      {"sandboxed frame", [](BridgeRequest& r) { r.origin = "null"; },
       R"("batches of commands are taken only from the page itself")", 0},
      {"frame of another origin", [](BridgeRequest& r) { r.origin = "http://localhost:9"; },
       R"("batches of commands are taken only from the page itself")", 0},
      {"page not admitted",
       [](BridgeRequest& r) {
         r.origin = "https://example.com";
         r.page_origin = "https://example.com";
       },
       R"("batches of commands are not allowed from this origin")", 0},
      {"too long", [](BridgeRequest& r) { r.body = std::make_unique<PageBody>(fail(arguments_too_large(10))); },
       R"("the command's arguments are larger than 10 bytes")", 0},
      {"not a batch", [](BridgeRequest&) {}, R"("invalid batch of commands")", 1},
      {"bytes", [](BridgeRequest& r) { r.content_type = "application/octet-stream"; }, R"("invalid batch of commands")",
       1, R"({"channel":5,"calls":[]})"},
      {"too many calls", [](BridgeRequest&) {}, R"("a batch holds at most 1024 calls")", 1, too_many},
  };
  for (const Case& c : cases) {
    int case_reads = 0;
    Answers refused;
    echo.said.clear();
    BridgeRequest request = batch_request(c.text, &case_reads);
    c.change(request);
    echo.pages->send_request(std::move(request), refused.responder());
    ASSERT_EQ(refused.given.size(), 1u) << c.name;
    EXPECT_EQ(refused.given[0].status, 400) << c.name;
    EXPECT_EQ(text_of(refused.given[0]), c.body) << c.name;
    EXPECT_EQ(case_reads, c.reads) << c.name;
    EXPECT_TRUE(echo.said.empty()) << c.name;
  }
}

// A batch's own answer goes out as soon as its calls are taken, before they run: the page sends
// its next request meanwhile, which the loop serves only after those calls were dispatched.
TEST(BridgeTransport, ABatchIsAnsweredBeforeItsCallsRunAndTheNextRequestRunsAfterThem) {
  EchoApp echo;
  ASSERT_TRUE(echo.app);
  Answers batch_answers, next_answers;
  std::vector<std::size_t> answered_when_said;
  echo.on_say = [&] { answered_when_said.push_back(batch_answers.given.size()); };
  int reads = 0;
  echo.pages->send_request(
      batch_request(R"({"channel":5,"calls":[[1,"plugin:echo|say","{\"n\":1}"],[2,"plugin:echo|say","{\"n\":2}"]]})",
                    &reads),
      batch_answers.responder());
  BridgeRequest next = batch_request(R"({"n":3})", &reads);
  next.path = "/plugin%3Aecho%7Csay";
  echo.pages->send_request(std::move(next), next_answers.responder());
  ASSERT_EQ(batch_answers.given.size(), 1u);
  EXPECT_EQ(text_of(batch_answers.given[0]), "null");
  EXPECT_EQ(answered_when_said, (std::vector<std::size_t>{1, 1, 1}));
  EXPECT_EQ(echo.said, (std::vector<std::string>{R"({"n":1})", R"({"n":2})", R"({"n":3})"}));
}

// A frame gets the bridge only where the access tables admit some command from its origin in that
// webview, or where the application's own commands may come from (the shell's own pages).
TEST(BridgeTransport, TheBridgeGoesOnlyToFramesWhoseOriginTheTablesAdmitInThatWebview) {
  EchoApp echo;
  ASSERT_TRUE(echo.app);
  struct Case {
    std::optional<std::string> origin;
    std::optional<std::string> caller;
    bool admitted;
  };
  const Case cases[] = {
      {"http://localhost:1430", "main", true},
      {"pelsor://localhost", "main", true},
      {"http://localhost:1430", "other", false},       // a window the tables name no command for
      {"http://localhost:1430", std::nullopt, false},  // a pop-up
      {"http://127.0.0.1:1430", "main", false},
      {"https://example.com", "main", false},
      {"null", "main", false},  // sandboxed, data: and other opaque origins
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.origin.value_or("") + " in " + c.caller.value_or("a pop-up"));
    Answers answers;
    echo.pages->send_request(
        BridgeRequest{
            .method = "GET", .path = std::string(k_bridge_admission_path), .origin = c.origin, .caller = c.caller},
        answers.responder());
    ASSERT_EQ(answers.given.size(), 1u);
    const BridgeAnswer& answer = answers.given[0];
    EXPECT_EQ(answer.status, c.admitted ? 200 : 403);
    EXPECT_EQ(text_of(answer), c.admitted ? k_bridge_admitted : "");
    // Never kept by the engine for another document.
    EXPECT_EQ(answer.headers,
              (std::vector<HttpHeader>{{"Access-Control-Allow-Origin", *c.origin}, {"Cache-Control", "no-store"}}));
  }
  // Without an Origin, or before the application can judge, nobody is admitted.
  Answers answers;
  serve_bridge_request(BridgeRequest{.method = "GET", .path = std::string(k_bridge_admission_path), .caller = "main"},
                       answers.responder(), nullptr);
  serve_bridge_request(BridgeRequest{.method = "GET",
                                     .path = std::string(k_bridge_admission_path),
                                     .origin = "pelsor://localhost",
                                     .caller = "main"},
                       answers.responder(), nullptr);
  ASSERT_EQ(answers.given.size(), 2u);
  EXPECT_EQ(answers.given[0].status, 400);
  EXPECT_EQ(answers.given[1].status, 403);
}

// The bridge's own channel commands serve the page only and carry a few numbers: a longer body is
// not read past that, and one from another frame not at all.
TEST(BridgeTransport, ChannelCommandsAreTakenFromThePageOnlyAndReadNoMoreThanAFewHundredBytes) {
  for (std::string_view command : {"plugin%3A__CHANNEL__%7Cfetch", "plugin%3A__CHANNEL__%7Cdrop"}) {
    Page page;
    Answers answers;
    BridgeRequest request = page.request();
    request.path = "/" + std::string(command);
    request.page_origin = request.origin;
    auto dispatched = serve_bridge_request(std::move(request), answers.responder(), &k_host);
    ASSERT_TRUE(dispatched);
    auto read = read_now(*dispatched->arguments);
    EXPECT_TRUE(read) << read.error().message;
    EXPECT_EQ(page.limits, std::vector<std::size_t>{k_max_channel_command_body}) << command;

    // From a frame other than the page (a sandboxed one here), nothing is read at all.
    BridgeRequest framed = page.request("POST", "null");
    framed.path = "/" + std::string(command);
    framed.page_origin = "http://localhost:1430";
    EXPECT_FALSE(serve_bridge_request(std::move(framed), answers.responder(), &k_host));
    EXPECT_EQ(text_of(answers.given.back()), R"("channel commands are taken only from the page itself")");
    EXPECT_EQ(page.reads, 1);
  }
  Page page;
  Answers answers;
  auto dispatched = serve_bridge_request(page.request(), answers.responder(), &k_host);
  ASSERT_TRUE(dispatched);
  auto read = read_now(*dispatched->arguments);
  EXPECT_TRUE(read) << read.error().message;
  EXPECT_EQ(page.limits, std::vector<std::size_t>{static_cast<std::size_t>(-1)});
}

// Commands of one webview reach their handlers in the order they arrived, however long their
// bodies take; a refused command or one whose read never ends in arguments lets the next go.
TEST(CallOrder, HandlersRunInArrivalOrderWhateverTheBodiesTake) {
  auto order = CallOrder::create([] { return true; });
  std::vector<std::string> ran;
  auto run = [&](const std::string& name) { return [&ran, name] { ran.push_back(name); }; };

  auto first = order->take_turn("main");
  std::optional<CallOrder::Turn> refused = order->take_turn("main");
  auto second = order->take_turn("main");
  auto other = order->take_turn("other");
  auto third = order->take_turn("main");
  std::move(other).when_due(run("other"));
  EXPECT_EQ(ran, std::vector<std::string>{"other"});  // another webview does not wait
  std::move(third).when_due(run("third"));            // the third's arguments arrive first
  std::move(second).when_due(run("second"));
  EXPECT_EQ(ran, std::vector<std::string>{"other"});
  std::move(first).when_due(run("first"));
  EXPECT_EQ(ran, (std::vector<std::string>{"other", "first"}));  // the refused one still holds its place
  refused.reset();
  EXPECT_EQ(ran, (std::vector<std::string>{"other", "first", "second", "third"}));
  EXPECT_EQ(order->waiting_webviews(), 0u);

  // A command whose arguments never come (its window went) gives its place up too.
  std::optional<CallOrder::Turn> lost = order->take_turn("main");
  auto after = order->take_turn("main");
  std::move(after).when_due(run("after"));
  EXPECT_EQ(ran.size(), 4u);
  lost.reset();
  EXPECT_EQ(ran.back(), "after");
  EXPECT_EQ(order->waiting_webviews(), 0u);
}

// Batches that the page sends without waiting for each other run in the order of their numbers,
// whatever order they arrive in; a batch waits unread for those before it.
TEST(BridgeTransport, NumberedBatchesRunInTheirPagesOrderWhateverOrderTheyArriveIn) {
  EchoApp echo;
  ASSERT_TRUE(echo.app);
  auto numbered = [](std::string place, const std::string& body, int* reads) {
    BridgeRequest request = batch_request(body, reads);
    request.batch_place = std::move(place);
    return request;
  };
  auto calls = [](int first) {
    return R"({"channel":5,"calls":[[)" + std::to_string(first) + R"(,"plugin:echo|say","{\"n\":)" +
           std::to_string(first) + R"(}"]]})";
  };
  int reads = 0;
  Answers second, third, first;
  echo.pages->send_request(numbered("5:2", calls(2), &reads), second.responder());
  echo.pages->send_request(numbered("5:3", calls(3), &reads), third.responder());
  EXPECT_EQ(reads, 0);  // waiting, unread
  EXPECT_TRUE(second.given.empty());
  EXPECT_TRUE(echo.said.empty());
  echo.pages->send_request(numbered("5:1", calls(1), &reads), first.responder());
  EXPECT_EQ(echo.said, (std::vector<std::string>{R"({"n":1})", R"({"n":2})", R"({"n":3})"}));
  for (Answers* answers : {&first, &second, &third}) {
    ASSERT_EQ(answers->given.size(), 1u);
    EXPECT_EQ(text_of(answers->given[0]), "null");
  }

  // A request of its own after them runs after them.
  BridgeRequest alone = batch_request(R"({"n":4})", &reads);
  alone.path = "/plugin%3Aecho%7Csay";
  Answers fourth;
  echo.pages->send_request(std::move(alone), fourth.responder());
  EXPECT_EQ(echo.said.back(), R"({"n":4})");

  // Refused unread: a number already taken, a place that cannot be read, and one batch more than
  // may wait; a new page's first batch (another answer channel) sends what waited for the old one
  // back refused, and so does a change of page.
  auto refused_with = [&](BridgeRequest request) {
    Answers answers;
    echo.said.clear();
    int before = reads;
    echo.pages->send_request(std::move(request), answers.responder());
    EXPECT_EQ(reads, before);
    EXPECT_TRUE(echo.said.empty());
    return answers.given.size() == 1 && answers.given[0].status == 400 ? text_of(answers.given[0]) : "(no refusal)";
  };
  EXPECT_EQ(refused_with(numbered("5:2", calls(2), &reads)), Json(k_batch_out_of_order).dump());
  for (const char* place : {"5", "5:0", "0:1", ":1", "5:x", "5:1:2", "5:9007199254740992", " 5:1"}) {
    EXPECT_EQ(refused_with(numbered(place, calls(1), &reads)), Json(k_invalid_batch_place).dump()) << place;
  }
  std::vector<Answers> waiting(k_max_batches_waiting);
  for (std::size_t i = 0; i < k_max_batches_waiting; ++i) {
    echo.pages->send_request(numbered("5:" + std::to_string(i + 5), calls(1), &reads), waiting[i].responder());
    EXPECT_TRUE(waiting[i].given.empty());
  }
  EXPECT_EQ(refused_with(numbered("5:99", calls(1), &reads)), Json(too_many_batches_waiting()).dump());
  Answers new_page;
  echo.pages->send_request(numbered("6:1", R"({"channel":6,"calls":[[1,"plugin:echo|say","{}"]]})", &reads),
                           new_page.responder());
  ASSERT_EQ(new_page.given.size(), 1u);
  EXPECT_EQ(text_of(new_page.given[0]), "null");
  for (const Answers& left : waiting) {
    ASSERT_EQ(left.given.size(), 1u);
    EXPECT_EQ(text_of(left.given[0]), Json(k_batch_out_of_order).dump());
  }
  Answers gone;
  echo.pages->send_request(numbered("6:3", calls(1), &reads), gone.responder());
  EXPECT_TRUE(gone.given.empty());
  echo.pages->navigate("main");
  ASSERT_EQ(gone.given.size(), 1u);
  EXPECT_EQ(text_of(gone.given[0]), Json(k_page_gone).dump());
}

}  // namespace
