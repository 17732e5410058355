#pragma once

#include <source_location>
#include <string>
#include <string_view>

#include "shell/core/base/error.h"

namespace shell {

// Where a panic happened: the file, line and column of a source location, or a fixed place that
// a report must name whatever the build (see the application context's construction).
struct PanicSite {
  std::string_view file;
  unsigned line = 0;
  unsigned column = 0;

  constexpr PanicSite(std::string_view file, unsigned line, unsigned column) : file(file), line(line), column(column) {}
  constexpr PanicSite(std::source_location where)  // NOLINT: every source location is a site
      : file(where.file_name()), line(where.line()), column(where.column()) {}
};

// A panic ends the calling thread: it unwinds to the thread's entry (releasing everything built on
// the way) where run_thread reports it. Used where a failure means the program itself is wrong,
// such as a built-in constant that does not parse.
struct Panic {
  std::string message;
  PanicSite where;

  // "panicked at FILE:LINE:COLUMN:" followed by the message on the next line.
  std::string report() const;
};

[[noreturn]] void panic(std::string message, PanicSite where = std::source_location::current());

// The value of a result that must hold one; an error panics at `where` with the error's text.
template <class T>
T expect_ok(Result<T> result, PanicSite where) {
  if (!result) panic("called `unwrap` on an error value: " + result.error().message, where);
  return std::move(*result);
}

}  // namespace shell
