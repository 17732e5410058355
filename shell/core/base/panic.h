#pragma once

#include <source_location>
#include <string>

#include "shell/core/base/error.h"

namespace shell {

// A panic ends the calling thread: it unwinds to the thread's entry (releasing everything built on
// the way) where run_thread reports it. Used where a failure means the program itself is wrong,
// such as a built-in constant that does not parse.
struct Panic {
  std::string message;
  std::source_location where;

  // "panicked at FILE:LINE:COLUMN:" followed by the message on the next line.
  std::string report() const;
};

[[noreturn]] void panic(std::string message,
                        std::source_location where = std::source_location::current());

// The value of a result that must hold one; an error panics at `where` with the error's text.
template <class T>
T expect_ok(Result<T> result, std::source_location where) {
  if (!result) panic("called `unwrap` on an error value: " + result.error().message, where);
  return std::move(*result);
}

}  // namespace shell
