#pragma once

// One database that page script loaded, with the thread that runs its statements one after
// another in the order they arrived: a transaction begun by one call holds for the next ones, and
// the event loop never waits for SQL.

#include <sqlite3.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/core/base/error.h"
#include "shell/core/bridge/invocation.h"
#include "shell/plugins/sql/database_name.h"

namespace shell::sql {

class Connection {
 public:
  using Job = std::move_only_function<void(Connection&)>;

  // Starts the thread; nothing is opened yet.
  explicit Connection(std::string name);
  // Runs the jobs still queued, closes the database and ends the thread. Never called on the
  // connection's own thread.
  ~Connection();

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const std::string& name() const { return name_; }
  void post(Job job);

  // On the connection's thread. `data_folder` is where the application keeps its data, or an
  // error saying why there is none; it is created when missing.
  Result<void> open(const DatabaseName& database, const Result<std::filesystem::path>& data_folder);
  bool is_open() const { return db_ != nullptr; }
  // Why open failed (valid after a failed open).
  const Error& open_error() const { return open_error_; }

  // [rows affected, last insert row id]. A text of several statements runs them in order when
  // `values` is empty and is refused with values.
  Result<nlohmann::json> execute(const std::string& query, const std::vector<nlohmann::json>& values);
  // The rows as JSON text (see RowWriter).
  Result<Bytes> select(const std::string& query, const std::vector<nlohmann::json>& values);

 private:
  void run();
  Error sqlite_error(int code) const;
  Error error(std::string_view reason) const;

  std::string name_;
  sqlite3* db_ = nullptr;
  Error open_error_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

// The texts pages receive.
Error not_loaded(std::string_view name);

}  // namespace shell::sql
