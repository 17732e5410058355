#include "shell/plugins/sql/statement_cache.h"

#include <utility>

namespace shell::sql {

Statement StatementCache::take(std::string_view sql) {
  auto found = by_sql_.find(sql);
  if (found == by_sql_.end()) return nullptr;
  auto entry = found->second;
  by_sql_.erase(found);
  Statement statement = std::move(entry->statement);
  sql_bytes_ -= entry->sql.size();
  entries_.erase(entry);
  return statement;
}

void StatementCache::give_back(std::string_view sql, Statement statement) {
  if (!statement) return;
  sqlite3_reset(statement.get());
  sqlite3_clear_bindings(statement.get());
  // A text longer than the whole cache's share is never kept; one already kept (a statement
  // prepared twice by calls in turn) keeps its older copy.
  if (sql.size() > k_max_cached_sql_bytes || by_sql_.contains(sql)) return;
  while (!entries_.empty() &&
         (entries_.size() >= k_max_cached_statements || sql_bytes_ + sql.size() > k_max_cached_sql_bytes)) {
    Entry& oldest = entries_.back();
    by_sql_.erase(oldest.sql);
    sql_bytes_ -= oldest.sql.size();
    entries_.pop_back();
  }
  entries_.push_front(Entry{std::string(sql), std::move(statement)});
  by_sql_.emplace(entries_.front().sql, entries_.begin());
  sql_bytes_ += sql.size();
}

void StatementCache::clear() {
  by_sql_.clear();
  entries_.clear();
  sql_bytes_ = 0;
}

}  // namespace shell::sql
