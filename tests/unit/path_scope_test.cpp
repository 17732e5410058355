/*
 * Tests PathScope, which checks a path against the allow and deny patterns of a ResolvedScope. A
 * PathResolver expands variables such as $APPDATA and $DOWNLOAD, and an optional shared PathGrants
 * adds paths granted at run time. check answers the normalized path with its links resolved, or a
 * "forbidden path: " error; check_tree accepts a folder only when everything below it is also
 * allowed. The last test pairs check with open_no_links and create_folders_no_links, showing that
 * a link swapped in after the check is refused when the file is opened. Each test builds its
 * folders in a temporary directory.
 */
#include "shell/core/access/path_scope.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "shell/core/runtime/file.h"
#include "tests/support/files.h"
#include "tests/support/scoped_env.h"

namespace {

namespace fs = std::filesystem;
using namespace shell;
using shell::testing::TempDir;

// A private HOME with XDG folders below it and a downloads folder named in user-dirs.dirs.
struct Home {
  // The temporary folder holds the whole fake home, so no real user folder is read or written.
  TempDir dir{"path-scope"};
  fs::path home = dir.path / "home";
  fs::path data = home / "data" / "io.vantreck.pelsor";
  fs::path downloads = home / "Fetched";
  // The lookup answers only HOME and XDG_DATA_HOME, so every other variable is unset for the
  // resolver; data is therefore exactly where $APPDATA expands.
  PathResolver paths{"io.vantreck.pelsor", [this](std::string_view name) -> std::optional<std::string> {
                       if (name == "HOME") return home.string();
                       if (name == "XDG_DATA_HOME") return (home / "data").string();
                       return std::nullopt;
                     }};
  // The folders must exist before any check because links are resolved against the real file
  // system. user-dirs.dirs names $HOME/Fetched, which is the folder $DOWNLOAD resolves to.
  Home() {
    fs::create_directories(data);
    fs::create_directories(downloads);
    shell::testing::write_file(home / ".config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n");
  }
};

// Wraps each pattern text as an object with a "path" key, the entry form the scope reads; deny
// defaults to empty.
ResolvedScope scope_of(std::vector<std::string> allow, std::vector<std::string> deny = {}) {
  ResolvedScope scope;
  for (auto& text : allow) scope.allow.push_back(Json{{"path", text}});
  for (auto& text : deny) scope.deny.push_back(Json{{"path", text}});
  return scope;
}

// Folds the result into one string, the accepted path or the error message, so one EXPECT_EQ
// checks both outcomes. The default Last::follow resolves a link in the final component too.
std::string judged(const PathScope& scope, const fs::path& path, PathScope::Last last = PathScope::Last::follow) {
  auto checked = scope.check(path, last);
  return checked ? checked->string() : checked.error().message;
}

TEST(PathScope, EachPatternFormReachesItsOwnDepth) {
  Home h;
  struct Case {
    std::string pattern;
    bool folder, entry, deeper;
  };
  for (const Case& c : {Case{"$APPDATA", true, false, false}, Case{"$APPDATA/*", false, true, false},
                        Case{"$APPDATA/**", false, true, true}, Case{"$DOWNLOAD/**", false, false, false}}) {
    ResolvedScope resolved = scope_of({c.pattern});
    PathScope scope(&resolved, h.paths);
    EXPECT_EQ(scope.check(h.data).has_value(), c.folder) << c.pattern;
    EXPECT_EQ(scope.check(h.data / "a.txt").has_value(), c.entry) << c.pattern;
    EXPECT_EQ(scope.check(h.data / "sub" / "a.txt").has_value(), c.deeper) << c.pattern;
  }
}

TEST(PathScope, DownloadsComeFromTheUserDirsAndDenyWinsOverAllow) {
  Home h;
  ResolvedScope resolved = scope_of({"$DOWNLOAD", "$DOWNLOAD/**", "$APPDATA/**"}, {"$APPDATA/secret/**"});
  PathScope scope(&resolved, h.paths);
  EXPECT_EQ(judged(scope, h.downloads / "book.epub"), (h.downloads / "book.epub").string());
  EXPECT_EQ(judged(scope, h.downloads), h.downloads.string());
  EXPECT_EQ(judged(scope, h.data / "notes"), (h.data / "notes").string());
  EXPECT_EQ(judged(scope, h.data / "secret" / "key"), "forbidden path: " + (h.data / "secret" / "key").string());
  // ".." is taken away before the check: the way out of a folder is seen.
  const fs::path escape = h.data / ".." / ".." / ".." / "etc";
  EXPECT_EQ(judged(scope, escape), "forbidden path: " + escape.string());
  // Here ".." stays inside the scope, and the accepted answer is the normalized path data/y.
  EXPECT_EQ(judged(scope, h.data / "x" / ".." / "y"), (h.data / "y").string());
  // A relative path is refused.
  EXPECT_EQ(judged(scope, "relative/x"), "forbidden path: relative/x");
  // Without a scope, or with entries that name no folder, nothing is allowed.
  PathScope none(nullptr, h.paths);
  EXPECT_FALSE(none.check(h.data / "notes"));
  ResolvedScope junk;
  // Four unusable entries: a bare string with no "path" key, a non-string path, an unknown
  // variable, and "a*" mixing a glob into a name. None becomes an allow rule, so even data/a1 is
  // refused.
  junk.allow = {Json("$APPDATA/**"), Json{{"path", 7}}, Json{{"path", "$NOWHERE/**"}}, Json{{"path", "$APPDATA/a*"}}};
  PathScope unusable(&junk, h.paths);
  EXPECT_FALSE(unusable.check(h.data / "notes"));
  EXPECT_FALSE(unusable.check(h.data / "a1"));
}

TEST(PathScope, LinksOutOfTheScopeAreRefusedWhetherTheyNameAFileOrAFolder) {
  Home h;
  TempDir outside("path-scope-outside");
  shell::testing::write_file(outside.path / "passwd", "secret");
  fs::create_symlink(outside.path / "passwd", h.data / "file-link");
  fs::create_symlink(outside.path, h.data / "folder-link");
  fs::create_symlink(outside.path / "new", h.data / "dangling");
  // The relative target climbs to the parent and back into the data folder, so following it stays
  // in scope.
  fs::create_symlink("../io.vantreck.pelsor/inner", h.data / "inner-link");
  ResolvedScope resolved = scope_of({"$APPDATA/**"});
  PathScope scope(&resolved, h.paths);
  // Every path is spelled under $APPDATA but leaves it through a link: a file link, a folder link
  // as a parent, the folder link itself, a dangling link, and a folder link followed by parts that
  // do not exist yet.
  for (const fs::path& path : {h.data / "file-link", h.data / "folder-link" / "passwd", h.data / "folder-link",
                               h.data / "dangling", h.data / "folder-link" / "not-yet" / "x"}) {
    EXPECT_EQ(judged(scope, path), "forbidden path: " + path.string());
  }
  // A link that stays inside leads to its target; a link meant as itself (to remove it) is its own path.
  EXPECT_EQ(judged(scope, h.data / "inner-link" / "a"), (h.data / "inner" / "a").string());
  // With Last::keep the final link is not followed, so the link's own path is judged and answered.
  EXPECT_EQ(judged(scope, h.data / "file-link", PathScope::Last::keep), (h.data / "file-link").string());
}

// XDG_DATA_HOME is itself a link to "real". The check resolves the scope folder through that link,
// accepts the path and answers it spelled through "real".
TEST(PathScope, TheScopeFolderItselfIsSeenThroughItsLinks) {
  TempDir dir("path-scope-linked-home");
  fs::create_directories(dir.path / "real" / "io.vantreck.pelsor");
  fs::create_symlink(dir.path / "real", dir.path / "data");
  PathResolver paths("io.vantreck.pelsor", [&](std::string_view name) -> std::optional<std::string> {
    if (name == "XDG_DATA_HOME") return (dir.path / "data").string();
    return std::nullopt;
  });
  ResolvedScope resolved = scope_of({"$APPDATA/**"});
  PathScope scope(&resolved, paths);
  EXPECT_EQ(judged(scope, dir.path / "data" / "io.vantreck.pelsor" / "a"),
            (dir.path / "real" / "io.vantreck.pelsor" / "a").string());
}

// The scope keeps the shared PathGrants, so a grant made after construction is seen by the next
// check. A file reach admits only that file, and a deny pattern still refuses a path under a
// folder granted with everything reach.
TEST(PathScope, PathsPickedInADialogAreAllowedAndDenyStillWins) {
  Home h;
  TempDir picked("path-scope-picked");
  shell::testing::write_file(picked.path / "book.epub", "epub");
  auto grants = std::make_shared<PathGrants>();
  ResolvedScope resolved = scope_of({"$APPDATA/**"}, {"$DOWNLOAD/**"});
  PathScope scope(&resolved, h.paths, grants);
  EXPECT_FALSE(scope.check(picked.path / "book.epub"));
  // The grant is keyed by the canonical path of the picked file.
  grants->grant(fs::canonical(picked.path / "book.epub"), PathGrants::Reach::file);
  EXPECT_TRUE(scope.check(picked.path / "book.epub"));
  EXPECT_FALSE(scope.check(picked.path / "other.epub"));
  grants->grant(fs::canonical(h.downloads), PathGrants::Reach::everything);
  EXPECT_FALSE(scope.check(h.downloads / "x"));
}

TEST(PathScope, AWholeFolderIsCheckedOnlyWhereEverythingBelowItIsInTheScope) {
  Home h;
  TempDir picked("path-scope-tree");
  const fs::path docs = fs::canonical(picked.path);
  auto grants = std::make_shared<PathGrants>();
  grants->grant(docs / "entries", PathGrants::Reach::entries);
  grants->grant(docs / "all", PathGrants::Reach::everything);
  grants->grant(docs / "file", PathGrants::Reach::file);
  ResolvedScope resolved = scope_of({"$APPDATA", "$APPDATA/**", "$DOWNLOAD/*"}, {"$APPDATA/keep", "$APPDATA/logs/*"});
  PathScope scope(&resolved, h.paths, grants);
  struct Case {
    fs::path path;
    bool itself, whole;
  };
  for (const Case& c : {Case{h.data, true, false},  // holds the denied "keep"
                        Case{h.data / "books", true, true}, Case{h.data / "books" / "deep", true, true},
                        Case{h.data / "logs", true, false},  // its entries are denied
                        Case{h.data / "logs" / "x", false, false}, Case{h.downloads, false, false},
                        Case{h.downloads / "sub", true, false}, Case{docs / "entries", true, false},
                        Case{docs / "entries" / "sub", true, false}, Case{docs / "all", true, true},
                        Case{docs / "all" / "sub", true, true}, Case{docs / "file", true, false}}) {
    EXPECT_EQ(scope.check(c.path, PathScope::Last::keep).has_value(), c.itself) << c.path;
    auto whole = scope.check_tree(c.path);
    EXPECT_EQ(whole.has_value(), c.whole) << c.path;
    if (!whole) {
      // A refused tree reports the same "forbidden path: " message as a refused single path,
      // spelled as passed in.
      EXPECT_EQ(whole.error().message, "forbidden path: " + c.path.string());
    }
  }
}

TEST(PathScope, ADownloadsFolderThatIsTheHomeFolderAddsNothingToTheScope) {
  Home h;
  shell::testing::write_file(h.home / ".config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/\"\n");
  shell::testing::write_file(h.home / ".ssh" / "id_rsa", "key");
  ResolvedScope resolved = scope_of({"$DOWNLOAD", "$DOWNLOAD/**", "$APPDATA/**"});
  PathScope scope(&resolved, h.paths);
  for (const fs::path& path : {h.home, h.home / ".ssh" / "id_rsa", h.home / ".bashrc", h.home / "Fetched" / "a"}) {
    EXPECT_EQ(judged(scope, path), "forbidden path: " + path.string());
  }
  EXPECT_EQ(judged(scope, h.data / "a"), (h.data / "a").string());
}

// check only answers a path string; open_no_links is what refuses a link swapped in later. A file
// replaced by a link fails with ELOOP, and a folder replaced by a link fails with ENOTDIR.
TEST(PathScope, ALinkSwappedInAfterTheCheckIsNotFollowedByTheOpen) {
  Home h;
  TempDir outside("path-scope-swap");
  shell::testing::write_file(outside.path / "passwd", "secret");
  shell::testing::write_file(h.data / "dir" / "file", "mine");
  ResolvedScope resolved = scope_of({"$APPDATA/**"});
  PathScope scope(&resolved, h.paths);
  // dir/passwd does not exist yet; check still accepts it because its parent dir is a real folder
  // inside the scope.
  auto folder_checked = scope.check(h.data / "dir" / "passwd");
  auto file_checked = scope.check(h.data / "dir" / "file");
  ASSERT_TRUE(folder_checked && file_checked);
  ASSERT_TRUE(open_no_links(*file_checked, O_RDONLY));

  fs::remove(h.data / "dir" / "file");
  fs::create_symlink(outside.path / "passwd", h.data / "dir" / "file");
  auto file = open_no_links(*file_checked, O_RDONLY);
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().code, ELOOP);

  fs::remove_all(h.data / "dir");
  fs::create_symlink(outside.path, h.data / "dir");
  auto through_folder = open_no_links(*folder_checked, O_RDONLY);
  ASSERT_FALSE(through_folder);
  EXPECT_EQ(through_folder.error().code, ENOTDIR);
  // Creating through the swapped folder is refused as well, and the final exists check shows
  // nothing reached the outside folder.
  EXPECT_FALSE(open_no_links(*folder_checked, O_WRONLY | O_CREAT, 0600));
  EXPECT_FALSE(create_folders_no_links(h.data / "dir" / "made"));
  EXPECT_FALSE(fs::exists(outside.path / "made"));
}

}  // namespace
