// The fs plug-in's commands as a page of the program sends them (through the program's own access
// grants and file scope), on the display-less backend inside a private HOME: what each command
// does on its main path, and what it says when it refuses.

#include <fcntl.h>

#include <climits>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "shell/core/runtime/memory_file.h"
#include "shell/plugins/fs/fs_plugin.h"
#include "shell/plugins/resources/resources_plugin.h"
#include "tests/support/files.h"
#include "tests/support/scoped_env.h"
#include "tests/unit/fs_plugin_fixture.h"

namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using shell::Bytes;
using shell::testing::read_file;
using shell::testing::write_file;

class FsPlugin : public pelsor::testing::FsPluginFixture {
 protected:
  FsPlugin() : FsPluginFixture("fs-plugin") {}

  // The value of a command sent with a bytes body, which has to succeed.
  Json ok_bytes(const std::string& command, Bytes bytes, const Json& args) {
    // The bytes go as the request body and the arguments beside them. EXPECT rather than ASSERT
    // lets the test carry on and print the failed answer.
    shell::testing::Answer got = answer(send_bytes(command, std::move(bytes), args));
    EXPECT_TRUE(got.ok) << command << " " << args.dump() << ": " << got.value.dump();
    return got.value;
  }

  // The entries of a folder as read_dir lists them, by name.
  Json listed(const std::string& folder) {
    // read_dir gives no fixed order, so entries are sorted by name before they are compared.
    Json entries = ok("read_dir", {{"path", folder}});
    // Names compare byte by byte. "t-link" sorts before "t.txt" because '-' comes before '.'.
    std::sort(entries.begin(), entries.end(), [](const Json& a, const Json& b) { return a["name"] < b["name"]; });
    return entries;
  }
};

Json entry(const std::string& name, const std::string& kind) {
  // Exactly one flag is true for "file", "dir" or "link". Any other kind gives all three false.
  return {{"name", name}, {"isFile", kind == "file"}, {"isDirectory", kind == "dir"}, {"isSymlink", kind == "link"}};
}

