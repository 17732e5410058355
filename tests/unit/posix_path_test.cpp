// The path text rules behind the path plug-in's commands.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "shell/plugins/path/posix_path.h"

namespace {

namespace p = shell::path;
using Parts = std::vector<std::string>;

// From the rows: the empty path becomes "."; a trailing separator is kept ("a/../" gives "./");
// ".." above the root is dropped for an absolute path but kept for a relative one ("../a/../../b"
// gives "../../b"); a backslash is part of a name, so "a\b" is one part that ".." removes.
TEST(PosixPath, NormalizeFoldsDotsAndSeparatorsAndKeepsATrailingOne) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "."},
      {".", "."},
      {"./", "./"},
      {"/", "/"},
      {"//", "/"},
      {"///a//b", "/a/b"},
      {"/foo/bar//baz/asdf/quux/..", "/foo/bar/baz/asdf"},
      {"a/b/", "a/b/"},
      {"a/./b/.", "a/b"},
      {"a/..", "."},
      {"a/../", "./"},
      {"../a/../../b", "../../b"},
      {"/../a/..", "/"},
      {"/..", "/"},
      {"a/b/../../..", ".."},
      {"...", "..."},
      {"a\\b/../c", "c"},  // a backslash is an ordinary character here
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(p::normalize(in), out) << "normalize(\"" << in << "\")";
}

// Empty parts are skipped and the rest are joined with "/" and then normalized, so a later "/b"
// only adds a doubled separator that folds away; no parts at all, or only empty ones, gives ".".
TEST(PosixPath, JoinSkipsEmptyPartsAndNormalizes) {
  const std::vector<std::pair<Parts, std::string>> cases = {
      {{}, "."},
      {{"", ""}, "."},
      {{"/foo", "bar", "baz/asdf", "quux", ".."}, "/foo/bar/baz/asdf"},
      {{"a", "/b"}, "a/b"},  // a later absolute part is not a new start
      {{"a", "", "b/"}, "a/b/"},
      {{"..", "a"}, "../a"},
      {{"/", "..", "a"}, "/a"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(p::join(in), out) << ::testing::PrintToString(in);
}

// The result starts at the last absolute part, or at the given current folder when none is
// absolute. Unlike normalize, a trailing separator is dropped ("/tmp/file/" gives "/tmp/file"),
// and ".." beyond the root stops at "/".
TEST(PosixPath, ResolveStartsAtTheLastAbsolutePartOrTheCurrentFolder) {
  const std::vector<std::pair<Parts, std::string>> cases = {
      {{}, "/home/u/work"},
      {{""}, "/home/u/work"},
      {{"/foo/bar", "./baz"}, "/foo/bar/baz"},
      {{"/foo/bar", "/tmp/file/"}, "/tmp/file"},
      {{"wwwroot", "static_files/png/", "../gif/image.gif"}, "/home/u/work/wwwroot/static_files/gif/image.gif"},
      {{"/a", "", "b"}, "/a/b"},
      {{"../../../../.."}, "/"},
      {{"/x", "y", "/z", "w/"}, "/z/w"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(p::resolve(in, "/home/u/work"), out) << ::testing::PrintToString(in);
}

// Only a leading "/" counts; "~" is not expanded and the empty path is relative.
TEST(PosixPath, IsAbsoluteOnlyWithALeadingSeparator) {
  EXPECT_TRUE(p::is_absolute("/"));
  EXPECT_TRUE(p::is_absolute("/a/.."));
  EXPECT_FALSE(p::is_absolute(""));
  EXPECT_FALSE(p::is_absolute("a/b"));
  EXPECT_FALSE(p::is_absolute("./a"));
  EXPECT_FALSE(p::is_absolute("~/a"));
}

TEST(PosixPath, DirnameBasenameAndExtname) {
  struct Case {
    std::string path;
    std::string dirname, basename, extname;  // "!" + text: the error text
  };
  // The expected error texts are built once from the path library's constants, each marked with a
  // leading "!".
  const std::string no_parent = "!" + std::string(p::k_no_parent);
  const std::string no_name = "!" + std::string(p::k_no_name);
  const std::string no_ext = "!" + std::string(p::k_no_extension);
  // From the rows: trailing and doubled separators are ignored; the extension is the text after
  // the last dot of the name, empty when the name ends in a dot ("b." gives ""), and absent when
  // the only dot starts the name (".profile") or the name is "." or "..".
  const std::vector<Case> cases = {
      {"/", no_parent, no_name, no_ext},
      {"", no_parent, no_name, no_ext},
      {"//", no_parent, no_name, no_ext},
      {"a", ".", "a", no_ext},
      {"a/", ".", "a", no_ext},
      {"/a", "/", "a", no_ext},
      {"//a", "/", "a", no_ext},
      {"/a/b.txt", "/a", "b.txt", "txt"},
      {"/a/b.tar.gz//", "/a", "b.tar.gz", "gz"},
      {"a//b.", "a", "b.", ""},
      {"/home/.profile", "/home", ".profile", no_ext},
      {"/home/.profile.bak", "/home", ".profile.bak", "bak"},
      {"x/..", "x", "..", no_ext},
      {"x/.", "x", ".", no_ext},
      {"d.ir/file", "d.ir", "file", no_ext},
  };
  // Folds a result into one string, the value or "!" plus the error text, so a single expected
  // field covers both outcomes.
  auto text = [](const shell::Result<std::string>& r) { return r ? *r : "!" + r.error().message; };
  for (const auto& c : cases) {
    SCOPED_TRACE("\"" + c.path + "\"");
    EXPECT_EQ(text(p::dirname(c.path)), c.dirname);
    EXPECT_EQ(text(p::basename(c.path)), c.basename);
    EXPECT_EQ(text(p::extname(c.path)), c.extname);
  }
}

TEST(PosixPath, BasenameTakesOffAnExtensionOnlyWhenSomethingIsLeft) {
  // The suffix is removed only when the name ends with it and something is left: ".epub" stays
  // whole, a suffix without its dot leaves "book.", and an empty suffix changes nothing. The
  // trailing separator is ignored before matching.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"/a/book.epub", ".epub", "book"}, {"/a/book.epub", "epub", "book."},  {"/a/book.epub", ".pdf", "book.epub"},
      {"/a/.epub", ".epub", ".epub"},    {"/a/book.epub/", ".epub", "book"}, {"/a/book.epub", "", "book.epub"},
  };
  for (const auto& [path, ext, out] : cases) EXPECT_EQ(p::basename(path, ext).value_or("!"), out) << path << " " << ext;
  // The root has no name, so asking for one with a suffix still fails with k_no_name.
  EXPECT_EQ(p::basename("/", ".x").error().message, p::k_no_name);
}

}  // namespace
