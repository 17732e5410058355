#pragma once

// Page values into statement parameters, and result rows into the page's answer.

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/core/bridge/invocation.h"

namespace shell::sql {

// Binds `values` to the statement's parameters in order: null; true/false as 1/0; integers as
// 64-bit integers (larger ones as reals); other numbers as reals; texts; arrays and objects as
// their JSON text. The statement must have exactly as many parameters. Gives SQLite's result code;
// `error` gets the reason when the counts differ.
int bind_values(sqlite3_stmt* statement, const std::vector<nlohmann::json>& values, std::string& error);

// Writes the answer of a query as JSON text while its rows are stepped: a list with one object per
// row, one member per result column in column order (INTEGER and REAL as numbers, TEXT as a
// string, NULL as null, BLOB as a list of byte values). Reals that JSON cannot hold (infinities)
// are written as null, as JSON.stringify does. The finished list is at most `max_bytes` long.
// The list is written into `out`, emptied first but with its memory kept: a buffer used for one
// answer after another is written without fresh pages, which the kernel would zero and map one
// by one.
class RowWriter {
 public:
  RowWriter(sqlite3_stmt* statement, Bytes& out, std::size_t max_bytes = SIZE_MAX);

  // After sqlite3_step gave SQLITE_ROW. False when the list would pass its size; the writer is
  // then of no further use. A value is measured before it is written, so that no value larger
  // than the room left is ever copied into the list.
  bool add_row();
  // Closes the list in `out`.
  void finish();

 private:
  // Makes room for `more` bytes; false when they do not fit.
  bool room(std::size_t more);
  // Writes each column's `"name":` once, at the first row.
  void name_columns();

  sqlite3_stmt* statement_;
  std::size_t max_bytes_;
  std::vector<std::string> keys_;  // each column's `"name":`, escaped once
  Bytes& out_;
  bool first_row_ = true;
};

// `text` as a JSON string (with its quotes) appended to `out`, exactly as the JSON library writes
// every other answer: the short escapes for a quote, a backslash, backspace, tab, line feed, form
// feed and carriage return, a six-character escape with lower-case hex digits for any other
// control character, everything else as it is; bytes that are not UTF-8 become U+FFFD.
void append_json_string(Bytes& out, std::string_view text);

}  // namespace shell::sql