TEST_F(FsPlugin, APageWritesReadsAndArrangesFilesInsideItsScope) {
  // Relative paths are read below the base folder that `baseDir` names, by number or by name.
  EXPECT_EQ(ok("mkdir", {{"path", "books/new"}, {"options", {{"baseDir", 14u}, {"recursive", true}}}}), nullptr);
  EXPECT_TRUE(stdfs::is_directory(data_ / "books/new"));
  // Bytes 0, 255, 10 and 13 are included so that any text conversion or line-ending change would
  // show in the read-back.
  EXPECT_EQ(
      ok_bytes("write_file", {0, 1, 2, 255, 10, 13}, {{"path", "books/a.bin"}, {"options", {{"baseDir", "AppData"}}}}),
      nullptr);
  EXPECT_EQ(ok("read_file", {{"path", at("books/a.bin")}}), Json::binary(Bytes{0, 1, 2, 255, 10, 13}));

  const std::string text = at("books/t.txt");
  // With append, the later "!" lands after this text, not in place of it.
  EXPECT_EQ(ok("write_text_file", {{"path", text}, {"data", "h\u00e9llo\nw\u00f6rld"}}), nullptr);
  EXPECT_EQ(ok("write_text_file", {{"path", text}, {"data", "!"}, {"options", {{"append", true}}}}), nullptr);
  EXPECT_EQ(ok("read_text_file", {{"path", text}}), "h\u00e9llo\nw\u00f6rld!");
  // Text sent as bytes is written as it is.
  EXPECT_EQ(ok_bytes("write_text_file", {'o', 'k'}, {{"path", at("books/bytes.txt")}}), nullptr);
  EXPECT_EQ(read_file(data_ / "books/bytes.txt"), "ok");

  const Json stat = ok("stat", {{"path", text}});
  EXPECT_EQ(stat["isFile"], true);
  EXPECT_EQ(stat["isDirectory"], false);
  EXPECT_EQ(stat["size"], 14);
  EXPECT_EQ(stat["readonly"], false);
  // No other hard link to the new file exists, so the count is 1.
  EXPECT_EQ(stat["nlink"], 1);
  EXPECT_TRUE(stat["mtime"].is_number());
  // A link inside the scope: stat follows it, lstat tells of the link itself.
  stdfs::create_symlink(data_ / "books/t.txt", data_ / "books/t-link");
  EXPECT_EQ(ok("stat", {{"path", at("books/t-link")}})["isFile"], true);
  EXPECT_EQ(ok("lstat", {{"path", at("books/t-link")}})["isSymlink"], true);
  EXPECT_EQ(listed(at("books")), Json::array({entry("a.bin", "file"), entry("bytes.txt", "file"), entry("new", "dir"),
                                              entry("t-link", "link"), entry("t.txt", "file")}));

  // The old path is absolute and the new one relative. Only the new path's base is given.
  EXPECT_EQ(ok("rename",
               {{"oldPath", at("books/a.bin")}, {"newPath", "books/b.bin"}, {"options", {{"newPathBaseDir", 14u}}}}),
            nullptr);
  EXPECT_EQ(ok("exists", {{"path", at("books/a.bin")}}), false);
  EXPECT_EQ(ok("exists", {{"path", at("books/b.bin")}}), true);
  // A path going below a file answers false here rather than the "not a directory" error.
  EXPECT_EQ(ok("exists", {{"path", at("books/b.bin/below-a-file")}}), false);
  EXPECT_EQ(ok("copy_file", {{"fromPath", at("books/b.bin")}, {"toPath", at("books/c.bin")}}), nullptr);
  EXPECT_EQ(ok("truncate", {{"path", at("books/c.bin")}, {"len", 2}}), nullptr);
  // Truncating to 2 keeps the first two bytes of the copy. The source, checked next, keeps all
  // six.
  EXPECT_EQ(read_file(data_ / "books/c.bin"), std::string("\0\1", 2));
  EXPECT_EQ(read_file(data_ / "books/b.bin"), std::string("\0\1\2\xff\n\r", 6));

  // A folder with something in it goes only when the page says `recursive`.
  EXPECT_EQ(error("remove", {{"path", at("books")}}),
            "failed to remove " + at("books") + ": Directory not empty (os error 39)");
  EXPECT_EQ(ok("remove", {{"path", at("books")}, {"options", {{"recursive", true}}}}), nullptr);
  EXPECT_EQ(ok("exists", {{"path", at("books")}}), false);
}

TEST_F(FsPlugin, WhatAWriteMayFindThereAlready) {
  write_file(data_ / "kept.txt", "kept");
  const std::string kept = at("kept.txt");
  const std::string missing = at("missing.txt");
  // Error 17 is "file exists". createNew refuses any file already there.
  EXPECT_EQ(error("write_text_file", {{"path", kept}, {"data", "x"}, {"options", {{"createNew", true}}}}),
            "failed to open " + kept + ": File exists (os error 17)");
  // With create false only an existing file is opened, so the missing one gives error 2.
  EXPECT_EQ(error("write_text_file", {{"path", missing}, {"data", "x"}, {"options", {{"create", false}}}}),
            "failed to open " + missing + ": No such file or directory (os error 2)");
  EXPECT_EQ(error("mkdir", {{"path", at("kept.txt")}}),
            "failed to create directory " + kept + ": File exists (os error 17)");
  // None of the refused calls touched the existing file or made the missing one.
  EXPECT_EQ(read_file(data_ / "kept.txt"), "kept");
  EXPECT_FALSE(stdfs::exists(data_ / "missing.txt"));
  // Made new: with the mode the page asks for.
  EXPECT_EQ(ok("write_text_file",
               {{"path", at("new.txt")}, {"data", "n"}, {"options", {{"createNew", true}, {"mode", 0600u}}}}),
            nullptr);
  // Masking with perms::all drops the file-type bits, leaving 0600 as owner read and write.
  EXPECT_EQ(stdfs::status(data_ / "new.txt").permissions() & stdfs::perms::all,
            stdfs::perms::owner_read | stdfs::perms::owner_write);
}

