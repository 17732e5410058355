// The fs commands sent by a real page in WebKitGTK, with the program's own access tables and
// scope, inside a private HOME.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "shell/plugins/fs/fs_plugin.h"
#include "shell/plugins/resources/resources_plugin.h"
#include "tests/gui/gui_support.h"
#include "tests/gui/main_page.h"
#include "tests/gui/page_server.h"
#include "tests/support/files.h"
#include "tests/support/scoped_env.h"

namespace {

namespace fs = std::filesystem;
using namespace shell;
using namespace shell::testing;
using linux_gtk::GtkWebviewWindow;
using Json = nlohmann::json;

// Page helpers besides the shared `call`.
const std::string k_prelude = k_page_call + R"(
const ipc = window.__PELSOR_IPC__;
const bytes_of = (buffer) => Array.from(new Uint8Array(buffer));
const with_args = (args) => ({headers: {args: JSON.stringify(args)}});
)";

// Runs `body` (which may use k_prelude's helpers and DATA, the app-data folder) in a page of the
// main window of an app with the fs plug-in.
void with_page(const std::function<void(App&, WebKitWebView*, const fs::path&)>& body) {
  // Every user folder is placed inside this temporary home, so the fs commands and their base
  // directories resolve only within it.
  TempDir home("fs-gui");
  Env env;
  env.set("HOME", home.path.string());
  env.set("XDG_DATA_HOME", (home.path / "data").string());
  env.set("XDG_CONFIG_HOME", (home.path / "config").string());
  env.set("XDG_CACHE_HOME", (home.path / "cache").string());
  env.set("XDG_DOWNLOAD_DIR", (home.path / "Downloads").string());
  // The folder the tests call DATA. It is created beforehand so commands that write into it, or
  // watch it, find it already there.
  const fs::path data = home.path / "data" / "io.vantreck.pelsor";
  fs::create_directories(data);
  PageServer server(std::map<std::string, std::string>{{"/", "<!doctype html><title>fs</title><p>fs</p>"}});
  const std::string url = server.url("localhost", "/");

  Builder builder;
  // resources provides the close command that the page uses to release file handles and line
  // readers.
  builder.plugin(shell::fs::init()).plugin(resources::init());
  run_main_page(std::move(builder), url, [&](App& app, GtkWebviewWindow& main) { body(app, main.web_view(), data); });
}

Json run(WebKitWebView* view, const fs::path& data, const std::string& script) {
  // The data path is JSON-encoded so it becomes a quoted, escaped JavaScript string literal.
  // Scripts get 30 s because some stream large files.
  auto answer = call_js(view, k_prelude + "const DATA = " + Json(data.string()).dump() + ";\n" + script, 30s);
  // A failed script is recorded as a non-fatal failure and yields a null Json, so the test's later
  // lookups still run and report their own mismatches.
  EXPECT_TRUE(answer) << answer.error().message;
  return answer ? *answer : Json();
}

