/*
 * Tests PathResolver and the BaseDirectory spelling helpers. A resolver takes an application id,
 * an environment lookup and optionally a resource folder. It answers each base directory from its
 * XDG variable, from HOME with a fixed suffix, or from a user-dirs.dirs file (placed here under
 * HOME/.config); a folder it cannot settle gives the "unknown path" error. expand replaces a
 * leading scope variable in a pattern with its folder. The last test checks that each base
 * directory's name, number and variable map to the same value.
 */
#include "shell/core/runtime/path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace {

namespace fs = std::filesystem;
using shell::BaseDirectory;

// Builds an EnvLookup over a fixed map, so each case sees only the variables it lists and never
// the real environment; a name missing from the map answers nullopt.
shell::EnvLookup env(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// Folds success or failure into one string so each case compares a path or an error message with a
// single EXPECT_EQ.
std::string resolved(const shell::PathResolver& paths, BaseDirectory dir) {
  auto path = paths.resolve(dir);
  return path ? path->string() : path.error().message;
}

TEST(PathResolver, ApplicationFoldersFollowTheXdgVariablesThenTheHomeFolder) {
  const std::string id = "io.vantreck.pelsor";
  struct Case {
    std::map<std::string, std::string> vars;
    BaseDirectory dir;
    std::string expected;
  };
  // Each base directory tries its XDG variable first and falls back to HOME with a suffix.
  // app_data and app_local_data both land under .local/share, and app_log adds "logs". runtime has
  // no home fallback and temp falls back to /tmp. download is unknown without user-dirs.dirs or
  // XDG_DOWNLOAD_DIR, and resource is the third constructor argument.
  const std::vector<Case> cases = {
      {{{"HOME", "/home/u"}}, BaseDirectory::app_local_data, "/home/u/.local/share/io.vantreck.pelsor"},
      {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/data"}}, BaseDirectory::app_local_data, "/data/io.vantreck.pelsor"},
      {{{"XDG_DATA_HOME", "/data"}}, BaseDirectory::app_data, "/data/io.vantreck.pelsor"},
      // A relative or empty variable is ignored, as the XDG rules say.
      {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "rel"}},
       BaseDirectory::app_data,
       "/home/u/.local/share/io.vantreck.pelsor"},
      {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", ""}},
       BaseDirectory::app_data,
       "/home/u/.local/share/io.vantreck.pelsor"},
      {{}, BaseDirectory::app_local_data, "unknown path"},
      {{{"HOME", ""}}, BaseDirectory::app_local_data, "unknown path"},
      {{{"HOME", "/home/u"}}, BaseDirectory::app_config, "/home/u/.config/io.vantreck.pelsor"},
      {{{"XDG_CONFIG_HOME", "/cfg"}}, BaseDirectory::app_config, "/cfg/io.vantreck.pelsor"},
      {{{"HOME", "/home/u"}}, BaseDirectory::app_cache, "/home/u/.cache/io.vantreck.pelsor"},
      {{{"XDG_CACHE_HOME", "/c"}}, BaseDirectory::app_cache, "/c/io.vantreck.pelsor"},
      {{{"HOME", "/home/u"}}, BaseDirectory::app_log, "/home/u/.local/share/io.vantreck.pelsor/logs"},
      {{{"HOME", "/home/u"}}, BaseDirectory::home, "/home/u"},
      {{{"XDG_RUNTIME_DIR", "/run/user/1"}}, BaseDirectory::runtime, "/run/user/1"},
      {{{"HOME", "/home/u"}}, BaseDirectory::runtime, "unknown path"},
      {{{"TMPDIR", "/var/tmp"}}, BaseDirectory::temp, "/var/tmp"},
      {{}, BaseDirectory::temp, "/tmp"},
      {{{"HOME", "/home/u"}}, BaseDirectory::desktop, "/home/u/Desktop"},
      {{{"HOME", "/home/u"}}, BaseDirectory::download, "unknown path"},
      {{{"HOME", "/home/u"}, {"XDG_DOWNLOAD_DIR", "/dl"}}, BaseDirectory::download, "/dl"},
      {{}, BaseDirectory::resource, "/opt/pelsor"},
  };
  for (const auto& c : cases) {
    // "/opt/pelsor" is the resource folder, which is what BaseDirectory::resource answers in the
    // last case.
    shell::PathResolver paths(id, env(c.vars), "/opt/pelsor");
    // The variable name in the failure message shows which base directory a failing case was
    // about.
    EXPECT_EQ(resolved(paths, c.dir), c.expected) << base_directory_variable(c.dir);
  }
}

