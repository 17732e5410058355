#pragma once

// One database that page script loaded, with the thread that runs its statements one after
// another in the order they arrived: a transaction begun by one call holds for the next ones, and
// the event loop never waits for SQL. Nobody waits for the thread without a bound: stopping a
// connection interrupts what it runs and returns at once; the thread closes the database and
// ends by itself.

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/core/base/error.h"
#include "shell/core/bridge/invocation.h"
#include "shell/plugins/sql/database_name.h"
#include "shell/plugins/sql/statement_cache.h"

namespace shell::sql {

// The largest answer of one select, as JSON text, and the largest text or blob a page connection
// holds (SQLITE_LIMIT_LENGTH).
inline constexpr std::size_t k_max_answer_bytes = std::size_t{128} << 20;
// The most memory kept for writing the next select's rows (one buffer for all connections).
inline constexpr std::size_t k_kept_rows_buffer = std::size_t{4} << 20;
inline constexpr int k_max_value_bytes = 128 << 20;

class Connection {
 public:
  using Job = std::move_only_function<void(Connection&)>;

  // Starts the connection's thread; nothing is opened yet. The error says that the system could
  // not start a thread.
  static Result<std::shared_ptr<Connection>> start(std::string name);
  ~Connection();

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const std::string& name() const { return name_; }
  // Queues a job for the connection's thread; false (the job is dropped) once it is stopping.
  bool post(Job job);

  // Stops the connection without waiting: a statement that runs is interrupted, the jobs still
  // queued run but their statements fail at once, and the thread then closes the database
  // (rolling back a transaction left open) and runs `closed`. Any thread, also the connection's.
  void stop(std::move_only_function<void()> closed = {});
  bool stopping() const { return stopping_.load(); }

  // Stops every connection of the process and waits until their threads have closed their
  // databases, but no longer than `bound`; whether they all did.
  static bool stop_all(std::chrono::milliseconds bound);

  // On the connection's thread. `data_folder` is where the application keeps its data, or an
  // error saying why there is none; it is created when missing.
  Result<void> open(const DatabaseName& database, const Result<std::filesystem::path>& data_folder);
  bool is_open() const { return db_ != nullptr; }
  // Whether an open was tried and failed (any thread).
  bool failed() const { return failed_.load(); }
  // Why open failed (valid after a failed open, on the connection's thread).
  const Error& open_error() const { return open_error_; }

  // [rows affected, last insert row id]. A text of several statements runs them in order when
  // `values` is empty and is refused with values.
  Result<nlohmann::json> execute(const std::string& query, const std::vector<nlohmann::json>& values);
  // The rows as JSON text (see RowWriter), at most k_max_answer_bytes of it: in a sealed memory
  // file when it is as large as answers that go to the page beside their response, else in memory.
  Result<AnswerBody> select(const std::string& query, const std::vector<nlohmann::json>& values);

  // The statements kept for texts sent again (on the connection's thread).
  const StatementCache& statements() const { return statements_; }

 private:
  explicit Connection(std::string name);
  void run();
  // Returns once a job is queued or the connection stops, or after a short while.
  void look_out_for_jobs() const;
  Error sqlite_error(int code) const;
  Error error(std::string_view reason) const;
  // The error of a statement that `rc` ended: the close's when the connection is stopping.
  Error statement_error(int code) const;
  static int progress(void* connection);
  Result<void> fail_open(Error why);
  // Whether statements may run: open and not stopping.
  Result<void> ready() const;

  class Prepared;

  std::string name_;
  sqlite3* db_ = nullptr;  // written under mutex_, on the connection's thread only
  Error open_error_;
  StatementCache statements_;  // on the connection's thread only
  std::atomic<bool> failed_{false};
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  // Whether the thread waits on wake_ (under mutex_), and how many jobs are queued (read by the
  // thread without the lock while it looks out for the next job before it sleeps).
  bool asleep_ = false;
  std::atomic<std::size_t> queued_{0};
  std::vector<std::move_only_function<void()>> on_closed_;
  bool closed_ = false;
};

// The texts pages receive.
Error not_loaded(std::string_view name);
Error was_closed(std::string_view name);

}  // namespace shell::sql