TEST(FsGui, APageWritesReadsAndArrangesFilesInsideItsScope) {
  with_page([](App&, WebKitWebView* view, const fs::path& data) {
    // write_file sends its bytes as the request body and its arguments in an args header built by
    // with_args.
    auto out = run(view, data, R"(
      const out = {};
      out.mkdir = await call('plugin:fs|mkdir', {path: 'books/new', options: {baseDir: 14, recursive: true}});
      out.write = await call('plugin:fs|write_file', new Uint8Array([0, 1, 2, 255, 10, 13]),
                             with_args({path: 'books/a.bin', options: {baseDir: 'AppData'}}));
      const back = await ipc.invoke('plugin:fs|read_file', {path: DATA + '/books/a.bin'});
      out.bytes = back instanceof ArrayBuffer ? bytes_of(back) : back;
      await ipc.invoke('plugin:fs|write_text_file', {path: DATA + '/books/t.txt', data: 'h\u00e9llo\nw\u00f6rld'});
      await ipc.invoke('plugin:fs|write_text_file', {path: DATA + '/books/t.txt', data: '!', options: {append: true}});
      out.text = await call('plugin:fs|read_text_file', {path: DATA + '/books/t.txt'});
      out.createNew = await call('plugin:fs|write_text_file', {path: DATA + '/books/t.txt', data: 'x', options: {createNew: true}});
      const stat = (await call('plugin:fs|stat', {path: DATA + '/books/t.txt'})).value;
      out.stat = [stat.isFile, stat.isDirectory, stat.size, stat.readonly, stat.nlink, typeof stat.mtime];
      out.dir = (await ipc.invoke('plugin:fs|read_dir', {path: DATA + '/books'}))
                    .map((e) => e.name + ':' + (e.isDirectory ? 'dir' : 'file')).sort();
      out.rename = await call('plugin:fs|rename', {oldPath: DATA + '/books/a.bin', newPath: 'books/b.bin',
                                         options: {newPathBaseDir: 14}});
      out.copy = await call('plugin:fs|copy_file', {fromPath: DATA + '/books/b.bin', toPath: DATA + '/books/c.bin'});
      out.truncate = await call('plugin:fs|truncate', {path: DATA + '/books/c.bin', len: 2});
      out.copied = bytes_of(await ipc.invoke('plugin:fs|read_file', {path: DATA + '/books/c.bin'}));
      out.exists = [await ipc.invoke('plugin:fs|exists', {path: DATA + '/books/a.bin'}),
                    await ipc.invoke('plugin:fs|exists', {path: DATA + '/books/b.bin'})];
      out.removeFull = await call('plugin:fs|remove', {path: DATA + '/books'});
      out.remove = await call('plugin:fs|remove', {path: DATA + '/books', options: {recursive: true}});
      out.gone = await ipc.invoke('plugin:fs|exists', {path: DATA + '/books'});
      return out;
    )");
    EXPECT_EQ(out["mkdir"], ok(nullptr));
    EXPECT_EQ(out["write"], ok(nullptr));
    EXPECT_EQ(out["bytes"], Json::array({0, 1, 2, 255, 10, 13}));
    // The text is written first and then '!' is appended, so both writes must be in the file.
    EXPECT_EQ(out["text"], ok("h\u00e9llo\nw\u00f6rld!"));
    // createNew refuses because t.txt already exists.
    EXPECT_EQ(out["createNew"]["ok"], false);
    EXPECT_EQ(out["stat"], Json::array({true, false, 14, false, 1, "number"}));
    // The listing is taken before the rename, so it still contains a.bin. It is sorted on the page
    // so order does not matter.
    EXPECT_EQ(out["dir"], Json::array({"a.bin:file", "new:dir", "t.txt:file"}));
    EXPECT_EQ(out["rename"], ok(nullptr));
    EXPECT_EQ(out["copy"], ok(nullptr));
    EXPECT_EQ(out["truncate"], ok(nullptr));
    // c.bin is a copy of the renamed file truncated to 2 bytes, which keeps the first two bytes, 0
    // and 1.
    EXPECT_EQ(out["copied"], Json::array({0, 1}));
    // After the rename, the old name is gone and the new name exists.
    EXPECT_EQ(out["exists"], Json::array({false, true}));
    // remove without recursive fails on a folder that still has entries.
    EXPECT_EQ(out["removeFull"]["ok"], false);
    EXPECT_EQ(out["remove"], ok(nullptr));
    EXPECT_EQ(out["gone"], false);
  });
}

