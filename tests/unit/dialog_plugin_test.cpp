// The dialog, opener and shell commands as a page of the program sends them (through the
// program's own access grants), on the display-less backend: what reaches the dialogs, what the
// answers are, what a pick grants, and which arguments and addresses are refused before anything
// is shown or opened.

#include <gtest/gtest.h>

#include <filesystem>

#include "shell/core/access/path_grants.h"
#include "shell/core/app/app.h"
#include "shell/plugins/dialog/dialog_plugin.h"
#include "shell/plugins/opener/opener_plugin.h"
#include "shell/plugins/opener/url_scope.h"
#include "shell/plugins/system-shell/system_shell_plugin.h"
#include "src/context/create_context.h"
#include "tests/support/files.h"
#include "tests/support/page_caller.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_backend.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using shell::FileDialog;
using shell::MessageDialogButtons;
using shell::MessageDialogKind;
using shell::PathGrants;
using shell::testing::TestBackend;
using Json = nlohmann::json;

using shell::testing::Answer;
using shell::testing::error;
using shell::testing::ok;

// Commands go through the shared page caller as a page of the loopback server sends them.
class PageDialogs : public ::testing::Test, protected shell::testing::PageCaller {
 protected:
  void SetUp() override {
    auto backend = std::make_unique<TestBackend>();
    backend_ = backend.get();
    // The inherited page caller is set to send through this backend. It prefixes command names
    // with "plugin:" and sends them as the page at this origin would.
    call_through(*backend_, "plugin:", shell::Origin::remote("http://localhost:1430"));
    shell::Builder builder;
    builder.plugin(shell::system_shell::init()).plugin(shell::dialog::init()).plugin(shell::opener::init());
    // The program's own context is used, so the calls pass through its real access grants and
    // scopes.
    auto app = std::move(builder).build(pelsor::create_context(), std::move(backend));
    ASSERT_TRUE(app) << app.error().message;
    app_ = std::move(*app);
    // The window is labelled "main", which the dialogs report as their owner.
    ASSERT_TRUE(app_->create_webview_window({.label = "main", .url = *shell::Url::parse("http://localhost:1430/")}));
  }

  // Sends a message command, waits for its dialog, dismisses it and gives the dialog and answer.
  std::pair<shell::MessageDialog, Answer> show_message(const std::string& command, Json args, bool accept) {
    // send returns the call's number without waiting for the answer. The dialog count is read
    // right after, and the first dialog beyond it belongs to this command.
    int number = send(command, std::move(args));
    const std::size_t index = backend_->dialogs().size();
    EXPECT_TRUE(backend_->pump_until([&] { return backend_->dialogs().size() > index; }, 5s));
    shell::MessageDialog shown = backend_->dialogs().at(index);
    // The answer only arrives once the dialog is dismissed, so it is read last.
    EXPECT_TRUE(backend_->dismiss_dialog(index, accept));
    return {shown, answer(number)};
  }

  // Sends a file command, waits for its dialog, answers it with `picked` and gives the dialog and
  // the answer.
  std::pair<FileDialog, Answer> pick(const std::string& command, Json args,
                                     std::optional<std::vector<fs::path>> picked) {
    int number = send(command, std::move(args));
    const std::size_t index = backend_->file_dialogs().size();
    EXPECT_TRUE(backend_->pump_until([&] { return backend_->file_dialogs().size() > index; }, 5s));
    FileDialog shown = backend_->file_dialogs().at(index);
    // A picked value of nullopt stands for the user cancelling the dialog.
    EXPECT_TRUE(backend_->answer_file_dialog(index, std::move(picked)));
    return {shown, answer(number)};
  }

  // The grants live in app state behind a shared_ptr. The reference points at that shared object,
  // so what each pick adds stays visible to later checks.
  PathGrants& grants() { return *app_->state<std::shared_ptr<PathGrants>>(); }

  TestBackend* backend_ = nullptr;
  std::unique_ptr<shell::App> app_;
};

