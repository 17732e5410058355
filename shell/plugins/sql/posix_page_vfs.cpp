#include "shell/plugins/sql/posix_page_vfs.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "shell/core/base/fatal.h"
#include "shell/core/runtime/file.h"
#include "shell/plugins/sql/database_name.h"

namespace shell::sql {

namespace {

struct PageVfs {
  sqlite3_vfs vfs{};
  sqlite3_vfs* base = nullptr;
  std::string name;
  std::string folder;  // canonical, without a trailing "/"; empty: no folder
};

PageVfs& page_of(sqlite3_vfs* vfs) { return *static_cast<PageVfs*>(vfs->pAppData); }

// ---- folders held open -------------------------------------------------------------------------
// SQLite's own layer opens files by name, and derives further names from that name for as long
// as the file is open (the shared-memory file beside a database in WAL mode, the folder it syncs).
// It gets names through a folder held open here, "/proc/self/fd/<folder>/<name>", so that no
// name it uses is looked up through the data folder's path again, where a folder could have been
// swapped for a link meanwhile. All open files of one folder share one descriptor, which stays
// open while any of them is: the shared-memory file of a database outlives the connection that
// opened it when another connection of the process still uses it.

struct HeldFolders {
  std::mutex mutex;
  struct Entry {
    int fd = -1;
    int users = 0;
  };
  std::map<std::pair<dev_t, ino_t>, Entry> entries;
};

HeldFolders& held_folders() {
  // Kept for the life of the process: a connection's thread may still close a file while the
  // process ends.
  static auto* folders = new HeldFolders();
  return *folders;
}

// The held descriptor of the folder `fd` refers to; -1 when it cannot be looked at.
int hold_folder(Fd fd) {
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) return -1;
  HeldFolders& folders = held_folders();
  std::lock_guard lock(folders.mutex);
  auto& entry = folders.entries[{status.st_dev, status.st_ino}];
  if (entry.users == 0) entry.fd = fd.release();
  ++entry.users;
  return entry.fd;
}

void release_folder(int held) {
  struct stat status {};
  if (::fstat(held, &status) != 0) return;
  HeldFolders& folders = held_folders();
  std::lock_guard lock(folders.mutex);
  auto it = folders.entries.find({status.st_dev, status.st_ino});
  if (it == folders.entries.end() || it->second.fd != held) return;
  if (--it->second.users == 0) {
    ::close(held);
    folders.entries.erase(it);
  }
}

// ---- named files -------------------------------------------------------------------------------

// Room for "/proc/self/fd/<number>/<name>" with a name of up to NAME_MAX bytes.
constexpr std::size_t k_name_room = 320;

// A named file of a page connection: SQLite's own file behind the folder it was opened in.
struct PageFile {
  sqlite3_file header;  // pMethods: k_page_file_methods while open
  sqlite3_file* real;
  int folder;
  // The name SQLite's layer keeps for the file, laid out as SQLite's file names are (four zero
  // bytes before it, two after), since it reads URI parameters from it.
  char name[4 + k_name_room + 2];
};

constexpr std::size_t k_real_offset = (sizeof(PageFile) + 7) & ~std::size_t{7};

sqlite3_file* real_of(sqlite3_file* file) { return reinterpret_cast<PageFile*>(file)->real; }

int file_close(sqlite3_file* file) {
  auto* page = reinterpret_cast<PageFile*>(file);
  int rc = page->real->pMethods->xClose(page->real);
  release_folder(page->folder);
  page->folder = -1;
  page->header.pMethods = nullptr;
  return rc;
}
int file_read(sqlite3_file* file, void* out, int amount, sqlite3_int64 offset) {
  auto* real = real_of(file);
  return real->pMethods->xRead(real, out, amount, offset);
}
int file_write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  auto* real = real_of(file);
  return real->pMethods->xWrite(real, data, amount, offset);
}
int file_truncate(sqlite3_file* file, sqlite3_int64 size) {
  auto* real = real_of(file);
  return real->pMethods->xTruncate(real, size);
}
int file_sync(sqlite3_file* file, int flags) {
  auto* real = real_of(file);
  return real->pMethods->xSync(real, flags);
}
int file_size(sqlite3_file* file, sqlite3_int64* size) {
  auto* real = real_of(file);
  return real->pMethods->xFileSize(real, size);
}
int file_lock(sqlite3_file* file, int level) {
  auto* real = real_of(file);
  return real->pMethods->xLock(real, level);
}
int file_unlock(sqlite3_file* file, int level) {
  auto* real = real_of(file);
  return real->pMethods->xUnlock(real, level);
}
int file_check_reserved(sqlite3_file* file, int* out) {
  auto* real = real_of(file);
  return real->pMethods->xCheckReservedLock(real, out);
}
int file_control(sqlite3_file* file, int op, void* arg) {
  auto* real = real_of(file);
  return real->pMethods->xFileControl(real, op, arg);
}
int file_sector_size(sqlite3_file* file) {
  auto* real = real_of(file);
  return real->pMethods->xSectorSize(real);
}
int file_device_characteristics(sqlite3_file* file) {
  auto* real = real_of(file);
  return real->pMethods->xDeviceCharacteristics(real);
}
int file_shm_map(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
  auto* real = real_of(file);
  if (real->pMethods->iVersion < 2 || real->pMethods->xShmMap == nullptr) return SQLITE_IOERR_SHMMAP;
  return real->pMethods->xShmMap(real, region, size, extend, out);
}
int file_shm_lock(sqlite3_file* file, int offset, int n, int flags) {
  auto* real = real_of(file);
  if (real->pMethods->iVersion < 2 || real->pMethods->xShmLock == nullptr) return SQLITE_IOERR_SHMLOCK;
  return real->pMethods->xShmLock(real, offset, n, flags);
}
void file_shm_barrier(sqlite3_file* file) {
  auto* real = real_of(file);
  if (real->pMethods->iVersion >= 2 && real->pMethods->xShmBarrier != nullptr) real->pMethods->xShmBarrier(real);
}
int file_shm_unmap(sqlite3_file* file, int delete_flag) {
  auto* real = real_of(file);
  if (real->pMethods->iVersion < 2 || real->pMethods->xShmUnmap == nullptr) return SQLITE_OK;
  return real->pMethods->xShmUnmap(real, delete_flag);
}
int file_fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
  auto* real = real_of(file);
  if (real->pMethods->iVersion < 3 || real->pMethods->xFetch == nullptr) {
    *out = nullptr;
    return SQLITE_OK;
  }
  return real->pMethods->xFetch(real, offset, amount, out);
}
int file_unfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
  auto* real = real_of(file);
  if (real->pMethods->iVersion < 3 || real->pMethods->xUnfetch == nullptr) return SQLITE_OK;
  return real->pMethods->xUnfetch(real, offset, page);
}

