#pragma once

// A command's answer as a page sees it, for tests that send the program's commands through the
// recording backend and compare what comes back.

#include <ostream>
#include <string>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "tests/support/test_backend.h"

namespace shell::testing {

// Resolved with `value`, or rejected with it (usually the error's text).
struct Answer {
  bool ok;
  nlohmann::json value;
  friend bool operator==(const Answer&, const Answer&) = default;
};

inline std::ostream& operator<<(std::ostream& out, const Answer& answer) {
  return out << (answer.ok ? "ok " : "error ") << answer.value.dump();
}

inline Answer ok(nlohmann::json value) { return {true, std::move(value)}; }
inline Answer error(std::string text) { return {false, std::move(text)}; }

// The answer to the command `number` sent through `backend`; an error "no answer" when none came.
inline Answer answer_of(TestBackend& backend, int number) {
  auto answer = backend.wait_answer(number);
  if (!answer) return {false, "no answer"};
  return {answer->ok, std::get<nlohmann::json>(answer->body)};
}

}  // namespace shell::testing
