/*
 * Unit tests for the command access check and for path grants. An authority is built from tables
 * that map command names to compiled entries. check_access takes a command, a window label, a
 * webview label and an origin. On success it yields pointers into the allowed list; on refusal it
 * yields an error whose exact text is checked. Other tests cover which commands need the check at
 * all, how copies of a compiled entry share its URL pattern, and which paths file, folder-entries
 * and recursive grants admit.
 */
#include "shell/core/access/access.h"

#include <gtest/gtest.h>

namespace {

using shell::Origin;
using shell::ResolvedCommand;

// One local and one remote entry per grant, as an application capability with local pages, one
// remote pattern and the window pattern "*" resolves.
std::vector<ResolvedCommand> pairs(int count, std::vector<std::string> windows = {"*"},
                                   std::vector<std::string> webviews = {}) {
  // Each pair puts the local entry (no URL) before the remote one, so index 2*i is local and 2*i+1
  // is remote. The ordering test depends on this layout.
  std::vector<ResolvedCommand> entries;
  for (int i = 0; i < count; ++i) {
    // value() is taken without a check, so every pattern passed here must compile.
    entries.push_back(ResolvedCommand::compile(std::nullopt, windows, webviews).value());
    entries.push_back(ResolvedCommand::compile("http://localhost:*", windows, webviews).value());
  }
  return entries;
}

shell::RuntimeAuthority authority() {
  shell::ResolvedTables tables;
  tables.allowed_commands.emplace("plugin:window|title", pairs(1));
  // Five pairs give ten entries, enough to show that every matching entry is returned and not just
  // the first.
  tables.allowed_commands.emplace("plugin:fs|mkdir", pairs(5));
  tables.allowed_commands.emplace("plugin:menu|remove", pairs(1));
  // This command is reachable only from windows labelled settings-* or from a webview labelled
  // inspector.
  tables.allowed_commands.emplace("plugin:dialog|open", pairs(1, {"settings-*"}, {"inspector"}));
  tables.allowed_commands.emplace("plugin:sql|execute", pairs(1));
  // The same command is both allowed and denied; the refusal test expects the deny to win.
  tables.denied_commands.emplace("plugin:sql|execute", pairs(1));
  return shell::RuntimeAuthority::build({}, std::move(tables));
}

// Every refusal reads "Command " + the command name + this suffix, even when the name is empty.
const std::string k_refusal_suffix = " not allowed by ACL";

TEST(CheckAccess, GrantedKeyFromLocalhostOnAnyPortPathQueryOrFragment) {
  const auto acl = authority();
  for (const char* origin :
       {"http://localhost:41234", "http://localhost:1", "http://localhost", "http://localhost:41234/",
        "http://localhost:65535/reader/index.html", "http://localhost:8080/a?b=c", "http://localhost:8080/a?b=c#d",
        "http://localhost:8080/#only-a-fragment"}) {
    // An empty window label still matches the window pattern "*".
    for (const char* window : {"main", "", "any-other-window"}) {
      auto entries = shell::check_access(acl, "plugin:window|title", window, "main", Origin::remote(origin));
      ASSERT_TRUE(entries) << origin << " " << window << ": " << entries.error().message;
      // The local entry of the pair never matches a remote origin, so exactly one entry comes
      // back.
      ASSERT_EQ(entries->size(), 1u);
      EXPECT_EQ((*entries)[0]->context.kind, shell::ExecutionContext::Kind::remote);
      EXPECT_EQ((*entries)[0]->context.url, "http://localhost:*");
    }
  }
}

TEST(CheckAccess, RemoteEntriesOfEveryPairMatchInListOrder) {
  const auto acl = authority();
  const auto& list = acl.allowed_commands.at("plugin:fs|mkdir");
  auto remote = shell::check_access(acl, "plugin:fs|mkdir", "main", "main", Origin::remote("http://localhost:41234"));
  ASSERT_TRUE(remote);
  ASSERT_EQ(remote->size(), 5u);
  // Results are compared by address, so check_access returns pointers into the authority's own
  // list, not copies; the authority must outlive the result.
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ((*remote)[i], &list[2 * i + 1]);

  // A local origin matches only the local entries, at the even indices.
  auto local = shell::check_access(acl, "plugin:fs|mkdir", "main", "main", Origin::local());
  ASSERT_TRUE(local);
  ASSERT_EQ(local->size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ((*local)[i], &list[2 * i]);
    EXPECT_EQ((*local)[i]->context.kind, shell::ExecutionContext::Kind::local);
  }
}

TEST(CheckAccess, RefusesOtherOriginsAndNamesWithTheExactText) {
  const auto acl = authority();
  struct Case {
    std::string command;
    std::string origin;
  };
  // Cases cover other schemes, loopback addresses, look-alike hosts, empty and "null" origins, and
  // command names that differ only in case, a missing part or a trailing space. Names are compared
  // exactly.
  const Case cases[] = {
      {"plugin:window|title", "https://localhost:41234"},
      {"plugin:window|title", "http://127.0.0.1:41234"},
      {"plugin:window|title", "http://[::1]:41234"},
      {"plugin:window|title", "http://example.com"},
      {"plugin:window|title", "http://localhost.example.com:41234"},
      {"plugin:window|title", "null"},
      {"plugin:window|title", ""},
      {"plugin:Window|title", "http://localhost:41234"},
      {"plugin:window|Title", "http://localhost:41234"},
      {"plugin:window", "http://localhost:41234"},
      {"plugin:window|", "http://localhost:41234"},
      {"plugin:window|close", "http://localhost:41234"},
      {"plugin:shell|execute", "http://localhost:41234"},
      {"plugin:process|exit", "http://localhost:41234"},
      {"plugin:os|hostname", "http://localhost:41234"},
      {"plugin:menu|remove_at", "http://localhost:41234"},
      {"plugin:window|title ", "http://localhost:41234"},
      {"", "http://localhost:41234"},
      // Denied wins over allowed.
      {"plugin:sql|execute", "http://localhost:41234"},
  };
  for (const auto& c : cases) {
    auto entries = shell::check_access(acl, c.command, "main", "main", Origin::remote(c.origin));
    ASSERT_FALSE(entries) << c.command << " from " << c.origin;
    EXPECT_EQ(entries.error().message, "Command " + c.command + k_refusal_suffix);
  }
}

TEST(CheckAccess, LabelsMatchWindowOrWebviewPatterns) {
  const auto acl = authority();
  const auto origin = Origin::remote("http://localhost:41234");
  // Either label can grant access: settings-1 matches the window pattern, and inspector matches
  // the webview pattern while the window label does not.
  EXPECT_TRUE(shell::check_access(acl, "plugin:dialog|open", "settings-1", "x", origin));
  EXPECT_TRUE(shell::check_access(acl, "plugin:dialog|open", "main", "inspector", origin));
  // With "main" for both labels neither pattern matches, so the command is refused.
  auto refused = shell::check_access(acl, "plugin:dialog|open", "main", "main", origin);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Command plugin:dialog|open not allowed by ACL");
}

TEST(CheckAccess, AnOriginMadeFieldByFieldIsSplitOnTheWay) {
  const auto acl = authority();
  // The origin is built directly from its kind and full URL text, leaving the third field empty.
  // The check still matches the scheme, host and port parsed from that text.
  Origin origin{Origin::Kind::remote, "http://localhost:5000/x", std::nullopt};
  EXPECT_TRUE(shell::check_access(acl, "plugin:window|title", "main", "main", origin));
  Origin other{Origin::Kind::remote, "https://localhost:5000/x", std::nullopt};
  EXPECT_FALSE(shell::check_access(acl, "plugin:window|title", "main", "main", other));
}

TEST(CheckAccess, OnlyPluginCommandsNeedTheCheckUnlessAsked) {
  auto acl = authority();
  // Only names with the "plugin:" prefix need the check by default.
  EXPECT_TRUE(shell::needs_access_check(acl, "plugin:window|title"));
  EXPECT_FALSE(shell::needs_access_check(acl, "download_desktop_update"));
  EXPECT_FALSE(shell::needs_access_check(acl, "install_desktop_update_and_relaunch"));
  // Setting this flag puts application commands under the check as well.
  acl.check_app_commands = true;
  EXPECT_TRUE(shell::needs_access_check(acl, "download_desktop_update"));
}

TEST(ResolvedCommand, CopiesShareTheCompiledUrlPattern) {
  auto entry = ResolvedCommand::compile("http://localhost:*", std::vector<std::string>{"*"}, {});
  ASSERT_TRUE(entry);
  auto copy = *entry;  // NOLINT(performance-unnecessary-copy-initialization): the copy is what is tested
  // Copying an entry shares the compiled pattern object instead of compiling it again, and the
  // copy compares equal.
  EXPECT_EQ(copy.context.pattern.get(), entry->context.pattern.get());
  EXPECT_EQ(copy, *entry);
  auto again = ResolvedCommand::compile("http://localhost:*", std::vector<std::string>{"*"}, {});
  // A second compile of the same text builds its own pattern object.
  EXPECT_NE(again->context.pattern.get(), entry->context.pattern.get());

  // A URL pattern without a scheme is rejected at compile time.
  auto broken = ResolvedCommand::compile("localhost", std::vector<std::string>{"*"}, {});
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().message.starts_with("invalid URL pattern"));
  // An unclosed bracket makes the window glob invalid.
  auto broken_glob = ResolvedCommand::compile(std::nullopt, std::vector<std::string>{"win["}, {});
  ASSERT_FALSE(broken_glob);
  EXPECT_TRUE(broken_glob.error().message.starts_with("invalid glob pattern"));
}

}  // namespace

