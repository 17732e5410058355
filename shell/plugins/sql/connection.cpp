#include "shell/plugins/sql/connection.h"

#include <pthread.h>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "shell/core/base/os_error.h"
#include "shell/core/bridge/transport.h"
#include "shell/core/runtime/memory_file.h"
#include "shell/core/runtime/spare_buffer.h"
#include "shell/plugins/sql/posix_page_vfs.h"
#include "shell/plugins/sql/sql_values.h"

namespace shell::sql {

namespace {

// A database that another connection holds busy is waited for this long before the call fails.
constexpr int k_busy_timeout_ms = 5000;

// A page's statements often come in a stream, one job after another (a batch of calls): the
// thread looks out this long for the next job before it sleeps, so that the thread that posts
// them need not wake it for each one.
constexpr auto k_look_out = std::chrono::microseconds(50);

// Tells the processor that this is a wait loop.
void pause_briefly() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

bool is_extension_loader(const char* function) {
  return function != nullptr && sqlite3_stricmp(function, "load_extension") == 0;
}

// Page SQL is outside input: it attaches only what load would open, loads no extension, and sets
// nothing that holds for the whole process (SQLite's folders, its memory limits).
int authorize(void*, int action, const char* first, const char* second, const char*, const char*) {
  switch (action) {
    case SQLITE_ATTACH: {
      if (first == nullptr) return SQLITE_DENY;  // a name computed at run time cannot be checked here
      if (first[0] == '\0') return SQLITE_OK;    // a nameless scratch database, as VACUUM makes
      auto parsed = parse_database_name(first);
      return parsed && !parsed->memory ? SQLITE_OK : SQLITE_DENY;
    }
    case SQLITE_FUNCTION: return is_extension_loader(second) ? SQLITE_DENY : SQLITE_OK;
    case SQLITE_PRAGMA:
      if (second != nullptr && first != nullptr &&
          (sqlite3_stricmp(first, "temp_store_directory") == 0 || sqlite3_stricmp(first, "data_store_directory") == 0 ||
           sqlite3_stricmp(first, "hard_heap_limit") == 0 || sqlite3_stricmp(first, "soft_heap_limit") == 0)) {
        return SQLITE_DENY;
      }
      return SQLITE_OK;
    default: return SQLITE_OK;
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
Error was_closed(std::string_view name) { return Error{"database \"" + std::string(name) + "\" was closed"}; }

namespace {

// Every connection whose thread still runs, so that the program can stop them all as it ends.
struct Live {
  std::mutex mutex;
  std::condition_variable ended;
  std::map<const Connection*, std::weak_ptr<Connection>> connections;
};

Live& live() {
  // Kept for the life of the process: a thread that outlived the wait at exit still leaves it.
  static auto* connections = new Live();
  return *connections;
}

// The buffer a select writes its rows into, kept for the next select of any connection. A select
// takes it and gives it back when done, unless it grew past k_kept_rows_buffer; selects of two
// connections at once each get one, and one of them is kept.
SpareBuffer& spare_rows() {
  // Never destroyed: a connection's thread may still end a select while the program exits.
  static auto* kept = new SpareBuffer(k_kept_rows_buffer);
  return *kept;
}

struct SpareRows {
  Bytes rows = spare_rows().take();

  SpareRows() = default;
  ~SpareRows() { spare_rows().give_back(std::move(rows)); }
  SpareRows(const SpareRows&) = delete;
  SpareRows& operator=(const SpareRows&) = delete;
};

}  // namespace

Connection::Connection(std::string name) : name_(std::move(name)) {}

Connection::~Connection() = default;

Result<std::shared_ptr<Connection>> Connection::start(std::string name) {
  std::shared_ptr<Connection> connection(new Connection(std::move(name)));
  Live& all = live();
  {
    std::lock_guard lock(all.mutex);
    all.connections.emplace(connection.get(), connection);
  }
  try {
    // The thread holds the connection until it has closed the database: nobody joins it.
    std::thread([connection]() mutable {
      ::pthread_setname_np(::pthread_self(), "sql");
      connection->run();
      Live& all = live();
      {
        std::lock_guard lock(all.mutex);
        all.connections.erase(connection.get());
      }
      all.ended.notify_all();
      connection.reset();
    }).detach();
  } catch (const std::system_error& failure) {
    {
      std::lock_guard lock(all.mutex);
      all.connections.erase(connection.get());
    }
    return std::unexpected(
        Error{"database \"" + connection->name() +
              "\" cannot be loaded: no thread could be started for it: " + os_error_text(failure.code().value())});
  }
  return connection;
}

bool Connection::stop_all(std::chrono::milliseconds bound) {
  Live& all = live();
  std::vector<std::shared_ptr<Connection>> running;
  {
    std::lock_guard lock(all.mutex);
    for (const auto& [key, connection] : all.connections) {
      if (auto held = connection.lock()) running.push_back(std::move(held));
    }
  }
  for (const auto& connection : running) connection->stop();
  running.clear();
  std::unique_lock lock(all.mutex);
  return all.ended.wait_for(lock, bound, [&] { return all.connections.empty(); });
}

bool Connection::post(Job job) {
  bool asleep = false;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    jobs_.push_back(std::move(job));
    queued_.store(jobs_.size(), std::memory_order_release);
    asleep = asleep_;
  }
  // A thread that is awake finds the job without being woken.
  if (asleep) wake_.notify_one();
  return true;
}

void Connection::stop(std::move_only_function<void()> closed) {
  std::move_only_function<void()> closed_now;  // runs here when the database is closed already
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    if (closed_) {
      closed_now = std::move(closed);
    } else if (closed) {
      on_closed_.push_back(std::move(closed));
    }
    // Safe from any thread while the database is open; it is closed only under this lock.
    if (db_ != nullptr) sqlite3_interrupt(db_);
  }
  wake_.notify_one();
  if (closed_now) closed_now();
}

int Connection::progress(void* connection) { return static_cast<Connection*>(connection)->stopping() ? 1 : 0; }

void Connection::look_out_for_jobs() const {
  const auto until = std::chrono::steady_clock::now() + k_look_out;
  while (queued_.load(std::memory_order_acquire) == 0 && !stopping_.load()) {
    if (std::chrono::steady_clock::now() >= until) return;
    pause_briefly();
  }
}

void Connection::run() {
  std::deque<Job> due;
  for (;;) {
    look_out_for_jobs();
    {
      std::unique_lock lock(mutex_);
      while (!stopping_ && jobs_.empty()) {
        asleep_ = true;
        wake_.wait(lock);
        asleep_ = false;
      }
      if (jobs_.empty()) break;
      // Every job queued so far, in one go: the lock is taken once for them all.
      due.swap(jobs_);
      queued_.store(0, std::memory_order_release);
    }
    while (!due.empty()) {
      Job job = std::move(due.front());
      due.pop_front();
      job(*this);
    }
  }
  sqlite3* db = nullptr;
  {
    std::lock_guard lock(mutex_);
    db = std::exchange(db_, nullptr);
  }
  // No statement outlives its database; a transaction left open is rolled back here, as when the
  // program ends.
  statements_.clear();
  if (db != nullptr) sqlite3_close_v2(db);
  std::vector<std::move_only_function<void()>> closed;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    closed.swap(on_closed_);
  }
  for (auto& done : closed) done();
}

Error Connection::error(std::string_view reason) const {
  return Error{"database \"" + name_ + "\": " + std::string(reason)};
}

Error Connection::sqlite_error(int code) const {
  std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(code);
  int extended = db_ != nullptr ? sqlite3_extended_errcode(db_) : code;
  // A refusal of the authorizer reads the same wherever SQLite met it: a statement that SQLite
  // runs inside another one (the ATTACH inside VACUUM INTO) reports only the code.
  if ((extended & 0xff) == SQLITE_AUTH) message = "not authorized";
  return error(message + " (extended code " + std::to_string(extended) + ")");
}

Error Connection::statement_error(int code) const {
  if (stopping_ && (code & 0xff) == SQLITE_INTERRUPT) return was_closed(name_);
  return sqlite_error(code);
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
        return fail_open(
            error("the data folder " + data_folder->string() + " cannot be used: " + os_error_text(ec.value())));
      }
    }
  } else if (!database.memory) {
    return fail_open(error(data_folder.error().message));
  }

  const std::string vfs = page_vfs_name(folder);
  // The file name is the page's own string: the page layer finds the file in the data folder.
  const std::string file = database.memory ? std::string(":memory:") : name_;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &db, flags, vfs.c_str());
  {
    std::lock_guard lock(mutex_);
    db_ = db;
  }
  if (rc == SQLITE_OK) rc = sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_set_authorizer(db_, authorize, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_busy_timeout(db_, k_busy_timeout_ms);
  if (rc == SQLITE_OK) {
    // No single text or blob may be larger than an answer can be (SQLite's own default is 1 GB).
    sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, k_max_value_bytes);
    // A statement still running when the connection stops ends within this many steps, even one
    // that began after the interrupt.
    sqlite3_progress_handler(db_, 1000, progress, this);
  }
  if (rc != SQLITE_OK) return fail_open(sqlite_error(rc));
  return {};
}