// The parser skips comment lines, expands $HOME and turns a backslash-space into a space. When a
// key repeats, the later line wins (Later over Downloads). XDG_VIDEOS_DIR=relative leaves video
// unknown.
TEST(PathResolver, UserFoldersComeFromTheUserDirsFile) {
  fs::path home = fs::path(::testing::TempDir()) / "path-test-home";
  fs::create_directories(home / ".config");
  {
    std::ofstream file(home / ".config" / "user-dirs.dirs");
    file << "# written by xdg-user-dirs-update\n"
            "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
            "XDG_MUSIC_DIR=\"/srv/music\"\n"
            "XDG_DOCUMENTS_DIR=\"$HOME/My\\ Docs\"\n"
            "XDG_DOWNLOAD_DIR=\"$HOME/Later\"\n"
            "XDG_VIDEOS_DIR=relative\n";
  }
  shell::PathResolver paths("io.example", env({{"HOME", home.string()}}));
  EXPECT_EQ(resolved(paths, BaseDirectory::download), (home / "Later").string());
  EXPECT_EQ(resolved(paths, BaseDirectory::audio), "/srv/music");
  EXPECT_EQ(resolved(paths, BaseDirectory::document), (home / "My Docs").string());
  EXPECT_EQ(resolved(paths, BaseDirectory::video), "unknown path");
  fs::remove_all(home);
}

// A user folder that is the home, lies above it, is the root, or holds or is the application's
// data or config folder is treated as unknown, both by resolve and by expand of its variable.
// Links are resolved first, so HomeLink counts as the home. A folder inside the application's
// folder, a sibling under .local/share, or a link to an ordinary folder stays known.
TEST(PathResolver, AUserFolderThatTakesInTheHomeOrTheApplicationsFoldersIsUnknown) {
  const fs::path home = fs::path(::testing::TempDir()) / "path-test-wide-home";
  fs::create_directories(home / ".config");
  fs::create_directories(home / "Real");
  // HomeLink points back at the home, and RealLink points at an ordinary subfolder; the cases show
  // the two are judged by their targets.
  fs::create_directory_symlink(home, home / "HomeLink");
  fs::create_directory_symlink(home / "Real", home / "RealLink");
  struct Case {
    std::string value;  // as user-dirs.dirs writes it
    bool known;
  };
  const Case cases[] = {
      {"$HOME/", false},  // what the user-dirs tool writes once ~/Downloads is deleted
      {"$HOME", false},
      {"$HOME/..", false},
      {"/", false},
      {"$HOME/.local", false},                   // holds the application's data folder
      {"$HOME/.local/share/io.example", false},  // is it
      {"$HOME/.config", false},                  // holds its configuration folder
      {"$HOME/HomeLink", false},                 // the home folder through a link
      {"$HOME/Downloads", true},
      {"$HOME/Real/../Downloads", true},
      {"$HOME/RealLink", true},
      {"$HOME/.local/share/io.example/inbox", true},  // inside the application's own folder
      {"$HOME/.local/share/other", true},
  };
  for (const Case& c : cases) {
    {
      std::ofstream file(home / ".config" / "user-dirs.dirs");
      // The same value goes into both keys, so download and picture must be judged alike.
      file << "XDG_DOWNLOAD_DIR=\"" << c.value << "\"\nXDG_PICTURES_DIR=\"" << c.value << "\"\n";
    }
    // A fresh resolver is built for each case after the file is rewritten.
    shell::PathResolver paths("io.example", env({{"HOME", home.string()}}));
    for (BaseDirectory dir : {BaseDirectory::download, BaseDirectory::picture}) {
      auto folder = paths.resolve(dir);
      EXPECT_EQ(folder.has_value(), c.known) << c.value << " " << base_directory_variable(dir);
      if (!c.known) {
        EXPECT_EQ(folder.error().message, "unknown path");
      }
      EXPECT_EQ(paths.expand(std::string(base_directory_variable(dir)) + "/**").has_value(), c.known) << c.value;
    }
  }
  // The same from the environment, and the home and application folders themselves stay known.
  shell::PathResolver from_env("io.example", env({{"HOME", "/home/u"},
                                                  {"XDG_DOCUMENTS_DIR", "/home/u/"},
                                                  {"XDG_DESKTOP_DIR", "/home"},
                                                  {"XDG_VIDEOS_DIR", "/home/u/Videos"}}));
  EXPECT_EQ(resolved(from_env, BaseDirectory::document), "unknown path");
  EXPECT_EQ(resolved(from_env, BaseDirectory::desktop), "unknown path");
  EXPECT_EQ(resolved(from_env, BaseDirectory::video), "/home/u/Videos");
  EXPECT_EQ(resolved(from_env, BaseDirectory::home), "/home/u");
  EXPECT_EQ(resolved(from_env, BaseDirectory::app_data), "/home/u/.local/share/io.example");
  fs::remove_all(home);
}

