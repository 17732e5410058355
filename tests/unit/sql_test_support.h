#pragma once

// What the SQL plug-in's display-less tests share: a database in memory, the rows a query gives
// as the row writer writes them, and a job run on a connection's own thread.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdint>
#include <future>
#include <optional>
#include <string>

#include "shell/plugins/sql/connection.h"
#include "shell/plugins/sql/sql_values.h"

namespace shell::testing {

struct MemoryDb {
  sqlite3* db = nullptr;
  MemoryDb() { EXPECT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK); }
  ~MemoryDb() { sqlite3_close(db); }
  MemoryDb(const MemoryDb&) = delete;
  MemoryDb& operator=(const MemoryDb&) = delete;
};

// The rows of `query` as the writer makes them with at most `max` bytes; nullopt when they do not
// fit.
inline std::optional<std::string> written_rows(sqlite3* db, const std::string& query, std::size_t max = SIZE_MAX) {
  sqlite3_stmt* statement = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, query.c_str(), -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  Bytes text;
  sql::RowWriter writer(statement, text, max);
  bool fits = true;
  while (fits && sqlite3_step(statement) == SQLITE_ROW) fits = writer.add_row();
  sqlite3_finalize(statement);
  if (!fits) return std::nullopt;
  writer.finish();
  return std::string(text.begin(), text.end());
}

// A select's answer as text, wherever it is held; its error's text when it failed.
inline std::string answer_text(const Result<AnswerBody>& rows) {
  if (!rows) return rows.error().message;
  auto held = in_memory(*rows);
  if (!held) return "unreadable answer: " + held.error().message;
  const auto* json = std::get_if<JsonText>(&*held);
  return json ? std::string(json->text.begin(), json->text.end()) : "an answer that is not JSON text";
}

// Runs one job on the connection's thread and waits for what it gives.
template <class F>
auto on_thread(sql::Connection& connection, F work) {
  std::promise<decltype(work(connection))> result;
  auto future = result.get_future();
  connection.post([&](sql::Connection& c) { result.set_value(work(c)); });
  return future.get();
}

}  // namespace shell::testing