TEST_F(FsPlugin, PathsOutsideTheScopeAndBadArgumentsAreRefusedWithTheirReasons) {
  shell::testing::TempDir outside("fs-plugin-outside");
  write_file(outside.path / "secret", "secret");
  // The link lies inside the scope but points outside it. Reading through it is one of the refused
  // cases below.
  stdfs::create_symlink(outside.path / "secret", data_ / "link");
  // A Latin-1 byte is not valid UTF-8, so read_text_file fails on this file.
  write_file(data_ / "latin1.txt", "caf\xe9");
  const std::string secret = (outside.path / "secret").string();
  const std::string invalid = "invalid args ";
  struct Case {
    std::string command;
    Json args;
    std::string error;
  };
  // Refusals come from several layers. The scope check covers an outside path whether it exists or
  // not, a link out, "..", and a relative path with no base. Argument checks include the PATH_MAX
  // case, where a name of PATH_MAX bytes exceeds the limit of PATH_MAX - 1, and mode 010000, one
  // above 0o7777. An unknown command answers "not found", while one that exists but is not granted
  // answers "not allowed by ACL".
  const Case cases[] = {
      {"read_file", {{"path", secret}}, "forbidden path: " + secret},
      {"read_file", {{"path", secret + "-missing"}}, "forbidden path: " + secret + "-missing"},
      {"read_text_file", {{"path", at("link")}}, "forbidden path: " + at("link")},
      {"write_text_file", {{"path", at("../../escape")}, {"data", "x"}}, "forbidden path: " + at("../../escape")},
      {"read_file", {{"path", "relative.txt"}}, "forbidden path: relative.txt"},
      {"copy_file", {{"fromPath", at("latin1.txt")}, {"toPath", secret}}, "forbidden path: " + secret},
      {"rename", {{"oldPath", secret}, {"newPath", at("taken")}}, "forbidden path: " + secret},
      {"watch", {{"paths", {"/etc"}}, {"onEvent", "__CHANNEL__:7"}}, "forbidden path: /etc"},
      {"read_file",
       {{"path", "x"}, {"options", {{"baseDir", "Nowhere"}}}},
       invalid + "`options` for command `read_file`: unknown base directory \"Nowhere\""},
      {"read_file",
       {{"path", "x"}, {"options", {{"baseDir", 25u}}}},
       invalid + "`options` for command `read_file`: unknown base directory 25"},
      {"read_file", {{"path", 7}}, invalid + "`path` for command `read_file`: type must be string, but is number"},
      {"read_file", {{"path", ""}}, invalid + "`path` for command `read_file`: the path is empty"},
      {"read_file",
       {{"path", at("a") + std::string(1, '\0') + "b"}},
       invalid + "`path` for command `read_file`: the path contains a NUL character"},
      {"read_file",
       {{"path", std::string(PATH_MAX, 'a')}},
       invalid + "`path` for command `read_file`: the path is longer than " + std::to_string(PATH_MAX - 1) + " bytes"},
      {"read_file",
       {{"path", at("latin1.txt")}, {"options", "AppData"}},
       invalid + "`options` for command `read_file`: expected an object"},
      {"mkdir",
       {{"path", at("d")}, {"options", {{"recursive", "yes"}}}},
       invalid + "`options` for command `mkdir`: `recursive` must be a boolean"},
      {"write_text_file",
       {{"path", at("m")}, {"data", "x"}, {"options", {{"mode", 010000u}}}},
       invalid + "`options` for command `write_text_file`: `mode` must be a permission number up to 0o7777"},
      {"read_text_file",
       {{"path", at("latin1.txt")}},
       "failed to read " + at("latin1.txt") + ": stream did not contain valid UTF-8"},
      {"write_file",
       {{"path", at("x")}, {"data", {1}}},
       invalid + "`data` for command `write_file`: the bytes must be sent as the request body"},
      {"watch",
       {{"paths", Json::array()}, {"onEvent", "__CHANNEL__:7"}},
       invalid + "`paths` for command `watch`: the list of paths is empty"},
      {"watch",
       {{"paths", {at("")}}, {"onEvent", "__CHANNEL__:7"}, {"options", {{"delayMs", -1}}}},
       invalid + "`options` for command `watch`: `delayMs` must be a number of milliseconds"},
      {"scope-app-recursive", Json::object(), "Command plugin:fs|scope-app-recursive not found"},
      {"size", {{"path", at("latin1.txt")}}, "Command plugin:fs|size not allowed by ACL"},
  };
  // On a mismatch, the command and its arguments are printed to tell the cases apart.
  for (const Case& c : cases) EXPECT_EQ(error(c.command, c.args), c.error) << c.command << " " << c.args.dump();
  // The refused writes must have made no file.
  EXPECT_FALSE(stdfs::exists(home_.path / "escape"));
  EXPECT_FALSE(stdfs::exists(data_ / "m"));
  EXPECT_EQ(read_file(outside.path / "secret"), "secret");

  // Arguments beside bytes must be a JSON object.
  int number = backend_->send_command("plugin:fs|write_file", "main", "main",
                                      shell::Origin::remote("http://localhost:1430"), Bytes{1}, {{"args", "not json"}});
  EXPECT_EQ(answer(number), shell::testing::error("invalid JSON in the command's argument header"));
}

