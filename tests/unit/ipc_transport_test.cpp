/*
 * Unit tests of three request-reading helpers of the Linux IPC transport, each fed literal inputs
 * and checked for the value or the exact error text. origin_from_header sorts a request's Origin
 * header into the shell's own pages or remote ones. command_from_path turns the URL path into a
 * command name. payload_from_body picks JSON arguments or raw bytes by content type.
 */
#include "shell/platform/linux/ipc_transport.h"

#include <gtest/gtest.h>

namespace {

using shell::Bytes;
using shell::Origin;
using namespace shell::linux_gtk;

// Only the exact own origin counts as local.
TEST(IpcTransport, TheShellsOwnPagesAreLocalAndEveryOtherOriginIsRemote) {
  EXPECT_EQ(origin_from_header("pelsor://localhost").kind, Origin::Kind::local);
  // A remote origin keeps its text and its parsed parts, so a caller can check the port.
  Origin remote = origin_from_header("http://localhost:1430");
  EXPECT_EQ(remote.kind, Origin::Kind::remote);
  EXPECT_EQ(remote.url, "http://localhost:1430");
  ASSERT_TRUE(remote.components);
  EXPECT_EQ(remote.components->port, "1430");
  // Look-alikes of the own scheme are someone else's pages.
  EXPECT_EQ(origin_from_header("pelsor://localhost.example").kind, Origin::Kind::remote);
  EXPECT_EQ(origin_from_header("pelsor://other").kind, Origin::Kind::remote);
  // The literal "null" origin is remote and has no parts to parse.
  Origin sandboxed = origin_from_header("null");
  EXPECT_EQ(sandboxed.kind, Origin::Kind::remote);
  EXPECT_FALSE(sandboxed.components);
}

// Escapes are decoded after the leading slash is dropped, so %3A and %7C give ':' and '|', and
// names without escapes pass unchanged. A bare slash names nothing. A truncated or non-hex escape
// is refused, with the path quoted without its slash.
TEST(IpcTransport, CommandNamesArePercentDecodedFromThePath) {
  EXPECT_EQ(*command_from_path("/plugin%3Asql%7Cexecute"), "plugin:sql|execute");
  EXPECT_EQ(*command_from_path("/download_desktop_update"), "download_desktop_update");
  EXPECT_EQ(*command_from_path("/plugin:a|b"), "plugin:a|b");
  EXPECT_EQ(command_from_path("/").error().message, "the request names no command");
  EXPECT_EQ(command_from_path("/bad%2").error().message, "invalid command path `bad%2`");
  EXPECT_EQ(command_from_path("/bad%zz").error().message, "invalid command path `bad%zz`");
}

TEST(IpcTransport, TextBodiesAreJsonArgumentsAndOtherBodiesRawBytes) {
  // Builds the Bytes a request body would carry from literal text.
  auto bytes = [](std::string_view text) { return Bytes(text.begin(), text.end()); };
  EXPECT_EQ(std::get<nlohmann::json>(*payload_from_body("text/plain;charset=UTF-8", bytes(R"({"rid":7})"))),
            (nlohmann::json{{"rid", 7}}));
  // An empty text body reads as an empty JSON object rather than a parse error.
  EXPECT_EQ(std::get<nlohmann::json>(*payload_from_body("text/plain;charset=UTF-8", {})), nlohmann::json::object());
  // No content type at all means raw bytes.
  EXPECT_EQ(std::get<Bytes>(*payload_from_body(std::nullopt, bytes("\x01\x02"))), bytes("\x01\x02"));
  // Only a text type makes JSON: an octet-stream body stays bytes even when its text is valid
  // JSON.
  EXPECT_EQ(std::get<Bytes>(*payload_from_body("application/octet-stream", bytes("{}"))), bytes("{}"));
  auto broken = payload_from_body("text/plain", bytes("{"));
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().message.starts_with("invalid JSON in the command's arguments: ")) << broken.error().message;
  // The error keeps the shell's own wording; the JSON library's exception tag must not show in it.
  EXPECT_EQ(broken.error().message.find("[json.exception"), std::string::npos) << broken.error().message;

  // Deep nesting is refused before parsing; brackets inside strings do not count.
  std::string deep = std::string(100000, '[') + std::string(100000, ']');
  auto refused = payload_from_body("text/plain", bytes(deep));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "invalid JSON in the command's arguments: nested deeper than 512 levels");
  // The value is 2000 '[' followed by an escaped quote, so the depth scan must follow escapes to
  // know the string goes on. The decoded string is 2000 + 1 = 2001 characters.
  std::string quoted = "{\"a\":\"" + std::string(2000, '[') + "\\\"\"}";
  auto text = payload_from_body("text/plain", bytes(quoted));
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(std::get<nlohmann::json>(*text)["a"].get<std::string>().size(), 2001u);
}

}  // namespace