TEST_F(PageDialogs, MessageAskAndConfirmShowModalDialogsAndAnswerNullOrTheChoice) {
  auto [message, message_answer] =
      show_message("dialog|message", {{"message", "Saved."}, {"title", "Library"}, {"okButtonLabel", "Fine"}}, true);
  EXPECT_EQ(message.text, "Saved.");
  EXPECT_EQ(message.title, "Library");
  EXPECT_EQ(message.kind, MessageDialogKind::info);
  EXPECT_EQ(message.buttons, MessageDialogButtons::ok);
  EXPECT_EQ(message.ok_label, "Fine");
  EXPECT_EQ(message.owner, "main");
  // message answers null, whichever way it is dismissed.
  EXPECT_EQ(message_answer, ok(nullptr));

  auto [ask, ask_yes] = show_message("dialog|ask",
                                     {{"message", "Delete?"},
                                      {"kind", "warning"},
                                      {"okButtonLabel", "Delete"},
                                      {"cancelButtonLabel", "Keep"},
                                      {"unknown", 1}},
                                     true);
  EXPECT_EQ(ask.title, "Pelsor") << "the application's name stands in for a missing title";
  EXPECT_EQ(ask.kind, MessageDialogKind::warning);
  // ask shows yes/no buttons, while confirm below shows ok/cancel. Both answer true when accepted
  // and false when not.
  EXPECT_EQ(ask.buttons, MessageDialogButtons::yes_no);
  EXPECT_EQ(ask.ok_label, "Delete");
  EXPECT_EQ(ask.cancel_label, "Keep");
  EXPECT_EQ(ask_yes, ok(true));
  EXPECT_EQ(show_message("dialog|ask", {{"message", "Delete?"}}, false).second, ok(false));

  auto [confirm, confirm_no] = show_message("dialog|confirm", {{"message", "Leave?"}, {"kind", "error"}}, false);
  EXPECT_EQ(confirm.kind, MessageDialogKind::error);
  EXPECT_EQ(confirm.buttons, MessageDialogButtons::ok_cancel);
  // Without an okButtonLabel argument, no ok label is set.
  EXPECT_FALSE(confirm.ok_label);
  EXPECT_EQ(confirm_no, ok(false));
  EXPECT_EQ(show_message("dialog|confirm", {{"message", "Leave?"}}, true).second, ok(true));
}

TEST_F(PageDialogs, WrongArgumentsAreRefusedBeforeAnyDialogShows) {
  const std::string filters_reason = "expected a list of {name: string, extensions: [string]} objects";
  struct Case {
    std::string command;
    Json args;
    std::string error;
  };
  // Every error has the form "invalid args `key` for command `name`: reason" and is compared by
  // prefix.
  const Case cases[] = {
      {"message", Json::object(),
       "invalid args `message` for command `message`: command message missing required key message"},
      {"ask", {{"message", 3}}, "invalid args `message` for command `ask`: type must be string, but is number"},
      {"confirm",
       {{"message", "m"}, {"kind", "fatal"}},
       "invalid args `kind` for command `confirm`: expected \"info\", \"warning\" or \"error\""},
      {"message",
       {{"message", "m"}, {"title", true}},
       "invalid args `title` for command `message`: type must be string, but is boolean"},
      {"ask",
       {{"message", "m"}, {"cancelButtonLabel", 1}},
       "invalid args `cancelButtonLabel` for command `ask`: type must be string, but is number"},
      {"open",
       {{"multiple", "yes"}},
       "invalid args `multiple` for command `open`: type must be boolean, but is string"},
      {"open", {{"recursive", 1}}, "invalid args `recursive` for command `open`: type must be boolean, but is number"},
      {"open", {{"filters", Json::object()}}, "invalid args `filters` for command `open`: " + filters_reason},
      {"open", {{"filters", {{{"name", "Books"}}}}}, "invalid args `filters` for command `open`: " + filters_reason},
      {"save",
       {{"filters", {{{"name", "Books"}, {"extensions", {"epub", 5}}}}}},
       "invalid args `filters` for command `save`: " + filters_reason},
      {"save",
       {{"defaultPath", 5}},
       "invalid args `defaultPath` for command `save`: type must be string, but is number"},
  };
  for (const Case& c : cases) {
    Answer got = call("dialog|" + c.command, c.args);
    ASSERT_FALSE(got.ok) << c.command << " " << c.args;
    EXPECT_TRUE(got.value.get<std::string>().starts_with(c.error)) << got.value;
  }
  // No refused call reached either kind of dialog.
  EXPECT_TRUE(backend_->dialogs().empty());
  EXPECT_TRUE(backend_->file_dialogs().empty());
}