TEST_F(FsPlugin, LargeFilesAndBodiesHeldInMemoryFilesArriveWhole) {
  // A large body reaches its command in the memory file it came in; each way of writing copies it
  // whole from there, appending ones too.
  auto sent_in_file = [this](const std::string& command, const std::string& text, const Json& args) {
    // The body is held in a memory file and sent as that file, not as a byte vector.
    auto held = shell::memory_file_of(Bytes(text.begin(), text.end()));
    EXPECT_TRUE(held);
    return answer(backend_->send_command("plugin:fs|" + command, "main", "main", shell::Origin::local(),
                                         std::move(*held), {{"args", args.dump()}}));
  };
  // A write answers ok with a null value.
  const shell::testing::Answer written{true, nullptr};
  // 300 KiB plus 7 bytes, so the length is not a round multiple of any chunk size.
  std::string large(300 * 1024 + 7, '\0');
  // The pattern repeats every 251 bytes and includes zero bytes, so a chunk written twice, skipped
  // or moved would show in the comparison.
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 31 % 251);
  const std::string book = at("book.bin");
  EXPECT_EQ(sent_in_file("write_file", large, {{"path", book}}), written);
  EXPECT_EQ(read_file(data_ / "book.bin"), large);
  EXPECT_EQ(sent_in_file("write_file", "end", {{"path", book}, {"options", {{"append", true}}}}), written);
  EXPECT_EQ(sent_in_file("write_text_file", large, {{"path", at("text.txt")}}), written);
  EXPECT_EQ(read_file(data_ / "text.txt"), large);
  const Json handle = ok("open", {{"path", book}, {"options", {{"append", true}}}});
  // write answers the count of bytes it wrote, the body's whole length.
  EXPECT_EQ(sent_in_file("write", large, {{"rid", handle}}), (shell::testing::Answer{true, large.size()}));
  // The file holds the first body, then the appended "end", then the body written through the
  // appending handle.
  const std::string whole = large + "end" + large;
  EXPECT_EQ(read_file(data_ / "book.bin"), whole);

  // A large file's answer is held in the file itself; a small one in memory.
  auto body_of = [this](int number) {
    // A missing answer gives an empty body, so the checks below fail rather than throw.
    return backend_->wait_answer(number).value_or(shell::testing::ReceivedAnswer{false, {}}).body;
  };
  const int number = send("read_file", {{"path", book}});
  // The file is about 600 KiB, so its bytes come back held in a file.
  EXPECT_TRUE(std::holds_alternative<shell::FileBytes>(body_of(number)));
  EXPECT_EQ(answer(number).value, Json::binary(Bytes(whole.begin(), whole.end())));
  write_file(data_ / "small.bin", "small");
  EXPECT_TRUE(std::holds_alternative<Bytes>(body_of(send("read_file", {{"path", at("small.bin")}}))));
}

