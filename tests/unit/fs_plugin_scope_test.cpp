// The file scope as a page of the program meets it (through the program's own access grants), on
// the display-less backend inside a private HOME: what the fs commands reach, what a pick in a
// dialog grants, and which paths `reveal_item_in_dir` takes.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "shell/core/app/app.h"
#include "shell/plugins/dialog/dialog_plugin.h"
#include "shell/plugins/fs/fs_plugin.h"
#include "shell/plugins/opener/opener_plugin.h"
#include "src/context/create_context.h"
#include "tests/support/files.h"
#include "tests/support/page_caller.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_backend.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using shell::testing::TestBackend;
using Json = nlohmann::json;

using shell::testing::Answer;
using shell::testing::error;
using shell::testing::ok;

// Builds the exact answer the scope check gives for a path outside the file scope. Answers are
// compared whole, so the text must match the path as it was sent, not a resolved form of it.
Answer forbidden(const fs::path& path) { return error("forbidden path: " + path.string()); }

// Commands go through the shared page caller as a page of the loopback server sends them.
class FileScope : public ::testing::Test, protected shell::testing::PageCaller {
 protected:
  // The user's downloads folder as user-dirs.dirs names it.
  void start(const std::string& downloads = "$HOME/Downloads") {
    // Each base folder the tests use is built from home_, and the XDG variables are cleared so
    // nothing points elsewhere. XDG_DOWNLOAD_DIR is unset so that the user-dirs.dirs file written
    // next is what names the downloads folder.
    env_.set("HOME", home_.string())
        .set("XDG_DATA_HOME", std::nullopt)
        .set("XDG_CONFIG_HOME", std::nullopt)
        .set("XDG_CACHE_HOME", std::nullopt)
        .set("XDG_DOWNLOAD_DIR", std::nullopt);
    // With the default argument, downloads lands at downloads_. With "$HOME/" it becomes the home
    // folder itself, which is the case the first test checks.
    shell::testing::write_file(home_ / ".config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"" + downloads + "\"\n");
    // The AppData folder is made ahead of time so commands with an AppData base have a folder to
    // land in.
    fs::create_directories(data_);
    auto backend = std::make_unique<TestBackend>();
    // Ownership of the backend moves into the app at build, so tests reach it through this raw
    // pointer while app_ holds it.
    backend_ = backend.get();
    // Every command then goes out with the "plugin:" prefix from the loopback origin. This is the
    // same origin as the window's URL below, so the access grants meant for that page apply.
    call_through(*backend_, "plugin:", shell::Origin::remote("http://localhost:1430"));
    shell::Builder builder;
    // Only these three plug-ins are registered, so their commands and grants are the only ones a
    // test can reach.
    builder.plugin(shell::fs::init()).plugin(shell::dialog::init()).plugin(shell::opener::init());
    auto app = std::move(builder).build(pelsor::create_context(), std::move(backend));
    ASSERT_TRUE(app) << app.error().message;
    app_ = std::move(*app);
    // Commands are sent as from this window, labelled "main".
    ASSERT_TRUE(app_->create_webview_window({.label = "main", .url = *shell::Url::parse("http://localhost:1430/")}));
  }

  // The user picks `picked` in an open dialog with `args`; gives the dialog's answer.
  Answer pick(Json args, fs::path picked) {
    // send returns the request's number without waiting, because the answer only comes once the
    // dialog below is answered.
    int number = send("dialog|open", std::move(args));
    // The new dialog takes the position equal to the count of dialogs already seen. Pumping until
    // the count exceeds it waits for this dialog to appear, and the same index then answers it.
    const std::size_t index = backend_->file_dialogs().size();
    EXPECT_TRUE(backend_->pump_until([&] { return backend_->file_dialogs().size() > index; }, 5s));
    EXPECT_TRUE(backend_->answer_file_dialog(index, std::vector<fs::path>{std::move(picked)}));
    // On a pick, the answer carries the picked path.
    return answer(number);
  }