TEST(PathResolver, ScopeVariablesNameTheirFolders) {
  // XDG_DOWNLOAD_DIR is set while XDG_RUNTIME_DIR is not, so $RUNTIME cannot resolve and its
  // expand fails below.
  shell::PathResolver paths("io.vantreck.pelsor", env({{"HOME", "/home/u"}, {"XDG_DOWNLOAD_DIR", "/dl"}}));
  EXPECT_EQ(shell::base_directory_from_variable("$APPDATA"), BaseDirectory::app_data);
  EXPECT_EQ(shell::base_directory_from_variable("$APPLOCALDATA"), BaseDirectory::app_local_data);
  // Variables are matched exactly and in upper case; "$appdata" names nothing.
  EXPECT_EQ(shell::base_directory_from_variable("$appdata"), std::nullopt);
  EXPECT_EQ(shell::base_directory_from_variable("$NOPE"), std::nullopt);
  EXPECT_EQ(*paths.expand("$DOWNLOAD"), fs::path("/dl"));
  EXPECT_EQ(*paths.expand("$APPDATA/db/x.sqlite"), fs::path("/home/u/.local/share/io.vantreck.pelsor/db/x.sqlite"));
  // A path with no leading variable comes back unchanged.
  EXPECT_EQ(*paths.expand("/abs/file"), fs::path("/abs/file"));
  EXPECT_EQ(paths.expand("$RUNTIME/x").error().message, "unknown path");
  // Every variable round-trips through its name.
  for (std::string_view name :
       {"$APPCACHE", "$APPCONFIG", "$APPDATA",  "$APPLOCALDATA", "$APPLOG",  "$AUDIO", "$CACHE",    "$CONFIG",
        "$DATA",     "$DESKTOP",   "$DOCUMENT", "$DOWNLOAD",     "$EXE",     "$FONT",  "$HOME",     "$LOCALDATA",
        "$LOG",      "$PICTURE",   "$PUBLIC",   "$RESOURCE",     "$RUNTIME", "$TEMP",  "$TEMPLATE", "$VIDEO"}) {
    // Every variable maps to a directory whose variable spells the same name back, so no two names
    // share one directory here.
    auto dir = shell::base_directory_from_variable(name);
    ASSERT_TRUE(dir) << name;
    EXPECT_EQ(shell::base_directory_variable(*dir), name);
  }
}

// Pages name a base directory by name or by number, scopes by variable: all three name the same
// folder, in the numbering pages rely on.
TEST(PathResolver, BaseDirectoriesHaveOneNameNumberAndVariableEach) {
  struct Spelling {
    std::string_view name;
    std::uint64_t number;
    std::string_view variable;
  };
  // The numbers run 1 to 24 in the order pages use, and the names are the spellings pages send.
  const Spelling spellings[] = {
      {"Audio", 1, "$AUDIO"},
      {"Cache", 2, "$CACHE"},
      {"Config", 3, "$CONFIG"},
      {"Data", 4, "$DATA"},
      {"LocalData", 5, "$LOCALDATA"},
      {"Document", 6, "$DOCUMENT"},
      {"Download", 7, "$DOWNLOAD"},
      {"Picture", 8, "$PICTURE"},
      {"Public", 9, "$PUBLIC"},
      {"Video", 10, "$VIDEO"},
      {"Resource", 11, "$RESOURCE"},
      {"Temp", 12, "$TEMP"},
      {"AppConfig", 13, "$APPCONFIG"},
      {"AppData", 14, "$APPDATA"},
      {"AppLocalData", 15, "$APPLOCALDATA"},
      {"AppCache", 16, "$APPCACHE"},
      {"AppLog", 17, "$APPLOG"},
      {"Desktop", 18, "$DESKTOP"},
      {"Executable", 19, "$EXE"},
      {"Font", 20, "$FONT"},
      {"Home", 21, "$HOME"},
      {"Runtime", 22, "$RUNTIME"},
      {"Template", 23, "$TEMPLATE"},
      {"Log", 24, "$LOG"},
  };
  // The table must cover every base directory, so a new entry in k_base_directories without a
  // spelling here fails at once.
  ASSERT_EQ(std::size(spellings), shell::k_base_directories.size());
  for (const Spelling& s : spellings) {
    auto dir = shell::base_directory_from_name(s.name);
    ASSERT_TRUE(dir) << s.name;
    EXPECT_EQ(shell::base_directory_from_number(s.number), dir) << s.name;
    EXPECT_EQ(shell::base_directory_from_variable(s.variable), dir) << s.name;
    EXPECT_EQ(shell::base_directory_variable(*dir), s.variable) << s.name;
  }
  // 0, 25, 2^32 and the largest value are all refused, so only 1 to 24 name a folder.
  for (std::uint64_t number : {std::uint64_t{0}, std::uint64_t{25}, std::uint64_t{1} << 32, ~std::uint64_t{0}}) {
    EXPECT_EQ(shell::base_directory_from_number(number), std::nullopt) << number;
  }
  // Names are exact: a change of case, a trailing space, the variable form and the plural
  // "Downloads" are all refused.
  for (std::string_view name : {"", "appdata", "APPDATA", "AppData ", "$APPDATA", "Downloads"}) {
    EXPECT_EQ(shell::base_directory_from_name(name), std::nullopt) << name;
  }
}

}  // namespace