TEST_F(PageDialogs, WhatTheUserPicksIsAnsweredAndGrantedResolved) {
  shell::testing::TempDir home("page-dialogs");
  // Canonical paths are used where the test compares against what the grants resolve to. home.path
  // is used where it wants the path exactly as the user picked it.
  const fs::path books = fs::canonical(home.path) / "books";
  shell::testing::write_file(books / "a.epub", "a");
  shell::testing::write_file(books / "deep" / "b.epub", "b");
  shell::testing::write_file(home.path / "other" / "c.epub", "c");
  // "link" is a directory symlink to books, so a pick made through it has two forms: as picked,
  // and resolved.
  fs::create_directory_symlink(books, home.path / "link");
  const fs::path drafts = fs::canonical(home.path) / "drafts";
  fs::create_directory(drafts);

  auto [shown, file] = pick("dialog|open",
                            {{"title", "Add a book"},
                             {"defaultPath", books.string()},
                             {"filters", {{{"name", "Books"}, {"extensions", {"epub", "pdf"}}}}}},
                            std::vector<fs::path>{home.path / "link" / "a.epub"});
  EXPECT_EQ(shown.mode, FileDialog::Mode::open);
  EXPECT_EQ(shown.title, "Add a book");
  EXPECT_EQ(shown.default_path, books);
  EXPECT_EQ(shown.filters, (std::vector<shell::FileFilter>{{"Books", {"epub", "pdf"}}}));
  EXPECT_FALSE(shown.multiple);
  EXPECT_FALSE(shown.directory);
  EXPECT_EQ(shown.owner, "main");
  // The answer gives the path as picked, through the link, while the grants cover both that path
  // and the resolved one.
  EXPECT_EQ(file, ok((home.path / "link" / "a.epub").string())) << "the pick as the user made it";
  EXPECT_TRUE(grants().allows(books / "a.epub")) << "granted where the link leads";
  EXPECT_TRUE(grants().allows(home.path / "link" / "a.epub")) << "and as picked";
  // Picking a file grants that file only and nothing beside it.
  EXPECT_FALSE(grants().allows(books / "deep" / "b.epub"));

  // Picking a folder without recursive grants its direct entries: books/deep is allowed, but
  // books/deep/b.epub is not.
  auto [folder_dialog, folder] = pick("dialog|open", {{"directory", true}}, std::vector<fs::path>{books});
  EXPECT_TRUE(folder_dialog.directory);
  EXPECT_EQ(folder, ok(books.string()));
  EXPECT_TRUE(grants().allows(books / "deep"));
  EXPECT_FALSE(grants().allows(books / "deep" / "b.epub")) << "without `recursive`, the direct entries only";

  // With recursive and multiple set, the answer is a list and everything beneath each picked
  // folder is granted.
  auto [several_dialog, several] = pick("dialog|open", {{"directory", true}, {"recursive", true}, {"multiple", true}},
                                        std::vector<fs::path>{books / "deep", home.path / "other"});
  EXPECT_TRUE(several_dialog.multiple);
  EXPECT_EQ(several, ok(Json::array({(books / "deep").string(), (home.path / "other").string()})));
  EXPECT_TRUE(grants().allows(books / "deep" / "b.epub"));
  EXPECT_TRUE(grants().allows(fs::canonical(home.path / "other" / "c.epub")));

  // A cancelled pick answers null.
  EXPECT_EQ(pick("dialog|open", {{"multiple", true}}, std::nullopt).second, ok(nullptr)) << "cancelled";

  // save ignores multiple and cuts a relative default path down to its file name. The picked path
  // runs through link and "..". It is answered exactly as given, while the grant is made for the
  // resolved file, even though that file does not exist yet.
  auto [save_dialog, saved] = pick("dialog|save", {{"defaultPath", "../notes.txt"}, {"multiple", true}},
                                   std::vector<fs::path>{home.path / "link" / ".." / "drafts" / "notes.txt"});
  EXPECT_EQ(save_dialog.mode, FileDialog::Mode::save);
  EXPECT_EQ(save_dialog.default_path, fs::path("notes.txt")) << "a relative path proposes its name only";
  EXPECT_FALSE(save_dialog.multiple);
  EXPECT_EQ(saved, ok((home.path / "link" / ".." / "drafts" / "notes.txt").string()));
  EXPECT_TRUE(grants().allows(drafts / "notes.txt")) << "a file yet to be written";
  EXPECT_FALSE(grants().allows(drafts / "notes.txt.bak"));
  EXPECT_EQ(pick("dialog|save", Json::object(), std::nullopt).second, ok(nullptr));
}