TEST_F(FsPlugin, ALargeFileIsAnsweredWithItselfForReadingOnlyAndItsLengthWhenOpened) {
  // The answer's file goes on to the page's web process as it is: it must be open for reading
  // only. Whatever happens to the file before the answer is read, the answer gives the length the
  // file had when it was opened, or fails: a file that grew gives that length, one cut shorter
  // fails the read rather than give fewer bytes.
  std::string large(200 * 1024 + 3, '\0');
  // Each answered() call rewrites the file at this length before reading it, so both cases start
  // equal.
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7 % 253);
  const stdfs::path path = data_ / "live.bin";
  auto answered = [&] {
    write_file(path, large);
    auto received = backend_->wait_answer(send("read_file", {{"path", at("live.bin")}}));
    EXPECT_TRUE(received && received->ok);
    const auto* held = received ? std::get_if<shell::FileBytes>(&received->body) : nullptr;
    EXPECT_NE(held, nullptr);
    // Falling back to an empty FileBytes lets the later checks fail instead of dereferencing null.
    return held ? *held : shell::FileBytes(shell::Fd(), 0);
  };

  const shell::FileBytes grown = answered();
  // O_ACCMODE keeps only the access mode bits, which must be read-only.
  EXPECT_EQ(::fcntl(grown.file().get(), F_GETFL) & O_ACCMODE, O_RDONLY);
  write_file(path, large + "more");
  // The file grew after it was opened, yet the read gives exactly the length it had then.
  EXPECT_EQ(shell::read_bytes(grown).value_or(Bytes{}), Bytes(large.begin(), large.end()));

  const shell::FileBytes cut = answered();
  // Cut to 4096 bytes, well below the length the answer was opened with.
  stdfs::resize_file(path, 4096);
  auto read = shell::read_bytes(cut);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, shell::k_bytes_cut_short);
}

TEST_F(FsPlugin, AFileTooLargeToReadWholeIsRefusedWithItsReason) {
  // Sparse: it takes no room on the disk.
  write_file(data_ / "huge.bin", "");
  // The length is one byte over the 1073741824-byte limit named in the refusal.
  stdfs::resize_file(data_ / "huge.bin", 1024ULL * 1024 * 1024 + 1);
  const std::string refused = "failed to read " + at("huge.bin") + ": the file is larger than 1073741824 bytes";
  for (const char* command : {"read_file", "read_text_file"}) {
    // SCOPED_TRACE names the command on a failure inside the loop.
    SCOPED_TRACE(command);
    EXPECT_EQ(error(command, {{"path", at("huge.bin")}}), refused);
  }
}