const sqlite3_io_methods k_page_file_methods = {
    3,
    file_close,
    file_read,
    file_write,
    file_truncate,
    file_sync,
    file_size,
    file_lock,
    file_unlock,
    file_check_reserved,
    file_control,
    file_sector_size,
    file_device_characteristics,
    file_shm_map,
    file_shm_lock,
    file_shm_barrier,
    file_shm_unmap,
    file_fetch,
    file_unfetch,
};

// The folder of `name` (a full path as full_pathname makes it, or one SQLite derived from such a
// path) opened step by step without following a link, with the name inside it; none when the name
// does not lie below the page's folder or a step fails (a link on the way, a missing folder).
std::optional<FolderEntry> folder_of(const PageVfs& page, const char* name) {
  if (page.folder.empty() || name == nullptr || name[0] != '/') return std::nullopt;
  const std::filesystem::path path(name);
  if (tidy_path(path) != path) return std::nullopt;
  auto depth = depth_below(std::filesystem::path(page.folder), path);
  if (!depth || *depth == 0) return std::nullopt;
  auto entry = open_folder_of(path);
  if (!entry || entry->name.empty()) return std::nullopt;
  return std::move(*entry);
}

int full_pathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
  PageVfs& page = page_of(vfs);
  if (page.folder.empty() || name == nullptr) return SQLITE_CANTOPEN;
  std::string wanted;
  if (std::strncmp(name, k_sqlite_prefix.data(), k_sqlite_prefix.size()) == 0) {
    auto parsed = parse_database_name(name);
    if (!parsed || parsed->memory) return SQLITE_CANTOPEN;
    wanted = tidy_path(std::filesystem::path(page.folder) / parsed->relative_path).string();
  } else if (name[0] == '/') {
    wanted = tidy_path(name).string();  // a name SQLite derived from a full path it made before
  } else {
    return SQLITE_CANTOPEN;
  }
  // The name stays as written: links on its way are refused when a file is opened, never
  // resolved here (a resolved name would be looked up again, through whatever is there by then).
  auto depth = depth_below(std::filesystem::path(page.folder), std::filesystem::path(wanted));
  if (!depth || *depth == 0 || wanted.size() + 1 > static_cast<std::size_t>(size)) return SQLITE_CANTOPEN;
  std::memcpy(out, wanted.c_str(), wanted.size() + 1);
  return SQLITE_OK;
}

