#include "shell/plugins/sql/connection.h"

#include <pthread.h>

#include <cstring>
#include <memory>
#include <system_error>

#include "shell/core/base/os_error.h"
#include "shell/plugins/sql/page_vfs.h"
#include "shell/plugins/sql/sql_values.h"

namespace shell::sql {

namespace {

// A database that another connection holds busy is waited for this long before the call fails.
constexpr int k_busy_timeout_ms = 5000;

struct StatementDeleter {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

bool is_extension_loader(const char* function) {
  return function != nullptr && sqlite3_stricmp(function, "load_extension") == 0;
}

// Page SQL is outside input: it attaches only what load would open, loads no extension and moves
// no folder of SQLite's own.
int authorize(void*, int action, const char* first, const char* second, const char*, const char*) {
  switch (action) {
    case SQLITE_ATTACH: {
      if (first == nullptr) return SQLITE_DENY;  // a name computed at run time cannot be checked here
      if (first[0] == '\0') return SQLITE_OK;    // a nameless scratch database, as VACUUM makes
      auto parsed = parse_database_name(first);
      return parsed && !parsed->memory ? SQLITE_OK : SQLITE_DENY;
    }
    case SQLITE_FUNCTION:
      return is_extension_loader(second) ? SQLITE_DENY : SQLITE_OK;
    case SQLITE_PRAGMA:
      if (second != nullptr && first != nullptr &&
          (sqlite3_stricmp(first, "temp_store_directory") == 0 || sqlite3_stricmp(first, "data_store_directory") == 0)) {
        return SQLITE_DENY;
      }
      return SQLITE_OK;
    default:
      return SQLITE_OK;
  }
}

// Whether `tail` holds another statement: anything but blanks, semicolons and comments.
bool has_more_statements(const char* tail) {
  std::string_view rest(tail != nullptr ? tail : "");
  while (!rest.empty()) {
    char c = rest.front();
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == ';') {
      rest.remove_prefix(1);
    } else if (rest.starts_with("--")) {
      std::size_t end = rest.find('\n');
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    } else if (rest.starts_with("/*")) {
      std::size_t end = rest.find("*/", 2);
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 2);
    } else {
      return true;
    }
  }
  return false;
}

}  // namespace

Error not_loaded(std::string_view name) { return Error{"database \"" + std::string(name) + "\" is not loaded"}; }

Connection::Connection(std::string name) : name_(std::move(name)) {
  thread_ = std::thread([this] {
    ::pthread_setname_np(::pthread_self(), "sql");
    run();
  });
}

Connection::~Connection() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void Connection::post(Job job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void Connection::run() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) break;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job(*this);
  }
  // A transaction left open is rolled back here, as when the program ends.
  if (db_ != nullptr) sqlite3_close_v2(db_);
  db_ = nullptr;
}

Error Connection::error(std::string_view reason) const {
  return Error{"database \"" + name_ + "\": " + std::string(reason)};
}

Error Connection::sqlite_error(int code) const {
  const char* message = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(code);
  int extended = db_ != nullptr ? sqlite3_extended_errcode(db_) : code;
  return error(std::string(message) + " (extended code " + std::to_string(extended) + ")");
}

Result<void> Connection::open(const DatabaseName& database, const Result<std::filesystem::path>& data_folder) {
  std::filesystem::path folder;
  if (data_folder) {
    std::error_code ec;
    std::filesystem::create_directories(*data_folder, ec);
    if (!ec) folder = std::filesystem::canonical(*data_folder, ec);
    if (ec) {
      folder.clear();
      if (!database.memory) {
        open_error_ = error("the data folder " + data_folder->string() + " cannot be used: " + os_error_text(ec.value()));
        return std::unexpected(open_error_);
      }
    }
  } else if (!database.memory) {
    open_error_ = error(data_folder.error().message);
    return std::unexpected(open_error_);
  }

  const std::string vfs = page_vfs_name(folder);
  // The file name is the page's own string: the page layer finds the file in the data folder.
  const std::string file = database.memory ? std::string(":memory:") : name_;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &db, flags, vfs.c_str());
  db_ = db;
  if (rc == SQLITE_OK) rc = sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_set_authorizer(db_, authorize, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_busy_timeout(db_, k_busy_timeout_ms);
  if (rc != SQLITE_OK) {
    open_error_ = sqlite_error(rc);
    sqlite3_close_v2(db_);
    db_ = nullptr;
    return std::unexpected(open_error_);
  }
  return {};
}

Result<nlohmann::json> Connection::execute(const std::string& query, const std::vector<nlohmann::json>& values) {
  if (db_ == nullptr) return std::unexpected(not_loaded(name_));
  std::int64_t affected = 0;
  const char* rest = query.c_str();
  bool first = true;
  for (;;) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db_, rest, -1, &raw, &tail);
    Statement statement(raw);
    if (rc != SQLITE_OK) return std::unexpected(sqlite_error(rc));
    if (statement == nullptr) break;  // only blanks and comments were left
    if (first && !values.empty() && has_more_statements(tail)) {
      return std::unexpected(error("a query of several statements takes no values"));
    }
    // Statements after the first run only without values: one with parameters is refused here.
    std::string reason;
    rc = bind_values(statement.get(), values, reason);
    if (rc != SQLITE_OK) return std::unexpected(reason.empty() ? sqlite_error(rc) : error(reason));
    first = false;
    const std::int64_t before = sqlite3_total_changes64(db_);
    while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) return std::unexpected(sqlite_error(rc));
    // A statement that changed nothing leaves the count of the one before it.
    if (sqlite3_total_changes64(db_) != before) affected += sqlite3_changes64(db_);
    rest = tail;
  }
  return nlohmann::json::array({affected, sqlite3_last_insert_rowid(db_)});
}

Result<Bytes> Connection::select(const std::string& query, const std::vector<nlohmann::json>& values) {
  if (db_ == nullptr) return std::unexpected(not_loaded(name_));
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db_, query.c_str(), -1, &raw, &tail);
  Statement statement(raw);
  if (rc != SQLITE_OK) return std::unexpected(sqlite_error(rc));
  if (statement == nullptr) return std::unexpected(error("the query has no statement"));
  if (has_more_statements(tail)) return std::unexpected(error("a select runs one statement"));
  std::string reason;
  rc = bind_values(statement.get(), values, reason);
  if (rc != SQLITE_OK) return std::unexpected(reason.empty() ? sqlite_error(rc) : error(reason));
  RowWriter rows(statement.get());
  while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW) rows.add_row();
  if (rc != SQLITE_DONE) return std::unexpected(sqlite_error(rc));
  return std::move(rows).finish();
}

}  // namespace shell::sql