TEST_F(FsPlugin, AnOpenFileIsReadWrittenAndMovedInThroughItsHandle) {
  const Json h = ok("create", {{"path", at("h.bin")}});
  EXPECT_EQ(ok_bytes("write", {1, 2, 3, 4, 5, 6, 7, 8}, {{"rid", h}}), 8);
  // whence 0 counts from the start, giving position 2. whence 1 then adds 1 to give 3.
  EXPECT_EQ(ok("seek", {{"rid", h}, {"offset", 2}, {"whence", 0}}), 2);
  EXPECT_EQ(ok("seek", {{"rid", h}, {"offset", 1}, {"whence", 1}}), 3);
  // A seek before byte 0 is refused rather than clamped.
  EXPECT_EQ(error("seek", {{"rid", h}, {"offset", -1}, {"whence", 0}}),
            "failed to seek: the position would lie before the start of the file");
  EXPECT_EQ(error("seek", {{"rid", h}, {"offset", 0}, {"whence", 3}}),
            "invalid args `whence` for command `seek`: expected 0 (start), 1 (current) or 2 (end)");
  // Truncating to 6 keeps bytes 1 to 6. fstat confirms the size through the same handle.
  EXPECT_EQ(ok("ftruncate", {{"rid", h}, {"len", 6}}), nullptr);
  EXPECT_EQ(ok("fstat", {{"rid", h}})["size"], 6);
  EXPECT_EQ(ok("plugin:resources|close", {{"rid", h}}), nullptr);

  // Opened without options: for reading only.
  const Json r = ok("open", {{"path", at("h.bin")}});
  // whence 2 counts from the end: 6 - 3 = 3.
  EXPECT_EQ(ok("seek", {{"rid", r}, {"offset", -3}, {"whence", 2}}), 3);
  // From position 3, a read of up to 10 bytes gives the three that are left.
  EXPECT_EQ(ok("read", {{"rid", r}, {"len", 10}}), Json::binary(Bytes{4, 5, 6}));
  // At the end a read gives an empty result, not an error.
  EXPECT_EQ(ok("read", {{"rid", r}, {"len", 10}}), Json::binary(Bytes{})) << "at the end";
  // Writing through a read-only handle fails in the OS with error 9.
  EXPECT_EQ(answer(send_bytes("write", {9}, {{"rid", r}})), shell::testing::error("Bad file descriptor (os error 9)"));
  EXPECT_EQ(error("ftruncate", {{"rid", r}}), "failed to truncate: the file was opened for reading only");
  EXPECT_EQ(ok("plugin:resources|close", {{"rid", r}}), nullptr);
  // Once closed, the id no longer names any resource.
  EXPECT_EQ(error("read", {{"rid", r}, {"len", 1}}), "The resource id " + r.dump() + " is invalid.");

  // Appending writes after what is there; a new file is refused where one exists.
  const Json a = ok("open", {{"path", at("h.bin")}, {"options", {{"append", true}}}});
  // Appending puts byte 7 after the six kept bytes.
  EXPECT_EQ(ok_bytes("write", {7}, {{"rid", a}}), 1);
  EXPECT_EQ(read_file(data_ / "h.bin"), std::string("\1\2\3\4\5\6\7", 7));
  // With createNew, opening for writing refuses the file that is already there.
  EXPECT_EQ(error("open", {{"path", at("h.bin")}, {"options", {{"write", true}, {"createNew", true}}}}),
            "failed to open " + at("h.bin") + ": File exists (os error 17)");
  // Another kind of resource is no file.
  const Json lines = ok("read_text_file_lines", {{"path", at("h.bin")}});
  // The lines reader's id is valid, but it is not a file, so read refuses it.
  EXPECT_EQ(error("read", {{"rid", lines}, {"len", 1}}), "The resource id " + lines.dump() + " is invalid.");
}