Result<void> Connection::fail_open(Error why) {
  open_error_ = std::move(why);
  failed_ = true;
  sqlite3* db = nullptr;
  {
    std::lock_guard lock(mutex_);
    db = std::exchange(db_, nullptr);
  }
  if (db != nullptr) sqlite3_close_v2(db);
  return std::unexpected(open_error_);
}

Result<void> Connection::ready() const {
  if (db_ == nullptr) return std::unexpected(failed_ ? open_error_ : not_loaded(name_));
  if (stopping_) return std::unexpected(was_closed(name_));
  return {};
}

// A statement for one call: the cached one for a text that is one whole statement, given back
// to the cache when the call is done with it, whatever its outcome.
class Connection::Prepared {
 public:
  Prepared(StatementCache& cache, const std::string& sql) : cache_(cache), sql_(sql) {}
  ~Prepared() {
    if (whole_) cache_.give_back(sql_, std::move(statement_));
  }
  Prepared(const Prepared&) = delete;
  Prepared& operator=(const Prepared&) = delete;

  // Prepares the first statement of `sql_` unless one is cached; `tail` gets what follows it.
  // The statement is null when the text holds only blanks and comments.
  int prepare(sqlite3* db, const char** tail) {
    statement_ = cache_.take(sql_);
    if (statement_) {
      whole_ = true;
      *tail = sql_.data() + sql_.size();
      return SQLITE_OK;
    }
    sqlite3_stmt* raw = nullptr;
    const int rc = sqlite3_prepare_v3(db, sql_.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &raw, tail);
    statement_.reset(raw);
    whole_ = rc == SQLITE_OK && statement_ && !has_more_statements(*tail);
    return rc;
  }
  sqlite3_stmt* get() const { return statement_.get(); }