  shell::testing::TempDir dir_{"file-scope"};
  // Resolving links in the temporary folder's path keeps every path built from home_ equal to the
  // form the scope check reports in its errors.
  fs::path home_ = fs::canonical(dir_.path);
  // AppData resolves here under the private HOME; start creates it.
  fs::path data_ = home_ / ".local" / "share" / "io.vantreck.pelsor";
  // Matches the default "$HOME/Downloads" that start writes; each test creates the folder itself
  // when it needs it.
  fs::path downloads_ = home_ / "Downloads";
  shell::testing::Env env_;
  TestBackend* backend_ = nullptr;
  std::unique_ptr<shell::App> app_;
};

TEST_F(FileScope, ADownloadsFolderThatIsTheHomeFolderOpensNothing) {
  shell::testing::write_file(home_ / ".ssh" / "id_rsa", "key");
  shell::testing::write_file(home_ / ".bashrc", "# mine\n");
  start("$HOME/");
  // A downloads folder that is the home folder counts as no folder. A relative path under the
  // Download base answers "unknown path" instead of reaching into home.
  EXPECT_EQ(call("fs|read_text_file", {{"path", ".ssh/id_rsa"}, {"options", {{"baseDir", "Download"}}}}),
            error("unknown path"));
  EXPECT_EQ(call("fs|read_text_file", {{"path", (home_ / ".ssh" / "id_rsa").string()}}),
            forbidden(home_ / ".ssh" / "id_rsa"));
  EXPECT_EQ(call("fs|write_text_file",
                 {{"path", (home_ / ".bashrc").string()}, {"data", "evil\n"}, {"options", {{"append", true}}}}),
            forbidden(home_ / ".bashrc"));
  // Checking the contents shows the refused append wrote nothing at all.
  EXPECT_EQ(shell::testing::read_file(home_ / ".bashrc"), "# mine\n");
  // Even listing the home folder is refused.
  EXPECT_EQ(call("fs|read_dir", {{"path", home_.string()}}), forbidden(home_));
  // The application's own folders stay as they were.
  EXPECT_EQ(call("fs|write_text_file", {{"path", "a.txt"}, {"data", "a"}, {"options", {{"baseDir", "AppData"}}}}),
            ok(nullptr));
}

TEST_F(FileScope, AFolderPickedWithoutRecursiveCannotBeMovedOrRemovedWhole) {
  const fs::path docs = home_ / "docs";
  shell::testing::write_file(docs / "a.txt", "a");
  shell::testing::write_file(docs / "sub" / "deep.txt", "deep");
  fs::create_directories(docs / "empty");
  shell::testing::write_file(home_ / "tree" / "sub" / "deep.txt", "deep");
  fs::create_directories(downloads_);
  start();
  // A folder picked without recursive grants the folder and what lies directly in it. The refused
  // read two levels down is the premise for the moves that follow.
  ASSERT_EQ(pick({{"directory", true}}, docs), ok(docs.string()));
  ASSERT_EQ(call("fs|read_text_file", {{"path", (docs / "sub" / "deep.txt").string()}}),
            forbidden(docs / "sub" / "deep.txt"));

  // Renaming sub would carry deep.txt, which the grant does not reach, so the move is refused even
  // though sub itself lies directly in docs.
  EXPECT_EQ(call("fs|rename", {{"oldPath", (docs / "sub").string()}, {"newPath", (downloads_ / "sub").string()}}),
            forbidden(docs / "sub"));
  // Removing docs whole would delete entries the grant does not cover, so it is refused.
  EXPECT_EQ(call("fs|remove", {{"path", docs.string()}, {"options", {{"recursive", true}}}}), forbidden(docs));
  EXPECT_EQ(call("fs|remove", {{"path", (docs / "sub").string()}, {"options", {{"recursive", true}}}}),
            forbidden(docs / "sub"));
  // After the refusals, the nested file is still there.
  EXPECT_EQ(shell::testing::read_file(docs / "sub" / "deep.txt"), "deep");

  // What the grant covers whole still moves: a file, an empty folder, a file removed "recursively".
  EXPECT_EQ(call("fs|rename", {{"oldPath", (docs / "a.txt").string()}, {"newPath", (downloads_ / "a.txt").string()}}),
            ok(nullptr));
  // An empty folder has nothing below it, so it is removed without recursive.
  EXPECT_EQ(call("fs|remove", {{"path", (docs / "empty").string()}}), ok(nullptr));
  // a.txt now lies in downloads_. recursive on a plain file removes just that file.
  EXPECT_EQ(call("fs|remove", {{"path", (downloads_ / "a.txt").string()}, {"options", {{"recursive", true}}}}),
            ok(nullptr));

  // A folder picked with everything below it, and the application's own folders, move whole.
  ASSERT_EQ(pick({{"directory", true}, {"recursive", true}}, home_ / "tree"), ok((home_ / "tree").string()));
  // The recursive pick covers everything under tree, so sub moves with its contents.
  EXPECT_EQ(
      call("fs|rename", {{"oldPath", (home_ / "tree" / "sub").string()}, {"newPath", (downloads_ / "sub").string()}}),
      ok(nullptr));
  EXPECT_EQ(shell::testing::read_file(downloads_ / "sub" / "deep.txt"), "deep");
  EXPECT_EQ(call("fs|remove", {{"path", (downloads_ / "sub").string()}, {"options", {{"recursive", true}}}}),
            ok(nullptr));
  shell::testing::write_file(data_ / "books" / "x" / "y.txt", "y");
  // AppData is in the scope whole, so a folder two levels deep is removed with the page's
  // recursive option.
  EXPECT_EQ(call("fs|remove", {{"path", "books"}, {"options", {{"baseDir", "AppData"}, {"recursive", true}}}}),
            ok(nullptr));
  EXPECT_FALSE(fs::exists(data_ / "books"));
}

