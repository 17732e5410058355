#pragma once

// The file layer of page connections. It wraps SQLite's own and lets SQLite open, create, check or
// delete named files only inside the application's data folder, whatever a statement asks for
// (ATTACH, VACUUM INTO, a journal beside a database). A database string "sqlite:<relative path>"
// is taken as a file name inside that folder, so ATTACH reaches the same files that load does.
// Every named file is opened below a folder that was opened step by step without following a
// link, so a folder swapped for a link while SQLite works leads nowhere: a link anywhere on the
// way, or in the last place, fails the open. Only regular files are opened.
// SQLite's nameless scratch files, which it removes as soon as it opens them, stay with SQLite.

#include <filesystem>
#include <string>

namespace shell::sql {

// The name of the file layer confined to `folder` (registered once per folder, for the life of
// the process). An empty `folder` gives one that opens no named file at all.
std::string page_vfs_name(const std::filesystem::path& folder);

}  // namespace shell::sql
