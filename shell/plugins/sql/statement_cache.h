#pragma once

// The prepared statements of one connection, kept for SQL text that a page sends again and again
// (the same INSERT for every row): preparing costs more than running such a statement. Only a
// text that is one whole statement is kept. Page script chooses the texts, so the cache holds at
// most k_max_cached_statements statements and k_max_cached_sql_bytes of their texts; the one used
// longest ago goes first. Used on the connection's thread only.

#include <sqlite3.h>

#include <cstddef>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace shell::sql {

inline constexpr std::size_t k_max_cached_statements = 64;
inline constexpr std::size_t k_max_cached_sql_bytes = 256 * 1024;

struct StatementDeleter {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

class StatementCache {
 public:
  StatementCache() = default;
  ~StatementCache() = default;
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;

  // The statement kept for `sql`, taken out of the cache: while a call uses it, nobody else is
  // handed it. Null when none is kept.
  Statement take(std::string_view sql);
  // Gives a statement of exactly `sql` (one whole statement) back after use: it is reset and its
  // values are cleared, so that it holds neither a read of the database nor a page's values, and
  // kept while the caps allow; else it is finalized.
  void give_back(std::string_view sql, Statement statement);
  // Finalizes every statement kept (before the database is closed).
  void clear();

  std::size_t size() const { return entries_.size(); }
  std::size_t sql_bytes() const { return sql_bytes_; }

 private:
  struct Entry {
    std::string sql;
    Statement statement;
  };
  // Most recently given back first.
  std::list<Entry> entries_;
  std::unordered_map<std::string_view, std::list<Entry>::iterator> by_sql_;
  std::size_t sql_bytes_ = 0;
};

}  // namespace shell::sql
