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

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error{std::move(message)});
}

}  // namespace shell