TEST(FsGui, PathsOutsideTheScopeAndBadArgumentsAreRefused) {
  with_page([](App&, WebKitWebView* view, const fs::path& data) {
    TempDir outside("fs-gui-outside");
    write_file(outside.path / "secret", "secret");
    // The link lies inside DATA but points outside the scope. The refusal must name the link's own
    // path.
    fs::create_symlink(outside.path / "secret", data / "link");
    // The lone byte 0xE9 is not valid UTF-8, so read_text_file must fail on it.
    write_file(data / "latin1.txt", "caf\xe9");
    const std::string secret = (outside.path / "secret").string();
    auto out = run(view, data, "const SECRET = " + Json(secret).dump() + ";\n" + R"(
      return {
        outside: await call('plugin:fs|read_file', {path: SECRET}),
        outsideMissing: await call('plugin:fs|read_file', {path: SECRET + '-missing'}),
        linkToOutside: await call('plugin:fs|read_text_file', {path: DATA + '/link'}),
        dotDotEscape: await call('plugin:fs|write_text_file', {path: DATA + '/../../escape', data: 'x'}),
        relativeWithoutBase: await call('plugin:fs|read_file', {path: 'relative.txt'}),
        unknownBase: await call('plugin:fs|read_file', {path: 'x', options: {baseDir: 'Nowhere'}}),
        pathNotText: await call('plugin:fs|read_file', {path: 7}),
        notUtf8: await call('plugin:fs|read_text_file', {path: DATA + '/latin1.txt'}),
        bytesInJson: await call('plugin:fs|write_file', {path: DATA + '/x', data: [1]}),
        unknownCommand: await call('plugin:fs|scope-app-recursive', {}),
        ungrantedCommand: await call('plugin:fs|size', {path: DATA + '/latin1.txt'}),
      };
    )");
    // outsideMissing is refused before any existence check, and dotDotEscape is reported with its
    // unnormalized path.
    expect_members(
        out,
        {
            {"outside", error("forbidden path: " + secret)},
            {"outsideMissing", error("forbidden path: " + secret + "-missing")},
            {"linkToOutside", error("forbidden path: " + (data / "link").string())},
            {"dotDotEscape", error("forbidden path: " + (data / ".." / ".." / "escape").string())},
            {"relativeWithoutBase", error("forbidden path: relative.txt")},
            {"unknownBase",
             error("invalid args `options` for command `read_file`: unknown base directory \"Nowhere\"")},
            {"pathNotText", error("invalid args `path` for command `read_file`: type must be string, but is number")},
            {"notUtf8",
             error("failed to read " + (data / "latin1.txt").string() + ": stream did not contain valid UTF-8")},
            {"bytesInJson",
             error("invalid args `data` for command `write_file`: the bytes must be sent as the request body")},
            {"unknownCommand", error("Command plugin:fs|scope-app-recursive not found")},
            {"ungrantedCommand", error("Command plugin:fs|size not allowed by ACL")},
        });
    // data/../.. is the temporary home, so no escape file may appear there.
    EXPECT_FALSE(fs::exists(data.parent_path().parent_path() / "escape"));
    // The file outside the scope is left unchanged.
    EXPECT_EQ(shell::testing::read_file(outside.path / "secret"), "secret");
  });
}

