#pragma once

// A page that sends the program's commands through the recording backend and waits for their
// answers, for tests of commands without a display. A fixture derives from PageCaller (its tests
// then `call(…)` and compare with page_answer.h's `ok(value)` and `error(text)`) or from
// CheckedPageCaller (its tests take `ok(command, …)`'s value and `error(command, …)`'s text), and
// points it at its backend with call_through() once the backend is made.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "tests/support/page_answer.h"
#include "tests/support/test_backend.h"

namespace shell::testing {

// A command's arguments: JSON, written as for a `nlohmann::json` (a braced list makes an object or
// an array, `{}` makes null), or raw bytes.
struct CommandArgs : Payload {
  CommandArgs() : Payload(nlohmann::json()) {}
  CommandArgs(nlohmann::json json) : Payload(std::move(json)) {}  // NOLINT(google-explicit-constructor)
  CommandArgs(nlohmann::json::initializer_list_t list) : Payload(nlohmann::json(list)) {}  // NOLINT
  CommandArgs(Bytes bytes) : Payload(std::move(bytes)) {}        // NOLINT(google-explicit-constructor)
  CommandArgs(Payload payload) : Payload(std::move(payload)) {}  // NOLINT(google-explicit-constructor)
};

class PageCaller {
 public:
  using Json = nlohmann::json;

  PageCaller() = default;
  explicit PageCaller(TestBackend& backend, std::string prefix = {}, Origin origin = Origin::local()) {
    call_through(backend, std::move(prefix), std::move(origin));
  }

  // Commands go through `backend` from pages of `origin`; a command named without "plugin:" gets
  // `prefix` in front ("plugin:fs|" makes "read_file" the fs plug-in's).
  void call_through(TestBackend& backend, std::string prefix = {}, Origin origin = Origin::local()) {
    backend_ = &backend;
    prefix_ = std::move(prefix);
    origin_ = std::move(origin);
  }

  // The page in `webview` (the window of the same label) sends `command`, from `origin` (else the
  // caller's); the number its answer comes under.
  int send(std::string_view command, CommandArgs args = Json::object(), std::string_view webview = "main",
           std::optional<Origin> origin = std::nullopt) const {
    return backend_->send_command(name_of(command), std::string(webview), std::string(webview),
                                  std::move(origin).value_or(origin_), static_cast<Payload&&>(args));
  }

  // The page in `webview` sends `bytes` as the body of `command` with `args` beside them in the
  // "args" header, as a page sends a file's bytes.
  int send_bytes(std::string_view command, Bytes bytes, const Json& args, std::string_view webview = "main") const {
    return backend_->send_command(name_of(command), std::string(webview), std::string(webview), origin_,
                                  std::move(bytes), {{"args", args.dump()}});
  }

  // The answer of command `number` as it came (JSON, bytes or JSON text); a test failure, and an
  // error "no answer", when none came in time.
  ReceivedAnswer received(int number) const {
    auto answer = backend_->wait_answer(number);
    if (!answer) {
      ADD_FAILURE() << "no answer to command number " << number;
      return {false, Json("no answer")};
    }
    return std::move(*answer);
  }

  // The answer of command `number` as JSON: bytes as a JSON binary value, JSON text parsed.
  Answer answer(int number) const {
    ReceivedAnswer got = received(number);
    auto held = in_memory(std::move(got.body));
    if (!held) return {got.ok, "unreadable answer: " + held.error().message};
    Json value = std::visit(
        [](auto& body) -> Json {
          using Body = std::decay_t<decltype(body)>;
          if constexpr (std::is_same_v<Body, Json>) {
            return std::move(body);
          } else if constexpr (std::is_same_v<Body, Bytes>) {
            return Json::binary(std::move(body));
          } else if constexpr (std::is_same_v<Body, JsonText>) {
            return Json::parse(body.text.begin(), body.text.end(), nullptr, false);
          } else {
            return "an answer still held in a file";
          }
        },
        static_cast<AnswerBody::variant&>(*held));
    return {got.ok, std::move(value)};
  }

  // Sends `command` and waits for its answer.
  Answer call(std::string_view command, CommandArgs args = Json::object(), std::string_view webview = "main",
              std::optional<Origin> origin = std::nullopt) const {
    return answer(send(command, std::move(args), webview, std::move(origin)));
  }

 private:
  std::string name_of(std::string_view command) const {
    return command.starts_with("plugin:") ? std::string(command) : prefix_ + std::string(command);
  }

  TestBackend* backend_ = nullptr;
  std::string prefix_;
  Origin origin_ = Origin::local();
};

// A page caller whose tests name what they expect: a value or an error.
class CheckedPageCaller : public PageCaller {
 public:
  using PageCaller::PageCaller;

  // The value of a command that has to succeed (a test failure when it is refused).
  Json ok(std::string_view command, CommandArgs args = Json::object(), std::string_view webview = "main",
          std::optional<Origin> origin = std::nullopt) const {
    const std::string shown = described(command, args);
    Answer got = call(command, std::move(args), webview, std::move(origin));
    EXPECT_TRUE(got.ok) << shown << ": " << got.value.dump();
    return std::move(got.value);
  }

  // The text of a command's error (JSON text for an error that is no string); a test failure
  // when it succeeds.
  std::string error(std::string_view command, CommandArgs args = Json::object(), std::string_view webview = "main",
                    std::optional<Origin> origin = std::nullopt) const {
    const std::string shown = described(command, args);
    Answer got = call(command, std::move(args), webview, std::move(origin));
    EXPECT_FALSE(got.ok) << shown << " succeeded: " << got.value.dump();
    return got.value.is_string() ? got.value.get<std::string>() : got.value.dump();
  }

 private:
  static std::string described(std::string_view command, const Payload& args) {
    const auto* json = std::get_if<Json>(&args);
    return std::string(command) + " " + (json ? json->dump() : std::string("(bytes)"));
  }
};

}  // namespace shell::testing