#include "shell/core/access/path_grants.h"

namespace {

// Each reach grants a different extent: file covers only that exact path, entries covers the
// folder and its direct children, and everything covers the folder and all paths below it.
// Matching works on whole path components, so /home/u/shelfish and /media/usbx are not inside the
// granted folders.
TEST(PathGrants, AFileItsFolderEntriesOrEverythingBelow) {
  shell::PathGrants grants;
  grants.grant("/home/u/book.epub", shell::PathGrants::Reach::file);
  // The trailing slash does not matter: the folder is matched both with and without it.
  grants.grant("/home/u/shelf/", shell::PathGrants::Reach::entries);
  grants.grant("/media/usb", shell::PathGrants::Reach::everything);
  const std::pair<const char*, bool> cases[] = {
      {"/home/u/book.epub", true},
      {"/home/u/book.epub/x", false},
      {"/home/u/other.epub", false},
      {"/home/u/shelf", true},
      {"/home/u/shelf/a.epub", true},
      {"/home/u/shelf/sub/a.epub", false},
      {"/home/u/shelfish", false},
      {"/media/usb/a/b/c", true},
      {"/media/usb", true},
      {"/media/usbx/a", false},
      {"/media", false},
      {"/home/u/shelf/./a.epub", true},
  };
  for (const auto& [path, allowed] : cases) EXPECT_EQ(grants.allows(path), allowed) << path;
}

}  // namespace