TEST(FsGui, LinesOfALargeFileAndHandlesWithSeek) {
  with_page([](App&, WebKitWebView* view, const fs::path& data) {
    {
      // The stream is closed at the end of this block, before the page reads the file.
      std::ofstream big(data / "big.txt");
      // Even lines end in LF and odd lines in CRLF, and "last" has no newline, which gives 200001
      // lines. The page counts as bad any of the first 200000 lines that isn't exactly "line i",
      // so a left-over CR is caught.
      for (int i = 0; i < 200000; ++i) big << "line " << i << (i % 2 ? "\r\n" : "\n");
      big << "last";
    }
    // read_text_file_lines returns a resource id, and each _next call returns a batch with a done
    // flag. batches > 1 shows that the file came back in more than one batch.
    auto out = run(view, data, R"(
      const out = {};
      const rid = await ipc.invoke('plugin:fs|read_text_file_lines', {path: DATA + '/big.txt'});
      let count = 0, batches = 0, first = null, last = null, bad = 0;
      for (;;) {
        const batch = await ipc.invoke('plugin:fs|read_text_file_lines_next', {rid});
        batches++;
        for (const line of batch.lines) {
          if (first === null) first = line;
          if (count < 200000 && line !== 'line ' + count) bad++;
          last = line;
          count++;
        }
        if (batch.done) break;
      }
      out.lines = [count, first, last, bad, batches > 1];
      await ipc.invoke('plugin:resources|close', {rid});

      const h = await ipc.invoke('plugin:fs|create', {path: DATA + '/h.bin'});
      out.written = await ipc.invoke('plugin:fs|write', new Uint8Array([1, 2, 3, 4, 5, 6, 7, 8]), with_args({rid: h}));
      out.seekStart = await ipc.invoke('plugin:fs|seek', {rid: h, offset: 2, whence: 0});
      await ipc.invoke('plugin:fs|ftruncate', {rid: h, len: 6});
      out.size = (await ipc.invoke('plugin:fs|fstat', {rid: h})).size;
      await ipc.invoke('plugin:resources|close', {rid: h});
      const r = await ipc.invoke('plugin:fs|open', {path: DATA + '/h.bin', options: {read: true}});
      out.seekEnd = await ipc.invoke('plugin:fs|seek', {rid: r, offset: -3, whence: 2});
      out.tail = bytes_of(await ipc.invoke('plugin:fs|read', {rid: r, len: 10}));
      out.eof = bytes_of(await ipc.invoke('plugin:fs|read', {rid: r, len: 10}));
      out.readOnlyWrite = await call('plugin:fs|write', new Uint8Array([9]), with_args({rid: r}));
      out.badWhence = await call('plugin:fs|seek', {rid: r, offset: 0, whence: 3});
      await ipc.invoke('plugin:resources|close', {rid: r});
      out.closed = await call('plugin:fs|read', {rid: r, len: 1});
      return out;
    )");
    EXPECT_EQ(out["lines"], Json::array({200001, "line 0", "last", 0, true}));
    // create gives a handle, and the eight bytes arrive as the request body.
    EXPECT_EQ(out["written"], 8);
    // Seeking 2 from the start returns the new position, 2.
    EXPECT_EQ(out["seekStart"], 2);
    // ftruncate through the handle cuts the file to 6 bytes, and fstat on the same handle sees it.
    EXPECT_EQ(out["size"], 6);
    // Seeking -3 from the end of a 6-byte file lands at 3.
    EXPECT_EQ(out["seekEnd"], 3);
    // Asking for 10 bytes returns only the 3 that remain, 4, 5 and 6.
    EXPECT_EQ(out["tail"], Json::array({4, 5, 6}));
    // A read at the end of the file gives an empty buffer rather than an error.
    EXPECT_EQ(out["eof"], Json::array());
    // The handle was opened with read only, so writing through it fails with the operating
    // system's bad-descriptor error.
    EXPECT_EQ(out["readOnlyWrite"], error("Bad file descriptor (os error 9)"));
    EXPECT_EQ(out["badWhence"],
              error("invalid args `whence` for command `seek`: expected 0 (start), 1 (current) or 2 (end)"));
    // The handle was closed, so its id no longer works for reads.
    EXPECT_EQ(out["closed"]["ok"], false);
  });
}