TEST_F(FsPlugin, LinesComeInBatchesWithoutTheirEnds) {
  // "\r\n" and "\n" are both taken off, the empty line is kept, and the last line with no end
  // still counts.
  write_file(data_ / "short.txt", "one\r\n\ntwo\nlast");
  const Json rid = ok("read_text_file_lines", {{"path", at("short.txt")}});
  EXPECT_EQ(ok("read_text_file_lines_next", {{"rid", rid}}),
            (Json{{"lines", {"one", "", "two", "last"}}, {"done", true}}));

  std::string many;
  for (int i = 0; i < 5000; ++i) many += "line " + std::to_string(i) + "\n";
  write_file(data_ / "many.txt", many);
  const Json big = ok("read_text_file_lines", {{"path", at("many.txt")}});
  const Json first = ok("read_text_file_lines_next", {{"rid", big}});
  const Json second = ok("read_text_file_lines_next", {{"rid", big}});
  EXPECT_EQ(first["done"], false);
  // A batch holds 4096 lines, leaving 5000 - 4096 = 904 for the second.
  EXPECT_EQ(first["lines"].size(), 4096u);
  EXPECT_EQ(second["done"], true);
  ASSERT_EQ(second["lines"].size(), 904u);
  EXPECT_EQ(second["lines"].back(), "line 4999");

  write_file(data_ / "latin1.txt", "ok\ncaf\xe9\n");
  const Json latin1 = ok("read_text_file_lines", {{"path", at("latin1.txt")}});
  // Opening the reader succeeded; the bad byte only fails the batch that reaches it.
  EXPECT_EQ(error("read_text_file_lines_next", {{"rid", latin1}}),
            "failed to read " + at("latin1.txt") + ": stream did not contain valid UTF-8");
}

TEST_F(FsPlugin, WatchedChangesReachThePagesChannelUntilItUnwatches) {
  const auto seen = [&](const std::string& kind, const Json& paths) {
    // Pumps for up to 5 seconds until some message on channel 7 has this kind and exactly these
    // paths.
    return backend_->pump_until(
        [&] {
          for (const auto& message : backend_->channel_messages()) {
            if (message.channel == 7 && message.value && (*message.value)["kind"] == kind &&
                (*message.value)["paths"] == paths) {
              return true;
            }
          }
          return false;
        },
        5s);
  };
  // The onEvent "__CHANNEL__:7" is the channel 7 the seen check reads. "." under base 14 watches
  // the whole folder, and recursive lets changes in sub reach it.
  const Json rid = ok(
      "watch", {{"paths", {"."}}, {"onEvent", "__CHANNEL__:7"}, {"options", {{"baseDir", 14u}, {"recursive", true}}}});
  EXPECT_EQ(ok("mkdir", {{"path", at("sub")}}), nullptr);
  EXPECT_TRUE(seen("create", {at("sub")}));
  // Appending to a file that was not there still shows as a create.
  EXPECT_EQ(ok("write_text_file", {{"path", at("sub/a.txt")}, {"data", "a"}, {"options", {{"append", true}}}}),
            nullptr);
  EXPECT_TRUE(seen("create", {at("sub/a.txt")}));
  EXPECT_EQ(ok("rename", {{"oldPath", at("sub/a.txt")}, {"newPath", at("sub/b.txt")}}), nullptr);
  // A rename comes as a single event holding the old path, then the new one.
  EXPECT_TRUE(seen("rename", {at("sub/a.txt"), at("sub/b.txt")}));
  EXPECT_EQ(ok("remove", {{"path", at("sub/b.txt")}}), nullptr);
  EXPECT_TRUE(seen("remove", {at("sub/b.txt")}));

  EXPECT_EQ(ok("unwatch", {{"rid", rid}}), nullptr);
  // The first unwatch released the resource, so a second one finds no such id.
  EXPECT_EQ(error("unwatch", {{"rid", rid}}), "The resource id " + rid.dump() + " is invalid.");
  // Events already on their way are let in before counting, so one from before unwatch is not
  // taken for one after it.
  backend_->pump_until([] { return false; }, 100ms);
  const std::size_t before = backend_->channel_messages().size();
  EXPECT_EQ(ok("mkdir", {{"path", at("later")}}), nullptr);
  // 300 ms is the window in which any event from the new folder would have arrived.
  backend_->pump_until([] { return false; }, 300ms);
  EXPECT_EQ(backend_->channel_messages().size(), before) << "a change after unwatch reached the page";
}

}  // namespace