TEST(OpenerScope, TheProgramsScopeAllowsWebMailAndPhoneAddressesOnly) {
  // The app is built without plugins. Only the "opener" global scope from the program's context is
  // read.
  auto app = shell::Builder().build(pelsor::create_context(), std::make_unique<TestBackend>());
  ASSERT_TRUE(app) << app.error().message;
  const std::vector<const shell::ResolvedScope*> scopes{(*app)->global_scope("opener")};
  ASSERT_NE(scopes[0], nullptr);
  // Schemes are compared in lower case; a web address needs a host.
  for (std::string_view url : {"https://vantreck.com/a?b#c", "http://localhost:1430/", "mailto:noor@example.com",
                               "tel:+441234", "http://x/../../etc/passwd", "HTTPS://VANTRECK.COM", "Http://x",
                               "MAILTO:noor@example.com", "https://[::1]:8080/", "https://u@vantreck.com"}) {
    // Web addresses need a host. Upper-case schemes, user info, ports, IPv6 hosts and ".."
    // segments are still allowed.
    EXPECT_TRUE(shell::opener::url_allowed(scopes, url)) << url;
  }
  for (std::string_view url :
       {"", "file:///etc/passwd", "javascript:alert(1)", "FILE:///etc/passwd", " https://vantreck.com",
        "ftp://vantreck.com", "trecvant://x", "data:text/html,x", "https:/x", "sms:123", "https://", "HTTPS://",
        "https:///etc/passwd", "http://?q", "https://u@:443/", "https://#x"}) {
    // Refused: an empty string, other schemes, a leading space, a missing or empty host, and a
    // path or fragment with no host.
    EXPECT_FALSE(shell::opener::url_allowed(scopes, url)) << url;
  }

  // The address is opened in the form it was judged in.
  EXPECT_EQ(shell::opener::with_lower_scheme("HTTPS://VANTRECK.COM/A?B"), "https://VANTRECK.COM/A?B");
  EXPECT_EQ(shell::opener::with_lower_scheme("Tel:+44"), "tel:+44");
  // Text with no valid scheme comes back unchanged: empty text, no colon, a scheme that starts
  // with a digit or a slash, or one that contains a space.
  for (std::string_view text : {"", "no scheme", "1A:b", "/Abs:x", "A B:c"}) {
    EXPECT_EQ(shell::opener::with_lower_scheme(text), text);
  }

  const shell::ResolvedScope with_deny{{Json{{"url", "https://*"}}, Json("https://*"), Json{{"path", "*"}}},
                                       {Json{{"url", "https://ads.*"}}}};
  EXPECT_TRUE(shell::opener::url_allowed({&with_deny}, "https://vantreck.com"));
  EXPECT_FALSE(shell::opener::url_allowed({&with_deny}, "https://ads.example"));
  EXPECT_FALSE(shell::opener::url_allowed({&with_deny}, "http://vantreck.com")) << "entries of another form count not";
  // An empty list of scopes allows nothing.
  EXPECT_FALSE(shell::opener::url_allowed({}, "https://vantreck.com"));
}

TEST_F(PageDialogs, OpenerAndShellRefuseWhatTheyMayNotOpen) {
  shell::testing::TempDir home("page-opener");
  // Naming a program to open with is refused with this same message by both plugins.
  const std::string with = std::string(shell::opener::k_named_program_refused);
  const std::string missing = (home.path / "missing.epub").string();
  struct Case {
    std::string command;
    Json args;
    Answer expected;
  };
  // Each case pins the whole answer. Address checks happen before anything is opened, and a path
  // list for reveal_item_in_dir must be non-empty and absolute. The home folder was never granted,
  // so it is the first path reported as forbidden.
  const Case cases[] = {
      {"opener|open_url", {{"url", "file:///etc/passwd"}}, error(shell::opener::url_not_allowed("file:///etc/passwd"))},
      {"opener|open_url", {{"url", "https://vantreck.com"}, {"with", "firefox"}}, error(with)},
      {"opener|open_url",
       {{"url", 7}},
       error("invalid args `url` for command `open_url`: type must be string, but is number")},
      {"opener|reveal_item_in_dir",
       {{"paths", {"books/a.epub"}}},
       error("invalid args `paths` for command `reveal_item_in_dir`: every path must be absolute")},
      {"opener|reveal_item_in_dir",
       {{"paths", Json::array()}},
       error("invalid args `paths` for command `reveal_item_in_dir`: the list is empty")},
      {"opener|reveal_item_in_dir",
       {{"paths", {home.path.string(), missing}}},
       error("forbidden path: " + home.path.string())},
      {"shell|open",
       {{"path", "file:///etc/passwd"}},
       error(shell::system_shell::open_not_allowed("file:///etc/passwd"))},
      {"shell|open", {{"path", "https://"}}, error(shell::system_shell::open_not_allowed("https://"))},
      {"shell|open", {{"path", "mailto:"}}, error(shell::system_shell::open_not_allowed("mailto:"))},
      {"shell|open", {{"path", "/usr/bin/xterm"}}, error(shell::system_shell::open_not_allowed("/usr/bin/xterm"))},
      {"shell|open", {{"path", "https://vantreck.com"}, {"with", "firefox"}}, error(with)},
      {"shell|open",
       {{"url", "https://vantreck.com"}},
       error("invalid args `path` for command `open`: command open missing required key path")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call(c.command, c.args), c.expected) << c.command << " " << c.args;
  }
}

}  // namespace