TEST(FsGui, WatchedChangesReachThePagesChannel) {
  with_page([](App&, WebKitWebView* view, const fs::path& data) {
    // seen() waits for an event of the given kind whose paths, joined with '|', match. A rename
    // carries both the old and the new path. It has no limit of its own and relies on the 30 s
    // script timeout.
    auto out = run(view, data, R"(
      const events = [];
      const seen = (want) => new Promise((resolve) => {
        const check = () => events.some((e) => e.kind === want[0] && e.paths.join('|') === want[1])
                              ? resolve(true) : setTimeout(check, 20);
        check();
      });
      const channel = new ipc.Channel((e) => events.push(e));
      const rid = await ipc.invoke('plugin:fs|watch', {paths: ['.'], onEvent: channel,
                                                      options: {baseDir: 14, recursive: true}});
      await ipc.invoke('plugin:fs|mkdir', {path: DATA + '/sub'});
      await seen(['create', DATA + '/sub']);
      await ipc.invoke('plugin:fs|write_text_file', {path: DATA + '/sub/a.txt', data: 'a', options: {append: true}});
      await seen(['create', DATA + '/sub/a.txt']);
      await ipc.invoke('plugin:fs|rename', {oldPath: DATA + '/sub/a.txt', newPath: DATA + '/sub/b.txt'});
      await seen(['rename', DATA + '/sub/a.txt|' + DATA + '/sub/b.txt']);
      await ipc.invoke('plugin:fs|remove', {path: DATA + '/sub/b.txt'});
      await seen(['remove', DATA + '/sub/b.txt']);
      const out = {refused: await call('plugin:fs|watch', {paths: ['/etc'], onEvent: channel})};
      out.unwatch = await call('plugin:fs|unwatch', {rid});
      out.again = await call('plugin:fs|unwatch', {rid});
      const before = events.length;
      await ipc.invoke('plugin:fs|mkdir', {path: DATA + '/later'});
      await new Promise((resolve) => setTimeout(resolve, 300));
      out.after = events.length - before;
      return out;
    )");
    // A watch outside the scope is refused even with a valid channel.
    EXPECT_EQ(out["refused"], error("forbidden path: /etc"));
    EXPECT_EQ(out["unwatch"], ok(nullptr));
    // Unwatching the same id a second time fails, because the first unwatch freed it.
    EXPECT_EQ(out["again"]["ok"], false);
    // No events arrive in the 300 ms after unwatch, so the watcher no longer writes to the
    // channel.
    EXPECT_EQ(out["after"], 0);
  });
}

// The inotify instances this process holds.
int inotify_instances() {
  // Counts the descriptors in /proc/self/fd whose link target reads "anon_inode:inotify". An
  // unreadable link gives an empty path through the ignored error code and isn't counted.
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ignored;
    if (fs::read_symlink(entry.path(), ignored).string() == "anon_inode:inotify") ++count;
  }
  return count;
}

TEST(FsGui, AReloadClosesTheOldPagesFilesAndWatchers) {
  with_page([](App& app, WebKitWebView* view, const fs::path& data) {
    write_file(data / "f.txt", "abc");
    // The baseline is taken first because other parts of the process may already hold inotify
    // instances.
    const int before = inotify_instances();
    auto held = run(view, data, R"(
      window.mark = 1;
      const file = await ipc.invoke('plugin:fs|open', {path: DATA + '/f.txt'});
      const watchers = [];
      for (let i = 0; i < 3; i++) {
        watchers.push(await ipc.invoke('plugin:fs|watch', {paths: [DATA], onEvent: new ipc.Channel(() => {})}));
      }
      return {file, watchers};
    )");
    // One open file plus three watchers gives four resources under the window labelled main.
    EXPECT_EQ(app.resources("main")->size(), 4u);
    // Each watch adds one inotify instance.
    EXPECT_EQ(inotify_instances(), before + 3);

    // The reload is deferred with setTimeout so call_js receives its answer before the page
    // unloads.
    ASSERT_TRUE(call_js(view, "setTimeout(() => location.reload(), 0); return 0;"));
    // A new page has no window.mark and has the bridge again. Calls that fail during the reload
    // count as not yet ready.
    ASSERT_TRUE(pump_until([&] {
      auto fresh = call_js(view, "return typeof window.mark === 'undefined' && !!window.__PELSOR_IPC__;", 1s);
      return fresh && *fresh == true;
    }));
    // The old page's ids are used from the new page.
    auto out = run(view, data, "const HELD = " + held.dump() + ";\n" + R"(
      return {read: await call('plugin:fs|read', {rid: HELD.file, len: 3}), unwatch: await call('plugin:fs|unwatch', {rid: HELD.watchers[0]})};
    )");
    EXPECT_EQ(out["read"], error("The resource id " + held["file"].dump() + " is invalid."));
    EXPECT_EQ(out["unwatch"], error("The resource id " + held["watchers"][0].dump() + " is invalid."));
    // The reload freed everything the old page held in the resource table.
    EXPECT_EQ(app.resources("main")->size(), 0u);
    // The count may end below the baseline but not above it.
    EXPECT_LE(inotify_instances(), before) << "the old page's watchers still run";
  });
}

}  // namespace
