#pragma once

// Glob patterns for window and webview labels: "*" matches any run of characters (also none),
// "?" exactly one, "[abc]", "[a-z]" and "[!abc]" one character of (or not of) a class, and "[*]",
// "[?]", "[[]" the character itself. Labels are not paths: "*" also matches "/".

#include <string>
#include <string_view>
#include <vector>

#include "shell/core/base/error.h"

namespace shell {

class GlobPattern {
 public:
  // Fails for an unclosed or empty character class, or a range that runs backwards.
  static Result<GlobPattern> compile(std::string_view pattern);

  bool matches(std::string_view text) const;
  const std::string& source() const { return source_; }

  // Two patterns compiled from the same text are the same pattern.
  friend bool operator==(const GlobPattern& a, const GlobPattern& b) { return a.source_ == b.source_; }

 private:
  struct Range {
    unsigned char low;
    unsigned char high;
  };
  struct Token {
    enum class Kind { literal, any_one, any_run, char_class };
    Kind kind;
    std::string literal;        // literal: one or more characters
    std::vector<Range> ranges;  // char_class
    bool negated = false;       // char_class
  };

  bool token_matches_char(const Token& token, unsigned char c) const;

  std::string source_;
  std::vector<Token> tokens_;
  bool matches_everything_ = false;
};

}  // namespace shell