TEST_F(FileScope, APickThroughALinkCanBeUsedAsTheDialogAnsweredIt) {
  shell::testing::write_file(home_ / "docs" / "sub" / "deep.txt", "deep");
  fs::create_directory_symlink(home_ / "docs", home_ / "docs-link");
  start();
  const fs::path picked = home_ / "docs-link" / "sub" / "deep.txt";
  // The answer is the path as picked, through the link, not its resolved form.
  ASSERT_EQ(pick(Json::object(), picked), ok(picked.string()));
  EXPECT_EQ(call("fs|read_text_file", {{"path", picked.string()}}), ok("deep"));
  // The grant reaches the file both by the picked path and by the real path the link led to.
  EXPECT_EQ(call("fs|read_text_file", {{"path", (home_ / "docs" / "sub" / "deep.txt").string()}}), ok("deep"));

  // Once the link leads elsewhere, the answer no longer reaches anything: both forms must hold.
  shell::testing::write_file(home_ / "other" / "sub" / "deep.txt", "other");
  // The link is replaced to point at a folder that was never picked, while keeping the same name.
  fs::remove(home_ / "docs-link");
  fs::create_directory_symlink(home_ / "other", home_ / "docs-link");
  // The picked path now resolves into other, so the check against what the path resolves to
  // refuses it. This holds even though its text is the very one the dialog answered.
  EXPECT_EQ(call("fs|read_text_file", {{"path", picked.string()}}), forbidden(picked));
}

TEST_F(FileScope, ReadDirListsANameThatIsNotUtf8WithoutATextNameAndWithItsBytes) {
  start();
  // The lone 0xe9 byte is not valid UTF-8, so this name has no text form.
  shell::testing::write_file(data_ / "list" / "caf\xe9.txt", "x");
  // This name holds the UTF-8 form of U+FFFD, the character a lossy conversion of the first name
  // would give. The test shows the two stay apart.
  shell::testing::write_file(data_ / "list" / "caf\xef\xbf\xbd.txt", "y");
  Answer listed = call("fs|read_dir", {{"path", "list"}, {"options", {{"baseDir", "AppData"}}}});
  ASSERT_TRUE(listed.ok) << listed;
  ASSERT_EQ(listed.value.size(), 2u) << listed;
  // A name that is not valid UTF-8 is listed with a null name and its raw bytes in nameBytes.
  const Json unnamed{{"name", nullptr},
                     {"nameBytes", {99, 97, 102, 0xe9, 46, 116, 120, 116}},
                     {"isFile", true},
                     {"isDirectory", false},
                     {"isSymlink", false}};
  // A valid name carries no nameBytes field.
  const Json named{{"name", "caf\xef\xbf\xbd.txt"}, {"isFile", true}, {"isDirectory", false}, {"isSymlink", false}};
  // read_dir gives no fixed order, so each entry may be at either position.
  EXPECT_TRUE(listed.value[0] == unnamed || listed.value[1] == unnamed) << listed;
  EXPECT_TRUE(listed.value[0] == named || listed.value[1] == named) << listed;
  // The file whose name really holds U+FFFD is the one its listed name opens.
  EXPECT_EQ(call("fs|read_text_file", {{"path", "list/caf\xef\xbf\xbd.txt"}, {"options", {{"baseDir", "AppData"}}}}),
            ok("y"));
}