int open_file(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  PageVfs& page = page_of(vfs);
  // No name: a scratch file that SQLite's own layer names and removes at once.
  if (name == nullptr) return page.base->xOpen(page.base, name, file, flags, out_flags);

  auto* opened = reinterpret_cast<PageFile*>(file);
  opened->header.pMethods = nullptr;
  auto entry = folder_of(page, name);
  if (!entry) return SQLITE_CANTOPEN;
  // Only a regular file (or none, to be created) is opened: SQLite's layer refuses a link in the
  // last place itself, and a FIFO or device would hold the connection's thread up.
  struct stat status {};
  if (::fstatat(entry->folder.get(), entry->name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
      !S_ISREG(status.st_mode)) {
    return SQLITE_CANTOPEN;
  }
  const int folder = hold_folder(std::move(entry->folder));
  if (folder < 0) return SQLITE_CANTOPEN;

  std::memset(opened->name, 0, sizeof opened->name);
  const int written = std::snprintf(opened->name + 4, k_name_room, "/proc/self/fd/%d/%s", folder, entry->name.c_str());
  if (written < 0 || static_cast<std::size_t>(written) >= k_name_room) {
    release_folder(folder);
    return SQLITE_CANTOPEN;
  }
  auto* real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + k_real_offset);
  real->pMethods = nullptr;
  int rc = page.base->xOpen(page.base, opened->name + 4, real, flags, out_flags);
  if (rc != SQLITE_OK) {
    // A layer that set its methods is closed even when its open failed.
    if (real->pMethods != nullptr) real->pMethods->xClose(real);
    release_folder(folder);
    return rc;
  }
  opened->real = real;
  opened->folder = folder;
  opened->header.pMethods = &k_page_file_methods;
  return SQLITE_OK;
}

int delete_file(sqlite3_vfs* vfs, const char* name, int sync_dir) {
  auto entry = folder_of(page_of(vfs), name);
  if (!entry) return SQLITE_IOERR_DELETE;
  if (::unlinkat(entry->folder.get(), entry->name.c_str(), 0) != 0) {
    return errno == ENOENT ? SQLITE_IOERR_DELETE_NOENT : SQLITE_IOERR_DELETE;
  }
  if (sync_dir != 0) {
    Fd listing(::openat(entry->folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listing.is_open() || ::fsync(listing.get()) != 0) return SQLITE_IOERR_DIR_FSYNC;
  }
  return SQLITE_OK;
}

int access_file(sqlite3_vfs* vfs, const char* name, int flags, int* result) {
  *result = 0;
  auto entry = folder_of(page_of(vfs), name);
  if (!entry) return SQLITE_OK;
  const int at = entry->folder.get();
  const char* leaf = entry->name.c_str();
  if (flags == SQLITE_ACCESS_EXISTS) {
    // As SQLite's own layer: an empty regular file counts as missing.
    struct stat status {};
    *result =
        ::fstatat(at, leaf, &status, AT_SYMLINK_NOFOLLOW) == 0 && (!S_ISREG(status.st_mode) || status.st_size > 0);
  } else {
    const int mode = flags == SQLITE_ACCESS_READWRITE ? (R_OK | W_OK) : R_OK;
    *result = ::faccessat(at, leaf, mode, AT_SYMLINK_NOFOLLOW) == 0;
  }
  return SQLITE_OK;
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
  static std::map<std::string, std::unique_ptr<PageVfs>>* layers =
      new std::map<std::string, std::unique_ptr<PageVfs>>();
  const std::string key = folder.empty() ? std::string() : tidy_path(folder).string();

  std::lock_guard lock(mutex);
  if (auto it = layers->find(key); it != layers->end()) return it->second->name;
  if (sqlite3_initialize() != SQLITE_OK) fatal("SQLite could not be initialised");
  sqlite3_vfs* base = sqlite3_vfs_find(nullptr);
  if (base == nullptr || base->iVersion < 2) fatal("SQLite has no usable default file layer");

  auto page = std::make_unique<PageVfs>();
  page->base = base;
  page->folder = key;
  page->name = "pelsor-page-" + std::to_string(layers->size());
  sqlite3_vfs& vfs = page->vfs;
  vfs.iVersion = 2;
  vfs.szOsFile = static_cast<int>(k_real_offset) + base->szOsFile;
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
  if (sqlite3_vfs_register(&vfs, 0) != SQLITE_OK) fatal("SQLite refused a file layer");
  std::string name = page->name;
  layers->emplace(key, std::move(page));
  return name;
}

}  // namespace shell::sql