 private:
  StatementCache& cache_;
  const std::string& sql_;  // the caller's, which outlives this
  Statement statement_;
  bool whole_ = false;
};

Result<nlohmann::json> Connection::execute(const std::string& query, const std::vector<nlohmann::json>& values) {
  if (auto usable = ready(); !usable) return std::unexpected(usable.error());
  std::int64_t affected = 0;
  // The first statement may come from the cache; those after it in a text of several are
  // prepared one at a time and never kept.
  std::optional<Prepared> first(std::in_place, statements_, query);
  const char* rest = query.c_str();
  for (;;) {
    Statement later;
    const char* tail = nullptr;
    int rc = SQLITE_OK;
    if (first) {
      rc = first->prepare(db_, &tail);
    } else {
      sqlite3_stmt* raw = nullptr;
      rc = sqlite3_prepare_v2(db_, rest, -1, &raw, &tail);
      later.reset(raw);
    }
    sqlite3_stmt* statement = first ? first->get() : later.get();
    if (rc != SQLITE_OK) return std::unexpected(statement_error(rc));
    if (statement == nullptr) break;  // only blanks and comments were left
    if (first && !values.empty() && has_more_statements(tail)) {
      return std::unexpected(error("a query of several statements takes no values"));
    }
    // Statements after the first run only without values: one with parameters is refused here.
    std::string reason;
    rc = bind_values(statement, values, reason);
    if (rc != SQLITE_OK) return std::unexpected(reason.empty() ? sqlite_error(rc) : error(reason));
    const std::int64_t before = sqlite3_total_changes64(db_);
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) return std::unexpected(statement_error(rc));
    // A statement that changed nothing leaves the count of the one before it.
    if (sqlite3_total_changes64(db_) != before) affected += sqlite3_changes64(db_);
    // The first statement is given back to the cache before the next one runs.
    first.reset();
    if (!has_more_statements(tail)) break;
    rest = tail;
  }
  return nlohmann::json::array({affected, sqlite3_last_insert_rowid(db_)});
}

Result<AnswerBody> Connection::select(const std::string& query, const std::vector<nlohmann::json>& values) {
  if (auto usable = ready(); !usable) return std::unexpected(usable.error());
  Prepared statement(statements_, query);
  const char* tail = nullptr;
  int rc = statement.prepare(db_, &tail);
  if (rc != SQLITE_OK) return std::unexpected(statement_error(rc));
  if (statement.get() == nullptr) return std::unexpected(error("the query has no statement"));
  if (has_more_statements(tail)) return std::unexpected(error("a select runs one statement"));
  std::string reason;
  rc = bind_values(statement.get(), values, reason);
  if (rc != SQLITE_OK) return std::unexpected(reason.empty() ? sqlite_error(rc) : error(reason));
  SpareRows spare;
  Bytes& written = spare.rows;
  RowWriter rows(statement.get(), written, k_max_answer_bytes);
  while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW) {
    if (!rows.add_row()) {
      return std::unexpected(error("the answer is larger than " + std::to_string(k_max_answer_bytes) + " bytes"));
    }
  }
  if (rc != SQLITE_DONE) return std::unexpected(statement_error(rc));
  rows.finish();
  // A large answer goes on from a memory file, which the kernel fills from the kept buffer: no
  // fresh buffer of that size is made. Should no memory file be had, it goes from memory.
  if (written.size() >= k_min_answer_aside) {
    if (auto file = memory_file_of(written)) return AnswerBody(JsonTextFile{std::move(*file)});
  }
  return AnswerBody(JsonText{Bytes(written.begin(), written.end())});
}

}  // namespace shell::sql
