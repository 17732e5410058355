/*
 * Registers one SQLite file layer per data folder. The layer wraps the default one and lets SQLite
 * open, delete or check named files only beneath that folder. full_pathname makes
 * "sqlite:<relative path>" a path inside the folder, or accepts an absolute name SQLite derived
 * earlier. It lets the base layer resolve that path and then checks the result with inside. Open,
 * delete and access repeat that check on every name they get. Extension loading is switched off,
 * and the remaining calls pass straight to the base layer.
 */
#include "shell/plugins/sql/page_vfs.h"

#include <sqlite3.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "shell/core/base/fatal.h"
#include "shell/core/runtime/file.h"
#include "shell/plugins/sql/database_name.h"

namespace shell::sql {

namespace {

// The registered sqlite3_vfs lives inside this struct, and its pAppData points back here, so each
// callback reaches base and folder through page_of.
struct PageVfs {
  sqlite3_vfs vfs{};
  sqlite3_vfs* base = nullptr;
  std::string name;
  std::string folder;  // canonical, without a trailing "/"; empty: no folder
};

PageVfs& page_of(sqlite3_vfs* vfs) { return *static_cast<PageVfs*>(vfs->pAppData); }

// `path` is a full path as SQLite's own layer makes it (symbolic links resolved).
bool inside(const PageVfs& page, const char* path) {
  if (page.folder.empty() || path == nullptr) return false;
  std::size_t length = page.folder.size();
  // The folder must be a prefix, followed by '/' and at least one more character. With folder
  // "/d", the name "/d/x" passes, while "/d", "/d/" and "/dx" fail.
  return std::strncmp(path, page.folder.c_str(), length) == 0 && path[length] == '/' && path[length + 1] != '\0';
}

int full_pathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
  PageVfs& page = page_of(vfs);
  // An empty folder gives a layer that refuses every name.
  if (page.folder.empty() || name == nullptr) return SQLITE_CANTOPEN;
  std::string wanted;
  if (std::strncmp(name, k_sqlite_prefix.data(), k_sqlite_prefix.size()) == 0) {
    auto parsed = parse_database_name(name);
    // A memory name or a refused string never becomes a file.
    if (!parsed || parsed->memory) return SQLITE_CANTOPEN;
    wanted = page.folder + "/" + parsed->relative_path;
  } else if (name[0] == '/') {
    wanted = name;  // a name SQLite derived from a full path it made before
  } else {
    return SQLITE_CANTOPEN;
  }
  int rc = page.base->xFullPathname(page.base, wanted.c_str(), size, out);
  if (rc != SQLITE_OK && rc != SQLITE_OK_SYMLINK) return rc;
  // The check runs on what the base layer wrote after resolving links, so a link in the folder
  // that leads elsewhere is refused.
  return inside(page, out) ? rc : SQLITE_CANTOPEN;
}

int open_file(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  PageVfs& page = page_of(vfs);
  // No name: a scratch file that SQLite's own layer names and removes at once.
  if (name != nullptr && !inside(page, name)) {
    // Clearing pMethods tells SQLite there is nothing to close after the failed open.
    file->pMethods = nullptr;
    return SQLITE_CANTOPEN;
  }
  return page.base->xOpen(page.base, name, file, flags, out_flags);
}

int delete_file(sqlite3_vfs* vfs, const char* name, int sync_dir) {
  PageVfs& page = page_of(vfs);
  if (!inside(page, name)) return SQLITE_IOERR_DELETE;
  return page.base->xDelete(page.base, name, sync_dir);
}

int access_file(sqlite3_vfs* vfs, const char* name, int flags, int* result) {
  PageVfs& page = page_of(vfs);
  if (!inside(page, name)) {
    *result = 0;
    // A name outside the folder is reported as missing, not as an error.
    return SQLITE_OK;
  }
  return page.base->xAccess(page.base, name, flags, result);
}

// Page connections load no extensions, whatever else is switched on.
void* no_library(sqlite3_vfs*, const char*) { return nullptr; }
void no_library_error(sqlite3_vfs*, int size, char* out) {
  if (size > 0) sqlite3_snprintf(size, out, "extensions are not loaded for page databases");
}

int randomness(sqlite3_vfs* vfs, int size, char* out) {
  auto* base = page_of(vfs).base;
  return base->xRandomness(base, size, out);
}
int sleep_for(sqlite3_vfs* vfs, int microseconds) {
  auto* base = page_of(vfs).base;
  return base->xSleep(base, microseconds);
}
int current_time(sqlite3_vfs* vfs, double* now) {
  auto* base = page_of(vfs).base;
  return base->xCurrentTime(base, now);
}
int last_error(sqlite3_vfs* vfs, int size, char* out) {
  auto* base = page_of(vfs).base;
  // A base layer may leave xGetLastError unset; 0 is returned then.
  return base->xGetLastError ? base->xGetLastError(base, size, out) : 0;
}
int current_time_int64(sqlite3_vfs* vfs, sqlite3_int64* now) {
  auto* base = page_of(vfs).base;
  return base->xCurrentTimeInt64(base, now);
}

}  // namespace

std::string page_vfs_name(const std::filesystem::path& folder) {
  static std::mutex mutex;
  // Registered file layers stay for the life of the process: connections keep pointers to them.
  static std::map<std::string, std::unique_ptr<PageVfs>>* layers = new std::map<std::string, std::unique_ptr<PageVfs>>();
  const std::string key = folder.empty() ? std::string() : tidy_path(folder).string();

  std::lock_guard lock(mutex);
  // A folder already registered gets its existing layer back, so each folder is registered once.
  if (auto it = layers->find(key); it != layers->end()) return it->second->name;
  if (sqlite3_initialize() != SQLITE_OK) fatal("SQLite could not be initialised");
  sqlite3_vfs* base = sqlite3_vfs_find(nullptr);
  if (base == nullptr || base->iVersion < 2) fatal("SQLite has no usable default file layer");

  auto page = std::make_unique<PageVfs>();
  page->base = base;
  page->folder = key;
  // Entries are never removed, so numbering by the current count gives each new layer an unused
  // name.
  page->name = "pelsor-page-" + std::to_string(layers->size());
  sqlite3_vfs& vfs = page->vfs;
  // Version 2 ends with xCurrentTimeInt64, which is why the base layer must be at least version 2.
  vfs.iVersion = 2;
  // The base layer's size is kept, because open_file passes the same sqlite3_file straight to the
  // base xOpen.
  vfs.szOsFile = base->szOsFile;
  vfs.mxPathname = base->mxPathname;
  vfs.zName = page->name.c_str();
  vfs.pAppData = page.get();
  vfs.xOpen = open_file;
  vfs.xDelete = delete_file;
  vfs.xAccess = access_file;
  vfs.xFullPathname = full_pathname;
  vfs.xDlOpen = no_library;
  vfs.xDlError = no_library_error;
  vfs.xDlSym = nullptr;
  vfs.xDlClose = nullptr;
  vfs.xRandomness = randomness;
  vfs.xSleep = sleep_for;
  vfs.xCurrentTime = current_time;
  vfs.xGetLastError = last_error;
  vfs.xCurrentTimeInt64 = current_time_int64;
  // Passing 0 keeps the default layer unchanged; connections pick this one by name.
  if (sqlite3_vfs_register(&vfs, 0) != SQLITE_OK) fatal("SQLite refused a file layer");
  std::string name = page->name;
  layers->emplace(key, std::move(page));
  return name;
}

}  // namespace shell::sql
