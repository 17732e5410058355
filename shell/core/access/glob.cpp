/*
 * Compiles a glob into tokens and matches labels against them. compile turns the text into literal
 * runs, single-character wildcards, character classes and collapsed "*" runs, and marks a lone "*"
 * as matching everything. matches walks the tokens across the text, backing up only to the latest
 * "*".
 */
#include "shell/core/access/glob.h"

#include <algorithm>

namespace shell {

Result<GlobPattern> GlobPattern::compile(std::string_view pattern) {
  GlobPattern glob;
  glob.source_ = std::string(pattern);
  auto error = [&](const std::string& what) {
    return fail("invalid glob pattern \"" + std::string(pattern) + "\": " + what);
  };

  for (std::size_t i = 0; i < pattern.size();) {
    const char c = pattern[i];
    if (c == '*') {
      // Runs of "*" mean the same as one.
      if (glob.tokens_.empty() || glob.tokens_.back().kind != Token::Kind::any_run) {
        // The three trailing fields are the literal text, the class ranges and the negation flag,
        // none of which a wildcard uses.
        glob.tokens_.push_back({Token::Kind::any_run, {}, {}, false});
      }
      ++i;
    } else if (c == '?') {
      glob.tokens_.push_back({Token::Kind::any_one, {}, {}, false});
      ++i;
    } else if (c == '[') {
      Token token{Token::Kind::char_class, {}, {}, false};
      std::size_t j = i + 1;
      if (j < pattern.size() && pattern[j] == '!') {
        token.negated = true;
        ++j;
      }
      // A "]" right after the opening (or after "!") is a member, not the end.
      bool first = true;
      while (j < pattern.size() && (first || pattern[j] != ']')) {
        first = false;
        auto low = static_cast<unsigned char>(pattern[j]);
        // A '-' makes a range only between two members: in "[a-]" the '-' is a member itself, and
        // "[a-z]" is one range from a to z.
        if (j + 2 < pattern.size() && pattern[j + 1] == '-' && pattern[j + 2] != ']') {
          auto high = static_cast<unsigned char>(pattern[j + 2]);
          if (high < low) return error("character range runs backwards");
          token.ranges.push_back({low, high});
          j += 3;
        } else {
          token.ranges.push_back({low, low});
          ++j;
        }
      }
      // Reached when no closing ']' follows, as in "[abc", or in "[]" where the first ']' is a
      // member.
      if (j >= pattern.size()) return error("unclosed character class");
      if (token.ranges.empty()) return error("empty character class");
      glob.tokens_.push_back(std::move(token));
      i = j + 1;
    } else {
      if (glob.tokens_.empty() || glob.tokens_.back().kind != Token::Kind::literal) {
        glob.tokens_.push_back({Token::Kind::literal, {}, {}, false});
      }
      glob.tokens_.back().literal.push_back(c);
      ++i;
    }
  }
  // True only when the whole pattern was "*" or a run of them.
  glob.matches_everything_ = glob.tokens_.size() == 1 && glob.tokens_[0].kind == Token::Kind::any_run;
  return glob;
}

bool GlobPattern::token_matches_char(const Token& token, unsigned char c) const {
  switch (token.kind) {
    case Token::Kind::any_one: return true;
    case Token::Kind::char_class: {
      bool in = std::any_of(token.ranges.begin(), token.ranges.end(),
                            [c](const Range& r) { return c >= r.low && c <= r.high; });
      // Flips the membership result for a "[!...]" class.
      return in != token.negated;
    }
    // Literal and "*" tokens are handled in matches and never reach here.
    default: return false;
  }
}

bool GlobPattern::matches(std::string_view text) const {
  if (matches_everything_) return true;

  // Greedy matching that, on a mismatch, lets the latest "*" take one more character. Every
  // token after a "*" matches a fixed number of characters, so this never needs to go further back.
  std::size_t t = 0;  // token
  std::size_t p = 0;  // position in text
  std::size_t star_token = std::string_view::npos;
  std::size_t star_position = 0;
  while (true) {
    bool advanced = false;
    if (t < tokens_.size()) {
      const Token& token = tokens_[t];
      if (token.kind == Token::Kind::any_run) {
        // A trailing "*" takes the rest of the text, whatever it holds.
        if (t + 1 == tokens_.size()) return true;
        star_token = t;
        star_position = p;
        ++t;
        continue;
      }
      if (token.kind == Token::Kind::literal) {
        if (text.substr(p).starts_with(token.literal)) {
          p += token.literal.size();
          ++t;
          advanced = true;
        }
      } else if (p < text.size() && token_matches_char(token, static_cast<unsigned char>(text[p]))) {
        ++p;
        ++t;
        advanced = true;
      }
    } else if (p == text.size()) {
      return true;
    }
    if (advanced) continue;
    // Example: for "a*b" against "axb", "a" matches and the "*" is recorded at position 1. "b"
    // then fails on 'x', so the "*" takes the 'x' and "b" is tried at position 2, where it
    // matches, and text and tokens end together. If no "*" was seen, or the "*" already reaches
    // the text's end, the mismatch is final.
    if (star_token == std::string_view::npos || star_position >= text.size()) return false;
    ++star_position;
    t = star_token + 1;
    p = star_position;
  }
}

}  // namespace shell
