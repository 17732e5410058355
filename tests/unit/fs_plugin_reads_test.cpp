// The fs plug-in's reading commands as a page of the program sends them (through the program's
// own access grants): only a regular file is read, and opening one never waits.

#include <gtest/gtest.h>

#include "shell/plugins/fs/fs_plugin.h"
#include "shell/plugins/resources/resources_plugin.h"
#include "tests/support/files.h"
#include "tests/support/scoped_env.h"
#include "tests/unit/fs_plugin_fixture.h"

namespace {

namespace stdfs = std::filesystem;
using Json = nlohmann::json;

class FsReads : public pelsor::testing::FsPluginFixture {
 protected:
  FsReads() : FsPluginFixture("fs-reads") {}
};

TEST_F(FsReads, AFifoOrAFolderIsRefusedAtOnceByEveryCommandThatReads) {
  shell::testing::Fifo fifo(data_ / "fifo");
  stdfs::create_directories(data_ / "folder");
  shell::testing::write_file(data_ / "file.txt", "one\ntwo\n");
  const std::string fifo_path = fifo.path().string();
  const std::string folder_path = (data_ / "folder").string();
  const std::string copy_to = (data_ / "copy").string();
  struct Case {
    std::string command;
    Json args;
  };
  const Case reads[] = {
      {"read_file", {}},
      {"read_text_file", {}},
      {"read_text_file_lines", {}},
      {"open", {{"options", {{"read", true}}}}},
      {"open", {}},
      {"copy_file", {{"toPath", copy_to}}},
  };
  for (const Case& c : reads) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    for (const auto& [path, reason] : {std::pair{fifo_path, std::string("not a regular file")},
                                       std::pair{folder_path, std::string("Is a directory (os error 21)")}}) {
      Json args = c.args;
      args[c.command == "copy_file" ? "fromPath" : "path"] = path;
      EXPECT_EQ(error(c.command, args), "failed to open " + path + ": " + reason);
    }
  }
  EXPECT_FALSE(fifo.reader_waited());
  EXPECT_FALSE(stdfs::exists(copy_to));

  // A regular file still reads as before.
  EXPECT_EQ(ok("read_text_file", {{"path", (data_ / "file.txt").string()}}), "one\ntwo\n");
  Json lines = ok("read_text_file_lines", {{"path", (data_ / "file.txt").string()}});
  EXPECT_EQ(ok("read_text_file_lines_next", {{"rid", lines}}), (Json{{"lines", {"one", "two"}}, {"done", true}}));
  EXPECT_EQ(ok("copy_file", {{"fromPath", (data_ / "file.txt").string()}, {"toPath", copy_to}}), nullptr);
  EXPECT_EQ(shell::testing::read_file(copy_to), "one\ntwo\n");
}

// Writing on the page's word never waits on a pipe either: truncating one, or opening one to write,
// is refused at once, as is a folder.
TEST_F(FsReads, AFifoIsRefusedAtOnceByTheCommandsThatOpenToWrite) {
  shell::testing::Fifo fifo(data_ / "fifo");
  stdfs::create_directories(data_ / "folder");
  const std::string fifo_path = fifo.path().string();
  const std::string folder_path = (data_ / "folder").string();
  for (const auto& [command, args] : {std::pair<std::string, Json>{"truncate", Json::object()},
                                      std::pair<std::string, Json>{"open", {{"options", {{"write", true}}}}}}) {
    SCOPED_TRACE(command);
    Json at_fifo = args;
    at_fifo["path"] = fifo_path;
    // No reader: the system says so instead of waiting for one.
    EXPECT_EQ(error(command, at_fifo), "failed to open " + fifo_path + ": No such device or address (os error 6)");
    Json at_folder = args;
    at_folder["path"] = folder_path;
    EXPECT_EQ(error(command, at_folder), "failed to open " + folder_path + ": Is a directory (os error 21)");
  }
}

}  // namespace
