#pragma once

#include <expected>
#include <string>

namespace shell {

// The error side of every fallible operation: the text that callers, pages and users receive.
struct Error {
  std::string message;
  friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error{std::move(message)}); }

namespace detail {
template <class T>
T take_value(std::expected<T, Error>&& result) {
  return std::move(*result);
}
inline void take_value(std::expected<void, Error>&&) {}
}  // namespace detail

}  // namespace shell

// The value of a Result, or else a return of its error from the enclosing function, whatever
// Result type that function returns:
//   std::string path = SHELL_TRY(arg<std::string>(call, "path"));
// For a Result<void> it only returns the error. (A statement expression, as GCC and Clang take it.)
#define SHELL_TRY(...)                                                                    \
  ({                                                                                      \
    auto shell_try_result_ = (__VA_ARGS__);                                               \
    if (!shell_try_result_) return std::unexpected(std::move(shell_try_result_.error())); \
    ::shell::detail::take_value(std::move(shell_try_result_));                            \
  })