TEST_F(FileScope, APathWithATrailingSlashNamesAFolder) {
  start();
  shell::testing::write_file(data_ / "a.txt", "a");
  fs::create_directories(data_ / "dir");
  fs::create_symlink(data_ / "dir", data_ / "dir-link");
  const Json app_data{{"baseDir", "AppData"}};
  // Error 20 is the OS's "not a directory". The message holds the joined path with its trailing
  // part, as sent.
  auto not_a_folder = [&](const std::string& name) {
    return error("failed to open " + (data_ / name).string() + ": Not a directory (os error 20)");
  };
  // No command drops the slash to reach the file. Each one refuses, including exists, which could
  // otherwise just answer false.
  for (const char* command : {"read_text_file", "stat", "exists", "read_dir", "remove"}) {
    EXPECT_EQ(call(std::string("fs|") + command, {{"path", "a.txt/"}, {"options", app_data}}), not_a_folder("a.txt/"))
        << command;
  }
  // A trailing "/." also names a folder and is refused the same way.
  EXPECT_EQ(call("fs|read_text_file", {{"path", "a.txt/."}, {"options", app_data}}), not_a_folder("a.txt/."));
  EXPECT_EQ(call("fs|rename", {{"oldPath", "a.txt/"},
                               {"newPath", "b.txt"},
                               {"options", {{"oldPathBaseDir", "AppData"}, {"newPathBaseDir", "AppData"}}}}),
            not_a_folder("a.txt/"));
  // With the slash, the path names the folder behind the link. The removal is refused, and the
  // link is kept, as the check below shows.
  EXPECT_EQ(call("fs|remove", {{"path", "dir-link/"}, {"options", app_data}}), not_a_folder("dir-link/"));
  EXPECT_TRUE(fs::exists(data_ / "a.txt"));
  EXPECT_TRUE(fs::is_symlink(data_ / "dir-link"));

  // On a real folder the trailing slash works as for the plain name.
  EXPECT_EQ(call("fs|read_dir", {{"path", "dir/"}, {"options", app_data}}), ok(Json::array()));
  EXPECT_EQ(call("fs|mkdir", {{"path", "new/"}, {"options", app_data}}), ok(nullptr));
  EXPECT_EQ(call("fs|remove", {{"path", "new/"}, {"options", app_data}}), ok(nullptr));
  EXPECT_EQ(call("fs|read_text_file", {{"path", "a.txt"}, {"options", app_data}}), ok("a"));
}

TEST_F(FileScope, RevealTakesOnlyPathsInTheFileScopeAndSaysTheSameWhetherTheyExistOrNot) {
  shell::testing::write_file(home_ / ".ssh" / "id_rsa", "key");
  start();
  // The list mixes paths that exist and ones that do not, all outside the scope. Each gets the
  // same forbidden answer, so the answer tells nothing of whether a path exists.
  for (const fs::path& path : {fs::path("/"), home_ / ".ssh", home_ / ".ssh" / "id_rsa", home_ / ".nothing",
                               fs::path("/proc/1"), fs::path("/proc/no-such-process")}) {
    EXPECT_EQ(call("opener|reveal_item_in_dir", {{"paths", {path.string()}}}), forbidden(path)) << path;
  }
  // One path outside refuses the whole list before anything is told about the others.
  EXPECT_EQ(call("opener|reveal_item_in_dir", {{"paths", {(data_ / "missing.epub").string(), "/etc"}}}),
            forbidden("/etc"));
  // Only a path inside the scope learns that it is missing, through path_not_found.
  EXPECT_EQ(call("opener|reveal_item_in_dir", {{"paths", {(data_ / "missing.epub").string()}}}),
            error(shell::opener::path_not_found((data_ / "missing.epub").string())));
}

}  // namespace
